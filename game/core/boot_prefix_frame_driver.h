#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "game/core/boot_prefix_facts.h"
#include "game/core/draw_motion.h"
#include "game/core/field_owner.h"
#include "game/core/frame_cut.h"
#include "game/core/screen_skips.h"
#include "game/render/terrain/margin_sectors.h"
#include "runtime/psx/cpu/resumable_guest_call.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/present/replay_frame.h"
#include "runtime/psx/state/native_state_port.h"

class Game;

namespace zolte {

class DrawSection;

// Runs a title's own main loop one host step at a time. In the boot phase
// the boot prefix (the program's main function up to its main loop) runs as
// one resumable guest call, a field delivered at each of its vertical-blank
// waits, until it returns. In the main-loop phase the driver calls the
// game's update and draw routines itself, so it knows where each frame's
// update ends and its draw begins: motion is sampled before every draw and
// the frame cut after it. As the title's native state, a save state resumes
// exactly the guest call in progress.
class BootPrefixFrameDriver final : public psx::game::FrameDriver, public psx::state::NativeStatePort {
 public:
  // Where the mobile drawer's last widescreen margin pass ended, so that a
  // chained pass in the same idle pool appends after it.
  struct MarginPackets {
    std::uint32_t poolStart = 0;
    std::uint32_t end = 0;
  };

  BootPrefixFrameDriver(Game& game, const BootPrefixFacts& facts, DrawSection& section,
                        const DrawMotionFacts& motion);

  // Once, when the program starts; false when the boot prefix cannot be
  // entered, which ends the run.
  bool initialize();
  void stepFrame(Core& core, std::uint32_t frame) override;
  bool pastBootPrefix() const override { return phase_ == kMainLoop; }
  // The drawn frames not replayed, by reason.
  void reportDeclined() const;

  bool cut() const { return cut_.verdict(); }
  psx::present::ReplayFrame& replayFrame() { return replay_; }
  DrawMotion& motion() { return motion_; }
  FieldOwner& fieldOwner() { return owner_; }
  // Recorded by the terrain classification, read by the margin object walk.
  guest_terrain::MarginSectors& marginSectors() { return marginSectors_; }
  MarginPackets& marginPackets() { return marginPackets_; }

  std::string_view sectionName() const override { return "zolte.frame-driver"; }
  std::uint32_t version() const override { return 2; }
  bool save(psx::platform::BlobWriter& writer, std::string& error) override;
  bool load(psx::platform::BlobReader& reader, std::string& error) override;
  void restored(Core& core) override;

 private:
  enum Phase : std::uint8_t { kBoot = 0, kMainLoop = 1 };
  enum LoopCall : std::uint8_t { kFrameUpdate = 0, kFrameDraw = 1, kDebugEntry = 2 };
  // What `load` decoded, applied by `restored` once the machine is back.
  struct LoadedState {
    Phase phase = kBoot;
    LoopCall loopCall = kFrameUpdate;
    bool bootEnded = false;
    psx::cpu::ResumableGuestCall call;
  };

  bool enterCall(std::uint32_t entry);
  // False when refused, which ends the run.
  bool enterOrEnd(std::uint32_t entry);
  // 0 returned, 1 a full turn without a field, 2 a field delivered, 3 a
  // field delivered at the update's field wait, 4 the call or the field's
  // vertical-blank routine failed and the run ended.
  int advanceTurn(std::string_view site);
  void stepBoot();
  // Whether the step ended at the update's field wait (not after a draw,
  // nor once the update took more fields than the clamp).
  bool stepMainLoop();
  // Commits the step's frame: presents the fields pending since the last
  // presentation, or holds them for the draw still to come.
  void commitStep(bool atFieldWait);
  void beforeDraw();
  // The game's code failed: the run ends; each step from here only presents.
  void endRun();
  void endHeldClock(std::uint32_t turns);

  Game& game_;
  Core& core_;
  BootPrefixFacts facts_;
  FieldOwner owner_;
  FrameCut cut_;
  LogoHoldSkip logoHold_;
  CountedScreenSkip countedScreens_;
  DrawSection& section_;
  DrawMotion motion_;
  guest_terrain::MarginSectors marginSectors_;
  MarginPackets marginPackets_;
  psx::present::ReplayFrame replay_;
  std::uint32_t lastDrawnState_ = 0;
  bool lastDrawnValid_ = false;
  std::map<std::string, std::uint64_t> declined_;
  psx::cpu::ResumableGuestCall call_;
  Phase phase_ = kBoot;
  LoopCall loopCall_ = kFrameUpdate;
  bool initialized_ = false;
  bool bootEnded_ = false;
  std::uint64_t steps_ = 0;
  std::optional<LoadedState> loaded_;
};

}  // namespace zolte
