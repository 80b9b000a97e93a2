#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorin/log.h"
#include "runtime/psx/cpu/executable_write.h"

namespace psx::cpu {

// The executor's counters, for the life of the executor. What the executor
// sees itself it counts; the rest is copied from the recompiler's cumulative
// statistics after every segment.
struct ExecutorCounters {
  std::uint64_t calls = 0;
  std::uint64_t translatedBlocks = 0;
  std::uint64_t executedBlocks = 0;
  // Translated plus interpreted; the interpreter's alone are fallbackInstructions.
  std::uint64_t executedInstructions = 0;
  std::uint64_t hostDispatches = 0;
  std::uint64_t cacheHits = 0;
  std::uint64_t cacheMisses = 0;
  std::uint64_t invalidations = 0;
  std::array<std::uint64_t, kWriteSources> invalidationsBySource{};
  std::uint64_t faults = 0;

  std::uint64_t invalidationCalls = 0;
  std::uint64_t wordsExamined = 0;
  std::uint64_t guardedCalls = 0;
  std::uint64_t blockScans = 0;
  std::uint64_t revokedBlocks = 0;

  std::uint64_t memoryCallbacks = 0;
  std::uint64_t deviceClockCommits = 0;
  std::uint64_t deviceClockCommitInstructions = 0;

  std::uint64_t budgetExits = 0;
  std::uint64_t budgetExitsInImage = 0;
  std::uint64_t budgetExitsOutsideImage = 0;

  std::uint64_t fallbackCalls = 0;
  std::uint64_t fallbackInstructions = 0;
  std::uint64_t refusedFallbackCalls = 0;
  // Per reason: compilation failed, self-modifying code, unsupported block,
  // load-delay hazard, unsafe instruction fetch.
  std::array<std::uint64_t, 5> fallbacksByReason{};
  std::array<std::uint64_t, 5> refusedByReason{};
  std::int64_t maxBlocksPerExecution = 0;
};

// The five fixed lines of the execution ledger.
std::array<std::string, 5> ledgerLines(const ExecutorCounters& counters);
// Each line as "<heading>: <line>" on channel "guest".
void logLedger(const ExecutorCounters& counters, std::string_view heading, quorin::Level level);

}  // namespace psx::cpu
