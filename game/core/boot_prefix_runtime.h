#pragma once
#include <memory>

#include "game/core/boot_prefix_facts.h"
#include "game/core/runtime.h"
#include "runtime/psx/game/crt0_boot.h"

namespace psx::code_module {
struct Digest;
}

namespace zolte {

class BootPrefixFrameDriver;
class DrawSection;
struct DrawMotionFacts;
struct FollowCameraFacts;

// The shared runtime of the titles that run their own retail main loop,
// stepped by a BootPrefixFrameDriver: the start-up code runs natively, then
// the driver takes over, and the presentation questions are answered from
// it.
class BootPrefixRuntime : public Runtime {
 public:
  // The facts must outlive the runtime.
  BootPrefixRuntime(psx::game::Crt0Image crt0, const BootPrefixFacts& facts) : crt0_(crt0), facts_(facts) {}

  bool startProgram(Core& core) override;
  std::unique_ptr<psx::game::FrameDriver> createFrameDriver(Game& game) override;
  void stockCdReadLanded(Core& core, const psx::cd::StockReadLanding& landing) override;
  // A machine without a driver has nothing to blend across.
  bool sealedFrameIsCut(Core& core) override;
  psx::present::ReplayFrame* replayFrame(Core& core) override;
  void reportRun(Core& core) override;
  psx::state::NativeStatePort* nativeState(Core& core) override;

  virtual const FollowCameraFacts& followCamera() const = 0;
  virtual DrawSection& drawSection() = 0;
  virtual const DrawMotionFacts& drawMotion() const = 0;
  // Code the title loaded from the disc has been catalogued.
  virtual void codeLanded(Core&, const psx::code_module::Digest&) {}

 private:
  psx::game::Crt0Image crt0_;
  const BootPrefixFacts& facts_;
};

// The runtime and the frame driver of a machine whose native overrides
// belong to a boot-prefix title; a machine without them is a broken
// contract.
BootPrefixRuntime& bootPrefixRuntime(Core& core);
BootPrefixFrameDriver& bootPrefixDriver(Core& core);

}  // namespace zolte
