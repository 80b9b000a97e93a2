#pragma once
#include <cstddef>
#include <cstdint>

#include "recompiler/mrec.h"

// The layout of one recompiler machine. Generated code addresses its fields
// by offset, so their order is part of the machine's contract.

struct mrec_block;
struct mrec_block_cache;
struct mrec_cstate;

// What a spared entry of the pc of a lookup-table slot needs: whether it is
// admitted now, and the store owner it sets.
struct mrec_admission {
  std::uint32_t pc;
  std::uint32_t generation;
  std::uint32_t owner;
  std::uint32_t function;  // the track's function the owner is for
};

using mrec_wrapped_callback = void (*)(mrec_state* state, std::uint32_t argument);

// Live machines; the first creates the code-buffer pool (when a region is
// given) and the last one releases it. Callers serialise creation.
extern int mrec_jit_claims;

inline constexpr int kMrecMapSlots = 18;
inline constexpr int kMrecMapRam = 0;
inline constexpr int kMrecMapBios = 1;
inline constexpr int kMrecMapScratch = 2;
inline constexpr int kMrecMapReserved = 3;
inline constexpr int kMrecMapIo = 4;
inline constexpr int kMrecMapHardware = 5;
inline constexpr int kMrecMapRamMirrorFirst = 6;
inline constexpr int kMrecMapRamMirrorLast = 8;
inline constexpr int kMrecMapCodeBuffer = 17;

// Lookup-table slots: RAM words first, then a 512 KiB window for addresses
// with bit 28 set (the BIOS; scratchpad and registers alias its first slots).
inline constexpr std::uint32_t kMrecLutSlots = 0xA0000;

struct mrec_state {
  mrec_registers regs;
  std::uint32_t load_temp;
  std::uint32_t current_pc;
  std::uint8_t load_redirect;
  std::uint32_t current_cycle;
  std::uint32_t target_cycle;
  std::uint32_t exit_flags;
  std::uint32_t last_usage_report;
  std::uint32_t cycles_per_opcode;
  void* rw_wrapper;
  mrec_block* dispatcher;
  mrec_block* rw_wrapper_block;
  mrec_wrapped_callback wrapped_callbacks[5];
  mrec_block_cache* block_cache;
  mrec_cstate* cstate;
  void* code_allocator;
  void* end_of_block_entry;
  void* interpreter_entry;
  void* load_delay_entry;
  void* memset_entry;
  void* next_block_entry;
  void* lut_entry;
  // end_of_block_entry for a next pc known when compiling: the address of
  // its lookup-table slot comes along as lut_entry's does.
  void* end_of_block_slot_entry;
  // end_of_block_entry for a jump through a register that does not link,
  // while a callback is configured: a return or a quiet step made there
  // without the slot search first.
  void* register_jump_entry;
  mrec_ops ops;
  std::uint32_t map_count;
  const mrec_mem_map* maps;
  std::intptr_t ram_offset;
  std::intptr_t bios_offset;
  std::intptr_t scratch_offset;
  std::intptr_t io_offset;
  std::uint32_t unsafe_opt_flags;
  mrec_execution_stats stats;
  std::uint32_t active_fallback;
  mrec_store_observer store_observer;
  void* store_observer_opaque;
  std::uint32_t observed_pcs[8];
  std::uint32_t observed_pc_count;
  std::uint8_t running;
  std::uint8_t narrow_lut;
  std::uint8_t ram_mirrors_contiguous;
  // Nonzero while plain loads (stores) are allowed: a byte each, so that
  // compiled code tests one without masking.
  std::uint8_t plain_loads;
  std::uint8_t plain_stores;
  // While plain loads (stores) are allowed, the first offset into each map
  // slot at which a byte, a halfword or a word no longer fits; 0 while they
  // are not. An access's fit test against it tests the flag as well.
  std::uint32_t plain_load_fits[kMrecMapSlots][3];
  std::uint32_t plain_store_fits[kMrecMapSlots][3];
  // While set, a plain RAM store also writes `store_owner` into its word's
  // entry of this table, or calls its operation while `store_owner` is 0.
  std::uint32_t* owner_words;
  std::uint32_t store_owner;
  // The shape (PAIR_SHAPE_MASK of its flags) of the joined pair compiled
  // code calls into C with its word alone, written before each such call:
  // a slot that meets the pair as its two halves takes their order and
  // distance from here, with no search for the pair's record.
  std::uint32_t pair_shape;
  // Where compiled code keeps the call-clobbered pool registers around its
  // calls into C (a memory table's operation, the RW wrapper).
  std::uint64_t call_spill[5];
  // Admitted entries (mrec_admit_entry): the dispatcher and compiled code
  // enter an admitted pc without the boundary callback while its entry in
  // `admissions` has the current generation (never 0), the word at
  // `watch_idle` is 0 and the word at `watch_epoch` is `admission_epoch`.
  // They keep `track` (when set) at those entries as the callback would.
  std::uint32_t admission_generation;
  std::uint64_t admission_epoch;
  const std::uint32_t* watch_idle;
  const std::uint64_t* watch_epoch;
  mrec_call_track* track;
  // The last entry as compiled code sees it: `entry_pc` the pc entered
  // where entering it again would change nothing while ra and the track's
  // call register keep their values (any other value where it would, or
  // where no check made the entry), `unchecked` 0 once the idle word and
  // the epoch were tested. A call out of compiled code or of the
  // dispatcher writes all ones over both (idle word and epoch move only in
  // a call or between runs), and the dispatcher writes them at the entries
  // it makes without the callback; so `entry_pc` holds a pc (a word's
  // address) only while `unchecked` is 0. `call_mask` has the bit of the
  // track's call register, if it names one, as the dispatcher last saw it.
  // So where a loop turns back to its own block while `entry_pc` names the
  // block and `unchecked` stays 0, and the block writes neither ra nor a
  // register in the mask, the turn needs no test of its entry but the
  // cycles (and, where the block stores, that its own lookup slot was not
  // cleared: code in a slot is replaced only in a call).
  std::uint32_t entry_pc;
  std::uint32_t unchecked;
  std::uint32_t call_mask;
  // One entry per lookup-table slot, in the same allocation behind it.
  mrec_admission* admissions;
  // The lookup table, in the same allocation right behind the machine:
  // 64-bit host code addresses, or 32-bit ones when `narrow_lut`.
  void* lut;
};

// Word indices of the machine state as compiled code names them.
inline constexpr int kMrecWordLo = 32;
inline constexpr int kMrecWordHi = 33;
inline constexpr int kMrecWordLoadTemp = 130;
inline constexpr int kMrecWordCurrentPc = 131;
static_assert(offsetof(mrec_state, load_temp) == 4 * kMrecWordLoadTemp);
static_assert(offsetof(mrec_state, current_pc) == 4 * kMrecWordCurrentPc);
static_assert(offsetof(mrec_registers, lo) == 4 * kMrecWordLo);

// Where compiled code finds what admitted entries need.
inline constexpr std::int64_t kMrecAdmissionGeneration = offsetof(mrec_state, admission_generation);
inline constexpr std::int64_t kMrecAdmissionEpoch = offsetof(mrec_state, admission_epoch);
inline constexpr std::int64_t kMrecWatchIdle = offsetof(mrec_state, watch_idle);
inline constexpr std::int64_t kMrecWatchEpoch = offsetof(mrec_state, watch_epoch);
inline constexpr std::int64_t kMrecTrack = offsetof(mrec_state, track);
inline constexpr std::int64_t kMrecEntryPc = offsetof(mrec_state, entry_pc);
inline constexpr std::int64_t kMrecUnchecked = offsetof(mrec_state, unchecked);
inline constexpr std::int64_t kMrecCallMask = offsetof(mrec_state, call_mask);
static_assert(kMrecUnchecked == kMrecEntryPc + 4, "one 64-bit word, written over at once");
// An entry pc no entry has: a word holds no instruction at an odd address.
inline constexpr std::uint32_t kMrecNoEntryPc = 1;

inline constexpr std::int64_t kMrecGpr = offsetof(mrec_state, regs.gpr);
inline constexpr std::int64_t kMrecStoreOwner = offsetof(mrec_state, store_owner);
inline constexpr std::int64_t kMrecAdmittedPc = offsetof(mrec_admission, pc);
inline constexpr std::int64_t kMrecAdmittedGeneration = offsetof(mrec_admission, generation);
inline constexpr std::int64_t kMrecAdmittedOwner = offsetof(mrec_admission, owner);
inline constexpr std::int64_t kMrecAdmittedFunction = offsetof(mrec_admission, function);
inline constexpr std::int64_t kMrecTrackFrames = offsetof(mrec_call_track, frames);
inline constexpr std::int64_t kMrecTrackDepth = offsetof(mrec_call_track, depth);
inline constexpr std::int64_t kMrecTrackInnermost = offsetof(mrec_call_track, innermost_return);
inline constexpr std::int64_t kMrecTrackFunction = offsetof(mrec_call_track, function);
inline constexpr std::int64_t kMrecTrackBlock = offsetof(mrec_call_track, current_block);
inline constexpr std::int64_t kMrecTrackCachedReturn = offsetof(mrec_call_track, cached_return);
inline constexpr std::int64_t kMrecTrackCallTarget = offsetof(mrec_call_track, call_target);
inline constexpr std::int64_t kMrecTrackCallRegister = offsetof(mrec_call_track, call_register);

// Whether code compiled now links entries under admissions, and so writes
// over the entry word after every call it makes.
inline bool mrec_links_admitted_entries(const mrec_state* state) {
  return state->ops.block_boundary && state->watch_idle;
}

// The admission of a lookup-table slot, and where it lies from the machine.
inline mrec_admission* mrec_admission_of(const mrec_state* state, std::uint32_t slot) {
  return state->admissions + slot;
}
inline std::int64_t mrec_admission_offset(const mrec_state* state, std::uint32_t slot) {
  return reinterpret_cast<const std::uint8_t*>(mrec_admission_of(state, slot)) -
         reinterpret_cast<const std::uint8_t*>(state);
}

// Where a lookup-table slot lies from the machine.
inline std::int64_t mrec_lut_slot_offset(const mrec_state* state, std::uint32_t slot) {
  return static_cast<const std::uint8_t*>(state->lut) - reinterpret_cast<const std::uint8_t*>(state) +
         std::int64_t{state->narrow_lut ? 4 : 8} * slot;
}

// Unsegmented guest address: KSEG1 folds onto the physical window, any other
// address loses bit 31.
constexpr std::uint32_t mrec_kunseg(std::uint32_t address) {
  return address >= 0xA0000000u ? address + 0x60000000u : address & 0x7FFFFFFFu;
}

// Lookup-table slot of a guest pc.
constexpr std::uint32_t mrec_lut_offset(std::uint32_t pc) {
  return (pc & 0x10000000u) ? 0x80000u | ((pc >> 2) & 0x1FFFFu) : (pc >> 2) & 0x7FFFFu;
}

inline void* mrec_lut_get(const mrec_state* state, std::uint32_t slot) {
  if (state->narrow_lut) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<const std::uint32_t*>(state->lut)[slot]));
  }
  return static_cast<void* const*>(state->lut)[slot];
}

inline void mrec_lut_set(mrec_state* state, std::uint32_t slot, void* code) {
  if (state->narrow_lut) {
    static_cast<std::uint32_t*>(state->lut)[slot] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(code));
  } else {
    static_cast<void**>(state->lut)[slot] = code;
  }
}

// The map slot whose range holds an unsegmented address, or null (slots
// from 18 on never match). `index` receives the slot's index.
inline const mrec_mem_map* mrec_find_map(const mrec_state* state, std::uint32_t kaddr, std::uint32_t* index) {
  const std::uint32_t count = state->map_count < kMrecMapSlots ? state->map_count : kMrecMapSlots;
  for (std::uint32_t i = 0; i < count; ++i) {
    const mrec_mem_map& slot = state->maps[i];
    if (slot.length && kaddr - slot.pc < slot.length) {
      *index = i;
      return &slot;
    }
  }
  return nullptr;
}

// The slot at the end of a slot's mirror chain, whose memory serves.
inline const mrec_mem_map* mrec_follow_mirror(const mrec_mem_map* map) {
  while (map->mirror_of) map = map->mirror_of;
  return map;
}
// Device registers: a slot whose host address only goes to its operations.
constexpr bool mrec_is_hardware_slot(std::uint32_t index) {
  return index >= kMrecMapReserved && index <= kMrecMapHardware;
}
// Memory proper, which takes any access whole: RAM and the scratchpad.
inline bool mrec_is_memory_slot(const mrec_state* state, const mrec_mem_map* served) {
  return served == &state->maps[kMrecMapRam] || served == &state->maps[kMrecMapScratch];
}
// The slot from which code at an unsegmented address can be fetched, or
// null; an address that is no word's has none (the console raises an
// address error there).
inline const mrec_mem_map* mrec_find_code(const mrec_state* state, std::uint32_t kaddr) {
  if (kaddr & 3) return nullptr;
  std::uint32_t index = 0;
  const mrec_mem_map* map = mrec_find_map(state, kaddr, &index);
  if (!map || mrec_is_hardware_slot(index) || map->pc + map->length - kaddr < 4) return nullptr;
  return map;
}
// Host address of an unsegmented address within a matched slot.
inline std::uint8_t* mrec_host_address(const mrec_mem_map* matched, std::uint32_t kaddr) {
  return static_cast<std::uint8_t*>(mrec_follow_mirror(matched)->address) + (kaddr - matched->pc);
}

// ORs flags into the exit flags and ends the run at its next cycle check.
void mrec_raise_exit(mrec_state* state, std::uint32_t flags);

// "ERROR: " lines on stderr, red when stderr is a terminal.
void mrec_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
