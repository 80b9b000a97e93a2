#pragma once
#include <cstdint>

#include "recompiler/codegen/jit.h"

struct mrec_state;

// The compile-time model of which host register holds which guest word, in
// which 64-bit form, and whether the machine state is up to date. Compiled
// code keeps guest registers in six pool registers between instructions of a
// block; the cache emits the loads, stores, moves and extensions that keep
// the model true. Guest words are named by their word index in mrec_state:
// 0-31 the general registers, 32 LO, 33 HI, 130 load_temp, 131 current_pc.

// Priority of a pool entry, the lowest given away first.
enum mrec_reg_prio : std::uint8_t {
  PRIO_TEMP = 0,        // free, or a scratch value
  PRIO_TEMP_VALUE = 1,  // a scratch register holding a known constant
  PRIO_ZERO = 2,        // holds guest $zero
  PRIO_LOADED = 3,      // holds a guest word equal to memory
  PRIO_DIRTY = 4,       // holds a guest word newer than memory
};

// Forms of a value in its 64-bit register, asked of inputs and declared for
// outputs.
inline constexpr std::uint8_t EXT_SIGN = 1;
inline constexpr std::uint8_t EXT_ZERO = 2;

inline constexpr int kMrecPoolRegs = 9;
// The first entries are the V registers, which calls into C keep; the
// others are R registers, which calls lose, so the code saves those that
// hold a value around each call a block makes.
inline constexpr int kMrecCallKeptEntries = 4;
inline constexpr int kMrecCallLostEntries = kMrecPoolRegs - kMrecCallKeptEntries;
// Pool entries a label may keep guest words in.
inline constexpr int kMrecKeptEntries = kMrecPoolRegs;

// The fixed assignment at a label: the guest word each pool entry holds
// there (-1 none), sign-extended unless the entry is loose, and which of
// them may be newer than memory (bit n for entry n; the others equal it). A
// loose entry's word is in any 64-bit form: the code after the label writes
// it before it reads it, or asks no form of it, so extending it on every way
// in would be wasted.
// Every path into the label brings the cache to the assignment, so a branch
// back to the label neither writes back nor reloads.
struct mrec_kept_regs {
  std::int16_t guest[kMrecKeptEntries];
  std::uint16_t dirty;
  std::uint16_t loose;
};
inline constexpr mrec_kept_regs kMrecNoKeptRegs = [] {
  mrec_kept_regs none{};
  for (std::int16_t& reg : none.guest) reg = -1;
  return none;
}();
bool mrec_kept_regs_empty(const mrec_kept_regs& kept);
// The guest words of the assignment as a mask, bit n for word n.
std::uint64_t mrec_kept_regs_mask(const mrec_kept_regs& kept);

struct nreg {
  bool used;           // taken by the instruction being compiled
  bool output;         // taken as that instruction's destination
  bool extend;         // the destination is sign-extended when released
  bool extended;       // the value is sign-extended to 64 bits
  bool zero_extend;    // the destination is zero-extended when released
  bool zero_extended;  // the value is zero-extended to 64 bits
  bool locked;         // holds the next pc; never given away
  bool kept;           // holds the word the last label keeps in this entry
  std::int16_t guest_reg;  // word index held, -1 none
  std::intptr_t value;     // the constant of a PRIO_TEMP_VALUE entry
  mrec_reg_prio prio;
};

struct regcache {
  mrec_state* state;
  nreg nregs[kMrecPoolRegs];
  // Set when a request found no register or a branch snapshot no memory;
  // the block then fails to compile.
  bool failed;
};

// The pool: entries 0-3 are V registers 0-3, entries 4-8 R registers 1-5.
// Entry 0 doubles as the pc register.
codegen::Reg mrec_pool_reg(int entry);

regcache* mrec_regcache_init(mrec_state* state);
void mrec_free_regcache(regcache* cache);
void mrec_regcache_reset(regcache* cache);

codegen::Reg mrec_alloc_reg_in(regcache* cache, codegen::JitState& jit, int reg, std::uint8_t flags);
codegen::Reg mrec_alloc_reg_out(regcache* cache, codegen::JitState& jit, int reg, std::uint8_t flags);
codegen::Reg mrec_alloc_reg_temp(regcache* cache, codegen::JitState& jit);
codegen::Reg mrec_alloc_reg_temp_with_value(regcache* cache, codegen::JitState& jit, std::intptr_t value);
void mrec_free_reg(regcache* cache, codegen::Reg host_reg);
void mrec_free_regs(regcache* cache);
// Relabels the register holding an input (whose guest word dies here) as the
// output reg_out, so the instruction computes in place; returns the output's
// register, another one when the input's holds the next pc.
codegen::Reg mrec_remap_reg(regcache* cache, codegen::JitState& jit, codegen::Reg host_reg, int reg_out,
                            bool discard);
std::uint8_t mrec_get_reg_in_flags(const regcache* cache, codegen::Reg host_reg);
void mrec_set_reg_out_flags(regcache* cache, codegen::Reg host_reg, std::uint8_t flags);

// Writes back every dirty entry, keeping the mappings.
void mrec_clean_regs(regcache* cache, codegen::JitState& jit);
// Writes back every dirty entry; the caller resets the cache right after.
void mrec_storeback_regs(regcache* cache, codegen::JitState& jit);
bool mrec_has_dirty_regs(const regcache* cache);
void mrec_clean_reg_if_loaded(regcache* cache, codegen::JitState& jit, int reg, bool unload);
void mrec_discard_reg_if_loaded(regcache* cache, int reg);

// Brings the cache to the assignment at a label: every dirty word that is
// not already in its kept entry, or that the label has equal to memory, is
// written back, then each kept entry is filled (moved from another entry or
// loaded) and sign-extended. Words
// outside the kept entries stay mapped, clean, for the code that follows
// on this path; mrec_regcache_assume gives the label's own model.
void mrec_regcache_join(regcache* cache, codegen::JitState& jit, const mrec_kept_regs& kept);
// Whether the cache holds the assignment already, with nothing newer than
// memory outside it: a join would emit no code.
bool mrec_regcache_in_place(const regcache* cache, const mrec_kept_regs& kept);
// The model at a label once every path has joined: the kept words,
// sign-extended, and nothing else.
void mrec_regcache_assume(regcache* cache, const mrec_kept_regs& kept);

// The taken path of a conditional branch works on the cache freely; the
// snapshot is restored for the fall-through path. Null when memory fails.
nreg* mrec_regcache_enter_branch(regcache* cache);
void mrec_regcache_leave_branch(regcache* cache, nreg* copy);

void mrec_preload_pc(regcache* cache, codegen::JitState& jit);
void mrec_load_imm(regcache* cache, codegen::JitState& jit, codegen::Reg host_reg, std::uint32_t pc,
                   std::uint32_t imm);
void mrec_load_next_pc_imm(regcache* cache, codegen::JitState& jit, std::uint32_t pc, std::uint32_t imm);
void mrec_load_next_pc(regcache* cache, codegen::JitState& jit, int reg);
// Marks, around a call into C, the registers the call must keep.
void mrec_regcache_mark_live(const regcache* cache, codegen::JitState& jit);
// Around a call into C that keeps none of the entries from `first` on (at
// least kMrecCallKeptEntries): each that holds a guest word or a constant,
// and with `scratch` each taken for the instruction too, goes to the
// machine's call spill slot before the call and comes back after it. The
// save returns the entries it stored, as bits, for the restore.
unsigned mrec_regcache_save_for_call(const regcache* cache, codegen::JitState& jit, int first, bool scratch);
void mrec_regcache_restore_after_call(codegen::JitState& jit, unsigned saved);

// For tools and messages.
codegen::Reg mrec_alloc_reg(regcache* cache, codegen::JitState& jit, codegen::Reg host_reg);
void mrec_unload_reg(regcache* cache, codegen::JitState& jit, codegen::Reg host_reg);
void mrec_clean_reg(regcache* cache, codegen::JitState& jit, codegen::Reg host_reg);
bool mrec_reg_is_loaded(const regcache* cache, codegen::Reg host_reg, int reg);
// Whether a scratch entry holds the constant; its register goes to `out`.
bool mrec_get_reg_with_value(const regcache* cache, std::intptr_t value, codegen::Reg* out);
void mrec_temp_set_value(regcache* cache, codegen::Reg host_reg, std::intptr_t value);
void mrec_preload_imm(regcache* cache, codegen::JitState& jit, codegen::Reg host_reg, std::intptr_t value);
const char* mrec_reg_name(int reg);
