#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/machine_snapshot.h"
#include "runtime/psx/cpu/native_key.h"
#include "runtime/psx/cpu/override_differential_config.h"
#include "runtime/psx/cpu/side_effect_journal.h"

class Core;

namespace psx::cpu {

enum class DifferentialVerdict : std::uint8_t { kMatch = 0, kMismatch = 1, kIncomparable = 2 };

// "unknown" past the last verdict.
const char* differentialVerdictName(DifferentialVerdict verdict);

struct DifferentialDifference {
  std::string what;
  std::string original;
  std::string native;
};

struct DifferentialOutcome {
  DifferentialVerdict verdict = DifferentialVerdict::kMatch;
  std::optional<DifferentialDifference> first;
  std::vector<DifferentialDifference> more;  // at most kMoreDifferences
  std::string reason;                        // why incomparable, or the journal-bound description
  std::uint32_t registersDiffering = 0;
  std::uint32_t memoryRangesDiffering = 0;
  std::uint64_t memoryBytesDiffering = 0;
  std::uint64_t deadStackBytesIgnored = 0;
  std::uint64_t effectsReplayed = 0;

  static constexpr std::size_t kMoreDifferences = 8;
};

// How one path of a shadowed call ended.
struct CallObservation {
  const MachineSnapshot& machine;
  const ExecutionResult& result;
  std::span<const SideEffect> effects;
};

// The callee's own frame may be left differently: these bytes below the
// entry sp are not compared.
struct DeadStack {
  std::uint32_t entrySp = 0;
  std::uint32_t bytes = 0;
};

DifferentialOutcome judgeCompletedCall(const CallObservation& original, const CallObservation& native,
                                       const DeadStack& deadStack, NativeReturn nativeReturn);
// The log line's detail of an outcome.
std::string outcomeDetail(const DifferentialOutcome& outcome);

struct DifferentialKeyStats {
  NativeKey key;
  std::string name;
  std::uint64_t callsSeen = 0;
  std::uint64_t sampled = 0;
  std::uint64_t match = 0;
  std::uint64_t mismatch = 0;
  std::uint64_t incomparable = 0;
  std::map<std::string, std::uint64_t> incomparableByReason;
  std::uint64_t deadStackBytesIgnored = 0;
  std::uint64_t restoredRanges = 0;
  std::optional<std::uint64_t> firstMismatchCall;
  std::optional<DifferentialOutcome> firstMismatch;
  std::optional<DifferentialVerdict> lastVerdict;
  std::uint64_t largestSampledCallEffects = 0;
  std::uint64_t largestSampledCallNumber = 0;
  std::uint64_t journalBoundFaults = 0;
  std::optional<JournalBoundViolation> firstJournalBound;
  // The call of the first journal-bound fault, which need not be the key's
  // first mismatch.
  std::optional<std::uint64_t> firstJournalBoundCall;
};

// Proves native overrides against the guest routines they replace. A sampled
// call runs the guest original recorded, then the native routine from the
// same state with the original's device reads replayed, and compares the two
// end states; the machine always goes on from the original's. A development
// check: it never aborts the process.
class OverrideDifferential {
 public:
  OverrideDifferential(Core& core, OverrideDifferentialConfig config);
  ~OverrideDifferential();
  OverrideDifferential(const OverrideDifferential&) = delete;
  OverrideDifferential& operator=(const OverrideDifferential&) = delete;

  // Asked by the native dispatcher before it runs an override: a result
  // when this call was shadowed here, nothing when the override runs as usual.
  std::optional<ExecutionResult> intercept(const NativeKey& key, std::string_view name, NativeFunction function,
                                           NativeReturn nativeReturn);

  const std::vector<DifferentialKeyStats>& keys() const { return keys_; }
  const OverrideDifferentialConfig& config() const { return config_; }
  std::uint64_t sampledFor(const DifferentialSelector& selector) const;
  std::uint64_t keysMatching(const DifferentialSelector& selector) const;

  std::string reportJson(bool complete) const;
  bool writeReport(bool complete) const;
  void logSummary() const;

 private:
  ExecutionResult shadow(DifferentialKeyStats& stats, NativeFunction function, NativeReturn nativeReturn);
  // The native run from the entry snapshot; nothing when it reached the journal bound.
  std::optional<ExecutionResult> runNative(DifferentialKeyStats& stats, SideEffectJournal& journal,
                                           NativeFunction function);
  void record(DifferentialKeyStats& stats, const DifferentialOutcome& outcome);
  DifferentialOutcome journalBoundOutcome(const DifferentialKeyStats& stats, const JournalBoundViolation& violation,
                                          std::uint64_t effects) const;

  Core& core_;
  OverrideDifferentialConfig config_;
  std::vector<DifferentialKeyStats> keys_;
  bool busy_ = false;
  // Allocated once: a sampled call copies the machine three times.
  MachineSnapshot entry_;
  MachineSnapshot afterOriginal_;
  MachineSnapshot afterNative_;
};

bool selectorMatches(const DifferentialSelector& selector, const NativeKey& key, std::string_view name);
std::vector<std::string> failuresOf(const OverrideDifferential& differential);

}  // namespace psx::cpu
