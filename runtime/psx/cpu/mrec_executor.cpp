#include "runtime/psx/cpu/mrec_executor.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "quorin/log.h"
#include "recompiler/mrec.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/execution_services.h"
#include "runtime/psx/cpu/function_reach.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/place_hooks.h"
#include "runtime/psx/cpu/segment_clock_ledger.h"
#include "runtime/psx/cpu/side_effect_journal.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/syscall.h"
#include "runtime/psx/platform/watchdog.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/present/owner_ledger.h"

namespace psx::cpu {
namespace {

constexpr std::uint32_t kBiosBytes = 0x80000;
constexpr int kMaxLiveMachines = 8;
// A recompiler run takes at most 0x7FFFFFFF cycles (two a tick); a larger
// target reads as one already passed and would run nothing, forever.
constexpr std::uint64_t kMaxSegmentTicks = 0x3FFFFFFF;
constexpr std::uint32_t kIoBegin = 0x1F801000;
constexpr std::uint32_t kIoEnd = 0x1F803000;
constexpr std::uint32_t kHardwareRegion = 0x1F000000;
constexpr std::uint32_t kHardwareRegionBytes = 0x1000000;
constexpr std::uint32_t kUnownedBegin = 0x20000000;
constexpr std::uint32_t kUnownedBytes = 0x60000000;
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr std::uint32_t kRfe = 0x42000010;
constexpr std::uint32_t kRfeMask = 0xFE00003F;
// The longest stub a guest puts at an exception vector to reach its handler.
constexpr std::uint32_t kHandlerStubBytes = 16;
constexpr auto kCpuWrite = ExecutableWriteSource::kCpu;

enum class Boundary : std::uint8_t { kNone = 0, kReturnAddress = 1, kHostDispatch = 2, kPendingWork = 3 };

// One execution's view of its block boundaries.
struct BoundaryContext {
  std::optional<std::uint32_t> stopPc;
  bool hostDispatch = false;
  bool skipPendingOnce = false;
  // Where an exception just sent the guest: the stub its handler put at the
  // vector lies in no code image (on the console the BIOS keeps its own
  // there), so it is entered once as guest code.
  std::optional<std::uint32_t> exceptionVector;
  Boundary kind = Boundary::kNone;
  std::uint32_t boundaryPc = 0;
  FallbackPolicy policy;
  std::uint64_t admitted = 0;
  std::uint32_t refusedPc = 0;
  std::uint32_t refusedReason = 0;
};

ExecutionResult result(ExecutionExitReason reason, std::uint32_t pc, std::uint64_t cycles, std::string message = {}) {
  return {reason, pc, cycles, std::move(message)};
}

// Whether the guest put code at an exception vector. On the console the
// BIOS keeps its handler there; this machine has none, so a vector left
// empty, or one in the ROM, has no handler to enter.
bool handlerAt(Core& core, std::uint32_t vector) {
  const std::uint8_t* stub = core.host_ptr({vector, kHandlerStubBytes});
  return stub != nullptr && std::any_of(stub, stub + kHandlerStubBytes, [](std::uint8_t b) { return b != 0; });
}

// Which fallback counter a recompiler reason feeds: compilation failed,
// self-modifying code, unsupported block, load-delay hazard, unsafe fetch.
constexpr std::array<std::uint32_t, 5> kCountedReasons = {kMrecFallbackJitCompileFailure,
                                                           kMrecFallbackSelfModifyingCode,
                                                           kMrecFallbackUnsupportedControlFlow,
                                                           kMrecFallbackLoadDelayHazard, kMrecFallbackUnsafeFetch};

[[noreturn]] void outsideExecution() {
  quorin::error("executor", "Mrec callback reached outside mrec_execute");
  std::abort();
}

}  // namespace

struct MrecExecutor::Impl {
  Impl(Core& core, FallbackPolicyProvider provider);
  ~Impl();

  static Impl& of(mrec_state* machine) { return *static_cast<Impl*>(mrec_get_context(machine)); }

  bool ensureInitialized();
  ExecutionResult execute(std::uint32_t pc, std::optional<std::uint32_t> stopPc, bool hostDispatch,
                          ExecutionBudget budget);
  std::optional<ExecutionResult> classify(BoundaryContext& context, std::uint32_t& pc, std::uint32_t segmentPc,
                                          std::uint64_t elapsed, ExecutionBudget budget, std::uint64_t& dispatches);
  std::optional<ExecutionResult> servicePendingWorkAt(BoundaryContext& context, std::uint64_t elapsed);
  bool pendingWorkDeliverable() const {
    return core.game != nullptr && core.nativeEntry == 0 && core.pendingWork != 0;
  }
  void recordBudgetExit(std::uint32_t pc);
  void copyCoreToMrec();
  void copyMrecToCore(std::uint32_t pc);
  void importGte(const mrec_registers& registers);
  void copyStatistics();
  std::uint64_t executedSoFar() const;
  void commitDeviceClock(std::uint32_t address);
  // Asked again after every callback of a run, since host code run there may
  // arm what a plain access would pass by. Tracked places see every access.
  // Host code may also have changed who is writing: compiled stores stamp
  // no owner until a booked store names it again.
  void refreshPlainAccess() {
    *storeOwner = 0;
    if (plainAccess == 0 && core.vertexPlaces().tracking()) return;
    refreshPlainAccessSlow();
  }
  void refreshPlainAccessSlow();
  // After a booked store: the compiled stores that follow it in its block
  // stamp the writer it had.
  void armStoreOwner() {
    if (ownerTable != nullptr) setStoreOwner(core.ownerLedger().port(psx::present::WriterKind::kGuest));
  }
  // The owner the compiled stores of the block entered last stamp, and
  // those of its later entries that compiled code makes without the
  // callback while the latch's function is the same.
  void setStoreOwner(std::uint32_t id) {
    *storeOwner = id;
    const GuestWriterLatch& latch = core.guestWriterLatch();
    if (id != 0) mrec_set_entry_owner(machine, latch.currentBlock(), id, latch.function());
  }
  // At an entry of guest code: the compiled stores of the block stamp the
  // writer a booked store there would name, when the ledger already knows
  // its id; else the block's first store is booked and learns it. Nothing
  // but a callback, which sets the owner again, runs between here and
  // those stores. Only a block that booked a plain store has an id to find.
  void armKnownStoreOwner(std::uint32_t pc) {
    if (ownerTable != nullptr && storingBlocks[(pc >> 2) % storingBlocks.size()] == pc &&
        (plainAccess & kMrecPlainStores) != 0) {
      setStoreOwner(core.ownerLedger().knownPort(psx::present::WriterKind::kGuest, pc));
    }
  }
  // A store the compiled code could have made itself but for an owner to
  // stamp: true when made here, as the booked path would make it.
  template <std::uint32_t kWidth>
  bool storePlainRam(std::uint32_t address, std::uint32_t value);
  void countInvalidation(ExecutableWriteSource source);

  static void storeByte(mrec_state* m, std::uint32_t, void*, std::uint32_t address, std::uint32_t value);
  static void storeHalf(mrec_state* m, std::uint32_t, void*, std::uint32_t address, std::uint32_t value);
  static void storeWord(mrec_state* m, std::uint32_t instruction, void*, std::uint32_t address, std::uint32_t value);
  static void storeUnaligned(mrec_state* m, std::uint32_t, void*, std::uint32_t address, std::uint32_t value);
  template <std::uint32_t kWidth>
  static std::uint32_t load(mrec_state* m, std::uint32_t instruction, void*, std::uint32_t address);
  // Outside the physical window (KSEG2, the user segment past its first
  // 512 MiB) no memory and no device answers: the bus does, by the
  // physical address the access names.
  template <std::uint32_t kWidth>
  static std::uint32_t unownedLoad(mrec_state* m, std::uint32_t, void*, std::uint32_t address) {
    return of(m).core.unownedRead(address & kPhysicalMask, kWidth);
  }
  template <std::uint32_t kWidth>
  static void unownedStore(mrec_state* m, std::uint32_t, void*, std::uint32_t address, std::uint32_t value) {
    of(m).core.unownedWrite(address & kPhysicalMask, value, kWidth);
  }
  static void cop2Transfer(mrec_state* m, std::uint32_t instruction, std::uint32_t value);
  static void cop2Operation(mrec_state* m, std::uint32_t instruction);
  static void enableRam(mrec_state*, bool) {}
  static int blockBoundary(mrec_state* m, std::uint32_t pc, std::uint32_t* newPc, void* opaque);
  // The block entry in full, for the entries the quick path leaves.
  [[gnu::noinline]] int enterBlock(std::uint32_t pc);
  // The writer latch's step for an entry that may be a call or a return.
  void followCalls(std::uint32_t pc);
  // An entry with no other boundary: guest code, or a stop to dispatch.
  int dispatchAt(BoundaryContext& context, std::uint32_t pc);
  static int fallbackAdmission(mrec_state* m, const mrec_fallback_event* event, void* opaque);
  static void observeStore(const mrec_registers* registers, std::uint32_t pc, mrec_store_observer_phase phase,
                           std::uint32_t cycle, void* opaque);

  static constexpr mrec_memory_ops kUnownedOps = {unownedStore<1>, unownedStore<2>, unownedStore<4>,
                                                  unownedLoad<1>,  unownedLoad<2>,  unownedLoad<4>,
                                                  unownedLoad<4>,  unownedStore<4>};
  static constexpr mrec_memory_ops kMemoryOps = {storeByte, storeHalf, storeWord, load<1>,
                                                 load<2>,   load<4>,   load<4>,   storeUnaligned};

  Core& core;
  mrec_ops ops{};
  std::vector<std::uint8_t> bios;
  std::array<mrec_mem_map, 18> map{};
  mrec_state* machine = nullptr;
  const mrec_registers* registers = nullptr;  // the machine's
  // Blocks that booked a plain store, by their pc's low bits; a hint only.
  std::array<std::uint32_t, 64> storingBlocks{};
  bool initializationAttempted = false;
  FallbackPolicyProvider provider;
  BoundaryContext* running = nullptr;
  ExecutorCounters counters;
  // The recompiler's plain accesses already added to the counters.
  std::uint64_t countedPlainLoads = 0;
  std::uint64_t countedPlainStores = 0;
  std::uint32_t plainAccess = 0;  // as last given to the recompiler
  std::uint32_t* ownerTable = nullptr;  // as last given to the recompiler
  std::uint32_t* storeOwner = nullptr;  // the recompiler's
  SegmentClockLedger ledger;
  StoreObserverReport observerReport;
  StoreObserverCallback observerCallback = nullptr;
  void* observerData = nullptr;
  std::unique_ptr<FunctionReach> reach;

  // The recompiler's code generator and tables are shared by every machine
  // of the process.
  static inline std::mutex lifecycleMutex_;
  static inline std::atomic<int> liveMachines{0};
};

MrecExecutor::Impl::Impl(Core& owner, FallbackPolicyProvider policyProvider)
    : core(owner), bios(kBiosBytes, 0), provider(policyProvider) {
  ops.cop2_transfer_notice = cop2Transfer;
  ops.cop2_operation = cop2Operation;
  ops.enable_ram = enableRam;
  ops.block_boundary = blockBoundary;
  ops.block_boundary_opaque = this;
  ops.fallback_admission = fallbackAdmission;
  ops.fallback_admission_opaque = this;
  ops.context = this;
  // Every load and store of the hardware region goes to the bus, which
  // answers the addresses no device owns, and the BIOS too: a store there
  // is dropped, and the buffer that code is fetched from stays zero. The
  // hardware slots' host address is only forwarded to the operations.
  map[0] = {0x00000000, Core::kRamBytes, core.ram.data(), &kMemoryOps, nullptr};
  map[1] = {0x1FC00000, kBiosBytes, bios.data(), &kMemoryOps, nullptr};
  map[2] = {Core::kScratchpadBase, Core::kScratchpadBytes, core.scratchpad.data(), &kMemoryOps, nullptr};
  map[3] = {kUnownedBegin, kUnownedBytes, core.ram.data(), &kUnownedOps, nullptr};
  map[4] = {kIoBegin, kIoEnd - kIoBegin, core.ram.data(), &kMemoryOps, nullptr};
  map[5] = {kHardwareRegion, kHardwareRegionBytes, core.ram.data(), &kMemoryOps, nullptr};
  for (std::uint32_t mirror = 1; mirror <= 3; ++mirror) {
    map[5 + mirror] = {Core::kRamBytes * mirror, Core::kRamBytes, nullptr, nullptr, &map[0]};
  }
}

MrecExecutor::Impl::~Impl() {
  {
    const std::lock_guard lock(lifecycleMutex_);
    psx::platform::Watchdog::forgetGuest(&core.guestWriterLatch().track()->current_block);
    if (machine != nullptr) {
      mrec_destroy(machine);
      liveMachines.fetch_sub(1);
    }
  }
  reach.reset();
}

bool MrecExecutor::Impl::ensureInitialized() {
  const std::lock_guard lock(lifecycleMutex_);
  if (machine != nullptr) return true;
  if (initializationAttempted) return false;
  initializationAttempted = true;
  const int previous = liveMachines.fetch_add(1);
  if (previous >= kMaxLiveMachines) {
    liveMachines.fetch_sub(1);
    quorin::error("executor", "refusing to initialize a {}. Mrec machine in one process ({} already live)",
                  previous + 1, previous);
    return false;
  }
  machine = mrec_init("corvane", map.data(), map.size(), &ops);
  if (machine == nullptr) {
    liveMachines.fetch_sub(1);
    quorin::error("executor", "Mrec initialization failed");
    return false;
  }
  registers = mrec_get_registers(machine);
  storeOwner = mrec_store_owner(machine);
  // Pending work spares no entry, and a changed dispatch decision ends
  // every admission. The latch is followed in compiled code.
  mrec_watch_boundary(machine, &core.pendingWork, &core.catalogGeneration);
  mrec_follow_calls(machine, core.guestWriterLatch().track());
  psx::platform::Watchdog::watchGuest(&core.guestWriterLatch().track()->current_block, registers->gpr);
  return true;
}

void MrecExecutor::Impl::copyCoreToMrec() {
  mrec_registers& registers = *mrec_get_registers(machine);
  std::copy(core.gpr.begin(), core.gpr.end(), registers.gpr);
  registers.lo = core.lo;
  registers.hi = core.hi;
  std::copy(core.cop0.begin(), core.cop0.end(), registers.cp0);
  core.gte().bind();
  std::memcpy(registers.cp2d, core.gte().state.dr, sizeof registers.cp2d);
  std::memcpy(registers.cp2c, core.gte().state.cr, sizeof registers.cp2c);
}

// A guest move into the screen FIFO behind the binding's back leaves a float
// position that no longer belongs to the word: it starts again from the word.
void MrecExecutor::Impl::importGte(const mrec_registers& registers) {
  Gte& gte = core.gte();
  gte.bind();
  for (unsigned slot = 0; slot < 3; ++slot) {
    const std::uint32_t word = registers.cp2d[12 + slot];
    if (word == gte.state.dr[12 + slot]) continue;
    GTE_PrecisionRecord record{};
    psx::gte::vertexPos(word, record.x, record.y);
    gte.state.precision[slot] = record;
  }
  std::memcpy(gte.state.dr, registers.cp2d, sizeof gte.state.dr);
  std::memcpy(gte.state.cr, registers.cp2c, sizeof gte.state.cr);
  gte.state.dr[15] = gte.state.dr[14];
  gte.state.flags = gte.state.cr[31];
}

void MrecExecutor::Impl::copyMrecToCore(std::uint32_t pc) {
  const mrec_registers& registers = *mrec_get_registers(machine);
  std::copy(std::begin(registers.gpr), std::end(registers.gpr), core.gpr.begin());
  core.gpr[0] = 0;
  core.hi = registers.hi;
  core.lo = registers.lo;
  core.pc = pc;
  std::copy(registers.cp0, registers.cp0 + core.cop0.size(), core.cop0.begin());
  importGte(registers);
}

std::uint64_t MrecExecutor::Impl::executedSoFar() const {
  const mrec_execution_stats& stats = *mrec_get_execution_stats(machine);
  return stats.jit_instructions + stats.fallback_instructions;
}

void MrecExecutor::Impl::copyStatistics() {
  const mrec_execution_stats& s = *mrec_get_execution_stats(machine);
  counters.translatedBlocks = s.blocks_compiled;
  counters.executedBlocks = s.jit_block_entries;
  counters.executedInstructions = s.jit_instructions + s.fallback_instructions;
  counters.cacheHits = s.lut_dispatches;
  counters.cacheMisses = s.block_lookups;
  // A plain access is what a memory callback that found nothing to do would
  // have been: a RAM store among them one clean invalidation of one word.
  const std::uint64_t plainStores = s.plain_ram_stores + s.plain_scratch_stores;
  const std::uint64_t newLoads = s.plain_loads - countedPlainLoads;
  const std::uint64_t newStores = plainStores - countedPlainStores;
  countedPlainLoads = s.plain_loads;
  countedPlainStores = plainStores;
  counters.memoryCallbacks += newLoads + newStores;
  counters.invalidations += newStores;
  counters.invalidationsBySource[static_cast<std::size_t>(kCpuWrite)] += newStores;
  counters.invalidationCalls = s.invalidations + s.plain_ram_stores;
  counters.wordsExamined = s.invalidated_words + s.plain_ram_stores;
  counters.guardedCalls = s.clean_invalidations + s.plain_ram_stores;
  counters.blockScans = s.blocks_examined;
  counters.revokedBlocks = s.blocks_revoked;
  counters.fallbackCalls = s.fallbacks;
  counters.fallbackInstructions = s.fallback_instructions;
  counters.refusedFallbackCalls = s.refusals;
  for (std::size_t i = 0; i < kCountedReasons.size(); ++i) {
    counters.fallbacksByReason[i] = s.fallbacks_by_reason[kCountedReasons[i]];
    counters.refusedByReason[i] = s.refusals_by_reason[kCountedReasons[i]];
  }
}

void MrecExecutor::Impl::commitDeviceClock(std::uint32_t address) {
  ++counters.memoryCallbacks;
  if (address < kIoBegin || address >= kIoEnd || core.game == nullptr) return;
  if (core.journal != nullptr && core.journal->withholdsGuestTime()) return;
  const std::uint32_t committed = ledger.commitThrough(executedSoFar());
  if (committed == 0) return;
  ++counters.deviceClockCommits;
  counters.deviceClockCommitInstructions += committed;
  core.game->timing().advanceGuestInstructionTicks(committed);
}

void MrecExecutor::Impl::refreshPlainAccessSlow() {
  psx::present::OwnerLedger& owners = core.ownerLedger();
  std::uint32_t* table = owners.notesStores() ? owners.ownerTable() : nullptr;
  if (table != ownerTable) {
    ownerTable = table;
    mrec_set_owner_table(machine, table);
  }
  std::uint32_t bits = 0;
  if (!core.vertexPlaces().tracking()) {
    bits = kMrecPlainLoads;
    if (core.storesArePlain() && !executableWritesLogged()) bits |= kMrecPlainStores;
  }
  if (bits == plainAccess) return;
  plainAccess = bits;
  mrec_set_plain_access(machine, bits);
}

void MrecExecutor::Impl::recordBudgetExit(std::uint32_t pc) {
  ++counters.budgetExits;
  if (core.imageCatalog().resolve(pc)) {
    ++counters.budgetExitsInImage;
    return;
  }
  ++counters.budgetExitsOutsideImage;
  quorin::error("mrec",
                "budget exit reported resume pc 0x{:08X}, which is NOT in any loaded code image; guest execution will "
                "resume there. {} of {} budget exit(s) so far reported a pc outside every code image",
                pc, counters.budgetExitsOutsideImage, counters.budgetExits);
}

std::optional<ExecutionResult> MrecExecutor::Impl::servicePendingWorkAt(BoundaryContext& context,
                                                                        std::uint64_t elapsed) {
  servicePendingWork(core);
  if (auto request = core.executionControl().consume(core.pc, elapsed)) return request;
  if (context.hostDispatch) {
    if (core.pendingWork != 0) context.skipPendingOnce = true;
    return std::nullopt;
  }
  return result(ExecutionExitReason::kHostService, core.pc, elapsed, "pending work");
}

ExecutionResult MrecExecutor::Impl::execute(std::uint32_t pc, std::optional<std::uint32_t> stopPc, bool hostDispatch,
                                            ExecutionBudget budget) {
  ++counters.calls;
  if (!ensureInitialized()) {
    ++counters.faults;
    return result(ExecutionExitReason::kFault, pc, 0, "Mrec initialization failed");
  }
  const FallbackPolicy policy = provider();
  counters.maxBlocksPerExecution = policy.raw;
  if (!policy.valid) {
    ++counters.faults;
    logLedger(counters, "invalid-policy", quorin::Level::error);
    return result(ExecutionExitReason::kFault, pc, 0,
                  fmt::format("CORVANE_MREC_FALLBACK_BLOCK_LIMIT={} is invalid; expected a non-negative integer",
                              policy.raw));
  }
  BoundaryContext context;
  context.stopPc = stopPc;
  context.hostDispatch = hostDispatch;
  context.policy = policy;
  std::uint64_t elapsed = 0;
  std::uint64_t dispatches = 0;
  if (budget.cycles == 0) return result(ExecutionExitReason::kBudgetExhausted, pc, 0, "cycle budget exhausted");
  while (elapsed < budget.cycles) {
    context.kind = Boundary::kNone;
    context.boundaryPc = 0;
    copyCoreToMrec();
    mrec_reset_cycle_count(machine, 0);
    const mrec_execution_stats& stats = *mrec_get_execution_stats(machine);
    const std::uint64_t translatedBefore = stats.jit_instructions;
    const std::uint64_t interpretedBefore = stats.fallback_instructions;
    ledger.beginSegment(translatedBefore + interpretedBefore);
    std::uint64_t remaining = budget.cycles - elapsed;
    if (core.game != nullptr) {
      const std::uint64_t untilTurn = core.hostTurnClock().ticksUntilDue(core);
      if (untilTurn != 0 && untilTurn < remaining) remaining = untilTurn;
      const std::optional<std::uint64_t> untilEvent = core.game->timing().ticksUntilDeviceEvent();
      if (untilEvent && *untilEvent != 0 && *untilEvent < remaining) remaining = *untilEvent;
    }
    const std::uint32_t segmentPc = pc;
    BoundaryContext* const outer = running;
    running = &context;
    std::uint32_t next = 0;
    {
      const SideEffectJournal::TranslatedExecutionScope translated(core);
      refreshPlainAccess();
      next = mrec_execute(machine, pc, static_cast<std::uint32_t>(2 * std::min(remaining, kMaxSegmentTicks)));
    }
    running = outer;
    copyMrecToCore(next);
    if (core.journal != nullptr) core.journal->stopDeferredDiscardedRun();
    copyStatistics();
    const std::uint64_t translated = stats.jit_instructions - translatedBefore;
    const std::uint64_t interpreted = stats.fallback_instructions - interpretedBefore;
    const std::uint64_t executed = translated + interpreted;
    if (observerReport.armed) {
      observerReport.translatedInstructions += translated;
      observerReport.interpretedInstructions += interpreted;
    }
    if (core.game != nullptr) {
      for (std::uint64_t charge = ledger.uncommitted(executed); charge > 0;) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(charge, 0xFFFFFFFF));
        accountGuestInstructions(core, piece);
        charge -= piece;
      }
      core.game->displayPresenter().showIfDue();
    }
    elapsed += executed;
    pc = next;
    if (auto outcome = classify(context, pc, segmentPc, elapsed, budget, dispatches)) return *outcome;
  }
  return result(ExecutionExitReason::kBudgetExhausted, pc, elapsed, "cycle budget exhausted");
}

// The result that ends the execution, or nothing with `pc` set to where the
// next segment starts.
std::optional<ExecutionResult> MrecExecutor::Impl::classify(BoundaryContext& context, std::uint32_t& pc,
                                                            std::uint32_t segmentPc, std::uint64_t elapsed,
                                                            ExecutionBudget budget, std::uint64_t& dispatches) {
  const std::uint32_t flags = mrec_exit_flags(machine);
  const auto fault = [&](std::uint32_t at, std::string message) {
    ++counters.faults;
    return result(ExecutionExitReason::kFault, at, elapsed, std::move(message));
  };
  if ((flags & kMrecExitFallbackRefused) != 0) {
    logLedger(counters, "threshold-exceeded", quorin::Level::error);
    return fault(context.refusedPc,
                 fmt::format("Mrec fallback refused before interpreter execution: reason={}, admitted_blocks={}, "
                             "limit={}",
                             mrec_fallback_reason_name(context.refusedReason), context.admitted,
                             context.policy.maxFallbackBlocks));
  }
  if ((flags & kMrecExitObservedStoreUnsupported) != 0) {
    return fault(pc, "Mrec selected-store observer rejected unsupported translated PC");
  }
  if (auto request = core.executionControl().consume(core.pc, elapsed)) return request;
  if ((flags & (kMrecExitMemoryFault | kMrecExitOutOfMemory | kMrecExitUnknownInstruction)) != 0) {
    return fault(pc, "Mrec execution fault");
  }
  if ((flags & kMrecExitDelaySlotException) != 0) return fault(pc, "delay-slot exception continuation is unsupported");
  if ((flags & kMrecExitException) != 0) {
    if (!handlerAt(core, pc)) {
      return fault(pc, fmt::format("exception (CAUSE 0x{:08X}, EPC 0x{:08X}) with no guest handler at 0x{:08X}",
                                   core.cop0[13], core.cop0[14], pc));
    }
    context.exceptionVector = pc;
  }
  if ((flags & kMrecExitSyscall) != 0) {
    const int handled = handleSyscall(core, pc);
    if (handled == 1) return fault(pc, "unsupported syscall selector");
    if (handled != 0) return fault(pc, "syscall without game context");
    pc += 4;
    core.pc = pc;
    if (context.hostDispatch) return std::nullopt;
    return result(ExecutionExitReason::kInterruptOrException, pc, elapsed, "syscall");
  }
  if ((flags & kMrecExitBreak) != 0) {
    handleBreak(core, (core.mem_r32(pc) >> 6) & 0xFFFFF);
    pc += 4;
    core.pc = pc;
    return result(ExecutionExitReason::kHostService, pc, elapsed, "break");
  }
  if ((flags & kMrecExitBoundaryStop) != 0) {
    switch (context.kind) {
      case Boundary::kNone:
        return fault(pc, "unclassified Mrec boundary stop");
      case Boundary::kReturnAddress:
        return result(ExecutionExitReason::kGuestReturn, context.boundaryPc, elapsed);
      case Boundary::kHostDispatch: {
        if (dispatches >= budget.dispatches) {
          recordBudgetExit(context.boundaryPc);
          return result(ExecutionExitReason::kBudgetExhausted, context.boundaryPc, elapsed,
                        "host dispatch budget exhausted");
        }
        ++counters.hostDispatches;
        ExecutionResult served = dispatchGuestHostService(core, context.boundaryPc);
        served.cycles += elapsed;
        if (served.returned()) {
          pc = served.pc;
          ++dispatches;
          return std::nullopt;
        }
        if (served.reason == ExecutionExitReason::kFault) {
          ++counters.faults;
          quorin::error("executor",
                        "host dispatch to 0x{:08X} FAILED ({}); the block that produced this target began at 0x{:08X}",
                        context.boundaryPc, served.message, segmentPc);
        }
        return served;
      }
      case Boundary::kPendingWork:
        if (auto outcome = servicePendingWorkAt(context, elapsed)) return outcome;
        pc = core.pc;
        return std::nullopt;
    }
  }
  if ((flags & kMrecExitCheckInterrupt) != 0) {
    if (core.game != nullptr) servicePendingWork(core);
    if (auto request = core.executionControl().consume(core.pc, elapsed)) return request;
    if (!context.hostDispatch) return result(ExecutionExitReason::kHostService, pc, elapsed, "pending work");
    pc = core.pc;
    return std::nullopt;
  }
  if (elapsed >= budget.cycles) {
    recordBudgetExit(pc);
    return result(ExecutionExitReason::kBudgetExhausted, pc, elapsed, "cycle budget exhausted");
  }
  if (pendingWorkDeliverable()) {
    if (auto outcome = servicePendingWorkAt(context, elapsed)) return outcome;
    pc = core.pc;
  }
  return std::nullopt;
}

// While plain stores are allowed, every step of the booked path that can do
// anything for an aligned store into the first view of RAM is the owner's
// stamp, the word's invalidation and the counts: the store watch, vertex
// places, write rollback, store tracing and invalidation logging are all
// off, and RAM is no device, so no clock is committed. Nothing here runs
// host code that could change that, so plain access needs no refresh. The
// compiled stores after it stamp what this one stamped.
template <std::uint32_t kWidth>
bool MrecExecutor::Impl::storePlainRam(std::uint32_t address, std::uint32_t value) {
  if ((plainAccess & kMrecPlainStores) == 0 || address >= Core::kRamBytes || (address & (kWidth - 1)) != 0) {
    return false;
  }
  ++counters.memoryCallbacks;
  psx::present::OwnerLedger& owners = core.ownerLedger();
  owners.noteStore({address, kWidth});
  std::memcpy(core.ram.data() + address, &value, kWidth);
  countInvalidation(kCpuWrite);
  if (machine != nullptr) mrec_invalidate_word(machine, address & ~3u);
  setStoreOwner(ownerTable != nullptr ? owners.ownerOf(address) : 0);
  const std::uint32_t block = core.guestWriterLatch().currentBlock();
  storingBlocks[(block >> 2) % storingBlocks.size()] = block;
  return true;
}

void MrecExecutor::Impl::countInvalidation(ExecutableWriteSource source) {
  ++counters.invalidations;
  ++counters.invalidationsBySource[static_cast<std::size_t>(source)];
}

void MrecExecutor::Impl::storeByte(mrec_state* m, std::uint32_t, void*, std::uint32_t address, std::uint32_t value) {
  Impl& impl = of(m);
  if (impl.storePlainRam<1>(address, value)) return;
  impl.commitDeviceClock(address);
  impl.core.mem_w8(address, value, kCpuWrite);
  impl.refreshPlainAccess();
  impl.armStoreOwner();
}

void MrecExecutor::Impl::storeHalf(mrec_state* m, std::uint32_t, void*, std::uint32_t address, std::uint32_t value) {
  Impl& impl = of(m);
  if (impl.storePlainRam<2>(address, value)) return;
  impl.commitDeviceClock(address);
  impl.core.mem_w16(address, value, kCpuWrite);
  impl.refreshPlainAccess();
  impl.armStoreOwner();
}

void MrecExecutor::Impl::storeWord(mrec_state* m, std::uint32_t instruction, void*, std::uint32_t address,
                                   std::uint32_t value) {
  Impl& impl = of(m);
  if (impl.storePlainRam<4>(address, value)) return;
  impl.commitDeviceClock(address);
  impl.core.mem_w32(address, value, kCpuWrite);
  if (impl.core.vertexPlaces().tracking()) [[unlikely]] storedPlace(impl.core, instruction, address, value);
  impl.refreshPlainAccess();
  impl.armStoreOwner();
}

// The unaligned word accesses are the LWR and LWL (SWR and SWL) pairs the
// recompiler joined, handed over only where memory takes them whole: at a
// device it makes their halves, each through the aligned word it touches.
// The unaligned word store carries no place.
void MrecExecutor::Impl::storeUnaligned(mrec_state* m, std::uint32_t, void*, std::uint32_t address,
                                        std::uint32_t value) {
  Impl& impl = of(m);
  impl.commitDeviceClock(address);
  impl.core.mem_w32(address, value, kCpuWrite);
  impl.refreshPlainAccess();
  impl.armStoreOwner();
}

template <std::uint32_t kWidth>
std::uint32_t MrecExecutor::Impl::load(mrec_state* m, std::uint32_t instruction, void*, std::uint32_t address) {
  Impl& impl = of(m);
  impl.commitDeviceClock(address);
  std::uint32_t value = 0;
  if constexpr (kWidth == 1) value = impl.core.mem_r8(address);
  if constexpr (kWidth == 2) value = impl.core.mem_r16(address);
  if constexpr (kWidth == 4) value = impl.core.mem_r32(address);
  if (impl.core.vertexPlaces().tracking()) [[unlikely]] loadedPlace(impl.core, instruction, address, value);
  impl.refreshPlainAccess();
  return value;
}

void MrecExecutor::Impl::cop2Transfer(mrec_state* m, std::uint32_t instruction, std::uint32_t value) {
  Impl& impl = of(m);
  transferredPlace(impl.core, instruction, value);
  impl.refreshPlainAccess();
}

void MrecExecutor::Impl::cop2Operation(mrec_state* m, std::uint32_t instruction) {
  Impl& impl = of(m);
  mrec_registers& registers = *mrec_get_registers(m);
  impl.importGte(registers);
  Gte& gte = impl.core.gte();
  gte.execute(instruction);
  std::memcpy(registers.cp2d, gte.state.dr, sizeof registers.cp2d);
  std::memcpy(registers.cp2c, gte.state.cr, sizeof registers.cp2c);
  impl.refreshPlainAccess();
}

// Nearly every block entry observes no reach, stops nowhere and is guest
// code by the dispatcher's fresh cache: that entry costs a few tests, the
// latch's step and no other call, and every later entry of the same pc
// would be answered alike, changing nothing but the latch and the store
// owner, for as long as no pending work is raised and no dispatch decision
// changes; everything else the answer depends on changes only between
// runs. So the recompiler is told to spare the callback those entries and
// follow the latch itself.
int MrecExecutor::Impl::blockBoundary(mrec_state* m, std::uint32_t pc, std::uint32_t*, void* opaque) {
  Impl& impl = *static_cast<Impl*>(opaque);
  *impl.storeOwner = 0;  // another block, or the same one another call deep
  BoundaryContext* context = impl.running;
  if (context == nullptr || impl.reach || context->skipPendingOnce || (context->stopPc && pc == *context->stopPc) ||
      impl.pendingWorkDeliverable()) [[unlikely]] {
    return impl.enterBlock(pc);
  }
  const bool guestCode = !context->hostDispatch || impl.core.nativeDispatcher().knownGuestCode(pc);
  if (!impl.core.guestWriterLatch().enterQuietly(pc, impl.registers->gpr[31], impl.registers->gpr)) {
    impl.followCalls(pc);
  }
  if (!guestCode) return impl.dispatchAt(*context, pc);
  mrec_admit_entry(m, pc);
  impl.armKnownStoreOwner(pc);
  return 0;
}

void MrecExecutor::Impl::followCalls(std::uint32_t pc) {
  const std::uint32_t* gpr = registers->gpr;
  const std::uint32_t ra = gpr[31];
  GuestWriterLatch& latch = core.guestWriterLatch();
  std::uint32_t callWord = 0;
  if (ra != latch.cachedReturnAddress() && ((ra - 8) & 0x1F800000u) == 0) callWord = core.mem_r32(ra - 8);
  latch.enterBlock(pc, ra, gpr, callWord);
}

int MrecExecutor::Impl::enterBlock(std::uint32_t pc) {
  followCalls(pc);
  if (reach) reach->observe(pc);
  BoundaryContext* context = running;
  if (context == nullptr) outsideExecution();
  Boundary kind = Boundary::kNone;
  if (context->stopPc && pc == *context->stopPc) {
    kind = Boundary::kReturnAddress;
  } else if (context->skipPendingOnce) {
    context->skipPendingOnce = false;
  } else if (pendingWorkDeliverable()) {
    kind = Boundary::kPendingWork;
  }
  if (kind == Boundary::kNone) return dispatchAt(*context, pc);
  context->kind = kind;
  context->boundaryPc = pc;
  return 1;
}

int MrecExecutor::Impl::dispatchAt(BoundaryContext& context, std::uint32_t pc) {
  if (context.exceptionVector == pc) {
    context.exceptionVector.reset();
    return 0;
  }
  if (!context.hostDispatch || core.nativeDispatcher().classify(pc) == DispatchKind::kGuestCode) return 0;
  context.kind = Boundary::kHostDispatch;
  context.boundaryPc = pc;
  return 1;
}

int MrecExecutor::Impl::fallbackAdmission(mrec_state*, const mrec_fallback_event* event, void* opaque) {
  Impl& impl = *static_cast<Impl*>(opaque);
  BoundaryContext* context = impl.running;
  if (context == nullptr) outsideExecution();
  if (event->reason == kMrecFallbackLoadDelayHazard) return 0;
  // A guest exception handler's return (a jump with RFE in its delay slot)
  // is always interpreted; every exception ends with one.
  if (event->reason == kMrecFallbackUnsupportedControlFlow &&
      (impl.core.mem_r32(event->pc + 4) & kRfeMask) == kRfe) {
    return 0;
  }
  if (context->admitted >= context->policy.maxFallbackBlocks) {
    context->refusedPc = event->pc;
    context->refusedReason = event->reason;
    return 1;
  }
  ++context->admitted;
  return 0;
}

void MrecExecutor::Impl::observeStore(const mrec_registers* registers, std::uint32_t pc,
                                      mrec_store_observer_phase phase, std::uint32_t cycle, void* opaque) {
  Impl& impl = *static_cast<Impl*>(opaque);
  StoreObservation observation;
  observation.pc = pc;
  observation.phase = phase == mrec_store_observer_after ? StorePhase::kAfter : StorePhase::kBefore;
  observation.cycle = cycle;
  observation.instruction = impl.core.mem_r32(pc);
  observation.gpr = registers->gpr;
  observation.cop0 = registers->cp0;
  observation.cop2Data = registers->cp2d;
  observation.cop2Control = registers->cp2c;
  if (!recordObservation(impl.observerReport, observation)) return;
  if (impl.observerCallback != nullptr) impl.observerCallback(observation, impl.observerData);
  impl.refreshPlainAccess();
}

MrecExecutor::MrecExecutor(Core& core, FallbackPolicyProvider provider)
    : impl_(std::make_unique<Impl>(core, provider)) {}

MrecExecutor::~MrecExecutor() {
  const ExecutorCounters& c = impl_->counters;
  const bool fellBack = c.fallbackCalls > 0 || c.refusedFallbackCalls > 0;
  logLedger(c, "shutdown", fellBack ? quorin::Level::warn : quorin::Level::info);
  reportStoreObserver(impl_->observerReport);
}

ExecutionResult MrecExecutor::executeWithBoundary(std::uint32_t pc, std::optional<std::uint32_t> stopPc,
                                                  bool hostDispatch, ExecutionBudget budget) {
  return impl_->execute(pc, stopPc, hostDispatch, budget);
}

ExecutionResult MrecExecutor::executeUntilExit(std::uint32_t pc, ExecutionBudget budget) {
  return impl_->execute(pc, std::nullopt, true, budget);
}

ExecutionResult MrecExecutor::executeFunction(std::uint32_t pc, std::uint32_t returnAddress, ExecutionBudget budget) {
  return impl_->execute(pc, returnAddress, true, budget);
}

void MrecExecutor::requestStop() {
  if (impl_->machine != nullptr) mrec_set_exit_flags(impl_->machine, kMrecExitCheckInterrupt);
}

void MrecExecutor::invalidate(GuestAddressRange range, ExecutableWriteSource source) {
  impl_->countInvalidation(source);
  if (impl_->machine != nullptr && range.begin < range.end) {
    mrec_invalidate(impl_->machine, range.begin, range.end - range.begin);
  }
}

void MrecExecutor::invalidateAll(ExecutableWriteSource source) {
  ExecutorCounters& c = impl_->counters;
  ++c.invalidations;
  ++c.invalidationsBySource[static_cast<std::size_t>(source)];
  if (impl_->machine != nullptr) mrec_invalidate_all(impl_->machine);
}

void MrecExecutor::attachFunctionReach(std::unique_ptr<FunctionReach> reach) { impl_->reach = std::move(reach); }

const ExecutorCounters& MrecExecutor::counters() const { return impl_->counters; }

StoreObserverStatus MrecExecutor::configureStoreObserver(std::span<const std::uint32_t> pcs,
                                                         StoreObserverCallback callback, void* data) {
  if (pcs.empty() && (callback != nullptr || data != nullptr)) return StoreObserverStatus::kInvalid;
  if (!impl_->ensureInitialized()) return StoreObserverStatus::kUnavailable;
  const int status = mrec_set_store_observer(impl_->machine, pcs.empty() ? nullptr : pcs.data(),
                                             static_cast<std::uint32_t>(pcs.size()),
                                             pcs.empty() ? nullptr : &Impl::observeStore,
                                             pcs.empty() ? nullptr : impl_.get());
  if (status == -22) return StoreObserverStatus::kInvalid;
  if (status == -16) return StoreObserverStatus::kBusy;
  if (status != 0) return StoreObserverStatus::kFailed;
  StoreObserverReport& report = impl_->observerReport;
  if (pcs.empty()) {
    report.armed = false;
    impl_->observerCallback = nullptr;
    impl_->observerData = nullptr;
    return StoreObserverStatus::kDone;
  }
  report = StoreObserverReport{};
  for (std::size_t i = 0; i < pcs.size(); ++i) report.entries[i].pc = pcs[i];
  report.count = pcs.size();
  report.armed = true;
  impl_->observerCallback = callback;
  impl_->observerData = data;
  return StoreObserverStatus::kDone;
}

StoreObserverReport MrecExecutor::storeObserverReport() const { return impl_->observerReport; }

bool MrecExecutor::available() const { return !(impl_->initializationAttempted && impl_->machine == nullptr); }

}  // namespace psx::cpu
