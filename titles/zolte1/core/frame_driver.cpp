/*
 * Runs the title's frame loop from the host. FrameDriver steps the boot sequence until it
 * completes; after that, each host step runs one gameplay frame. A frame applies any armed warp
 * and runs the guest update, repeating it while the state-switch word asks. It then prepares or
 * drops the replay frame, runs the guest draw through FrameDraw over host turns, and presents
 * once. Most failures ask the session to end the run rather than stopping the process. The
 * gameplay frame count forms the driver's save-state section. Native overrides also run several
 * loader steps per level-transition update and mark a draw cut before the guest reset routine.
 */
#include "titles/zolte1/core/frame_driver.h"

#include <cstdlib>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "game/core/session.h"
#include "game/core/warp.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/debug/ot_attr.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/platform/blob.h"
#include "titles/zolte1/core/guest_words.h"
#include "titles/zolte1/core/native_state.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1 {
namespace {

constexpr zolte::FieldOwnerFacts kFieldOwnerFacts{"Zolte 1", 0x800749E0, 0x80073928};
constexpr std::uint32_t kGuestUpdate = 0x8003385C;
constexpr std::uint32_t kGuestDraw = 0x8001ED5C;
constexpr std::uint32_t kGuestDrawReturn = 0x80012284;
constexpr std::uint32_t kStaticConstructors = 0x8005B988;
constexpr std::uint32_t kUpdateFlagByte = 0x80075868;
constexpr std::uint32_t kUpdateFieldsWord = 0x80075760;
constexpr std::uint32_t kFrameStepWord = 0x800756CC;
constexpr std::uint32_t kStateSwitchWord = 0x8007579C;
// Four seconds of the CPU clock: a guard against an update that never
// returns, not a pace.
constexpr psx::cpu::ExecutionBudget kUpdateBudget{135'475'200, 135'475'200};

constexpr std::uint32_t kLevelTransitionUpdate = 0x8002DF9C;
constexpr std::uint32_t kLoaderStep = 0x80015370;
constexpr std::uint32_t kLoadProgressWord = 0x8007576C;
constexpr std::uint32_t kResetZolte = 0x8004AC24;
// Far more loader steps than a level's load takes in one update; guest
// words that keep the progress growing past it are a fault, not a load.
constexpr std::uint32_t kLoaderStepBound = 4096;

// Null when the core has no game or its frame driver is of another type, so the draw-cut hook does
// nothing there.
FrameDriver* driverOf(Core& core) {
  if (core.game == nullptr) return nullptr;
  return dynamic_cast<FrameDriver*>(core.game->frameDriver());
}

}  // namespace

bool FrameDraw::run(Core& core, zolte::FieldOwner& owner) {
  nativeState(core).drawnRecords.beginDraw(actors::DrawnRecords::Draw::Frame);
  call_.begin(core, "frame-draw", {kGuestDraw, kGuestDrawReturn}, 0);
  // Every advance uses one of the 240 turns; only frame-boundary exits hand a field to the owner,
  // and other exits just take the next turn.
  for (std::uint32_t turn = 0; turn < kGuestUpdateFields; ++turn) {
    const psx::cpu::CallStep step = call_.advance(std::nullopt);
    if (step.status == psx::cpu::CallStatus::kCompleted) return true;
    if (step.status == psx::cpu::CallStatus::kFailed) {
      quorin::error("frameloop", "GamestateDraw 0x{:08X} refused at pc 0x{:08X}: {}", kGuestDraw, step.pc,
                    step.message);
      // call_ is cleared on each failure path so that a later draw begins a fresh call.
      call_ = {};
      return false;
    }
    if (step.exitReason != psx::cpu::ExecutionExitReason::kFrameBoundary) continue;
    if (!owner.deliver({"frame-draw", 0})) {
      quorin::error("frameloop", "field owner refused GamestateDraw's field wait");
      // A refused field wait aborts the process instead of ending the run.
      std::abort();
    }
    // The owner logged its vertical-blank routine's failure.
    if (owner.stopped()) {
      call_ = {};
      return false;
    }
  }
  quorin::error("frameloop", "GamestateDraw 0x{:08X} did not return within {} host turns; resume 0x{:08X}",
                kGuestDraw, kGuestUpdateFields, call_.resumePc());
  call_ = {};
  return false;
}

// Members are initialised in header declaration order, not the order written here; owner_ gets
// map_'s address, and sequence_ and skip_ work through the owner.
FrameDriver::FrameDriver(Game& game)
    : game_(game),
      owner_(game, kFieldOwnerFacts, &map_),
      sequence_(owner_, map_),
      skip_(owner_),
      section_(motion_, replay_),
      motion_(*game.core, nativeState(*game.core)),
      replay_(section_, motion_.tracks(), motion_.sources(), nullptr),
      // Nothing drawn yet is blended across.
      cut_(kFrameCutFacts, true) {}

bool FrameDriver::initialize(Core& core) {
  // The owner is published before any guest code runs; the boot sequence is initialised only after
  // the static constructors return.
  owner_.publish();
  const bool constructed = psx::cpu::requireGuestReturn(
      psx::cpu::dispatchGuestWithArguments(core, kStaticConstructors, {}, psx::cpu::ExecutionBudget::currentTurn(core)),
      "static-constructors");
  if (!constructed || !sequence_.initialize(core)) {
    endRun();
    return false;
  }
  quorin::info("frameloop", "FrameDriver initialized; guest main 0x{:08X} and boot body 0x{:08X} are not dispatched",
               0x80012204u, 0x800127C0u);
  return true;
}

void FrameDriver::endRun() {
  ended_ = true;
  game_.sessionRun().endOnGuestFailure();
  quorin::error("frameloop", "Zolte 1 ends its run at gameplay frame {}", frame_);
}

std::optional<bool> FrameDriver::runGuestUpdate(Core& core) {
  // A withheld update returns nothing, which runFrame treats like an update that did not return:
  // no draw happens and the run ends.
  if (!skip_.observe(core)) return std::nullopt;
  // The flag byte is 0 during the update and 1 after it returns; a failed update leaves it at 0.
  core.mem_w8(kUpdateFlagByte, 0, kMappedStore);
  const psx::cpu::ExecutionResult result = psx::cpu::dispatchGuest(core, kGuestUpdate, kUpdateBudget, "frame-update");
  if (!psx::cpu::requireGuestReturn(result, "frame-update")) return std::nullopt;
  core.mem_w8(kUpdateFlagByte, 1, kMappedStore);
  const auto fields = static_cast<std::int32_t>(core.mem_r32(kUpdateFieldsWord));
  // Clamps the guest's field count, read as signed, to 2..4: 1 gives 2, 3 stays 3 and 7 gives 4.
  core.mem_w32(kFrameStepWord, fields < 2 ? 2 : fields < 4 ? static_cast<std::uint32_t>(fields) : 4, kMappedStore);
  const std::uint32_t stateSwitch = core.mem_r32(kStateSwitchWord);
  // The field count is cleared after every update, while the state switch is only read and left
  // for the guest to clear.
  core.mem_w32(kUpdateFieldsWord, 0, kMappedStore);
  return stateSwitch != 0;
}

void FrameDriver::stepFrame(Core& core, std::uint32_t) {
  if (!ended_ && !sequence_.complete()) {
    // Commits are counted before the step, so a failed boot is presented only when the step itself
    // committed nothing.
    const std::uint64_t commits = game_.framePresenter().commits();
    const bool complete = sequence_.step(core);
    if (sequence_.failed()) {
      endRun();
      // The boot's field may have been presented before the failure.
      if (game_.framePresenter().commits() == commits) owner_.presentFrame();
      return;
    }
    // An unfinished boot step ends here; the step that completes the boot runs the first gameplay
    // frame straight away.
    if (!complete) return;
  }
  if (ended_) {
    // The session ends the run after this step; the step still presents.
    owner_.presentFrame();
    return;
  }
  runFrame(core);
}

void FrameDriver::runFrame(Core& core) {
  GpuPerf& perf = game_.gpuPerf();
  perf.frameBegin();
  ++frame_;
  // Fields are counted per frame, so the chained-update bound below restarts with each frame.
  owner_.resetFieldsDelivered();
  game_.frameNumber = frame_;
  core.otAttr().resetIfNewFrame(frame_);
  core.otAttr().markPoolForRefresh();
  perf.markPre();
  bool updated = false;
  bool chained = false;
  {
    const GpuPerf::PhaseScope logic(perf, GpuPerf::Phase::kGameLogic);
    bool entered = true;
    if (zolte::Warp* warp = zolte::session(core).warp.get()) {
      warp->applyArmed(core, frame_);
      // A pending debug entry runs once, with its flag cleared first; if the entry fails, no
      // update runs and the run ends below.
      if (warp->pendingEntry.pending) {
        warp->pendingEntry.pending = false;
        const std::uint32_t argument[] = {warp->pendingEntry.argument};
        entered = psx::cpu::requireGuestReturn(
            psx::cpu::dispatchGuestWithArguments(core, warp->pendingEntry.address, argument,
                                                 psx::cpu::ExecutionBudget::currentTurn(core)),
            "debug-entry");
      }
    }
    std::optional<bool> again = entered ? runGuestUpdate(core) : std::nullopt;
    updated = again.has_value();
    // chained holds only the first update's state switch; the loop reruns the update while the
    // latest result asks again.
    chained = again.value_or(false);
    while (updated && *again) {
      // Past 240 fields in this frame the loop gives up, and with updated false the frame ends the
      // run.
      if (owner_.fieldsDelivered() > kGuestUpdateFields) {
        quorin::error("frameloop",
                      "product step {} chained draw-less guest iterations across {} fields; g_StateSwitch never "
                      "cleared",
                      frame_, owner_.fieldsDelivered());
        updated = false;
        break;
      }
      again = runGuestUpdate(core);
      updated = again.has_value();
    }
  }
  {
    const GpuPerf::PhaseScope presenting(perf, GpuPerf::Phase::kPresent);
    if (updated) {
      const std::uint32_t stage = section_.stage(core);
      // The replay's recorded frame is dropped after chained updates or a stage change; stage_
      // keeps the stage for the next frame's comparison.
      if (chained || stage != stage_) replay_.forget();
      stage_ = stage;
      if (section_.replays(core)) {
        replay_.beforeDraw(core);
      } else {
        replay_.forget();
      }
    }
    // A failed update or draw ends the run, but the frame is still presented below.
    if (updated && draw_.run(core, owner_)) {
      cut_.onFrameDrawn(core);
      cut_.onFrameTail(core);
    } else {
      endRun();
    }
    owner_.presentFrame();
  }
  perf.frameEnd();
}

void FrameDriver::markDrawCut() {
  cut_.forcedCut = true;
  replay_.forget();
}

bool FrameDriver::save(psx::platform::BlobWriter& writer, std::string& error) {
  if (!sequence_.complete()) {
    // States are refused while the boot sequence runs, so every saved state comes from past the
    // boot.
    error = fmt::format("{}: the boot sequence is still running; a state is taken past it", sectionName());
    return false;
  }
  // Writes the low half first, then the high half; load rebuilds the word from four bytes, taking
  // the first byte as least significant.
  writer.u16(static_cast<std::uint16_t>(frame_));
  writer.u16(static_cast<std::uint16_t>(frame_ >> 16));
  return true;
}

bool FrameDriver::load(psx::platform::BlobReader& reader, std::string&) {
  std::uint32_t frame = 0;
  for (unsigned i = 0; i < 4; ++i) frame |= std::uint32_t{reader.u8()} << (8 * i);
  // The frame waits in loaded_ until restored applies it.
  loaded_ = frame;
  return true;
}

void FrameDriver::restored(Core&) {
  // A restored state was taken past the boot, so the boot sequence adopts completion instead of
  // running again.
  if (!sequence_.complete()) sequence_.adoptCompleted();
  skip_.clearLatches();
  if (!loaded_) {
    quorin::error("frameloop", "{}: restored without a loaded gameplay frame", sectionName());
    std::abort();
  }
  frame_ = *loaded_;
  loaded_.reset();
  replay_.forget();
}

void markDrawCut(Core& core) {
  if (FrameDriver* driver = driverOf(core)) driver->markDrawCut();
}

namespace {

// Signed: a load's stage starts below 0.
std::int64_t loadProgress(Core& core) {
  // Stage times 256, plus the progress word only at stage 5: stage 5 with a word of 40 gives 1320,
  // and stage -1 gives -256.
  const auto stage = static_cast<std::int32_t>(core.mem_r32(kLoadStageWord));
  const std::int64_t within = stage == 5 ? core.mem_r32(kLoadProgressWord) : 0;
  return std::int64_t{stage} * 256 + within;
}

bool tallyHolds(Core& core) {
  // From stage 11 on, a nonzero tally word stops the transition update from stepping the loader.
  return static_cast<std::int32_t>(core.mem_r32(kLoadStageWord)) >= 11 && core.mem_r32(kTallyWord) != 0;
}

bool transitionCall(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments) {
  return callGuest(core, entry, arguments, "level-transition-update");
}

// Runs the loader as many steps in one update as keep making progress,
// where the guest ran one step per frame.
void levelTransitionUpdate(Core& core) {
  // These three routines run first, in this order; any failure ends the update.
  for (const std::uint32_t entry : {0x8004A7ECu, 0x80037BD4u, 0x8002DA74u}) {
    if (!transitionCall(core, entry, {})) return;
  }
  if (tallyHolds(core)) return;
  std::int64_t progress = loadProgress(core);
  // One loader step runs unless the tally holds; further steps run only while each one strictly
  // raises the progress.
  if (!transitionCall(core, kLoaderStep, {1})) return;
  if (loadProgress(core) <= progress) return;
  for (std::uint32_t steps = 1;; ++steps) {
    // At the bound the update stops either way; the warning is logged once per process.
    if (steps == kLoaderStepBound) {
      static bool warned = false;
      if (std::exchange(warned, true)) return;
      quorin::warn("frameloop", "level transition: {} loader steps in one update and the load still grows; the rest "
                   "waits for the next update", steps);
      return;
    }
    progress = loadProgress(core);
    // Each further step also needs game state 1, a stage not above 11 and no tally hold.
    if (core.mem_r32(kGameStateWord) != 1 || static_cast<std::int32_t>(core.mem_r32(kLoadStageWord)) > 11 ||
        tallyHolds(core)) {
      return;
    }
    if (!transitionCall(core, kLoaderStep, {1})) return;
    if (loadProgress(core) <= progress) return;
  }
}

void resetZolte(Core& core) {
  // The cut is marked before the guest reset runs, so the replay frame from before the reset is
  // dropped.
  markDrawCut(core);
  psx::cpu::callOriginalOrPropagate(core, kResetZolte);
}

}  // namespace

void registerLevelTransitionUpdate(Core& core) {
  installNative(core, kLevelTransitionUpdate, "level_transition_update", &levelTransitionUpdate);
}

void registerDrawCutOverrides(Core& core) { installNative(core, kResetZolte, "zolte1-zolte-reset-cut", &resetZolte); }

}  // namespace zolte1
