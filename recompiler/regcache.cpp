/*
 * Keeps, while a block is compiled, a model of what each of the nine pool registers holds: the
 * guest word, its priority, and whether its 64-bit form is sign- or zero-extended. It emits,
 * through JitState, the loads, stores, moves and extensions that keep that model true. Per
 * instruction the compiler takes inputs, outputs and scratch registers through the
 * mrec_alloc_reg_* calls and then releases them, which turns outputs into dirty entries. Entry 0
 * also carries the next pc, locked, and labels impose a fixed assignment through join, in_place
 * and assume. Around calls into C, the entries from kMrecCallKeptEntries on go to the spill slots
 * in mrec_state.
 */
#include "recompiler/regcache.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "recompiler/code_registers.h"
#include "recompiler/memory_accounting.h"
#include "recompiler/mrec.h"
#include "recompiler/opcode.h"
#include "recompiler/state.h"

using codegen::JitState;
using codegen::Reg;

namespace {

// The index into this table is the entry number used everywhere: it is the bit position in the
// kept masks and in the save mask, and it is the slot index for call spills.
constexpr Reg kPool[kMrecPoolRegs] = {codegen::V(0), codegen::V(1), codegen::V(2),
                                      codegen::V(3), codegen::R(1), codegen::R(2),
                                      codegen::R(3), codegen::R(4), codegen::R(5)};

// Finds the pool entry of a host register by a linear search; a register outside the pool ends the
// process instead of returning a bad index.
int entryOf(Reg host) {
  for (int i = 0; i < kMrecPoolRegs; ++i) {
    if (kPool[i] == host) return i;
  }
  mrec_error("FATAL: host register %d is not in the register pool\n", host.id);
  std::abort();
}

// Guest word n lives 4*n bytes from the state register; for example word 33 (HI) is at 132 and
// word 131 (current_pc) is at 524.
std::int64_t offsetOf(int reg) { return 4 * static_cast<std::int64_t>(reg); }

// The range of a signed 16-bit immediate; mrec_load_imm derives an address from the pc register
// only within it.
bool fitsSigned16(std::int64_t v) { return v >= -0x8000 && v <= 0x7FFF; }

// One 8-byte slot for each entry that calls lose, so callSpillOffset stays inside call_spill.
static_assert(sizeof(mrec_state::call_spill) == 8 * kMrecCallLostEntries);

// Entry kMrecCallKeptEntries maps to slot 0; with four kept entries, entry 8 maps to call_spill +
// 32.
std::int64_t callSpillOffset(int entry) {
  return static_cast<std::int64_t>(offsetof(mrec_state, call_spill)) + 8 * (entry - kMrecCallKeptEntries);
}

// Stores the entry into its guest word's slot; the entry must hold a word (guest_reg >= 0).
void writeBack(const regcache* cache, JitState& jit, int entry) {
  jit.stxi_i(offsetOf(cache->nregs[entry].guest_reg), kMrecStateReg, kPool[entry]);
}

// Value-initialising clears every flag, so the entry ends up free, unmapped and worth 0.
void clearEntry(nreg& n) {
  n = nreg{};
  n.guest_reg = -1;
  n.prio = PRIO_TEMP;
}

// Forgets the guest word an entry holds; a locked entry keeps its value,
// which is the next pc and no longer a copy of the word. An entry the
// instruction being compiled still reads stays taken until it is released,
// so that no scratch register is handed out over the operand.
void forget(nreg& n) {
  if (n.locked) {
    n.guest_reg = -1;
  } else {
    // Only an input keeps its taken mark; an output being forgotten has no guest word left to
    // produce, so it is released.
    const bool used = n.used && !n.output;
    clearEntry(n);
    n.used = used;
  }
}

// Entries below PRIO_ZERO (free, scratch or constant) never stand for a guest word, whatever
// guest_reg says.
bool holds(const nreg& n, int reg) { return n.guest_reg == reg && n.prio >= PRIO_ZERO; }

int find(const regcache* cache, int reg) {
  for (int i = 0; i < kMrecPoolRegs; ++i) {
    if (holds(cache->nregs[i], reg)) return i;
  }
  // No entry holds the word.
  return -1;
}

// Marks the block as failed and still returns a valid entry, so the caller can finish emitting
// code that will be thrown away.
int exhausted(regcache* cache) {
  mrec_error("ERROR: register pool exhausted\n");
  cache->failed = true;
  return kMrecPoolRegs - 1;
}

// What giving an entry away costs: its priority, and a word a label keeps
// in it above any other word of that priority, since the branch back to the
// label has to put it back.
int worth(const nreg& n) { return 2 * n.prio + (n.kept ? 1 : 0); }

// The free entry of least worth, the lowest one on a tie.
int chooseFree(regcache* cache) {
  // Scans upward. A PRIO_TEMP entry is never kept, so its worth is 0, the minimum, and the first
  // one ends the search. Example: a clean word (worth 6), a dirty kept word (9) and a constant (2)
  // are free; the constant's entry is chosen.
  int best = -1;
  for (int i = 0; i < kMrecPoolRegs; ++i) {
    const nreg& n = cache->nregs[i];
    if (n.used || n.locked) continue;
    if (best < 0 || worth(n) < worth(cache->nregs[best])) best = i;
    if (n.prio == PRIO_TEMP) break;
  }
  return best < 0 ? exhausted(cache) : best;
}

// The entry for an input or output of guest word reg: the one that holds it
// (an unlocked one first, never a locked one for an output), else the free
// entry of least worth.
int chooseInOut(regcache* cache, int reg, bool out) {
  // Even a locked entry holding the word serves as an input when no unlocked copy exists; an
  // output never lands on it and falls through to a free entry.
  int locked = -1;
  for (int i = 0; i < kMrecPoolRegs; ++i) {
    const nreg& n = cache->nregs[i];
    if (!holds(n, reg)) continue;
    if (!n.locked) return i;
    if (!out) locked = i;
  }
  return locked >= 0 ? locked : chooseFree(cache);
}

// Whether a value must be extended to have the form the flags ask.
bool needsSignExtension(const nreg& n, std::uint8_t flags) {
  // Sign-extension is skipped when the value already has it, or when the flags also accept
  // zero-extension and the value is zero-extended. Example: flags EXT_SIGN|EXT_ZERO on a
  // zero-extended value need nothing.
  return (flags & EXT_SIGN) && !n.extended && !((flags & EXT_ZERO) && n.zero_extended);
}
// Only a request for zero-extension alone forces it; with both bits set the sign test above
// decides.
bool needsZeroExtension(const nreg& n, std::uint8_t flags) { return flags == EXT_ZERO && !n.zero_extended; }

// Same choice as chooseFree, but scanning from entry 8 down, so scratch registers come from the
// end of the pool and a tie goes to the highest entry.
int chooseTemp(regcache* cache) {
  int best = -1;
  for (int i = kMrecPoolRegs - 1; i >= 0; --i) {
    const nreg& n = cache->nregs[i];
    if (n.used || n.locked) continue;
    if (best < 0 || worth(n) < worth(cache->nregs[best])) best = i;
    if (n.prio == PRIO_TEMP) break;
  }
  return best < 0 ? exhausted(cache) : best;
}

// Gives up whatever guest word the entry held, writing it back when dirty.
void evict(regcache* cache, JitState& jit, int entry) {
  nreg& n = cache->nregs[entry];
  // A dirty word goes to memory before the entry is cleared; otherwise its newest value would be
  // lost.
  if (n.prio == PRIO_DIRTY) writeBack(cache, jit, entry);
  clearEntry(n);
}

// $zero ranks below the other clean words, so it is the first of them given away.
mrec_reg_prio cleanPrio(int reg) { return reg == 0 ? PRIO_ZERO : PRIO_LOADED; }

// With keep the entries stay mapped, as clean; without it they stay marked dirty, which is
// harmless only because the caller resets the cache next.
void cleanAll(regcache* cache, JitState& jit, bool keep) {
  for (int i = 0; i < kMrecPoolRegs; ++i) {
    nreg& n = cache->nregs[i];
    if (n.prio != PRIO_DIRTY) continue;
    writeBack(cache, jit, i);
    if (keep) n.prio = cleanPrio(n.guest_reg);
  }
}

// The current pc that mrec_preload_pc put in entry 0, still unchanged, so addresses near it can be
// derived from the pc register.
bool holdsPreloadedPc(const nreg& n) { return n.prio == PRIO_LOADED && n.guest_reg == kMrecWordCurrentPc; }

// The next pc keeps the zero-extended form the dispatcher and the next
// block rely on: an input it holds in another form is copied, extended, into
// a register of its own (as clean as the next pc, which was written back).
Reg extendedCopy(regcache* cache, JitState& jit, int locked, int reg, std::uint8_t flags) {
  // The locked entry itself is never changed: the copy goes to a freshly evicted entry,
  // sign-extended when asked and missing, and zero-extended otherwise.
  const int i = chooseFree(cache);
  evict(cache, jit, i);
  nreg& n = cache->nregs[i];
  const Reg r = kPool[i];
  if (needsSignExtension(cache->nregs[locked], flags)) {
    jit.extr_i(r, kPool[locked]);
    n.extended = true;
  } else {
    jit.extr_ui(r, kPool[locked]);
    n.zero_extended = true;
  }
  n.used = true;
  n.guest_reg = static_cast<std::int16_t>(reg);
  n.prio = cleanPrio(reg);
  return r;
}

// Bit n of the label's dirty mask decides whether entry n may be newer than memory there.
mrec_reg_prio keptPrio(const mrec_kept_regs& kept, int entry) {
  return ((kept.dirty >> entry) & 1) ? PRIO_DIRTY : PRIO_LOADED;
}

}  // namespace

Reg mrec_pool_reg(int entry) { return kPool[entry]; }

bool mrec_kept_regs_empty(const mrec_kept_regs& kept) { return mrec_kept_regs_mask(kept) == 0; }

// Word 0 and empty entries add no bit; for example guest words {5, -1, 33, ...} give bits 5 and
// 33.
std::uint64_t mrec_kept_regs_mask(const mrec_kept_regs& kept) {
  std::uint64_t mask = 0;
  for (const std::int16_t reg : kept.guest) {
    if (reg > 0) mask |= std::uint64_t{1} << reg;
  }
  return mask;
}

void mrec_regcache_join(regcache* cache, JitState& jit, const mrec_kept_regs& kept) {
  // True when the entry already holds its kept word, unlocked, so nothing has to be moved or
  // loaded into it.
  const auto inPlace = [&](int i) {
    const nreg& n = cache->nregs[i];
    return i < kMrecKeptEntries && kept.guest[i] > 0 && holds(n, kept.guest[i]) && !n.locked;
  };
  // Memory first holds every word that is not where the label wants it, so
  // the fills below may overwrite any entry they need.
  for (int i = 0; i < kMrecPoolRegs; ++i) {
    nreg& n = cache->nregs[i];
    // The only dirty entries that stay dirty are those already in place whose word the label
    // allows to be dirty.
    if (n.prio != PRIO_DIRTY || (inPlace(i) && ((kept.dirty >> i) & 1))) continue;
    writeBack(cache, jit, i);
    n.prio = cleanPrio(n.guest_reg);
  }
  for (int i = 0; i < kMrecKeptEntries; ++i) {
    const int reg = kept.guest[i];
    if (reg <= 0) continue;
    nreg& n = cache->nregs[i];
    const Reg r = kPool[i];
    const bool loose = (kept.loose >> i) & 1;
    if (inPlace(i)) {
      // Already in place: only the form may have to change, and a loose entry needs none.
      if (!n.extended && !loose) jit.extr_i(r, r);
    } else {
      // Move from another unlocked entry (sign-extending on the way) and free it; otherwise load.
      // Memory is current here because the first loop wrote back every dirty entry that was not in
      // place.
      const int from = find(cache, reg);
      if (from >= 0 && !cache->nregs[from].locked) {
        jit.extr_i(r, kPool[from]);
        clearEntry(cache->nregs[from]);
      } else {
        jit.ldxi_i(r, kMrecStateReg, offsetOf(reg));
      }
      clearEntry(n);
      n.guest_reg = static_cast<std::int16_t>(reg);
      n.extended = true;
    }
    // The label's dirty bit sets the priority, whether the word arrived dirty or not.
    n.prio = keptPrio(kept, i);
    // A loose entry keeps whatever form the path brought.
    if (!loose) {
      n.extended = true;
      n.zero_extended = false;
    }
  }
}

// Fails on a kept entry that lacks its word, its form, or is locked, and on any dirty entry that
// the label does not allow to be dirty; clean words outside the assignment are allowed.
bool mrec_regcache_in_place(const regcache* cache, const mrec_kept_regs& kept) {
  for (int i = 0; i < kMrecPoolRegs; ++i) {
    const nreg& n = cache->nregs[i];
    const int reg = i < kMrecKeptEntries ? kept.guest[i] : -1;
    if (reg > 0 && !(holds(n, reg) && (n.extended || ((kept.loose >> i) & 1)) && !n.locked)) return false;
    if (n.prio == PRIO_DIRTY && !(reg > 0 && n.guest_reg == reg && ((kept.dirty >> i) & 1))) return false;
  }
  return true;
}

// The kept mark raises each entry's worth, so the allocator gives these entries away last while
// the block after the label is compiled.
void mrec_regcache_assume(regcache* cache, const mrec_kept_regs& kept) {
  mrec_regcache_reset(cache);
  for (int i = 0; i < kMrecKeptEntries; ++i) {
    if (kept.guest[i] <= 0) continue;
    nreg& n = cache->nregs[i];
    n.guest_reg = kept.guest[i];
    n.prio = keptPrio(kept, i);
    n.extended = !((kept.loose >> i) & 1);
    n.kept = true;
  }
}

regcache* mrec_regcache_init(mrec_state* state) {
  // Comes zeroed from mrec_calloc; the reset then makes every entry free with guest_reg -1.
  auto* cache = static_cast<regcache*>(mrec_calloc(state, kMrecMemStructures, sizeof(regcache)));
  if (!cache) return nullptr;
  cache->state = state;
  mrec_regcache_reset(cache);
  return cache;
}

void mrec_free_regcache(regcache* cache) { mrec_free(cache->state, kMrecMemStructures, sizeof(regcache), cache); }

void mrec_regcache_reset(regcache* cache) {
  for (nreg& n : cache->nregs) clearEntry(n);
}

// Only the locked next pc in the wrong form is copied. Otherwise a different word is evicted, and
// a word not yet present is loaded: zero-extended when EXT_ZERO is accepted, else sign-extended.
// Example: flags EXT_SIGN|EXT_ZERO load with ldxi_ui, and no extension follows.
Reg mrec_alloc_reg_in(regcache* cache, JitState& jit, int reg, std::uint8_t flags) {
  const int i = chooseInOut(cache, reg, false);
  nreg& n = cache->nregs[i];
  if (n.locked && (needsSignExtension(n, flags) || needsZeroExtension(n, flags))) {
    return extendedCopy(cache, jit, i, reg, flags);
  }
  const Reg r = kPool[i];
  if (n.guest_reg != reg) evict(cache, jit, i);
  if (reg != 0 && n.prio < PRIO_LOADED) {
    if (flags & EXT_ZERO) {
      jit.ldxi_ui(r, kMrecStateReg, offsetOf(reg));
      n.zero_extended = true;
      n.extended = false;
    } else {
      jit.ldxi_i(r, kMrecStateReg, offsetOf(reg));
      n.extended = true;
      n.zero_extended = false;
    }
    n.prio = PRIO_LOADED;
  } else if (reg == 0 && n.prio != PRIO_ZERO) {
    jit.movi(r, 0);
    n.extended = n.zero_extended = true;
    n.prio = PRIO_ZERO;
  }
  n.used = true;
  n.output = false;
  n.guest_reg = static_cast<std::int16_t>(reg);
  // A word already held in the wrong form is extended in place.
  if (needsSignExtension(n, flags)) {
    jit.extr_i(r, r);
    n.extended = true;
    n.zero_extended = false;
  } else if (needsZeroExtension(n, flags)) {
    jit.extr_ui(r, r);
    n.zero_extended = true;
    n.extended = false;
  }
  return r;
}

Reg mrec_alloc_reg_out(regcache* cache, JitState& jit, int reg, std::uint8_t flags) {
  const int i = chooseInOut(cache, reg, true);
  nreg& n = cache->nregs[i];
  // A held word is not written back: the instruction overwrites it. The entry stays clean until
  // mrec_free_reg marks it dirty.
  if (n.guest_reg != reg) evict(cache, jit, i);
  // A locked copy of the old value (the next pc) no longer stands for reg.
  for (nreg& other : cache->nregs) {
    if (&other != &n && other.locked && other.guest_reg == reg) other.guest_reg = -1;
  }
  n.used = true;
  n.output = true;
  n.guest_reg = static_cast<std::int16_t>(reg);
  n.extend = flags & EXT_SIGN;
  n.zero_extend = flags & EXT_ZERO;
  n.prio = cleanPrio(reg);
  return kPool[i];
}

Reg mrec_alloc_reg_temp(regcache* cache, JitState& jit) {
  // The entry stays PRIO_TEMP with no guest word; only its taken mark protects it until it is
  // released.
  const int i = chooseTemp(cache);
  evict(cache, jit, i);
  cache->nregs[i].used = true;
  return kPool[i];
}

Reg mrec_alloc_reg_temp_with_value(regcache* cache, JitState& jit, std::intptr_t value) {
  // An entry already holding the constant is handed out again without emitting code.
  for (int i = 0; i < kMrecPoolRegs; ++i) {
    nreg& n = cache->nregs[i];
    if (n.prio == PRIO_TEMP_VALUE && n.value == value) {
      n.used = true;
      return kPool[i];
    }
  }
  const Reg r = mrec_alloc_reg_temp(cache, jit);
  nreg& n = cache->nregs[entryOf(r)];
  jit.movi(r, value);
  n.prio = PRIO_TEMP_VALUE;
  n.value = value;
  return r;
}

void mrec_free_reg(regcache* cache, Reg host_reg) {
  nreg& n = cache->nregs[entryOf(host_reg)];
  // A released output becomes dirty in the form declared by alloc_out or set_reg_out_flags; a
  // released input only loses its taken mark.
  if (n.output) {
    if (n.guest_reg > 0) {
      n.prio = PRIO_DIRTY;
      n.extended = n.extend;
      n.zero_extended = n.zero_extend;
    } else if (n.guest_reg == 0) {
      // A result for $zero is lost; the register no longer holds 0.
      clearEntry(n);
    }
  }
  n.used = false;
  n.output = false;
}

void mrec_free_regs(regcache* cache) {
  for (int i = 0; i < kMrecPoolRegs; ++i) mrec_free_reg(cache, kPool[i]);
}

// A locked input is not relabelled. Otherwise every other copy of reg_out is forgotten because it
// is stale. A dirty input is written back first, since its guest word is about to be relabelled
// and its newest value would be lost.
Reg mrec_remap_reg(regcache* cache, JitState& jit, Reg host_reg, int reg_out, bool discard) {
  const int i = entryOf(host_reg);
  if (cache->nregs[i].locked) {
    // The next pc stays where it is: the result goes to a register of its
    // own, in the form the input has.
    return mrec_alloc_reg_out(cache, jit, reg_out, mrec_get_reg_in_flags(cache, host_reg));
  }
  for (int k = 0; k < kMrecPoolRegs; ++k) {
    if (k != i && cache->nregs[k].guest_reg == reg_out) forget(cache->nregs[k]);
  }
  nreg& n = cache->nregs[i];
  if (n.prio == PRIO_DIRTY) {
    writeBack(cache, jit, i);
    if (!discard) n.prio = cleanPrio(n.guest_reg);
  }
  n.used = true;
  n.output = true;
  n.kept = false;
  n.guest_reg = static_cast<std::int16_t>(reg_out);
  n.extend = n.extended;
  n.zero_extend = n.zero_extended;
  n.prio = cleanPrio(reg_out);
  return host_reg;
}

std::uint8_t mrec_get_reg_in_flags(const regcache* cache, Reg host_reg) {
  const nreg& n = cache->nregs[entryOf(host_reg)];
  // Reports the form the value has now, ready to pass on as an output's declared form.
  return static_cast<std::uint8_t>((n.extended ? EXT_SIGN : 0) | (n.zero_extended ? EXT_ZERO : 0));
}

void mrec_set_reg_out_flags(regcache* cache, Reg host_reg, std::uint8_t flags) {
  nreg& n = cache->nregs[entryOf(host_reg)];
  // Overrides the form declared at allocation; it takes effect when mrec_free_reg releases the
  // output.
  n.extend = flags & EXT_SIGN;
  n.zero_extend = flags & EXT_ZERO;
}

void mrec_clean_regs(regcache* cache, JitState& jit) { cleanAll(cache, jit, true); }

void mrec_storeback_regs(regcache* cache, JitState& jit) { cleanAll(cache, jit, false); }

bool mrec_has_dirty_regs(const regcache* cache) {
  for (const nreg& n : cache->nregs) {
    if (n.prio == PRIO_DIRTY) return true;
  }
  return false;
}

void mrec_clean_reg_if_loaded(regcache* cache, JitState& jit, int reg, bool unload) {
  // Writes a held dirty word back; with unload the mapping is then forgotten, and a locked entry
  // keeps its value.
  const int i = find(cache, reg);
  if (i < 0) return;
  nreg& n = cache->nregs[i];
  if (n.prio == PRIO_DIRTY) {
    writeBack(cache, jit, i);
    n.prio = cleanPrio(reg);
  }
  if (unload) forget(n);
}

// Drops the mapping with no write-back, so a dirty value in the entry is lost.
void mrec_discard_reg_if_loaded(regcache* cache, int reg) {
  const int i = find(cache, reg);
  if (i >= 0) forget(cache->nregs[i]);
}

nreg* mrec_regcache_enter_branch(regcache* cache) {
  // Snapshots only the entries; the failed flag is not part of it.
  auto* copy = static_cast<nreg*>(mrec_malloc(cache->state, kMrecMemStructures, sizeof cache->nregs));
  if (copy) std::memcpy(copy, cache->nregs, sizeof cache->nregs);
  return copy;
}

void mrec_regcache_leave_branch(regcache* cache, nreg* copy) {
  // The copy must come from mrec_regcache_enter_branch and be non-null; it is freed here.
  std::memcpy(cache->nregs, copy, sizeof cache->nregs);
  mrec_free(cache->state, kMrecMemStructures, sizeof cache->nregs, copy);
}

void mrec_preload_pc(regcache* cache, JitState& jit) {
  // Entry 0 claims current_pc as a clean, zero-extended word, and the pc register is marked live
  // so its value is kept.
  nreg& n = cache->nregs[0];
  clearEntry(n);
  n.guest_reg = kMrecWordCurrentPc;
  n.prio = PRIO_LOADED;
  n.zero_extended = true;
  jit.live(kMrecPcReg);
}

void mrec_load_imm(regcache* cache, JitState& jit, Reg host_reg, std::uint32_t pc, std::uint32_t imm) {
  // The subtraction wraps in 32 bits before the signed cast. Example: pc 0x80010000, imm
  // 0x80010010 gives delta 16 and one addi; a delta of 0x10000 falls back to movi.
  const std::int64_t delta = static_cast<std::int32_t>(imm - pc);
  if (holdsPreloadedPc(cache->nregs[0]) && fitsSigned16(delta)) {
    if (!(host_reg == kMrecPcReg && delta == 0)) jit.addi(host_reg, kMrecPcReg, delta);
  } else {
    jit.movi(host_reg, imm);
  }
}

void mrec_load_next_pc_imm(regcache* cache, JitState& jit, std::uint32_t pc, std::uint32_t imm) {
  // Entry 0 is overwritten, so a dirty word in it is written back first; afterwards it holds the
  // next pc, locked, with no guest word.
  nreg& n = cache->nregs[0];
  if (n.prio == PRIO_DIRTY) writeBack(cache, jit, 0);
  if (holdsPreloadedPc(n)) {
    mrec_load_imm(cache, jit, kMrecPcReg, pc, imm);
  } else {
    clearEntry(n);
    jit.movi(kMrecPcReg, imm);
    n.zero_extended = true;
  }
  n.prio = PRIO_LOADED;
  n.guest_reg = -1;
  n.locked = true;
}

// The next pc must be zero-extended. A copy of the word in another entry is moved into entry 0
// together with its model, and the other entry is freed; otherwise the word is loaded or, for
// $zero, set.
void mrec_load_next_pc(regcache* cache, JitState& jit, int reg) {
  nreg& n = cache->nregs[0];
  if (holds(n, reg)) {
    if (!n.zero_extended) jit.extr_ui(kMrecPcReg, kMrecPcReg);
  } else {
    evict(cache, jit, 0);
    const int other = find(cache, reg);
    if (other >= 0) {
      if (cache->nregs[other].zero_extended) {
        jit.movr(kMrecPcReg, kPool[other]);
      } else {
        jit.extr_ui(kMrecPcReg, kPool[other]);
      }
      n = cache->nregs[other];
      clearEntry(cache->nregs[other]);
    } else if (reg == 0) {
      jit.movi(kMrecPcReg, 0);
      n.guest_reg = 0;
      n.prio = PRIO_ZERO;
    } else {
      jit.ldxi_ui(kMrecPcReg, kMrecStateReg, offsetOf(reg));
      n.guest_reg = static_cast<std::int16_t>(reg);
      n.prio = PRIO_LOADED;
    }
  }
  // Entry 0 stays mapped to reg while locked, and the dirty state taken over from the other entry
  // is written back here so memory holds the word.
  if (n.prio == PRIO_DIRTY) {
    writeBack(cache, jit, 0);
    n.prio = cleanPrio(reg);
  }
  n.used = false;
  n.output = false;
  n.zero_extended = true;
  // Only 0 is both zero- and sign-extended.
  n.extended = reg == 0;
  n.locked = true;
}

unsigned mrec_regcache_save_for_call(const regcache* cache, JitState& jit, int first, bool scratch) {
  unsigned saved = 0;
  for (int i = first; i < kMrecPoolRegs; ++i) {
    const nreg& n = cache->nregs[i];
    // Free entries are skipped, and so are scratch ones unless scratch is set and they are taken.
    // Example: first 4, entry 5 dirty, entry 7 a taken scratch with scratch set: the result is
    // 0xA0.
    if (n.prio == PRIO_TEMP && !(scratch && n.used)) continue;
    jit.stxi_l(callSpillOffset(i), kMrecStateReg, kPool[i]);
    saved |= 1u << i;
  }
  return saved;
}

void mrec_regcache_restore_after_call(JitState& jit, unsigned saved) {
  // Only entries from kMrecCallKeptEntries on have spill slots, so lower bits are ignored.
  for (int i = kMrecCallKeptEntries; i < kMrecPoolRegs; ++i) {
    if ((saved >> i) & 1) jit.ldxi_l(kPool[i], kMrecStateReg, callSpillOffset(i));
  }
}

void mrec_regcache_mark_live(const regcache* cache, JitState& jit) {
  for (int i = kMrecCallKeptEntries; i < kMrecPoolRegs; ++i) {
    const nreg& n = cache->nregs[i];
    // Entries calls lose that hold anything or are taken, plus the state and cycle registers.
    if (n.used || n.prio != PRIO_TEMP) jit.live(kPool[i]);
  }
  jit.live(kMrecStateReg);
  jit.live(kMrecCycleReg);
}

Reg mrec_alloc_reg(regcache* cache, JitState& jit, Reg host_reg) {
  // Evicts whatever the entry held and claims it as LOADED with no guest word, so holds() never
  // matches it.
  const int i = entryOf(host_reg);
  evict(cache, jit, i);
  nreg& n = cache->nregs[i];
  n.used = true;
  n.prio = PRIO_LOADED;
  return host_reg;
}

void mrec_unload_reg(regcache* cache, JitState& jit, Reg host_reg) { evict(cache, jit, entryOf(host_reg)); }

void mrec_clean_reg(regcache* cache, JitState& jit, Reg host_reg) {
  const int i = entryOf(host_reg);
  nreg& n = cache->nregs[i];
  if (n.prio != PRIO_DIRTY) return;
  writeBack(cache, jit, i);
  n.prio = cleanPrio(n.guest_reg);
}

bool mrec_reg_is_loaded(const regcache* cache, Reg host_reg, int reg) {
  // Whether that host register's entry stands for guest word reg.
  return holds(cache->nregs[entryOf(host_reg)], reg);
}

// Finds any constant entry with the value, taken or not.
bool mrec_get_reg_with_value(const regcache* cache, std::intptr_t value, Reg* out) {
  for (int i = 0; i < kMrecPoolRegs; ++i) {
    const nreg& n = cache->nregs[i];
    if (n.prio == PRIO_TEMP_VALUE && n.value == value) {
      *out = kPool[i];
      return true;
    }
  }
  return false;
}

void mrec_temp_set_value(regcache* cache, Reg host_reg, std::intptr_t value) {
  nreg& n = cache->nregs[entryOf(host_reg)];
  // Marks the entry as a known constant, which worth ranks just above a free entry.
  n.prio = PRIO_TEMP_VALUE;
  n.value = value;
}

void mrec_preload_imm(regcache* cache, JitState& jit, Reg host_reg, std::intptr_t value) {
  // Writes back whatever the entry held, then records the constant; no code loads the value here.
  evict(cache, jit, entryOf(host_reg));
  mrec_temp_set_value(cache, host_reg, value);
}

const char* mrec_reg_name(int reg) {
  // Words 0-31 come from the general-register name table; any word not listed gives "?".
  if (reg >= 0 && reg < 32) return kMrecGprNames[reg];
  if (reg == mrec::REG_LO) return "lo";
  if (reg == mrec::REG_HI) return "hi";
  if (reg == kMrecWordLoadTemp) return "load_temp";
  if (reg == kMrecWordCurrentPc) return "current_pc";
  return "?";
}
