/*
 * Builds the differential's JSON report, its failure list and its summary log lines from the
 * per-key stats and the config. failuresOf turns these into messages: selectors that sampled
 * nothing or only incomparable calls, keys with mismatches, and keys that reached the journal
 * bound. reportJson embeds those messages next to one entry per selector and per called key, and
 * writeReport stores the text at the configured path. logSummary prints the same stats and
 * failures as log lines.
 */
#include <fmt/format.h>

#include "quorin/log.h"
#include "quorin/text.h"
#include "runtime/psx/cpu/override_differential.h"
#include "runtime/psx/platform/fs.h"

namespace psx::cpu {
namespace {

constexpr std::string_view kSchema = "corvane.override-differential/1";
constexpr std::string_view kCompared =
    "MIPS O32 results and callee-saved registers (v0 v1 s0-s7 gp sp s8 ra; v0 v1 not for an override registered as "
    "NativeReturn::Void), the continuation pc, COP0 status, all 64 GTE registers, every main-RAM and scratchpad byte "
    "outside the dead-stack window below the entry sp, and the ordered log of device accesses and host services made "
    "through Core's memory API and guest dispatch";
constexpr std::string_view kNotObserved =
    "device or host state that a native override changes by calling a device model directly rather than through "
    "Core's memory interface is not observed, nor are the caller-saved registers (at a0-a3 t0-t9 k0 k1 hi lo)";

// Returns the address as a quoted JSON string rather than a number.
std::string hexAddress(std::uint32_t address) { return fmt::format("\"0x{:08X}\"", address); }

std::string jsonArray(const std::vector<std::string>& elements) {
  // An empty list is "[]"; otherwise each element sits on its own line indented four spaces, and
  // the bracket closes at two, matching the top-level fields.
  if (elements.empty()) return "[]";
  std::string text = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    text += i == 0 ? "\n    " : ",\n    ";
    text += elements[i];
  }
  return text + "\n  ]";
}

std::string selectorJson(const OverrideDifferential& differential, const DifferentialSelector& selector) {
  // keys_matched and sampled come only from called keys, so one address selector can count keys of
  // several images.
  return fmt::format("{{\"selector\": {}, \"address\": {}, \"keys_matched\": {}, \"sampled\": {}}}",
                     quorin::text::json_quote(selector.name),
                     selector.address ? hexAddress(*selector.address) : std::string("null"),
                     differential.keysMatching(selector), differential.sampledFor(selector));
}

std::string keyJson(const DifferentialKeyStats& stats) {
  std::string reasons;
  for (const auto& [reason, count] : stats.incomparableByReason) {
    // Reasons become members of one JSON object, in the map's sorted key order.
    reasons += fmt::format("{}{}: {}", reasons.empty() ? "" : ", ", quorin::text::json_quote(reason), count);
  }
  std::string firstBound = "null";
  // This stays null until a native journal bound is recorded; shadow sets the call number together
  // with the violation.
  if (const auto& bound = stats.firstJournalBound) {
    firstBound = fmt::format(
        "{{\"call\": {}, \"path\": {}, \"bound\": {}, \"effects_journaled\": {}, \"effects_refused\": {}, "
        "\"stopped_call\": {}, \"offending\": {}}}",
        stats.firstJournalBoundCall.value_or(0), quorin::text::json_quote(sideEffectPathName(bound->mode)),
        kMaxSideEffectsPerCall, bound->journaled, bound->refused, bound->stopped,
        quorin::text::json_quote(describeSideEffect(bound->offending)));
  }
  std::string firstMismatch = "null";
  // A mismatch built from a journal bound has no first difference, so a key whose first mismatch
  // was a bound shows null here even with mismatches counted.
  if (stats.firstMismatch && stats.firstMismatch->first) {
    const DifferentialOutcome& outcome = *stats.firstMismatch;
    firstMismatch = fmt::format(
        "{{\"call\": {}, \"what\": {}, \"original\": {}, \"native\": {}, \"registers_differing\": {}, "
        "\"memory_ranges_differing\": {}, \"memory_bytes_differing\": {}}}",
        stats.firstMismatchCall.value_or(0), quorin::text::json_quote(outcome.first->what),
        quorin::text::json_quote(outcome.first->original), quorin::text::json_quote(outcome.first->native),
        outcome.registersDiffering, outcome.memoryRangesDiffering, outcome.memoryBytesDiffering);
  }
  return fmt::format(
      "{{\"name\": {}, \"address\": {}, \"image_id\": {}, \"image_generation\": {}, \"calls_seen\": {}, "
      "\"sampled\": {}, \"match\": {}, \"mismatch\": {}, \"incomparable\": {}, \"incomparable_by_reason\": {{{}}}, "
      "\"dead_stack_bytes_ignored\": {}, \"restored_ranges\": {}, \"largest_sampled_call_effects\": {}, "
      "\"largest_sampled_call_number\": {}, \"effects_bound\": {}, \"journal_bound_faults\": {}, "
      "\"first_journal_bound\": {}, \"first_mismatch\": {}}}",
      quorin::text::json_quote(stats.name), hexAddress(stats.key.address), stats.key.image.id,
      stats.key.image.generation, stats.callsSeen, stats.sampled, stats.match, stats.mismatch, stats.incomparable,
      reasons, stats.deadStackBytesIgnored, stats.restoredRanges, stats.largestSampledCallEffects,
      stats.largestSampledCallNumber, kMaxSideEffectsPerCall, stats.journalBoundFaults, firstBound, firstMismatch);
}

}  // namespace

std::vector<std::string> failuresOf(const OverrideDifferential& differential) {
  std::vector<std::string> failures;
  for (const DifferentialSelector& selector : differential.config().selectors) {
    const std::uint64_t sampled = differential.sampledFor(selector);
    std::uint64_t compared = 0;
    for (const DifferentialKeyStats& stats : differential.keys()) {
      // Compared calls are matches plus mismatches, with incomparable ones left out.
      if (selectorMatches(selector, stats.key, stats.name)) compared += stats.match + stats.mismatch;
    }
    // A selector fails when it matched no called key or its keys were never sampled, and also when
    // every one of its samples was incomparable.
    if (sampled == 0) {
      failures.push_back(fmt::format("selector '{}' sampled 0 calls ({} installed override(s) matched it and were "
                                     "called)",
                                     selector.name, differential.keysMatching(selector)));
    } else if (compared == 0) {
      failures.push_back(
          fmt::format("selector '{}' sampled {} call(s) and every one was incomparable", selector.name, sampled));
    }
  }
  // A key with native journal-bound faults appears in this list as well as the next, since each
  // such call is recorded as a mismatch.
  for (const DifferentialKeyStats& stats : differential.keys()) {
    if (stats.mismatch == 0) continue;
    failures.push_back(fmt::format("{} @0x{:08X}: {} of {} sampled call(s) mismatched", stats.name, stats.key.address,
                                   stats.mismatch, stats.sampled));
  }
  for (const DifferentialKeyStats& stats : differential.keys()) {
    // Only bounds reached on the native path are counted here; a bound reached by the original
    // shows only as a mismatch above.
    if (stats.journalBoundFaults == 0) continue;
    failures.push_back(fmt::format(
        "{} @0x{:08X}: {} of {} sampled call(s) reached the {}-effect per-call journal bound; first at call {}: {}",
        stats.name, stats.key.address, stats.journalBoundFaults, stats.sampled, kMaxSideEffectsPerCall,
        stats.firstJournalBoundCall.value_or(0),
        stats.firstJournalBound ? stats.firstJournalBound->describe() : "violation not retained"));
  }
  return failures;
}

std::string OverrideDifferential::reportJson(bool complete) const {
  std::vector<std::string> selectors;
  for (const DifferentialSelector& selector : config_.selectors) selectors.push_back(selectorJson(*this, selector));
  std::vector<std::string> keys;
  for (const DifferentialKeyStats& stats : keys_) keys.push_back(keyJson(stats));
  std::vector<std::string> failures;
  for (const std::string& failure : failuresOf(*this)) failures.push_back(quorin::text::json_quote(failure));
  // complete is formatted as the bare JSON literal true or false; every report written during the
  // run has false, and only the destructor writes true.
  return fmt::format(
      "{{\n  \"schema\": {},\n  \"complete\": {},\n  \"compared\": {},\n  \"not_observed\": {},\n  \"config\": "
      "{{\"first_calls\": {}, \"every_kth\": {}, \"dead_stack_bytes\": {}}},\n  \"selectors\": {},\n  \"keys\": {},\n"
      "  \"failures\": {}\n}}\n",
      quorin::text::json_quote(kSchema), complete, quorin::text::json_quote(kCompared),
      quorin::text::json_quote(kNotObserved), config_.first, config_.every, config_.deadStackBytes,
      jsonArray(selectors), jsonArray(keys), jsonArray(failures));
}

bool OverrideDifferential::writeReport(bool complete) const {
  const std::string text = reportJson(complete);
  std::string error;
  // A failed write is logged and returns false; the next verdict change or the destructor tries
  // again.
  if (!Fs::writeFile(config_.reportPath, text.data(), text.size(), error)) {
    quorin::error("override-diff", "could not write the report: {}", error);
    return false;
  }
  return true;
}

void OverrideDifferential::logSummary() const {
  for (const DifferentialKeyStats& stats : keys_) {
    std::string reasons;
    for (const auto& [reason, count] : stats.incomparableByReason) {
      // Incomparable reasons are joined as "reason xN", separated by semicolons.
      reasons += fmt::format("{}{} x{}", reasons.empty() ? "" : "; ", reason, count);
    }
    quorin::info("override-diff", "summary {} @0x{:08X}: {} call(s) seen, {} sampled: {} match, {} mismatch, {} "
                 "incomparable{}{}",
                 stats.name, stats.key.address, stats.callsSeen, stats.sampled, stats.match, stats.mismatch,
                 stats.incomparable, reasons.empty() ? "" : " — ", reasons);
    // The second line sets the largest effect count of a sampled call against the bound, and flags
    // a key with no samples as not measured.
    quorin::info("override-diff",
                 "summary {} @0x{:08X}: largest sampled call journaled {} effect(s) (call {} of {} sampled) against "
                 "the {}-effect per-call bound; {} call(s) reached the bound{}",
                 stats.name, stats.key.address, stats.largestSampledCallEffects, stats.largestSampledCallNumber,
                 stats.sampled, kMaxSideEffectsPerCall, stats.journalBoundFaults,
                 stats.sampled == 0 ? " — NOT MEASURED, 0 call(s) were sampled" : "");
  }
  // Failures are recomputed from the current stats, giving the same list reportJson embeds.
  const std::vector<std::string> failures = failuresOf(*this);
  for (const std::string& failure : failures) quorin::error("override-diff", "FAILED: {}", failure);
  quorin::info("override-diff", "summary: {} selector(s), {} override key(s) called, {} failure(s); report {}",
               config_.selectors.size(), keys_.size(), failures.size(), config_.reportPath);
}

}  // namespace psx::cpu
