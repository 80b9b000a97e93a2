/*
 * Drives a Warp toward its armed level one frame at a time. arm resets the counters and either
 * marks the level for entry or, when the placement is already ready, skips entry. While entering,
 * applyArmed runs enterArmed. That starts the level from an idle title screen, or issues level
 * changes and waits to see the game busy and then playing. Once entering ends, applyArmed applies
 * the placement chain link by link as each link becomes ready.
 */
#include "game/core/warp.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/cpu/guest_call.h"

namespace zolte {

namespace {
// A game that does not arrive after this many requested changes never will.
constexpr std::uint32_t kMaxChanges = 4;
}  // namespace

Warp::Warp() = default;
Warp::~Warp() = default;

// Default: any level counts as being played, so a change is confirmed as soon as the game is ready
// again after being busy.
bool Warp::playing(Core&, std::uint32_t) const { return true; }

bool Warp::callGame(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments,
                    std::string_view label) {
  // Only register arguments are passed, so a fifth argument aborts rather than being dropped.
  if (arguments.size() > 4) {
    quorin::error("warp", "FATAL: {} passes {} register arguments to 0x{:08X}; O32 has four", label, arguments.size(),
                  entry);
    std::abort();
  }
  // The arguments are copied into a vector for the dispatch, which runs within this turn's
  // execution budget; completeOrFail turns the outcome into the returned bool.
  const std::vector<std::uint32_t> words(arguments);
  return psx::cpu::completeOrFail(
      core, psx::cpu::dispatchGuestWithArguments(core, entry, words, psx::cpu::ExecutionBudget::currentTurn(core)),
      label);
}

std::string Warp::arm(Core& core, std::uint32_t level, Placement placement) {
  // A non-empty placement without a ready check aborts; an empty one may lack it.
  if (!placement.empty() && !placement.ready) {
    quorin::error("warp", "FATAL: a placement for level {} has no ready check", level);
    std::abort();
  }
  std::string reply;
  // Ready now: no entry is needed, and the placement applies on the next applyArmed.
  if (placement.ready && placement.ready(core)) {
    entryLevel_ = 0;
    entering_ = false;
    reply = fmt::format("ok: armed in level {}; it applies at the next frame", level);
  } else {
    entryLevel_ = level;
    entering_ = true;
    reply = fmt::format("ok: warp armed for level {}", level);
  }
  // Every arm clears the change state, so an earlier warp's progress never carries over.
  level_ = level;
  changeIssued_ = false;
  busySeen_ = false;
  changes_ = 0;
  placement_ = std::move(placement);
  return reply;
}

void Warp::applyArmed(Core& core, std::uint64_t frame) {
  if (entering_) {
    enterArmed(core, frame);
    return;
  }
  if (placement_.empty()) return;
  // The guest entry is handed over through pendingEntry; the action, if any, runs now and supplies
  // the log text.
  if (placement_.ready(core)) {
    pendingEntry = PendingEntry{placement_.entryAddress, placement_.entryArgument, placement_.entry};
    const std::string description =
        placement_.action
            ? placement_.action(core)
            : fmt::format("entry 0x{:08X}({}) before the update", placement_.entryAddress, placement_.entryArgument);
    // The chain advances to followUp, or ends with an empty placement.
    placement_ = placement_.followUp ? placement_.followUp() : Placement{};
    quorin::info("warp", "placement at f{}: {}", frame, description);
    return;
  }
  // The placement waits while gameplay cannot take a change or the level is still being played. It
  // is dropped only when gameplay is ready and the level is no longer played.
  if (!levelChangeReady(core) || playing(core, level_)) return;
  placement_ = Placement{};
  quorin::warn("warp", "placement dropped at f{}: play left level {} first", frame, level_);
}

void Warp::enterArmed(Core& core, std::uint64_t frame) {
  const std::uint32_t level = entryLevel_;
  // A start from an idle title screen is marked as already seen busy, so the next ready frame can
  // confirm it; it does not add to changes_.
  if (titleScreenIdle(core)) {
    startLevel(core, level);
    changeIssued_ = true;
    busySeen_ = true;
    quorin::info("warp", "level {} started from the title screen at f{}", level, frame);
    return;
  }
  if (!levelChangeReady(core)) {
    // Any not-ready frame after a request marks the request as taken up; before any request this
    // stays false.
    busySeen_ = changeIssued_;
    return;
  }
  if (changeIssued_) {
    // Judged only after the game has passed through a not-ready phase: until
    // then the request has not been taken up.
    if (!busySeen_) return;
    if (playing(core, level)) {
      entering_ = false;
      quorin::info("warp", "level {} reached at f{} after {} change(s)", level, frame, changes_);
      return;
    }
  }
  // Four changes without reaching the level drop the warp and its placement.
  if (changes_ == kMaxChanges) {
    entering_ = false;
    placement_ = Placement{};
    quorin::error("warp", "level {} not reached after {} changes; warp dropped at f{}", level, changes_, frame);
    return;
  }
  // A new change clears busySeen_, so its confirmation waits for the game to go busy again.
  changeLevel(core, level);
  changeIssued_ = true;
  busySeen_ = false;
  ++changes_;
  quorin::info("warp", "change {} toward level {} from gameplay at f{}", changes_, level, frame);
}

}  // namespace zolte
