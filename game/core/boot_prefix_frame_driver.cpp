/*
 * Drives a title one host step at a time through a single resumable guest call. During boot it
 * advances the boot prefix until that returns. In the main loop it alternates the frame update and
 * frame draw entries, and may put a warp's debug entry in place of an update. Each turn's answer
 * from advanceTurn decides whether the step continues, ends at the field wait, or ends the run.
 * Fields and presentation go through the field owner and draw replay through the replay frame.
 * Save states carry the phase, the loop call and the call, applied only in restored.
 */
#include "game/core/boot_prefix_frame_driver.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "game/core/draw_section.h"
#include "game/core/session.h"
#include "game/core/warp.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/debug/ot_attr.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/platform/blob.h"

namespace zolte {
namespace {

const quorin::Channel bootLog{"boot"};

// The 2 MiB of main RAM in the cached segment; enterCall refuses a return address inside it.
constexpr std::uint32_t kRamBegin = 0x80000000u;
constexpr std::uint32_t kRamEnd = 0x80200000u;
// Full turns without a field before the host clock counts as held.
constexpr std::uint32_t kIdleTurnLimit = 8;
// What advanceTurn answers for a call that failed.
constexpr int kCallFailed = 4;
// Indexed by LoopCall, so its order must match kFrameUpdate, kFrameDraw, kDebugEntry.
constexpr std::string_view kSiteNames[] = {"frame-update", "frame-draw", "debug-entry"};
constexpr GpuPerf::Phase kDrawPhase = GpuPerf::Phase::kPresent;
constexpr GpuPerf::Phase kUpdatePhase = GpuPerf::Phase::kGameLogic;

}  // namespace

BootPrefixFrameDriver::BootPrefixFrameDriver(Game& game, const BootPrefixFacts& facts, DrawSection& section,
                                             const DrawMotionFacts& motion)
    : game_(game),
      core_(*game.core),
      facts_(facts),
      owner_(game, facts_.fieldOwner, nullptr),
      cut_(facts_.frameCut),
      logoHold_(facts_.logoHold),
      countedScreens_(facts_.countedScreens),
      section_(section),
      motion_(core_, motion),
      replay_(section_, motion_.tracks(), motion_.sources(), nullptr) {
  marginSectors_.clear();
}

// Aborts on a second call or on a clamp of 1 or less. Otherwise it publishes the field owner and
// arms its host clock before entering the boot prefix, ending the run when the entry is refused.
bool BootPrefixFrameDriver::initialize() {
  const std::string_view title = facts_.fieldOwner.titleName;
  if (initialized_) {
    quorin::error("boot-native", "{} frame driver initialized twice", title);
    std::abort();
  }
  initialized_ = true;
  if (facts_.frameDeltaClamp <= 1) {
    quorin::error("boot-native", "{} names no frame delta clamp", title);
    std::abort();
  }
  owner_.publish();
  owner_.armHostClock();
  if (!enterCall(facts_.bootPrefixEntry)) {
    endRun();
    return false;
  }
  quorin::info("boot-native", "{} enters the retail boot prefix 0x{:08X}; fields follow the guest clock", title,
               facts_.bootPrefixEntry);
  return true;
}

bool BootPrefixFrameDriver::enterCall(std::uint32_t entry) {
  // The call ends when the guest returns to this address; one inside RAM is
  // code the guest may pass through long before the routine returns.
  const std::uint32_t ra = core_.gpr[31];
  if (ra >= kRamBegin && ra < kRamEnd) {
    quorin::error("boot-native",
                  "{}: refusing to enter {} with `$r[31]` = 0x{:08X} inside guest RAM; the call would stop at an "
                  "address it never reaches",
                  facts_.fieldOwner.titleName, facts_.stepCallName, ra);
    return false;
  }
  // Begins the resumable call at entry, with the current `$r[31]` as the address whose return ends
  // it.
  call_.begin(core_, std::string(facts_.stepCallName), {entry, ra}, 0);
  return true;
}

bool BootPrefixFrameDriver::enterOrEnd(std::uint32_t entry) {
  if (enterCall(entry)) return true;
  endRun();
  return false;
}

int BootPrefixFrameDriver::advanceTurn(std::string_view site) {
  const psx::cpu::CallStep step = call_.advance(std::nullopt);
  if (step.status == psx::cpu::CallStatus::kCompleted) return 0;
  if (step.status == psx::cpu::CallStatus::kFailed) {
    quorin::error("frameloop",
                  "{} stopped: phase={} step={} call 0x{:08X} active={} turns={} cycles={} exit={} at guest "
                  "pc=0x{:08X} ra=0x{:08X} sp=0x{:08X} fields={} presents={}",
                  facts_.fieldOwner.titleName, phase_ == kBoot ? "boot" : "main-loop", steps_, call_.entry(),
                  call_.active(), step.turns, step.cycles, psx::cpu::executionExitName(step.exitReason), step.pc,
                  core_.gpr[31], core_.gpr[29], owner_.verticalBlanks(), owner_.presentations());
    // The guest stopped (a fault of its own, or of a native it called): the
    // run ends as the console's would, the process does not.
    quorin::error("frameloop", "{}: {}; ending the run", facts_.fieldOwner.titleName, step.message);
    endRun();
    return kCallFailed;
  }
  // A turn that stopped for any reason other than a frame boundary is a full turn without a field.
  if (step.exitReason != psx::cpu::ExecutionExitReason::kFrameBoundary) return 1;
  if (!owner_.deliver({site, 0})) {
    quorin::error("frameloop", "{}: field owner refused the wait's field at {}", facts_.fieldOwner.titleName, site);
    std::abort();
  }
  // The field's vertical-blank routine failed; the owner said why.
  if (owner_.stopped()) {
    endRun();
    return kCallFailed;
  }
  // The answer 3 tells stepMainLoop that the update reached its field wait; stepBoot treats 2 and
  // 3 alike.
  return call_.resumePc() == facts_.fieldWaitAddress ? 3 : 2;
}

void BootPrefixFrameDriver::endHeldClock(std::uint32_t turns) {
  // The guest holds the clock itself, spinning with its interrupts masked
  // say; no field would ever come.
  quorin::error("frameloop",
                "{} step {} ran {} full turns without a field at resume 0x{:08X} pc=0x{:08X}; the host clock is held, "
                "ending the run",
                facts_.fieldOwner.titleName, steps_, turns, call_.resumePc(), core_.pc);
  endRun();
}

void BootPrefixFrameDriver::endRun() {
  bootEnded_ = true;
  // From here stepBoot returns at once and stepFrame no longer runs the main loop; steps still cut
  // and present.
  game_.sessionRun().endOnGuestFailure();
}

void BootPrefixFrameDriver::stepFrame(Core&, std::uint32_t frame) {
  if (!initialized_) {
    quorin::error("frameloop", "{} step {} ran before boot initialization", facts_.fieldOwner.titleName, frame);
    std::abort();
  }
  // steps_ counts every host step, including those after the run ended; warps and logs read it.
  ++steps_;
  if (phase_ == kBoot) stepBoot();
  // Only a main-loop step of a live run is timed and advances the game; the frame tail and the
  // commit run on every step.
  const bool metered = phase_ == kMainLoop && !bootEnded_;
  GpuPerf& perf = game_.gpuPerf();
  bool atFieldWait = false;
  if (metered) {
    perf.frameBegin();
    perf.markPre();
    atFieldWait = stepMainLoop();
  }
  cut_.onFrameTail(core_);
  {
    const GpuPerf::PhaseScope presenting(perf, kDrawPhase);
    commitStep(atFieldWait);
  }
  if (metered) perf.frameEnd();
  // The ordering-table attribution resets when the frame number changes, and its pool is marked
  // for refresh on every step.
  core_.otAttr().resetIfNewFrame(frame);
  core_.otAttr().markPoolForRefresh();
  quorin::debug(bootLog, "{} step {} phase={} call_active={} resume=0x{:08X} turns={} cycles={} fields={} presents={}",
                facts_.fieldOwner.titleName, steps_, phase_ == kBoot ? "boot" : "main-loop", call_.active(),
                call_.resumePc(), call_.turns(), call_.cycles(), owner_.verticalBlanks(), owner_.presentations());
}

void BootPrefixFrameDriver::commitStep(bool atFieldWait) {
  // A frame drawn every n fields waits n times at the update's field wait
  // before its draw. Presenting each wait would show the last frame again,
  // pace one field per step rather than per field, and leave the draw a
  // single field to blend over; so a wait holds its field for the draw,
  // which presents the frame's n fields: its in-betweens, then itself. The
  // clamp bounds the hold, so an update that waits on without drawing (a
  // load) is still shown and paced every few fields.
  if (atFieldWait && owner_.pendingFields() <= facts_.frameDeltaClamp) {
    game_.framePresenter().commitUnpresented();
    return;
  }
  // Otherwise every field pending since the last presentation is presented now.
  owner_.presentFrame();
}

void BootPrefixFrameDriver::stepBoot() {
  if (bootEnded_) return;
  const std::uint64_t fieldsBefore = owner_.verticalBlanks();
  std::uint32_t fullTurns = 0;
  for (;;) {
    const int result = advanceTurn("boot");
    if (result == kCallFailed) return;
    if (result == 0) break;
    const bool fielded = owner_.verticalBlanks() != fieldsBefore;
    // Only full turns with no field count: eight pass, and the ninth ends the run as a held clock.
    if (result == 1 && !fielded && ++fullTurns > kIdleTurnLimit) {
      endHeldClock(fullTurns);
      return;
    }
    if (!fielded) continue;
    logoHold_.observe(core_, call_, owner_.takePresentationSkip());
    // A boot step ends at its first field. Once the total reaches bootFieldBound the run ends
    // instead: with a bound of 600, the 600th field ends it.
    if (owner_.verticalBlanks() < facts_.bootFieldBound) return;
    quorin::error("frameloop",
                  "{}'s boot prefix took {} field(s) without returning (bound {}) at resume 0x{:08X}; ending the run",
                  facts_.fieldOwner.titleName, owner_.verticalBlanks(), facts_.bootFieldBound, call_.resumePc());
    endRun();
    return;
  }
  // The boot prefix returned within this step; stepFrame checks the phase again, so the same step
  // goes on into the main loop.
  phase_ = kMainLoop;
  quorin::info("boot-native",
               "{}'s retail boot prefix returned after {} field(s); the per-frame update 0x{:08X} and draw 0x{:08X} "
               "now own each step",
               facts_.fieldOwner.titleName, owner_.verticalBlanks(), facts_.frameUpdateEntry, facts_.frameDrawEntry);
}

bool BootPrefixFrameDriver::stepMainLoop() {
  // Fields at the step's start; together with fieldsDelivered this ends a step whose update took
  // more fields than the clamp.
  const std::uint64_t fieldsAtStart = owner_.verticalBlanks();
  std::uint32_t idleTurns = 0;
  for (;;) {
    if (!call_.active()) {
      // Before each new update the delivered count restarts and the counted screens see the
      // presentation skip. An armed warp may enter its debug entry instead, with its argument in
      // `$r[4]`.
      if (loopCall_ == kFrameUpdate) {
        owner_.resetFieldsDelivered();
        countedScreens_.observe(core_, owner_.takePresentationSkip());
        if (Warp* warp = session(core_).warp.get()) {
          warp->applyArmed(core_, steps_);
          if (warp->pendingEntry.pending) {
            warp->pendingEntry.pending = false;
            core_.gpr[4] = warp->pendingEntry.argument;
            loopCall_ = kDebugEntry;
            if (!enterOrEnd(warp->pendingEntry.address)) return false;
          }
        }
      } else if (loopCall_ == kFrameDraw) {
        beforeDraw();
      }
      // Enters the update or draw only when nothing else, such as the warp's debug entry, was
      // entered just now.
      if (!call_.active() && !enterOrEnd(loopCall_ == kFrameDraw ? facts_.frameDrawEntry : facts_.frameUpdateEntry)) {
        return false;
      }
    }
    const std::uint64_t fieldsBefore = owner_.verticalBlanks();
    int result = 0;
    {
      // The turn is timed as game logic for the update and debug entry, and as presentation for
      // the draw.
      const GpuPerf::PhaseScope phase(game_.gpuPerf(), loopCall_ == kFrameDraw ? kDrawPhase : kUpdatePhase);
      result = advanceTurn(kSiteNames[loopCall_]);
    }
    if (result == kCallFailed) return false;
    // The step ends at the update's field wait, so commitStep may hold the field for the draw.
    if (result == 3) {
      // A press is left for the counted screens unless a loop runs.
      if (countedScreens_.runningLoop(core_, call_) != nullptr) {
        countedScreens_.observeLoop(core_, call_, owner_.takePresentationSkip());
      }
      return true;
    }
    if (result == 0) {
      // A finished draw ends the step after the frame cut has seen it; the next step starts with
      // an update.
      if (loopCall_ == kFrameDraw) {
        cut_.onFrameDrawn(core_);
        loopCall_ = kFrameUpdate;
        return false;
      }
      // An update that returns leads to the draw unless the counted screens say the frame leaves
      // first. A returned debug entry leads back to the update.
      loopCall_ = loopCall_ == kFrameUpdate && !countedScreens_.leavesBeforeDraw(core_) ? kFrameDraw : kFrameUpdate;
    }
    // Once this step has seen a field and the update has taken more than the clamp, the step ends
    // so the fields are still shown: with a clamp of 4, the fifth field ends it.
    if (owner_.verticalBlanks() != fieldsAtStart && owner_.fieldsDelivered() > facts_.frameDeltaClamp) return false;
    // Any new field resets the idle count, so only consecutive fieldless full turns can end the
    // run.
    if (owner_.verticalBlanks() != fieldsBefore) {
      idleTurns = 0;
    } else if (result == 1 && ++idleTurns > kIdleTurnLimit) {
      endHeldClock(idleTurns);
      return false;
    }
  }
}

void BootPrefixFrameDriver::beforeDraw() {
  // A declined draw is counted by its reason and drops the replay history. A change of game state
  // since the last draw also drops it, so no replay spans two states.
  const std::uint32_t state = section_.gameState(core_);
  if (const std::optional<std::string_view> reason = section_.declines(core_)) {
    ++declined_[std::string(*reason)];
    replay_.forget();
    lastDrawnValid_ = false;
    return;
  }
  if (!lastDrawnValid_ || state != lastDrawnState_) replay_.forget();
  lastDrawnState_ = state;
  lastDrawnValid_ = true;
  replay_.beforeDraw(core_);
}

void BootPrefixFrameDriver::reportDeclined() const {
  for (const auto& [reason, count] : declined_) {
    quorin::info("replay", "run-end: {} drawn frame(s) not replayed: {}", count, reason);
  }
}

bool BootPrefixFrameDriver::save(psx::platform::BlobWriter& writer, std::string&) {
  // Phase, loop call and ended flag are single bytes ahead of the call; load reads them back in
  // this order.
  writer.u8(phase_);
  writer.u8(loopCall_);
  writer.u8(bootEnded_ ? 1 : 0);
  call_.save(writer);
  return true;
}

bool BootPrefixFrameDriver::load(psx::platform::BlobReader& reader, std::string& error) {
  const std::uint8_t phase = reader.u8();
  const std::uint8_t loopCall = reader.u8();
  const std::uint8_t bootEnded = reader.u8();
  psx::cpu::ResumableGuestCall call;
  // The call is decoded into a local, so a malformed section leaves the running driver as it was.
  if (!call.load(core_, reader, error)) return false;
  if (phase > kMainLoop || loopCall > kDebugEntry) {
    error = fmt::format("{}: phase {} and loop call {} name no driver state", sectionName(), phase, loopCall);
    return false;
  }
  // Held until restored applies it, once the rest of the machine is back.
  loaded_ = LoadedState{static_cast<Phase>(phase), static_cast<LoopCall>(loopCall), bootEnded != 0, std::move(call)};
  return true;
}

// Aborts when no load is pending. Otherwise it takes over the loaded state and drops the replay
// history, margin sectors and last drawn state, none of which is saved.
void BootPrefixFrameDriver::restored(Core&) {
  if (!loaded_) {
    quorin::error("frameloop", "{}: restored without a loaded driver state", sectionName());
    std::abort();
  }
  phase_ = loaded_->phase;
  loopCall_ = loaded_->loopCall;
  bootEnded_ = loaded_->bootEnded;
  call_ = std::move(loaded_->call);
  loaded_.reset();
  replay_.forget();
  marginSectors_.clear();
  lastDrawnValid_ = false;
}

}  // namespace zolte
