/*
 * Records each outside-visible action of a guest call (device reads and writes, host services,
 * syscalls and pending work) and decides per action whether it may really happen. An original
 * journal logs and admits everything. A native journal replays device reads from the recorded
 * original run and refuses what it cannot replay. A discarded journal stops the run at device
 * access, syscalls beyond the first three functions, and host services given host state. Scope
 * installs a journal on the core for its lifetime, and TranslatedExecutionScope marks translated
 * code, where a stop is requested from the executor instead of thrown.
 */
#include "runtime/psx/cpu/side_effect_journal.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/mrec_executor.h"

namespace psx::cpu {

const char* sideEffectKindName(SideEffectKind kind) {
  switch (kind) {
    case SideEffectKind::kDeviceRead: return "device-read";
    case SideEffectKind::kDeviceWrite: return "device-write";
    case SideEffectKind::kNestedOverride: return "nested-override";
    case SideEffectKind::kPlatformService: return "platform-service";
    case SideEffectKind::kBiosCall: return "bios-call";
    case SideEffectKind::kPadWorkArea: return "pad-work-area";
    case SideEffectKind::kSyscall: return "syscall";
    case SideEffectKind::kPendingWork: return "pending-work";
  }
  return "unknown";
}

const char* sideEffectPathName(SideEffectMode mode) {
  switch (mode) {
    case SideEffectMode::kOriginal: return "original";
    case SideEffectMode::kNative: return "native";
    case SideEffectMode::kDiscarded: return "discarded";
  }
  return "unknown";
}

std::string describeSideEffect(const SideEffect& effect) {
  const char* name = sideEffectKindName(effect.kind);
  switch (effect.kind) {
    case SideEffectKind::kDeviceRead:
    case SideEffectKind::kDeviceWrite:
      // Width is in bytes and printed in bits, so a width of 4 shows as 32-bit.
      return fmt::format("{} {}-bit @0x{:08X} = 0x{:08X}", name, effect.width * 8, effect.address, effect.value);
    case SideEffectKind::kBiosCall:
    case SideEffectKind::kSyscall:
      return fmt::format("{} @0x{:08X} function 0x{:X}", name, effect.address, effect.value);
    case SideEffectKind::kNestedOverride:
    case SideEffectKind::kPlatformService:
    case SideEffectKind::kPadWorkArea:
    case SideEffectKind::kPendingWork:
      return fmt::format("{} @0x{:08X}", name, effect.address);
  }
  return "unknown";
}

std::string JournalBoundViolation::describe() const {
  return fmt::format(
      "{} path reached the {}-effect per-call side-effect journal bound at {} after {} journaled effect(s); {} "
      "further effect(s) were refused and are NOT in the log; the call {}stopped and the run continues from the "
      "original. A call that reaches this bound is a gate failure, not a comparison",
      sideEffectPathName(mode), kMaxSideEffectsPerCall, describeSideEffect(offending), journaled, refused,
      stopped ? "was " : "could not be ");
}

SideEffectJournal::SideEffectJournal(SideEffectMode mode, std::span<const SideEffect> recorded)
    : mode_(mode), recorded_(recorded) {}

bool SideEffectJournal::append(const SideEffect& effect) {
  // The first effect past the bound opens the violation with the count already journaled and
  // refused = 1; each later one only raises refused. With a bound of N, effect N+2 leaves refused
  // at 2.
  if (effects_.size() < kMaxSideEffectsPerCall) {
    effects_.push_back(effect);
    return true;
  }
  if (!boundViolation_) {
    boundViolation_ = JournalBoundViolation{mode_, effect, effects_.size(), 1, false};
  } else {
    ++boundViolation_->refused;
  }
  // Only a native run outside translated code is unwound by throwing. Elsewhere the effect is
  // dropped and the caller gets false.
  if (mode_ == SideEffectMode::kNative && translatedDepth_ == 0) {
    boundViolation_->stopped = true;
    throw JournalBoundExceeded{};
  }
  return false;
}

void SideEffectJournal::keepReason(const SideEffect& effect) {
  markUnreplayable(fmt::format("{} path performed {}", sideEffectPathName(mode_), describeSideEffect(effect)));
}

void SideEffectJournal::markUnreplayable(std::string text) {
  // Only the first reason is kept, so the report names what first made the run unreplayable.
  if (!unreplayable_) unreplayable_ = std::move(text);
}

void SideEffectJournal::recordDeviceRead(std::uint32_t address, std::uint32_t width, std::uint32_t value) {
  append({SideEffectKind::kDeviceRead, address, width, value});
}

std::optional<std::uint32_t> SideEffectJournal::replayDeviceRead(std::uint32_t address, std::uint32_t width) {
  const auto sameRead = [&](const SideEffect& effect) {
    return effect.kind == SideEffectKind::kDeviceRead && effect.address == address && effect.width == width;
  };
  switch (mode_) {
    case SideEffectMode::kOriginal:
      return std::nullopt;
    case SideEffectMode::kNative: {
      // The read at this position of the guest run, else its last read of
      // the register.
      std::uint32_t value = 0;
      // effects_.size() taken before this read's own append is its index in the run, compared with
      // the same index of the recorded original.
      const std::size_t position = effects_.size();
      if (position < recorded_.size() && sameRead(recorded_[position])) {
        value = recorded_[position].value;
      } else if (const auto last = std::find_if(recorded_.rbegin(), recorded_.rend(), sameRead);
                 last != recorded_.rend()) {
        value = last->value;
      }
      // Appending advances the position, keeping later reads aligned with the recording.
      append({SideEffectKind::kDeviceRead, address, width, value});
      return value;
    }
    case SideEffectMode::kDiscarded: {
      // A discarded run reads 0 without the device and then stops.
      const SideEffect effect{SideEffectKind::kDeviceRead, address, width, 0};
      append(effect);
      stopDiscardedRun(effect);
      return 0;
    }
  }
  return std::nullopt;
}

bool SideEffectJournal::admitDeviceWrite(std::uint32_t address, std::uint32_t width, std::uint32_t value) {
  const SideEffect effect{SideEffectKind::kDeviceWrite, address, width, value};
  append(effect);
  stopDiscardedRun(effect);
  // Native and discarded runs get false; the write is still journaled so it appears in the log.
  return mode_ == SideEffectMode::kOriginal;
}

bool SideEffectJournal::admitHostService(SideEffectKind kind, std::uint32_t address, std::uint32_t function,
                                         HostState hostState) {
  const SideEffect effect{kind, address, 0, function};
  // Taken before the append, so it indexes this effect in both this journal and the recording.
  const std::size_t position = effects_.size();
  append(effect);
  if (mode_ == SideEffectMode::kDiscarded) {
    // Withheld addresses are refused quietly, without stopping the run.
    if (std::find(withheldServices_.begin(), withheldServices_.end(), address) != withheldServices_.end()) {
      return false;
    }
    // A service passed no host state is let through in a discarded run.
    if (!hostState) return true;
    stopDiscardedRun(effect);
    return false;
  }
  if (kind == SideEffectKind::kNestedOverride) {
    // A native run may enter a nested override only where the original recorded the identical
    // effect at the same position.
    return mode_ == SideEffectMode::kOriginal || (position < recorded_.size() && recorded_[position] == effect);
  }
  // Every other service makes the run unreplayable, even on the original path.
  keepReason(effect);
  return mode_ == SideEffectMode::kOriginal;
}

bool SideEffectJournal::admitSyscall(std::uint32_t function, std::uint32_t pc) {
  // Entering and leaving critical sections and changing the mode touch only
  // the machine's own registers, which a roll back restores.
  if (mode_ == SideEffectMode::kDiscarded && function <= 2) return true;
  // In a discarded run, functions 0 to 2 return before this point, so they are never journaled.
  const SideEffect effect{SideEffectKind::kSyscall, pc, 0, function};
  append(effect);
  stopDiscardedRun(effect);
  // keepReason also runs when a discarded stop was only requested rather than thrown.
  keepReason(effect);
  return mode_ == SideEffectMode::kOriginal;
}

bool SideEffectJournal::admitPendingWork() {
  // Outside the original path, pending work is refused and nothing is journaled.
  if (mode_ != SideEffectMode::kOriginal) return false;
  append({SideEffectKind::kPendingWork, 0, 0, 0});
  markUnreplayable("original path serviced asynchronous pending work (interrupt or host turn)");
  return true;
}

bool SideEffectJournal::admitHostState(std::string_view what) {
  if (mode_ != SideEffectMode::kNative) return true;
  markUnreplayable(fmt::format("native path changed host-side state: {}", what));
  return false;
}

void SideEffectJournal::withhold(std::span<const std::uint32_t> addresses) {
  // The list is consulted only by admitHostService in discarded mode, so any other journal is
  // refused here.
  if (mode_ != SideEffectMode::kDiscarded) {
    quorin::error("side-effect-journal", "withheld host services need a Discard journal");
    std::abort();
  }
  withheldServices_.insert(withheldServices_.end(), addresses.begin(), addresses.end());
}

void SideEffectJournal::stopDiscardedRun(const SideEffect& effect) {
  if (mode_ != SideEffectMode::kDiscarded) return;
  // Only the first stopping effect and its callers are kept; later effects still request a stop or
  // throw.
  if (!discardStop_) {
    discardStop_ = effect;
    if (core_ != nullptr) {
      const GuestWriterLatch& latch = core_->guestWriterLatch();
      const std::uint64_t frames = std::min<std::uint64_t>(latch.depth(), GuestWriterLatch::kFrames);
      Callers& callers = discardStopCallers_;
      // Callers are copied newest first. With latch depth 2, slot 0 gets frame 1 and slot 1 gets
      // frame 0, bounded also by kFrames and the array size.
      for (; callers.count < callers.returnAddresses.size() && callers.count < frames; ++callers.count) {
        callers.returnAddresses[callers.count] = latch.frame(latch.depth() - 1 - callers.count).return_address;
      }
    }
  }
  // Outside translated code the run is unwound at once. Inside it, the executor is asked to stop,
  // only once per journal.
  if (translatedDepth_ == 0) throw DiscardedRunTouchedDevice{};
  if (stopRequested_) return;
  stopRequested_ = true;
  core_->mrecExecutor().requestStop();
}

void SideEffectJournal::stopDeferredDiscardedRun() {
  // Throws only for a stop requested inside translated code, and only once the depth is back to 0.
  if (stopRequested_ && translatedDepth_ == 0) throw DiscardedRunTouchedDevice{};
}

// Keeps the journal already installed, so nested scopes restore it in order.
SideEffectJournal::Scope::Scope(Core& core, SideEffectJournal& journal) : core_(core), previous_(core.journal) {
  core.journal = &journal;
  journal.core_ = &core;
}

SideEffectJournal::Scope::~Scope() { core_.journal = previous_; }

// Holds the journal current at construction, so the destructor decrements that same one even if
// the core's journal changes meanwhile.
SideEffectJournal::TranslatedExecutionScope::TranslatedExecutionScope(Core& core) : journal_(core.journal) {
  if (journal_ != nullptr) ++journal_->translatedDepth_;
}

SideEffectJournal::TranslatedExecutionScope::~TranslatedExecutionScope() {
  if (journal_ != nullptr) --journal_->translatedDepth_;
}

}  // namespace psx::cpu
