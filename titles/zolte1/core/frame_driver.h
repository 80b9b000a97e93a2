#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/core/field_owner.h"
#include "game/core/frame_cut.h"
#include "runtime/psx/cpu/resumable_guest_call.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/present/replay_frame.h"
#include "runtime/psx/state/native_state_port.h"
#include "titles/zolte1/core/boot_sequence.h"
#include "titles/zolte1/core/draw_motion.h"
#include "titles/zolte1/core/draw_section.h"
#include "titles/zolte1/core/skip_map.h"
#include "titles/zolte1/core/transition_skip.h"

class Core;
class Game;

namespace zolte1 {

inline constexpr zolte::FrameCutFacts kFrameCutFacts{.sceneStateWord = 0x800757D8, .levelWord = 0x8007596C};
// Fields one gameplay frame may take: in chained updates, and host turns of
// its draw.
inline constexpr std::uint32_t kGuestUpdateFields = 240;

// The guest draw of one frame, spread over host turns; a field passes at
// each of its vertical-blank waits.
class FrameDraw {
 public:
  // False when the draw was refused or did not return within its turns:
  // logged, and the run is to end.
  bool run(Core& core, zolte::FieldOwner& owner);

 private:
  psx::cpu::ResumableGuestCall call_;
};

// Replaces the first title's main loop: each host step runs one step of the
// boot sequence until it completes, then one gameplay frame: the guest's
// update (again while the game asks for another without drawing), its draw
// and one presentation. A frame that runs past its limits ends the run in
// order instead of stopping the process. Also the title's native state in
// save states: the count of gameplay frames begun.
class FrameDriver final : public psx::game::FrameDriver, public psx::state::NativeStatePort {
 public:
  explicit FrameDriver(Game& game);

  // Once, after the start-up code; false when a game routine it runs
  // failed, which ends the run.
  bool initialize(Core& core);
  void stepFrame(Core& core, std::uint32_t frame) override;
  bool pastBootPrefix() const override { return sequence_.complete(); }

  std::string_view sectionName() const override { return "zolte1.frame-driver"; }
  std::uint32_t version() const override { return 1; }
  bool save(psx::platform::BlobWriter& writer, std::string& error) override;
  bool load(psx::platform::BlobReader& reader, std::string& error) override;
  void restored(Core& core) override;

  bool cut() const { return cut_.verdict(); }
  psx::present::ReplayFrame& replayFrame() { return replay_; }
  // The next frame is a cut, and the replay's recorded frame is stale.
  void markDrawCut();
  std::uint32_t frames() const { return frame_; }
  bool runEnded() const { return ended_; }
  zolte::FieldOwner& fieldOwner() { return owner_; }
  const BootSequence& bootSequence() const { return sequence_; }
  const TransitionSkip& transitionSkip() const { return skip_; }
  const SkipMap& skipMap() const { return map_; }

 private:
  // Nothing when the update did not return; else whether the guest set its
  // state switch (it wants another update before a draw).
  std::optional<bool> runGuestUpdate(Core& core);
  void runFrame(Core& core);
  // The run's end requested: the session ends it at the step's end.
  void endRun();

  Game& game_;
  SkipMap map_;
  zolte::FieldOwner owner_;
  BootSequence sequence_;
  TransitionSkip skip_;
  FrameDraw draw_;
  DrawSection section_;
  DrawMotion motion_;
  psx::present::ReplayFrame replay_;
  zolte::FrameCut cut_;
  std::uint32_t frame_ = 0;
  std::uint32_t stage_ = 0;
  std::optional<std::uint32_t> loaded_;
  bool ended_ = false;
};

// Sets the frame driver's forced cut when the machine's Game has one.
void markDrawCut(Core& core);
void registerLevelTransitionUpdate(Core& core);
void registerDrawCutOverrides(Core& core);

}  // namespace zolte1
