#pragma once
#include <cstddef>
#include <cstdint>

// The MIPS R3000A recompiler: a procedural interface over one opaque machine
// per console. The caller describes guest memory with a map of slots and
// supplies the callbacks through which the recompiler reaches the geometry
// coprocessor, reports block entries and asks before interpreting a block.
// Failures are return values and exit flags; error lines go to stderr.

struct mrec_state;

// The conventional MIPS names of the general registers; register 30 is "fp".
inline constexpr const char* kMrecGprNames[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The guest register file; a machine pointer is also a pointer to it.
struct mrec_registers {
  std::uint32_t gpr[32];
  std::uint32_t lo;
  std::uint32_t hi;
  std::uint32_t cp0[32];
  std::uint32_t cp2d[32];
  std::uint32_t cp2c[32];
};

// Memory operations of one map slot. Loads return the value unextended.
// `lwu` and `swu` take the unaligned word of an LWR and LWL (SWR and SWL)
// pair the optimizer joined, and only where memory takes it whole, in RAM
// and the scratchpad; any other slot's operations meet the pair as its two
// halves, each an `lw` (and `sw`) of the aligned word it touches, in the
// guest's order and at the instruction count of its own instruction.
using mrec_store_op = void (*)(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address,
                               std::uint32_t value);
using mrec_load_op = std::uint32_t (*)(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address);
struct mrec_memory_ops {
  mrec_store_op sb;
  mrec_store_op sh;
  mrec_store_op sw;
  mrec_load_op lb;
  mrec_load_op lh;
  mrec_load_op lw;
  mrec_load_op lwu;
  mrec_store_op swu;
};

// One slot of the memory map, at an unsegmented guest address. The slot
// index carries meaning: 0 RAM, 1 BIOS, 2 scratchpad, 4 I/O registers, 5 the
// rest of the hardware region, 6 to 8 RAM mirrors, 17 an optional code
// buffer. Slots 3 to 5 hold device registers: no code is fetched there, and
// the recompiler writes there only through the slot's operations.
struct mrec_mem_map {
  std::uint32_t pc;
  std::uint32_t length;
  void* address;
  const mrec_memory_ops* ops;  // null: direct access with the default operations
  const mrec_mem_map* mirror_of;
};

struct mrec_fallback_event {
  std::uint32_t reason;
  std::uint32_t pc;
  std::int32_t detail;
};

struct mrec_ops {
  void (*cop2_transfer_notice)(mrec_state* state, std::uint32_t opcode, std::uint32_t value);
  void (*cop2_operation)(mrec_state* state, std::uint32_t opcode);
  void (*enable_ram)(mrec_state* state, bool enable);
  bool (*direct_hw_query)(mrec_state* state, std::uint32_t address, bool is_store, std::uint8_t bits);
  void (*code_emitted)(void* code, std::uint32_t size);
  int (*block_boundary)(mrec_state* state, std::uint32_t pc, std::uint32_t* new_pc, void* opaque);
  void* block_boundary_opaque;
  int (*fallback_admission)(mrec_state* state, const mrec_fallback_event* event, void* opaque);
  void* fallback_admission_opaque;
  void* context;
};

// Why a run ended (a set of bits).
inline constexpr std::uint32_t kMrecExitCheckInterrupt = 0x01;
inline constexpr std::uint32_t kMrecExitBreak = 0x02;
inline constexpr std::uint32_t kMrecExitSyscall = 0x04;
inline constexpr std::uint32_t kMrecExitMemoryFault = 0x08;
inline constexpr std::uint32_t kMrecExitOutOfMemory = 0x10;
inline constexpr std::uint32_t kMrecExitUnknownInstruction = 0x20;
inline constexpr std::uint32_t kMrecExitBoundaryStop = 0x40;
inline constexpr std::uint32_t kMrecExitFallbackRefused = 0x80;
inline constexpr std::uint32_t kMrecExitDelaySlotException = 0x100;
inline constexpr std::uint32_t kMrecExitObservedStoreUnsupported = 0x200;
// An instruction took an exception: the run ends with the pc at its vector,
// where the guest's handler runs next.
inline constexpr std::uint32_t kMrecExitException = 0x400;

// Why a block was (or would have been) interpreted.
inline constexpr std::uint32_t kMrecFallbackNone = 0;
inline constexpr std::uint32_t kMrecFallbackSelfModifyingCode = 1;
inline constexpr std::uint32_t kMrecFallbackUnsupportedControlFlow = 2;
inline constexpr std::uint32_t kMrecFallbackJitCompileFailure = 3;
inline constexpr std::uint32_t kMrecFallbackLoadDelayHazard = 4;
inline constexpr std::uint32_t kMrecFallbackUnsafeFetch = 5;
inline constexpr int kMrecFallbackReasons = 6;

struct mrec_execution_stats {
  std::uint64_t jit_block_entries;
  std::uint64_t jit_instructions;
  std::uint64_t fallbacks;
  std::uint64_t fallback_instructions;
  std::uint64_t fallbacks_by_reason[kMrecFallbackReasons];
  std::uint64_t fallback_instructions_by_reason[kMrecFallbackReasons];
  std::uint64_t refusals;
  std::uint64_t refusals_by_reason[kMrecFallbackReasons];
  std::uint64_t blocks_compiled;
  std::uint64_t instructions_compiled;
  std::uint64_t lut_dispatches;
  std::uint64_t block_lookups;
  // Calls of compiled code into C that searched the block for their
  // access's record: accesses still to be classed.
  std::uint64_t record_lookups;
  std::uint64_t invalidations;
  std::uint64_t invalidated_words;
  std::uint64_t clean_invalidations;
  std::uint64_t blocks_examined;
  std::uint64_t blocks_revoked;
  // Accesses compiled code made itself while plain access was allowed,
  // where they would have called a memory table's operation; a RAM store
  // among them found its word free of compiled code.
  std::uint64_t plain_loads;
  std::uint64_t plain_ram_stores;
  std::uint64_t plain_scratch_stores;
  mrec_fallback_event last_fallback;
};

enum mrec_store_observer_phase : std::uint32_t { mrec_store_observer_before = 0, mrec_store_observer_after = 1 };
using mrec_store_observer = void (*)(const mrec_registers* registers, std::uint32_t pc,
                                     mrec_store_observer_phase phase, std::uint32_t cycle, void* opaque);

// Kinds of the recompiler's own memory.
inline constexpr int kMrecMemCode = 0;
inline constexpr int kMrecMemGuestCode = 1;
inline constexpr int kMrecMemIr = 2;
inline constexpr int kMrecMemStructures = 3;

// Bits of the unsafe optimisation flags.
inline constexpr std::uint32_t kMrecUnsafeStoresNeverInvalidate = 0x1;
inline constexpr std::uint32_t kMrecUnsafeStackIsRam = 0x2;

mrec_state* mrec_init(const char* name, const mrec_mem_map* map, std::size_t map_count, const mrec_ops* ops);
void mrec_destroy(mrec_state* state);

std::uint32_t mrec_execute(mrec_state* state, std::uint32_t pc, std::uint32_t target_cycle);
std::uint32_t mrec_run_interpreter(mrec_state* state, std::uint32_t pc, std::uint32_t target_cycle);
std::uint32_t mrec_exit_flags(mrec_state* state);
void mrec_set_exit_flags(mrec_state* state, std::uint32_t flags);
std::uint32_t mrec_current_cycle_count(mrec_state* state);
void mrec_reset_cycle_count(mrec_state* state, std::uint32_t cycles);
void mrec_set_target_cycle_count(mrec_state* state, std::uint32_t cycles);
void mrec_set_cycles_per_opcode(mrec_state* state, std::uint32_t cycles);
void mrec_set_unsafe_opt_flags(mrec_state* state, std::uint32_t flags);
// Bits of the plain access allowed. While one is set, compiled code makes
// the word-sized or smaller loads (stores) of RAM and the scratchpad itself
// even where their slots have memory operations, as if those operations did
// nothing but the access and, for a store, the invalidation of compiled
// code over the word; a RAM store into a word that holds compiled code
// still calls the operation. The caller keeps the bits true at every access
// of a run. None is set at first.
inline constexpr std::uint32_t kMrecPlainLoads = 0x1;
inline constexpr std::uint32_t kMrecPlainStores = 0x2;
void mrec_set_plain_access(mrec_state* state, std::uint32_t bits);
// With a table of one 32-bit entry per RAM word, each plain RAM store also
// writes the machine's store owner into its word's entry; while the store
// owner is 0 such a store calls its operation instead. The caller sets the
// owner (through the pointer mrec_store_owner gives) between compiled
// accesses; null stops the stamping.
void mrec_set_owner_table(mrec_state* state, std::uint32_t* table);
std::uint32_t* mrec_store_owner(mrec_state* state);
// A shadow stack of the guest's calls, followed at block entries: the
// innermost frame names the guest function whose code runs. A ring of 64
// frames; the depth counts on past 64. The caller owns it.
//
// At an entry of pc with return address ra: the entry to the innermost
// frame's return address leaves that frame; an entry to ra itself (a jump
// straight back to an outer return address) leaves every frame inside the
// one it returns from, among the 63 below the innermost. Otherwise, when ra
// moved since the last entry that looked, the call instruction at ra - 8 is
// taken as the call that set it (the address a JAL there calls, or the
// register a JALR there calls through), and an entry to what that call
// calls opens a frame {pc, ra}, unless the innermost frame is that one.
struct mrec_call_frame {
  std::uint32_t entry;
  std::uint32_t return_address;
  friend bool operator==(const mrec_call_frame&, const mrec_call_frame&) = default;
};
inline constexpr std::uint32_t kMrecCallFrames = 64;
inline constexpr std::uint32_t kMrecNoCallTarget = 0xFFFFFFFF;  // no 29-bit address
inline constexpr std::uint32_t kMrecNoCallRegister = 32;
inline constexpr std::uint64_t kMrecNoFrame = std::uint64_t{1} << 32;  // no pc
// The 29-bit address the JAL `word` at link - 8 calls.
constexpr std::uint32_t mrec_jal_target(std::uint32_t link, std::uint32_t word) {
  return ((link - 8 + 0x20000000u) & 0x10000000u) + (word & 0x3FFFFFFu) * 4;
}
struct mrec_call_track {
  mrec_call_frame frames[kMrecCallFrames];
  std::uint64_t depth;
  // The innermost frame's return address and entry; kMrecNoFrame and 0
  // while the stack is empty.
  std::uint64_t innermost_return;
  std::uint32_t function;
  std::uint32_t current_block;
  // ra when the call at ra - 8 was last looked at, and that call: the
  // 29-bit address it calls or kMrecNoCallTarget, the register it calls
  // through or kMrecNoCallRegister.
  std::uint32_t cached_return;
  std::uint32_t call_target;
  std::uint32_t call_register;
};
// An empty stack, no block entered and no call looked at.
void mrec_track_clear(mrec_call_track* track);
// The entry of pc with return address ra and the guest registers given;
// `call_word` is the word at ra - 8 when ra moved since the last look and
// ra - 8 lies in RAM's first 8 MiB window, else 0.
void mrec_track_enter(mrec_call_track* track, std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers,
                      std::uint32_t call_word);
// The entry of nearly every block, which leaves every frame as it is and
// needs no word: made, and true, only when it is one.
bool mrec_track_enter_quietly(mrec_call_track* track, std::uint32_t pc, std::uint32_t ra,
                              const std::uint32_t* registers);
void mrec_track_push(mrec_call_track* track, std::uint32_t entry, std::uint32_t return_address);
void mrec_track_set_depth(mrec_call_track* track, std::uint64_t depth);

// Lets a block-boundary callback spare the calls that would change nothing
// but the call track and the store owner. Called from the callback for the
// pc it was called with (and answering 0), mrec_admit_entry says that every
// later entry at that pc would again be answered 0, and change nothing but
// follow the call there (mrec_track_enter on the track named with
// mrec_follow_calls, if any) and set the store owner, as long as the
// caller's word `idle` stays 0 and its word `epoch` keeps the value it had
// when admissions began (both named once with mrec_watch_boundary). Compiled
// code then makes such entries without calling, keeping the track itself.
// Admissions end with the run, when the epoch moves, and with
// mrec_end_admissions; none is kept without a watch. A spared entry sets the
// store owner to the one mrec_set_entry_owner gave for the pc while the
// track's function is the function given with it, else to 0 (without a
// track, where the function given is 0).
void mrec_watch_boundary(mrec_state* state, const std::uint32_t* idle, const std::uint64_t* epoch);
void mrec_follow_calls(mrec_state* state, mrec_call_track* track);
void mrec_admit_entry(mrec_state* state, std::uint32_t pc);
void mrec_end_admissions(mrec_state* state);
// For an admitted pc only; any other pc is left alone.
void mrec_set_entry_owner(mrec_state* state, std::uint32_t pc, std::uint32_t owner, std::uint32_t function);
mrec_registers* mrec_get_registers(mrec_state* state);
void* mrec_get_context(mrec_state* state);

void mrec_invalidate(mrec_state* state, std::uint32_t address, std::uint32_t length);
// mrec_invalidate(state, word, 4) for an aligned word of the unsegmented
// space (below 0x80000000), with the map search left out whenever the RAM
// slot holds the word (the search tries that slot first): a store to RAM
// pays only for the word's slot.
void mrec_invalidate_word(mrec_state* state, std::uint32_t word);
void mrec_invalidate_all(mrec_state* state);

// Arms callbacks before and after every execution of the word stores at up
// to eight distinct, word-aligned pcs (compared as given); no pcs disarms.
// 0, or -22 for bad arguments, -16 during a run. All code is rebuilt.
int mrec_set_store_observer(mrec_state* state, const std::uint32_t* pcs, std::uint32_t count,
                            mrec_store_observer callback, void* opaque);

const mrec_execution_stats* mrec_get_execution_stats(mrec_state* state);
void mrec_reset_execution_stats(mrec_state* state);
const mrec_fallback_event* mrec_get_last_fallback(mrec_state* state);
const char* mrec_fallback_reason_name(std::uint32_t reason);
bool mrec_execution_is_dynarec_dominated(mrec_state* state);

std::uint32_t mrec_get_mem_usage(int kind);
std::uint32_t mrec_get_total_mem_usage();
float mrec_get_average_ipi();
