/*
 * Runs a sampled native override alongside the guest routine it replaces and judges whether both
 * leave the machine the same. intercept picks calls by selector and sampling counts. shadow
 * snapshots the entry state, runs the original under a recording journal, restores the entry, runs
 * the native function with those effects replayed, then puts back the original's end state.
 * judgeCompletedCall compares registers, GTE, memory outside the dead-stack window and the effect
 * logs. record folds each outcome into per-key stats and rewrites the report when a key's verdict
 * changes.
 */
#include "runtime/psx/cpu/override_differential.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/resumable_guest_call.h"

namespace psx::cpu {
namespace {

// Addresses at or below this, after the segment bits are masked off, are treated as main RAM and
// folded onto it modulo Core::kRamBytes.
constexpr std::uint32_t kRamWindow = 0x7FFFFF;
constexpr std::uint32_t kScratchpadStart = 0x1F800000;
constexpr std::size_t kBytesShown = 16;

// Keeps the first difference, then up to eight more.
void note(DifferentialOutcome& outcome, DifferentialDifference difference) {
  if (!outcome.first) {
    outcome.first = std::move(difference);
  } else if (outcome.more.size() < DifferentialOutcome::kMoreDifferences) {
    outcome.more.push_back(std::move(difference));
  }
}

std::string hex32(std::uint32_t value) { return fmt::format("0x{:08X}", value); }

// A GTE register as a register read returns it.
std::uint32_t gteRegister(const GteRawState& gte, unsigned index) {
  // Reads the register's four bytes as stored, then narrows the value as a read would: for index 1
  // a raw 0x0001FFFF becomes 0xFFFFFFFF (low half sign-extended), for index 7 it becomes
  // 0x0000FFFF (low half zero-extended), and other indices keep all 32 bits. Upper bits that a
  // read never shows are therefore not compared.
  std::uint32_t raw = 0;
  std::memcpy(&raw, gte.registers.data() + 4 * index, sizeof raw);
  switch (index) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11:
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(raw)));
    case 7: case 16: case 17: case 18: case 19:
      return raw & 0xFFFF;
    default:
      return raw;
  }
}

struct Window {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

Window deadStackWindow(const DeadStack& deadStack) {
  // Masking the top three bits maps every segment alias of one address to the same physical
  // address.
  const std::uint32_t p = deadStack.entrySp & 0x1FFFFFFF;
  if (p <= kRamWindow) {
    const std::uint32_t at = p % Core::kRamBytes;
    // The window is the bytes just below the entry sp, clamped at the start of RAM: with at 0x1000
    // and 256 bytes it is [0xF00, 0x1000), and with at 0x40 it is [0, 0x40).
    return {at - std::min(at, deadStack.bytes), at};
  }
  // The same clamp is used for scratchpad, where the offset may equal the size, so an sp just past
  // its end still counts; an sp anywhere else gives an empty window and no byte is ignored.
  if (p >= kScratchpadStart && p - kScratchpadStart <= Core::kScratchpadBytes) {
    return {p - std::min(p - kScratchpadStart, deadStack.bytes), p};
  }
  return {};
}

std::string shownBytes(const MachineSnapshot& machine, std::uint32_t begin, std::uint32_t end) {
  // Addresses below the scratchpad start index RAM, and others index scratchpad by their offset. A
  // 40-byte range prints 32 hex digits, then "... (16 of 40 bytes shown)".
  const std::uint8_t* bytes = begin < kScratchpadStart ? machine.ram.get() + begin
                                                       : machine.scratchpad.get() + (begin - kScratchpadStart);
  const std::size_t length = end - begin;
  std::string text;
  for (std::size_t i = 0; i < std::min(length, kBytesShown); ++i) text += fmt::format("{:02X}", bytes[i]);
  if (length > kBytesShown) text += fmt::format("... ({} of {} bytes shown)", kBytesShown, length);
  return text;
}

void judgeMemory(DifferentialOutcome& outcome, const CallObservation& original, const CallObservation& native,
                 const DeadStack& deadStack) {
  const Window window = deadStackWindow(deadStack);
  const auto judge = [&](std::uint32_t begin, std::uint32_t end) {
    // An empty piece, such as one lying wholly inside the window, is neither counted nor noted.
    if (begin >= end) return;
    ++outcome.memoryRangesDiffering;
    outcome.memoryBytesDiffering += end - begin;
    note(outcome, {fmt::format("{} [0x{:08X},0x{:08X})", begin < kScratchpadStart ? "ram" : "scratchpad", begin, end),
                   shownBytes(original.machine, begin, end), shownBytes(native.machine, begin, end)});
  };
  // Each differing range is split around the dead-stack window. For example, range [0x100, 0x300)
  // with window [0x200, 0x280) counts 0x80 bytes as ignored and judges [0x100, 0x200) and [0x280,
  // 0x300) as two ranges. An empty window {0, 0} leaves the whole range to the second judge call.
  for (const GuestAddressRange& range : MachineSnapshot::differingRanges(original.machine, native.machine)) {
    const std::uint32_t b = range.begin;
    const std::uint32_t e = range.end;
    const std::uint32_t overlapBegin = std::max(b, window.begin);
    const std::uint32_t overlapEnd = std::min(e, window.end);
    if (overlapBegin < overlapEnd) outcome.deadStackBytesIgnored += overlapEnd - overlapBegin;
    judge(b, std::min(e, window.begin));
    judge(std::max(b, window.end), e);
  }
}

void judgeEffects(DifferentialOutcome& outcome, std::span<const SideEffect> original,
                  std::span<const SideEffect> native) {
  const std::size_t shorter = std::min(original.size(), native.size());
  // Only the first differing pair is noted, and a length difference is then not reported either.
  for (std::size_t k = 0; k < shorter; ++k) {
    if (original[k] == native[k]) continue;
    note(outcome, {fmt::format("side effect #{}", k), describeSideEffect(original[k]), describeSideEffect(native[k])});
    return;
  }
  // When the prefixes are equal but the lengths differ, the next effect of the longer log is set
  // against a marker: logs of 5 and 3 effects give "side effect #3", with the original's effect 3
  // against "(none: log ended)".
  if (original.size() == native.size()) return;
  const std::string ended = "(none: log ended)";
  const bool originalLonger = original.size() > native.size();
  const std::string next = describeSideEffect(originalLonger ? original[shorter] : native[shorter]);
  note(outcome, {fmt::format("side effect #{} (logs of {} and {} effects)", shorter, original.size(), native.size()),
                 originalLonger ? next : ended, originalLonger ? ended : next});
}

}  // namespace

const char* differentialVerdictName(DifferentialVerdict verdict) {
  switch (verdict) {
    case DifferentialVerdict::kMatch: return "match";
    case DifferentialVerdict::kMismatch: return "mismatch";
    case DifferentialVerdict::kIncomparable: return "incomparable";
  }
  return "unknown";
}

DifferentialOutcome judgeCompletedCall(const CallObservation& original, const CallObservation& native,
                                       const DeadStack& deadStack, NativeReturn nativeReturn) {
  DifferentialOutcome outcome;
  outcome.effectsReplayed = original.effects.size();
  if (original.result.pc != native.result.pc) {
    outcome.registersDiffering = 1;
    note(outcome, {"continuation pc", hex32(original.result.pc), hex32(native.result.pc)});
  }
  const auto compare = [&](std::string what, std::uint32_t a, std::uint32_t b) {
    if (a == b) return;
    ++outcome.registersDiffering;
    note(outcome, {std::move(what), hex32(a), hex32(b)});
  };
  for (const unsigned index : kO32PreservedOrResultRegisters) {
    // Indices 2 and 3 are v0 and v1 in MIPS numbering, and a Void override is not held to them.
    if (nativeReturn == NativeReturn::Void && (index == 2 || index == 3)) continue;
    compare(fmt::format("register {}", gprName(index)), original.machine.registers.gpr[index],
            native.machine.registers.gpr[index]);
  }
  compare("cop0 status", original.machine.cop0[12], native.machine.cop0[12]);
  for (unsigned index = 0; index < 64; ++index) {
    compare(fmt::format("gte {} register {}", index < 32 ? "data" : "control", index % 32),
            gteRegister(original.machine.gte, index), gteRegister(native.machine.gte, index));
  }
  judgeMemory(outcome, original, native, deadStack);
  judgeEffects(outcome, original.effects, native.effects);
  // Every check that finds a difference goes through note, so first is set exactly when something
  // differed.
  outcome.verdict = outcome.first ? DifferentialVerdict::kMismatch : DifferentialVerdict::kMatch;
  return outcome;
}

std::string outcomeDetail(const DifferentialOutcome& outcome) {
  if (outcome.verdict == DifferentialVerdict::kIncomparable) return outcome.reason;
  if (outcome.first) {
    std::string text = fmt::format("first difference {}: original {} native {} ({} register(s), {} memory range(s) / "
                                   "{} byte(s) differ)",
                                   outcome.first->what, outcome.first->original, outcome.first->native,
                                   outcome.registersDiffering, outcome.memoryRangesDiffering,
                                   outcome.memoryBytesDiffering);
    for (const DifferentialDifference& more : outcome.more) {
      text += fmt::format("; {}: original {} native {}", more.what, more.original, more.native);
    }
    return text;
  }
  // A mismatch with no first difference is one built from a journal bound and carries its text in
  // reason; a match falls through to the counts.
  if (!outcome.reason.empty()) return outcome.reason;
  return fmt::format("{} side effect(s) replayed, {} dead-stack byte(s) ignored", outcome.effectsReplayed,
                     outcome.deadStackBytesIgnored);
}

bool selectorMatches(const DifferentialSelector& selector, const NativeKey& key, std::string_view name) {
  // An address selector ignores both the name and the image, so it matches that address's key
  // under every image; a name selector needs the exact name.
  return selector.address ? *selector.address == key.address : selector.name == name;
}

OverrideDifferential::OverrideDifferential(Core& core, OverrideDifferentialConfig config)
    : core_(core), config_(std::move(config)) {
  std::string texts;
  for (const DifferentialSelector& selector : config_.selectors) {
    texts += texts.empty() ? selector.name : ", " + selector.name;
  }
  quorin::info("override-diff",
               "ARMED for {} selector(s) [{}]: sampling the first {} call(s) of each override and every {}th after; "
               "report {}",
               config_.selectors.size(), texts, config_.first, config_.every, config_.reportPath);
  // The first, incomplete report is written at arming, so a report exists before any verdict.
  writeReport(false);
}

OverrideDifferential::~OverrideDifferential() {
  logSummary();
  writeReport(true);
}

std::optional<ExecutionResult> OverrideDifferential::intercept(const NativeKey& key, std::string_view name,
                                                               NativeFunction function, NativeReturn nativeReturn) {
  // While a call is being shadowed, any override reached inside it, from the guest original or
  // from the native run, runs as usual instead of being shadowed again.
  if (busy_) return std::nullopt;
  const bool selected = std::any_of(config_.selectors.begin(), config_.selectors.end(),
                                    [&](const DifferentialSelector& s) { return selectorMatches(s, key, name); });
  if (!selected) return std::nullopt;
  // Stats exist only for keys that were called while selected, kept in first-call order.
  auto stats = std::find_if(keys_.begin(), keys_.end(), [&](const DifferentialKeyStats& s) { return s.key == key; });
  if (stats == keys_.end()) {
    keys_.push_back({.key = key, .name = std::string(name)});
    stats = keys_.end() - 1;
  }
  ++stats->callsSeen;
  // With first 3 and every 100, calls 1, 2, 3, 100, 200 and so on are sampled; every 0 samples
  // only the first calls, and first 0 samples only each every-th call.
  const bool sampled = stats->callsSeen <= config_.first || (config_.every != 0 && stats->callsSeen % config_.every == 0);
  if (!sampled) return std::nullopt;
  ++stats->sampled;
  return shadow(*stats, function, nativeReturn);
}

ExecutionResult OverrideDifferential::shadow(DifferentialKeyStats& stats, NativeFunction function,
                                             NativeReturn nativeReturn) {
  busy_ = true;
  const DeadStack deadStack{core_.gpr[29], config_.deadStackBytes};
  entry_.capture(core_);
  SideEffectJournal original(SideEffectMode::kOriginal, {});
  ExecutionResult result;
  {
    const SideEffectJournal::Scope scope(core_, original);
    result = callOriginalResumingToExit(core_, stats.name, stats.key);
  }
  // Each exit goes through finish, which records the outcome, clears busy_ and hands back the
  // original's result, so the machine goes on with what the original did.
  const auto finish = [&](const DifferentialOutcome& outcome) {
    record(stats, outcome);
    busy_ = false;
    return result;
  };
  // An original that did not return is not compared and the native run is skipped; its result goes
  // back with its cycle count untouched.
  if (!result.returned()) {
    DifferentialOutcome outcome{.verdict = DifferentialVerdict::kIncomparable};
    outcome.reason = fmt::format("original did not return: {} at 0x{:08X}", executionExitName(result.reason), result.pc);
    return finish(outcome);
  }
  result.cycles = 0;
  if (original.unreplayable()) {
    DifferentialOutcome outcome{.verdict = DifferentialVerdict::kIncomparable};
    outcome.reason = *original.unreplayable();
    return finish(outcome);
  }
  // A bound reached by the original makes a mismatch but is not counted in journalBoundFaults,
  // which counts only the native path.
  if (original.boundViolation()) {
    return finish(journalBoundOutcome(stats, *original.boundViolation(), original.effects().size()));
  }
  if (original.effects().size() > stats.largestSampledCallEffects) {
    stats.largestSampledCallEffects = original.effects().size();
    stats.largestSampledCallNumber = stats.callsSeen;
  }
  // The original's end state must be captured before the entry snapshot overwrites the core,
  // because runNative restores it last.
  afterOriginal_.capture(core_);
  stats.restoredRanges += entry_.restoreInto(core_).ranges;

  SideEffectJournal native(SideEffectMode::kNative, original.effects());
  const std::optional<ExecutionResult> nativeResult = runNative(stats, native, function);
  if (!nativeResult) {
    // A native bound fault is counted here and also, through record, as a mismatch.
    ++stats.journalBoundFaults;
    if (!stats.firstJournalBound) {
      stats.firstJournalBound = native.boundViolation();
      stats.firstJournalBoundCall = stats.callsSeen;
    }
    return finish(journalBoundOutcome(stats, *native.boundViolation(), native.effects().size()));
  }
  DifferentialOutcome outcome;
  if (native.unreplayable()) {
    outcome.verdict = DifferentialVerdict::kIncomparable;
    outcome.reason = *native.unreplayable();
  } else if (!nativeResult->returned()) {
    outcome.verdict = DifferentialVerdict::kMismatch;
    outcome.effectsReplayed = original.effects().size();
    outcome.first = DifferentialDifference{
        "exit", "guest-return",
        fmt::format("{} at 0x{:08X}", executionExitName(nativeResult->reason), nativeResult->pc)};
  } else {
    outcome = judgeCompletedCall({afterOriginal_, result, original.effects()},
                                 {afterNative_, *nativeResult, native.effects()}, deadStack, nativeReturn);
  }
  return finish(outcome);
}

std::optional<ExecutionResult> OverrideDifferential::runNative(DifferentialKeyStats& stats,
                                                               SideEffectJournal& journal, NativeFunction function) {
  // Host-side state the snapshot does not hold: what the native run changes
  // of it is put back, so the call's effects are applied once, by the original.
  Gte& gte = core_.gte();
  // The two GTE depth values are host floats that the snapshot does not hold, so they are saved
  // and put back to stop the native run from changing them.
  const float depthScale = gte.baseDepthScale;
  const float depthBias = gte.baseDepthBias;
  std::optional<ExecutionResult> result;
  try {
    const SideEffectJournal::Scope scope(core_, journal);
    result = invokeNativeFunction(core_, stats.key.address, function);
  } catch (const JournalBoundExceeded&) {
    result.reset();
  }
  gte.baseDepthScale = depthScale;
  gte.baseDepthBias = depthBias;
  if (result) afterNative_.capture(core_);
  // The original's end state is restored on every path, bound faults included.
  stats.restoredRanges += afterOriginal_.restoreInto(core_).ranges;
  return result;
}

DifferentialOutcome OverrideDifferential::journalBoundOutcome(const DifferentialKeyStats& stats,
                                                              const JournalBoundViolation& violation,
                                                              std::uint64_t effects) const {
  // The outcome has a reason but no first difference, so its detail is that reason and its report
  // entry shows no first_mismatch.
  DifferentialOutcome outcome{.verdict = DifferentialVerdict::kMismatch};
  outcome.reason = fmt::format("{} @0x{:08X}: {}", stats.name, stats.key.address, violation.describe());
  outcome.effectsReplayed = effects;
  return outcome;
}

void OverrideDifferential::record(DifferentialKeyStats& stats, const DifferentialOutcome& outcome) {
  switch (outcome.verdict) {
    case DifferentialVerdict::kMatch:
      ++stats.match;
      break;
    case DifferentialVerdict::kMismatch:
      ++stats.mismatch;
      // Only the first mismatch and its call number are kept; later ones only add to the count.
      if (!stats.firstMismatch) {
        stats.firstMismatch = outcome;
        stats.firstMismatchCall = stats.callsSeen;
      }
      break;
    case DifferentialVerdict::kIncomparable:
      ++stats.incomparable;
      // Incomparable calls are tallied by exact reason text, so reasons that carry an exit pc make
      // a separate entry for each pc.
      ++stats.incomparableByReason[outcome.reason];
      break;
  }
  stats.deadStackBytesIgnored += outcome.deadStackBytesIgnored;
  const std::string detail = outcomeDetail(outcome);
  static quorin::Channel callsLog{"override-diff-calls"};
  if (callsLog.enabled()) {
    quorin::debug(callsLog, "{} @0x{:08X} call {}: {} — {}", stats.name, stats.key.address, stats.callsSeen,
                  differentialVerdictName(outcome.verdict), detail);
  }
  // The info line and the rewritten report follow only a change of verdict: verdicts match, match,
  // mismatch, match on calls 1 to 4 are logged on calls 1, 3 and 4.
  if (stats.lastVerdict == outcome.verdict) return;
  quorin::info("override-diff", "{} @0x{:08X} call {} (sample {}): verdict {} -> {} — {}", stats.name,
               stats.key.address, stats.callsSeen, stats.sampled,
               stats.lastVerdict ? differentialVerdictName(*stats.lastVerdict) : "none",
               differentialVerdictName(outcome.verdict), detail);
  stats.lastVerdict = outcome.verdict;
  writeReport(false);
}

std::uint64_t OverrideDifferential::sampledFor(const DifferentialSelector& selector) const {
  std::uint64_t sampled = 0;
  for (const DifferentialKeyStats& stats : keys_) {
    if (selectorMatches(selector, stats.key, stats.name)) sampled += stats.sampled;
  }
  return sampled;
}

std::uint64_t OverrideDifferential::keysMatching(const DifferentialSelector& selector) const {
  return static_cast<std::uint64_t>(std::count_if(keys_.begin(), keys_.end(), [&](const DifferentialKeyStats& s) {
    return selectorMatches(selector, s.key, s.name);
  }));
}

}  // namespace psx::cpu
