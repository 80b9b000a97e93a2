/*
 * Runs the display fields of a title on the host. deliver is the single path that advances a
 * field; hostTurnThunk calls it on each host clock turn once armHostClock has armed the clock, and
 * other sites call it with their own request. Each delivery services the pad and advances the
 * display clock. It then runs the guest's vertical-blank root or bumps the counter word itself,
 * charges the field to the next presentation, commits or paces when flagged, steps audio and
 * delivers two HLE events. pending_ and firstPresent_ carry the fields owed between deliver,
 * presentFrame and takePacedFields. A failed guest routine stops the owner for the rest of the
 * run.
 */
#include "game/core/field_owner.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "game/core/session.h"
#include "quorin/log.h"
#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/input/pad.h"

namespace zolte {
namespace {

const quorin::Channel paceLog{"pace"};

constexpr std::uint16_t kStartOrCross = 0x0008 | 0x4000;
constexpr std::uint32_t kPendingInterrupt = 1u << 0;

}  // namespace

FieldOwner::FieldOwner(Game& game, const FieldOwnerFacts& facts, FieldObserver* observer)
    : game_(game), facts_(facts), observer_(observer), start_(std::chrono::steady_clock::now()) {}

// hostTurnThunk finds the owner only through this session pointer, so publish must run before the
// clock first fires.
void FieldOwner::publish() { session(*game_.core).fieldOwner = this; }

std::uint32_t FieldOwner::counter() const {
  // A title without a counter word reads 0 here and never has one written.
  return facts_.counterWord != 0 ? game_.core->mem_r32(facts_.counterWord) : 0;
}

void FieldOwner::armHostClock() {
  if (hostClockArmed_) {
    quorin::error("fields", "{} host field clock armed twice", facts_.titleName);
    std::abort();
  }
  hostClockArmed_ = true;
  Core& core = *game_.core;
  // The clock fires hostTurnThunk at the display field rate; arming twice aborts above.
  core.hostTurnClock().arm(core, &FieldOwner::hostTurnThunk, game_.timing().displayFieldRate().milliHertz());
  quorin::info("fields", "{} host field clock armed at field {}", facts_.titleName, counter());
}

void FieldOwner::hostTurnThunk(Core& core) {
  FieldOwner* owner = nullptr;
  if (core.game != nullptr) {
    // A session that is not a Session, or has no published owner, is fatal below.
    if (auto* found = dynamic_cast<Session*>(core.game->session())) owner = found->fieldOwner;
  }
  if (owner == nullptr) {
    quorin::error("fields", "no title field owner is published for this Core");
    std::abort();
  }
  // Host-turn fields carry no flags, so they neither commit nor pace.
  owner->deliver({"hostturn", 0});
  // The guest code the field interrupted ends with the vertical-blank
  // routine that failed, as a fault in its interrupt would end it.
  if (owner->stopped()) {
    psx::cpu::requestExecutionExit(
        core, {psx::cpu::ExecutionExitReason::kFault, 0, 0, "the vertical-blank routine failed"});
  }
}

bool FieldOwner::deliver(const FieldRequest& request) {
  // A second delivery while one is in progress is refused and counted rather than nested.
  if (inFlight_) {
    ++refusals_;
    quorin::debug(paceLog, "field refused at {}: one is already in flight (refused={})", request.site, refusals_);
    return false;
  }
  inFlight_ = true;
  Core& core = *game_.core;
  game_.pad().serviceFrame();
  // Only new presses count; a press sets presentationSkip_ until takePresentationSkip consumes it.
  const bool startPressed = (game_.pad().pressedEdges() & kStartOrCross) != 0;
  if (startPressed) presentationSkip_ = true;
  if (!game_.timing().advanceDisplayFields({1, 1}, game_.timing().displayFieldRate().milliHertz())) {
    quorin::error("fields", "{} display clock refused one field at {}", facts_.titleName, request.site);
    std::abort();
  }
  // The host bumps the counter itself only when dispatchCallbacks reports that no root ran; e.g.
  // counter 41 becomes 42.
  if (!dispatchCallbacks() && facts_.counterWord != 0) {
    core.mem_w32(facts_.counterWord, counter() + 1, psx::cpu::ExecutableWriteSource::kMappedStore);
  }
  ++fields_;
  // The first field after a zero-field presentFrame was already charged there, so it is not added
  // to pending_.
  if (firstPresent_) {
    firstPresent_ = false;
  } else {
    ++pending_;
  }
  if (observer_ != nullptr) observer_->onField(core, startPressed);

  const bool commit = (request.flags & FieldRequest::kCommit) != 0;
  const bool paced = (request.flags & FieldRequest::kPaced) != 0;
  if (commit) {
    // A paced commit hands the owed fields to the presenter and clears them; an unpaced commit
    // passes 0 and leaves them owed.
    game_.framePresenter().commit(core, paced ? static_cast<std::uint32_t>(pending_) : 0);
    if (paced) pending_ = 0;
    ++presentations_;
  } else if (paced) {
    // Paced without commit waits on the pacer for the owed fields, then clears them.
    game_.pacer().waitPresentedFields(core, {static_cast<std::uint32_t>(pending_), 1});
    pending_ = 0;
  }
  game_.spuAudio().frame();
  if (paced) ++pacedPresentations_;

  game_.hle().deliverEvent(0xF0000009u, 0xFFFFFFFFu);
  game_.hle().deliverEvent(0xF2000003u, 0xFFFFFFFFu);
  ++verticalBlanks_;
  if (paceLog.enabled()) {
    const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - start_;
    quorin::debug(paceLog, "t={:.1f}ms vbl={} pace={} present={} refused={} | site={} counter={}", since.count(),
                  verticalBlanks_, pacedPresentations_, presentations_, refusals_, request.site, counter());
  }
  // Reached only on success; the display-clock failure above aborts the process instead.
  inFlight_ = false;
  return true;
}

bool FieldOwner::dispatchCallbacks() {
  // A failed routine is not run again: the run is over.
  if (stopped_) return true;
  Core& core = *game_.core;
  Hle& hle = game_.hle();
  const std::uint32_t root = facts_.rootWord != 0 ? core.mem_r32(facts_.rootWord) : 0;
  if (root == 0) {
    // Without a root, a pending enabled vertical-blank interrupt is polled through the HLE when it
    // can dispatch, and false lets the host bump the counter.
    if (core.irqPendingEnabled(IrqBit::kVBlank) && hle.canDispatchInterrupt(core)) hle.irqPoll(core);
    return false;
  }
  const std::uint32_t before = counter();
  if (hle.customExit != 0) {
    // With a custom exit the interrupt path is used; when it cannot dispatch now, the field passes
    // with no counter check and no host bump.
    if (!hle.canDispatchInterrupt(core)) return true;
    // The pending-interrupt bit is ORed atomically into pendingWork before polling.
    std::atomic_ref<std::uint32_t>(core.pendingWork).fetch_or(kPendingInterrupt);
    hle.irqPoll(core);
  } else {
    // Otherwise the root runs directly as a guest call inside an interrupt scope, with this turn's
    // execution budget.
    Hle::InterruptScope scope(hle, core);
    const psx::cpu::ExecutionResult result =
        psx::cpu::dispatchGuestWithArguments(core, root, {}, psx::cpu::ExecutionBudget::currentTurn(core));
    if (!result.returned()) {
      stop(fmt::format("guest vblank root 0x{:08X} exited as {} at 0x{:08X}: {}", root,
                       psx::cpu::executionExitName(result.reason), result.pc, result.message));
      return true;
    }
  }
  const std::uint32_t after = counter();
  // Exactly one increment is required: 41 -> 43 or no change stops the run, and true still keeps
  // the host from bumping the counter as well.
  if (after != before + 1) {
    stop(fmt::format("guest vblank root advanced counter {} -> {}; host scheduler requires exactly one field", before,
                     after));
  }
  return true;
}

void FieldOwner::stop(const std::string& reason) {
  // stopped_ is set first so every later field skips the guest routine.
  stopped_ = true;
  quorin::error("fields", "{} {}; ending the run", facts_.titleName, reason);
  game_.sessionRun().endOnGuestFailure();
}

void FieldOwner::presentFrame() {
  std::uint64_t fields = pending_;
  pending_ = 0;
  if (fields == 0) {
    // The next delivered field counts as already presented, so no
    // presentation is ever charged zero fields.
    firstPresent_ = true;
    fields = 1;
  }
  game_.framePresenter().commit(*game_.core, static_cast<std::uint32_t>(fields));
  ++presentations_;
  ++pacedPresentations_;
}

bool FieldOwner::takePresentationSkip() {
  const bool skip = presentationSkip_;
  presentationSkip_ = false;
  return skip;
}

std::uint32_t FieldOwner::takePacedFields(bool take) {
  // When take is false the owed fields stay pending for a later presentation.
  if (!take) return 0;
  const auto fields = static_cast<std::uint32_t>(pending_);
  pending_ = 0;
  return fields;
}

}  // namespace zolte
