/*
 * Formats the executor counters as five fixed report lines: guest totals, invalidations per write
 * source, invalidation work, budget exits and interpreter fallbacks. It also logs each line under
 * a heading at a chosen level.
 */
#include "runtime/psx/cpu/execution_ledger.h"

#include <fmt/format.h>

namespace psx::cpu {

std::array<std::string, 5> ledgerLines(const ExecutorCounters& c) {
  // One " name=count" pair per write source in enum order, since kWriteSourceNames and
  // invalidationsBySource share that indexing.
  std::string sources = "invalidations_by_source:";
  for (std::size_t i = 0; i < kWriteSources; ++i) {
    sources += fmt::format(" {}={}", kWriteSourceNames[i], c.invalidationsBySource[i]);
  }
  // by and refused print by index 0 to 4 in the reason order the counter comment gives, matching
  // the labels in the fifth line.
  const auto& by = c.fallbacksByReason;
  const auto& refused = c.refusedByReason;
  // walks is derived rather than counted: invalidation calls minus guarded calls, e.g. 10 calls
  // with 4 guarded report walks=6.
  return {
      fmt::format("guest: calls={} translated_blocks={} executed_blocks={} executed_instructions={} "
                  "host_dispatches={} cache_hits={} cache_misses={} memory_callbacks={} device_clock_commits={} "
                  "device_clock_commit_instructions={} invalidations={} faults={}",
                  c.calls, c.translatedBlocks, c.executedBlocks, c.executedInstructions, c.hostDispatches,
                  c.cacheHits, c.cacheMisses, c.memoryCallbacks, c.deviceClockCommits,
                  c.deviceClockCommitInstructions, c.invalidations, c.faults),
      std::move(sources),
      fmt::format("invalidation_work: mrec_calls={} words_examined={} guarded_calls={} walks={} block_scans={} "
                  "revoked_blocks={}",
                  c.invalidationCalls, c.wordsExamined, c.guardedCalls, c.invalidationCalls - c.guardedCalls,
                  c.blockScans, c.revokedBlocks),
      fmt::format("budget_exit: exits={} pc_in_code_image={} pc_outside_code_image={}", c.budgetExits,
                  c.budgetExitsInImage, c.budgetExitsOutsideImage),
      fmt::format("fallback: max_blocks_per_execution={} calls={} instructions={} refused_calls={} "
                  "compilation_failed={} self_modifying_code={} unsupported_block={} load_delay_hazard={} "
                  "unsafe_instruction_fetch={} refused_compilation_failed={} refused_self_modifying_code={} "
                  "refused_unsupported_block={} refused_load_delay_hazard={} refused_unsafe_instruction_fetch={}",
                  c.maxBlocksPerExecution, c.fallbackCalls, c.fallbackInstructions, c.refusedFallbackCalls, by[0],
                  by[1], by[2], by[3], by[4], refused[0], refused[1], refused[2], refused[3], refused[4]),
  };
}

void logLedger(const ExecutorCounters& counters, std::string_view heading, quorin::Level level) {
  // Each line is its own log entry on channel "guest", prefixed by the heading, so one ledger
  // makes five entries.
  for (const std::string& line : ledgerLines(counters)) quorin::log(level, "guest", fmt::format("{}: {}", heading, line));
}

}  // namespace psx::cpu
