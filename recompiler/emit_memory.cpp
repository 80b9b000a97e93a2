// Loads and stores, by the access class the optimizer or a first run gave
// each: a known region is read or written directly at its host offset, an
// address known only to be plain memory picks its region at run time, and
// everything else calls the C memory routines through the RW wrapper.
// Stores into RAM also clear the lookup-table slot of the word they write,
// so that code there is looked up (and checked) again before it next runs.
#include <cassert>
#include <cstddef>

#include "recompiler/block_cache.h"
#include "recompiler/code_registers.h"
#include "recompiler/emit_coprocessor.h"
#include "recompiler/emit_families.h"
#include "recompiler/emitter.h"
#include "recompiler/regcache.h"
#include "recompiler/state.h"

using codegen::JitState;
using codegen::Node;
using codegen::Reg;
using namespace mrec;

namespace {

constexpr std::uint8_t kBoth = EXT_SIGN | EXT_ZERO;
constexpr std::int64_t kLoadRedirect = offsetof(mrec_state, load_redirect);
constexpr std::int64_t kLoadTemp = offsetof(mrec_state, load_temp);
constexpr std::int64_t kCurrentPc = offsetof(mrec_state, current_pc);
constexpr std::int64_t kPairShape = offsetof(mrec_state, pair_shape);
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr std::uint32_t kScratchBase = 0x1F800000;
constexpr std::uint32_t kBiosBase = 0x1FC00000;
// The lookup-table index of a RAM word, with the mirrors folded away.
constexpr std::uint32_t kRamWordMask = 0x1FFFFC;

using LoadNode = Node* (JitState::*)(Reg, Reg, std::int64_t);
using StoreNode = Node* (JitState::*)(std::int64_t, Reg, Reg);
using IndexedLoad = Node* (JitState::*)(Reg, Reg, Reg);
using IndexedStore = Node* (JitState::*)(Reg, Reg, Reg);

// The load of a displaced load's width and extension at base + index (a
// word's unless a byte's or a half's).
IndexedLoad indexedLoad(LoadNode node) {
  IndexedLoad indexed = &JitState::ldxr_i;
  if (node == &JitState::ldxi_c) indexed = &JitState::ldxr_c;
  if (node == &JitState::ldxi_uc) indexed = &JitState::ldxr_uc;
  if (node == &JitState::ldxi_s) indexed = &JitState::ldxr_s;
  if (node == &JitState::ldxi_us) indexed = &JitState::ldxr_us;
  // A load kind added later must be named above, not read as a word.
  assert(indexed != &JitState::ldxr_i || node == &JitState::ldxi_i);
  return indexed;
}

IndexedStore indexedStore(StoreNode node) {
  if (node == &JitState::stxi_c) return &JitState::stxr_c;
  if (node == &JitState::stxi_s) return &JitState::stxr_s;
  assert(node == &JitState::stxi_i);
  return &JitState::stxr_i;
}

const opcode& recordOf(const mrec_block* block, std::uint16_t index) { return block->opcodes[index]; }

bool isCop2Access(std::uint32_t word) { return op_of(word) == OP_LWC2 || op_of(word) == OP_SWC2; }

bool delayedLoad(const mrec_cstate* cstate, const opcode& op) {
  return op_flag_load_delay(op.flags) && !cstate->no_load_delay && opcode_has_load_delay(op.word);
}

// Where a load puts its value.
int loadTarget(const mrec_cstate* cstate, const opcode& op) {
  if (op_of(op.word) == OP_LWC2 || delayedLoad(cstate, op)) return kMrecWordLoadTemp;
  return static_cast<int>(rt_of(op.word));
}

int storeValue(const opcode& op) {
  return op_of(op.word) == OP_SWC2 ? kMrecWordLoadTemp : static_cast<int>(rt_of(op.word));
}

// The bytes one access reads or writes.
std::uint32_t accessBytes(std::uint32_t word) {
  switch (op_of(word)) {
    case OP_LB:
    case OP_LBU:
    case OP_SB:
      return 1;
    case OP_LH:
    case OP_LHU:
    case OP_SH:
      return 2;
    default:
      return 4;
  }
}

// One RAM mirror.
constexpr std::uint32_t kRamBytes = 0x200000;

std::uint32_t ramMask(const mrec_state* state) { return state->ram_mirrors_contiguous ? 0x7FFFFF : 0x1FFFFF; }

std::uint32_t hardwareMask(const mrec_state* state) {
  std::uint32_t size = 1;
  while (size < state->maps[kMrecMapIo].length && size < 0x80000000u) size <<= 1;
  return (size - 1) | 0x1F800000;
}

std::int64_t lutDisplacement(const mrec_state* state) {
  return static_cast<const std::uint8_t*>(state->lut) - reinterpret_cast<const std::uint8_t*>(state);
}

// The offset an access adds to its base. With MOVI the base register gets
// the whole constant (the LUI before it left the upper half here) and the
// offset is 0.
std::int32_t accessOffset(mrec_cstate* cstate, const mrec_block* block, const opcode& op) {
  if (!op_flag_movi(op.flags)) return simm_of(op.word);
  const int base = static_cast<int>(rs_of(op.word));
  const auto value = static_cast<std::int32_t>((std::uint32_t{cstate->movi_hi[base]} << 16) +
                                               static_cast<std::uint32_t>(simm_of(op.word)));
  JitState& jit = mrec_jit(block);
  const Reg r = mrec_alloc_reg_out(cstate->reg_cache, jit, base, value < 0 ? EXT_SIGN : kBoth);
  jit.movi(r, value);
  mrec_free_reg(cstate->reg_cache, r);
  return 0;
}

// The word the C routines are given: with MOVI its base register holds the
// whole address.
std::uint32_t wordForC(const opcode& op) { return op_flag_movi(op.flags) ? op.word & ~0xFFFFu : op.word; }

bool simpleMask(std::uint32_t mask) {
  const std::uint32_t high = ~mask;
  return (mask & (mask + 1)) == 0 || (high & (high + 1)) == 0;
}

void rec_and_mask(mrec_cstate* cstate, JitState& jit, Reg dst, Reg src, std::uint32_t mask) {
  if (simpleMask(mask)) {
    jit.andi(dst, src, mask);
    return;
  }
  const Reg m = mrec_alloc_reg_temp_with_value(cstate->reg_cache, jit, mask);
  jit.andr(dst, src, m);
  mrec_free_reg(cstate->reg_cache, m);
}

// The register to clear the lookup-table slot of a stored word with.
struct SlotClearing {
  Reg slot;
};

SlotClearing takeSlotClearing(mrec_cstate* cstate, JitState& jit) {
  return {mrec_alloc_reg_temp(cstate->reg_cache, jit)};
}

void releaseSlotClearing(mrec_cstate* cstate, SlotClearing regs) { mrec_free_reg(cstate->reg_cache, regs.slot); }

// Clears the lookup-table slot (two for an unaligned word) of the RAM word
// holding `address`, a physical address below the RAM's end: the word's
// offset is a quarter of its slot's, or half of it with 8-byte slots.
void clearLutSlot(const mrec_state* state, JitState& jit, Reg address, SlotClearing regs, bool unaligned) {
  jit.andi(regs.slot, address, kRamWordMask);
  const std::int64_t at = lutDisplacement(state);
  const std::int64_t slotBytes = state->narrow_lut ? 4 : 8;
  for (int i = 0; i < (unaligned ? 2 : 1); ++i) {
    if (state->narrow_lut) {
      jit.movxri_i(at + i * slotBytes, kMrecStateReg, regs.slot, 0, 0);
    } else {
      jit.movxri_l(at + i * slotBytes, kMrecStateReg, regs.slot, 1, 0);
    }
  }
}

// Whether an access's call into C needs its record there: one whose class
// is still unknown, which the call classes, having the block compiled
// again.
bool callsWithRecord(const opcode& op) { return io_mode_of(op.flags) == IO_UNKNOWN; }

// The call of mrec_rw_cb with the access's word. A joined pair leaves its
// shape in the machine first, with no register taken, for a device, which
// meets it as its two halves in the guest's order; memory takes it whole
// and never looks.
void callWithWord(mrec_cstate* cstate, const mrec_block* block, const opcode& op) {
  if (opcode_is_unaligned_word(op.word)) {
    mrec_jit(block).movxi_i(kPairShape, kMrecStateReg, static_cast<std::int32_t>(op.flags & PAIR_SHAPE_MASK));
  }
  call_to_c_wrapper(cstate, block, wordForC(op), C_WRAPPER_RW);
}

// The access's one call into C: callWithWord, or the call of
// mrec_rw_generic_cb where it needs its record, which the C side finds by
// the current pc (code entered without the dispatcher would leave another
// behind). `t` is clobbered, and no register is taken: this may be one way
// of several, which must leave the cache alike.
void callAccess(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, Reg t) {
  const opcode& op = recordOf(block, index);
  if (!callsWithRecord(op)) {
    callWithWord(cstate, block, op);
    return;
  }
  JitState& jit = mrec_jit(block);
  jit.movi(t, mrec_record_pc(block, index));
  jit.stxi_i(kCurrentPc, kMrecStateReg, t);
  call_to_c_wrapper(cstate, block, mrec_get_lut_entry(block) << 16 | index, C_WRAPPER_RW_GENERIC);
}

// The C path: the access's one call (callAccess). The C side reads the
// base and rt from the state and writes what it loads there.
void rec_io(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, bool writes_rt, bool reads_rt) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  jit.name("rec_io");
  accessOffset(cstate, block, op);
  mrec_clean_reg_if_loaded(cache, jit, static_cast<int>(rs_of(op.word)), false);
  if (!isCop2Access(op.word)) {
    const int rt = static_cast<int>(rt_of(op.word));
    const bool delayed = delayedLoad(cstate, op);
    if (writes_rt && !delayed) {
      if (rt) mrec_clean_reg_if_loaded(cache, jit, rt, true);
    } else if (reads_rt || delayed) {
      mrec_clean_reg_if_loaded(cache, jit, rt, false);
    }
    if (delayed) {
      mrec_discard_reg_if_loaded(cache, kMrecWordLoadTemp);
      const Reg zero = mrec_alloc_reg_in(cache, jit, 0, 0);
      jit.stxi_c(kLoadRedirect, kMrecStateReg, zero);
      mrec_free_reg(cache, zero);
    }
  }
  if (!callsWithRecord(op)) {
    callWithWord(cstate, block, op);
    return;
  }
  // Only the call with the record needs a register, for its pc.
  const Reg pc = mrec_alloc_reg_temp(cache, jit);
  callAccess(cstate, block, index, pc);
  mrec_free_reg(cache, pc);
}

// The map slots whose accesses compiled code hands to the slot's memory
// table itself: RAM and the scratchpad when each has a table (the same one)
// and memory of its own, is the first slot holding any of its addresses,
// and lies below the KSEG1 window, so that masking bit 31 unsegments every
// address that lands in it.
struct TableSlots {
  const mrec_memory_ops* ops;
  const mrec_mem_map* slots[2];
  int count;
};

// Whether an address in the slot is in it for the C path's map search too:
// no slot before it holds any of its addresses.
bool firstHolder(const mrec_state* state, int index) {
  const mrec_mem_map& slot = state->maps[index];
  const std::uint64_t begin = slot.pc, end = begin + slot.length;
  for (int i = 0; i < index; ++i) {
    const mrec_mem_map& other = state->maps[i];
    if (other.length && other.pc < end && begin < std::uint64_t{other.pc} + other.length) return false;
  }
  return true;
}

bool servesItsTable(const mrec_state* state, int index) {
  if (static_cast<std::uint32_t>(index) >= state->map_count) return false;
  const mrec_mem_map& slot = state->maps[index];
  if (!slot.ops || !slot.address || slot.mirror_of || slot.length < 4) return false;
  return std::uint64_t{slot.pc} + slot.length <= 0x20000000u && firstHolder(state, index);
}

TableSlots tableSlots(const mrec_state* state) {
  TableSlots result{};
  for (int index : {kMrecMapRam, kMrecMapScratch}) {
    if (!servesItsTable(state, index)) continue;
    const mrec_mem_map& slot = state->maps[index];
    if (result.count && slot.ops != result.ops) continue;
    result.ops = slot.ops;
    result.slots[result.count++] = &slot;
  }
  return result;
}

constexpr std::int64_t kPlainLoads = offsetof(mrec_state, plain_loads);
constexpr std::int64_t kPlainStores = offsetof(mrec_state, plain_stores);

// Where the first offset into map slot `slot` at which `bytes` no longer
// fit lies while plain loads (stores) are allowed, 0 while they are not.
std::int64_t plainFit(std::size_t fits, int slot, std::uint32_t bytes) {
  const int width = bytes == 4 ? 2 : bytes == 2 ? 1 : 0;
  return static_cast<std::int64_t>(fits + sizeof(std::uint32_t) * (3 * static_cast<std::size_t>(slot) + width));
}
constexpr std::size_t kPlainLoadFits = offsetof(mrec_state, plain_load_fits);
constexpr std::size_t kPlainStoreFits = offsetof(mrec_state, plain_store_fits);
constexpr std::int64_t kOwnerWords = offsetof(mrec_state, owner_words);
constexpr std::int64_t kStoreOwner = offsetof(mrec_state, store_owner);

std::int64_t statOffset(std::uint64_t mrec_execution_stats::*field) {
  const mrec_execution_stats stats{};
  return static_cast<std::int64_t>(offsetof(mrec_state, stats) +
                                   (reinterpret_cast<const std::uint8_t*>(&(stats.*field)) -
                                    reinterpret_cast<const std::uint8_t*>(&stats)));
}

void countPlain(JitState& jit, std::uint64_t mrec_execution_stats::*field) {
  jit.addxi_l(statOffset(field), kMrecStateReg, 1);
}

// Calls a table's operation straight from compiled code, with the
// arguments mrec_rw_cb would give it and the same exact cycle counts: as in
// the RW wrapper, R1 and R2 are kept (when they hold a guest word or a
// known constant; a call loses them) and the count is published before the
// call and taken back after. `t` is clobbered; `result` runs right after
// the call, while the operation's return value is still there to take.
// The instruction count is published around the call in the same way.
template <typename Result>
void callOperation(mrec_cstate* cstate, JitState& jit, Reg t, const void* operation, std::uint32_t word, Reg host,
                   Reg address, const Reg* value, const Result& result) {
  regcache* cache = cstate->reg_cache;
  constexpr std::int64_t kTargetCycle = offsetof(mrec_state, target_cycle);
  constexpr std::int64_t kCurrentCycle = offsetof(mrec_state, current_cycle);
  // Its scratch registers hold nothing the access reads after the call.
  const unsigned saved = mrec_regcache_save_for_call(cache, jit, kMrecCallKeptEntries, false);
  jit.ldxi_ui(t, kMrecStateReg, kTargetCycle);
  jit.subr(t, t, kMrecCycleReg);
  jit.stxi_i(kCurrentCycle, kMrecStateReg, t);
  mrec_emit_count_out(cstate, jit);
  jit.prepare();
  jit.pushargr(kMrecStateReg);
  jit.pushargi(word);
  jit.pushargr(host);
  jit.pushargr(address);
  if (value) jit.pushargr(*value);
  mrec_regcache_mark_live(cache, jit);
  jit.finishi(operation);
  result();
  mrec_emit_count_back(cstate, jit);
  mrec_emit_sync_in(jit);
  if (mrec_links_admitted_entries(cstate->state)) mrec_emit_entry_unchecked(jit);
  mrec_regcache_restore_after_call(jit, saved);
  mrec_regcache_mark_live(cache, jit);
}

// Registers of a store through a table: the unsegmented address, the value
// and two free ones.
struct TableStoreRegs {
  Reg address;
  Reg value;
  Reg host;
  Reg t;
};

// Whether a table slot has a plain arm: RAM from address 0 (whose words
// have the first lookup-table slots, so a word's bit is its address's), or
// the scratchpad.
bool hasPlainArm(const mrec_state* state, const mrec_mem_map& slot) {
  const bool ram = &slot == &state->maps[kMrecMapRam] && slot.pc == 0 && slot.length <= kRamBytes;
  return ram || &slot == &state->maps[kMrecMapScratch];
}

// The arm of a table slot when plain stores are allowed: an aligned store
// into the scratchpad, or into a RAM word whose lookup-table slot no block
// covers, is made here and jumps to `done`, as the table's operation would
// have made it and found no code to invalidate. Anything else goes on to
// the operation's call, which follows. A store made `straight` runs on
// past the arm, where code out of the way begins.
void plainStore(mrec_cstate* cstate, JitState& jit, const mrec_mem_map& slot, TableStoreRegs r,
                std::uint32_t bytes, StoreNode node, std::intptr_t hostOffset, Node* done, bool straight) {
  const mrec_state* state = cstate->state;
  if (!hasPlainArm(state, slot)) return;
  const bool ram = &slot == &state->maps[kMrecMapRam];
  Node* refused[4] = {};
  int count = 0;
  // The straight arm's fit test has tested the flag already.
  if (!straight) refused[count++] = jit.beqxi_c(kPlainStores, kMrecStateReg, 0);
  if (bytes > 1) {
    jit.andi(r.t, r.address, bytes - 1);
    refused[count++] = jit.bnei(r.t, 0);
  }
  if (ram) {
    // One byte a word.
    jit.rshi_u(r.t, r.address, 2);
    jit.movi(r.host, reinterpret_cast<std::intptr_t>(state->block_cache->translated));
    jit.ldxr_uc(r.t, r.host, r.t);
    refused[count++] = jit.bnei(r.t, 0);
    // The owner's stamp: the address is inside RAM, so its word's entry
    // lies as many bytes into the table as the word into RAM (an aligned
    // word's address is that offset already).
    jit.ldxi_l(r.t, kMrecStateReg, kOwnerWords);
    Node* unowned = jit.beqi(r.t, 0);
    if (bytes == 4) {
      jit.ldxi_ui(r.host, kMrecStateReg, kStoreOwner);
      refused[count++] = jit.beqi(r.host, 0);
      jit.stxr_i(r.t, r.address, r.host);
    } else {
      jit.andi(r.host, r.address, kRamBytes - 4);
      jit.addr(r.host, r.host, r.t);
      jit.ldxi_ui(r.t, kMrecStateReg, kStoreOwner);
      refused[count++] = jit.beqi(r.t, 0);
      jit.stxi_i(0, r.host, r.t);
    }
    jit.patch(unowned);
  }
  jit.movi(r.host, hostOffset);
  (jit.*indexedStore(node))(r.host, r.address, r.value);
  countPlain(jit, ram ? &mrec_execution_stats::plain_ram_stores : &mrec_execution_stats::plain_scratch_stores);
  if (straight) {
    jit.cold(true);
  } else {
    jit.patch_at(jit.jmpi(), done);
  }
  for (int i = 0; i < count; ++i) jit.patch(refused[i]);
}

// A store of class IO_HW through a table: an address inside a table slot
// calls the table's operation straight from compiled code, with the
// arguments mrec_rw_cb would give it and the same exact cycle counts; any
// other address takes the C path of rec_io.
void rec_store_table(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, const TableSlots& table) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  const std::int32_t offset = accessOffset(cstate, block, op);
  const int rs = static_cast<int>(rs_of(op.word));
  const int rt = static_cast<int>(rt_of(op.word));
  // The C path reads both from the machine.
  mrec_clean_reg_if_loaded(cache, jit, rs, false);
  mrec_clean_reg_if_loaded(cache, jit, rt, false);
  const std::uint32_t word = wordForC(op);
  std::uint32_t bytes = 4;
  mrec_store_op operation = table.ops->sw;
  StoreNode node = &JitState::stxi_i;
  if (op_of(word) == OP_SB) {
    bytes = 1;
    operation = table.ops->sb;
    node = &JitState::stxi_c;
  } else if (op_of(word) == OP_SH) {
    bytes = 2;
    operation = table.ops->sh;
    node = &JitState::stxi_s;
  }
  const Reg value = mrec_alloc_reg_in(cache, jit, rt, 0);
  const Reg base = mrec_alloc_reg_in(cache, jit, rs, 0);
  const Reg address = mrec_alloc_reg_temp(cache, jit);
  jit.addi(address, base, offset);
  jit.andi(address, address, 0x7FFFFFFF);
  const Reg host = mrec_alloc_reg_temp(cache, jit);
  const Reg t = mrec_alloc_reg_temp(cache, jit);
  Node* done = jit.forward();
  Node* call = jit.forward();
  // The first slot's plain store runs straight on; every other way is out
  // of the way.
  const bool straight = table.count > 0 && hasPlainArm(cstate->state, *table.slots[0]);
  Node* arms[2] = {};
  Node* outside = nullptr;
  // A slot's plain store, then its operation's call with the host address.
  const auto plainThenCall = [&](const mrec_mem_map& slot, bool straightOn) {
    const std::intptr_t hostOffset =
        reinterpret_cast<std::intptr_t>(slot.address) - static_cast<std::intptr_t>(slot.pc);
    plainStore(cstate, jit, slot, {address, value, host, t}, bytes, node, hostOffset, done, straightOn);
    Node* refused = jit.label();
    jit.addi(host, address, hostOffset);
    jit.patch_at(jit.jmpi(), call);
    return refused;
  };
  for (int i = 0; i < table.count; ++i) {
    const mrec_mem_map& slot = *table.slots[i];
    Reg inSlot = address;
    if (slot.pc) {
      jit.subi(t, address, slot.pc);
      inSlot = t;
    }
    if (i == 0 && straight) {
      // The fit the machine keeps is 0 while plain stores are not allowed;
      // a store found outside it asks again whether it fits before it calls.
      outside = jit.bgexr_ui(inSlot, plainFit(kPlainStoreFits, static_cast<int>(&slot - cstate->state->maps), bytes), kMrecStateReg);
      Node* refused = plainThenCall(slot, true);
      jit.patch(outside);
      outside = jit.bgti_u(inSlot, slot.length - bytes);
      jit.patch_at(jit.jmpi(), refused);
      jit.patch(outside);
      continue;
    }
    arms[i] = jit.blei_u(inSlot, slot.length - bytes);
  }
  call_to_c_wrapper(cstate, block, word, C_WRAPPER_RW);
  jit.patch_at(jit.jmpi(), done);
  for (int i = 0; i < table.count; ++i) {
    if (!arms[i]) continue;
    jit.patch(arms[i]);
    plainThenCall(*table.slots[i], false);
  }
  jit.link(call);
  callOperation(cstate, jit, t, reinterpret_cast<const void*>(operation), word, host, address, &value, [] {});
  if (straight) {
    jit.patch_at(jit.jmpi(), done);
    jit.cold(false);
  }
  jit.link(done);
  for (Reg r : {t, host, address, base, value}) mrec_free_reg(cache, r);
}

void rec_load_memory(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, LoadNode node,
                     std::uint8_t form, std::intptr_t host_offset, std::uint32_t mask) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  const int target = loadTarget(cstate, op);
  if (target == 0) return;
  std::int64_t offset = accessOffset(cstate, block, op);
  const bool masked = !op_flag_no_mask(op.flags);
  const Reg base = mrec_alloc_reg_in(cache, jit, static_cast<int>(rs_of(op.word)), masked ? 0 : EXT_ZERO);
  const Reg out = mrec_alloc_reg_out(cache, jit, target, form);
  Reg address = base;
  if (offset && (!node || (masked && !cstate->state->ram_mirrors_contiguous))) {
    jit.addi(out, address, offset);
    address = out;
    offset = 0;
  }
  if (masked) {
    rec_and_mask(cstate, jit, out, address, mask);
    address = out;
  }
  if (host_offset) {
    const Reg h = mrec_alloc_reg_temp_with_value(cache, jit, host_offset);
    jit.addr(out, address, h);
    mrec_free_reg(cache, h);
    address = out;
  }
  if (node) {
    (jit.*node)(out, address, offset);
  } else {
    jit.unldr(out, address, 4);
  }
  mrec_free_reg(cache, base);
  mrec_free_reg(cache, out);
}

// The regions a run-time classed access reaches directly.
struct DirectRegions {
  bool ram;
  bool scratch;
  bool bios;
};

// With the guest address base + offset (in any segment): RAM's arm runs
// straight on into `ramAccess(host, index)`, the host address RAM's offset
// plus index (a store clearing its word's lookup-table slot on the way);
// the other regions' arms turn `address` into the host address and take
// `access(address)`, and an address in none of them runs `slow`, which
// performs the access through C: all of those out of the way. `address`
// and `t` are taken beforehand (`address` may be the base's register when
// nothing reads the base after the access), so the register cache is the
// same on every path.
template <typename RamAccess, typename Access, typename Slow>
void directRegions(const mrec_state* state, JitState& jit, Reg address, Reg t, Reg base, std::int32_t offset,
                   DirectRegions regions, std::uint32_t bytes, const SlotClearing* clearing, bool unaligned,
                   const RamAccess& ramAccess, const Access& access, const Slow& slow) {
  Node* slowPath = jit.forward();
  Node* elsewhere = jit.forward();
  Node* done = jit.forward();
  Reg guest = base;
  if (offset) {
    jit.addi(address, base, offset);
    guest = address;
  }
  if (regions.ram) {
    // RAM's physical window, whatever the segment.
    jit.patch_at(jit.bmsi(guest, 0x1F800000), elsewhere);
    // An access must end inside the region it starts in, as the C path's
    // check has it; one that runs past the end is left to that path.
    if (bytes > 1) {
      jit.andi(t, guest, kRamBytes - 1);
      jit.patch_at(jit.bgti_u(t, kRamBytes - bytes), slowPath);
    }
    if (bytes == 1 || ramMask(state) != kRamBytes - 1) jit.andi(t, guest, ramMask(state));
    if (clearing) clearLutSlot(state, jit, t, *clearing, unaligned);
    jit.movi(address, state->ram_offset);
    ramAccess(address, t);
  } else {
    jit.patch_at(jit.jmpi(), elsewhere);
  }
  jit.cold(true);
  jit.link(elsewhere);
  if (!offset) jit.movr(address, base);
  jit.andi(address, address, kPhysicalMask);
  Node* other = jit.forward();
  const struct {
    bool reached;
    std::uint32_t base;
    std::uint32_t length;
    std::intptr_t offset;
  } arms[] = {{regions.scratch, kScratchBase, state->maps[kMrecMapScratch].length, state->scratch_offset},
              {regions.bios, kBiosBase, state->maps[kMrecMapBios].length, state->bios_offset}};
  for (const auto& arm : arms) {
    if (!arm.reached) continue;
    jit.subi(t, address, arm.base);
    Node* outside = jit.bgei_u(t, arm.length - (bytes - 1));
    jit.movi(t, arm.offset);
    jit.addr(address, address, t);
    jit.patch_at(jit.jmpi(), other);
    jit.patch(outside);
  }
  jit.link(slowPath);
  slow();
  jit.patch_at(jit.jmpi(), done);
  jit.link(other);
  access(address);
  jit.patch_at(jit.jmpi(), done);
  jit.cold(false);
  jit.link(done);
}

bool hasTable(const mrec_state* state, int slot) { return mrec_follow_mirror(&state->maps[slot])->ops != nullptr; }

bool anyTable(const mrec_state* state) {
  for (std::uint32_t i = 0; i < state->map_count && i < kMrecMapSlots; ++i) {
    if (state->maps[i].ops) return true;
  }
  return false;
}

// A load through C (callAccess), its value redirected into load_temp and
// from there into `out` (a temporary for a load into r0); `t` is
// clobbered.
void loadThroughC(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, Reg out, Reg t) {
  JitState& jit = mrec_jit(block);
  jit.movi(t, 0);
  jit.stxi_c(kLoadRedirect, kMrecStateReg, t);
  callAccess(cstate, block, index, t);
  jit.ldxi_i(out, kMrecStateReg, kLoadTemp);
}

// A load whose address was found in plain memory at run time: RAM (through
// its mirrors), the scratchpad or the BIOS, chosen by the address; any other
// address is loaded through C, the value redirected into load_temp.
void rec_load_direct(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, LoadNode node,
                     std::uint8_t form, DirectRegions regions) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  const int target = loadTarget(cstate, op);
  if (target == 0) return;
  const std::int32_t offset = accessOffset(cstate, block, op);
  const int rs = static_cast<int>(rs_of(op.word));
  // Only the C way reads the base from the machine: a base the load leaves
  // in its register is written back there alone.
  const bool baseKept = rs != 0 && target != rs && !op_flag_movi(op.flags);
  if (!baseKept) mrec_clean_reg_if_loaded(cache, jit, rs, false);
  const Reg base = mrec_alloc_reg_in(cache, jit, rs, 0);
  const Reg out = mrec_alloc_reg_out(cache, jit, target, form);
  const Reg t = mrec_alloc_reg_temp(cache, jit);
  const auto read = [&](Reg host) {
    if (node) {
      (jit.*node)(out, host, 0);
    } else {
      jit.unldr(out, host, 4);
    }
  };
  directRegions(
      cstate->state, jit, out, t, base, offset, regions, accessBytes(op.word), nullptr, false,
      [&](Reg host, Reg index) {
        if (node) {
          (jit.*indexedLoad(node))(out, host, index);
        } else {
          jit.addr(host, host, index);
          read(host);
        }
      },
      read,
      [&] {
        if (baseKept) jit.stxi_i(4 * std::int64_t{rs}, kMrecStateReg, base);
        loadThroughC(cstate, block, index, out, t);
      });
  mrec_free_reg(cache, t);
  mrec_free_reg(cache, base);
  mrec_free_reg(cache, out);
}

// The table operation a load calls, and how the load extends its value.
struct LoadOperation {
  mrec_load_op operation;
  void (JitState::*extend)(Reg);
};

LoadOperation loadOperation(const mrec_memory_ops& ops, std::uint32_t word) {
  switch (op_of(word)) {
    case OP_LB: return {ops.lb, &JitState::retval_c};
    case OP_LBU: return {ops.lb, &JitState::retval_uc};
    case OP_LH: return {ops.lh, &JitState::retval_s};
    case OP_LHU: return {ops.lh, &JitState::retval_us};
    case OP_META_LWU: return {ops.lwu, &JitState::retval_i};
    default: return {ops.lw, &JitState::retval_i};
  }
}

// How many views of a slot's memory one arm of a load covers: the slot and
// the mirrors of it that follow it one after another, each as long as it
// (a power of two), every one of them first to hold its addresses. The
// mirrors counted are marked covered.
std::uint32_t mirroredViews(const mrec_state* state, int index, int slots, std::uint32_t& covered) {
  const mrec_mem_map& slot = state->maps[index];
  const std::uint32_t length = slot.length;
  if (slot.mirror_of || (length & (length - 1)) || slot.pc % length) return 1;
  std::uint32_t views = 1;
  for (int j = 0; j < slots; ++j) {
    const mrec_mem_map& other = state->maps[j];
    if (other.mirror_of != &slot || other.length != length ||
        other.pc != slot.pc + std::uint64_t{views} * length || !firstHolder(state, j)) {
      continue;
    }
    covered |= 1u << j;
    ++views;
    j = -1;  // a later view may sit in an earlier slot
  }
  return views;
}

// A load straight from host memory at `within` plus `hostOffset`, into
// `out`, with the width and extension of `node` (a word's unless a byte's
// or a half's); `host` is free. Memory within reach of the machine is read
// at a displacement from it, with no register loaded first.
void readHost(const mrec_state* state, JitState& jit, LoadNode node, Reg out, Reg within, Reg host,
              std::intptr_t hostOffset) {
  const std::intptr_t fromMachine = hostOffset - reinterpret_cast<std::intptr_t>(state);
  if (fromMachine >= INT32_MIN && fromMachine <= INT32_MAX) {
    jit.displace((jit.*indexedLoad(node))(out, kMrecStateReg, within), static_cast<std::int32_t>(fromMachine));
    return;
  }
  jit.movi(host, hostOffset);
  (jit.*indexedLoad(node))(out, within, host);
}

// A load of class IO_HW: the address is looked up in the map slots in the
// C path's order, and the slot's table operation for the load's width is
// called straight from compiled code, with nothing decoded at run time.
// While plain loads are allowed, RAM and the scratchpad are read directly
// (each such load counted); a slot without a table is always read
// directly, as its default operation would. Only an address in no slot, or
// one that runs past the end of its slot, takes the C path.
void rec_load_table(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, LoadNode node,
                    std::uint8_t form) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const mrec_state* state = cstate->state;
  const opcode& op = recordOf(block, index);
  jit.name("rec_load_table");
  const int target = loadTarget(cstate, op);
  const std::int32_t offset = accessOffset(cstate, block, op);
  const int rs = static_cast<int>(rs_of(op.word));
  const std::uint32_t word = wordForC(op);
  const std::uint32_t bytes = accessBytes(op.word);
  // Only the KSEG1 fold and the C path read the base from the machine: a
  // base the load leaves in its register is written back on those ways
  // alone, and stays newer than the machine's copy on the others.
  const bool baseKept = rs != 0 && target != rs && !op_flag_movi(op.flags);
  if (!baseKept) mrec_clean_reg_if_loaded(cache, jit, rs, false);
  const Reg base = mrec_alloc_reg_in(cache, jit, rs, 0);
  const Reg out = target ? mrec_alloc_reg_out(cache, jit, target, form) : mrec_alloc_reg_temp(cache, jit);
  const Reg t = mrec_alloc_reg_temp(cache, jit);
  const Reg host = mrec_alloc_reg_temp(cache, jit);
  const auto baseToMachine = [&] {
    if (baseKept) jit.stxi_i(4 * std::int64_t{rs}, kMrecStateReg, base);
  };
  // The address as the C path's map search takes it, for every segment
  // but KSEG1, which lands in no slot here: its addresses, which are
  // seldom RAM's, fold onto the physical ones for a second search. A first
  // slot at 0 whose mirrors follow it is tested on the address as it is,
  // which the mask leaves its views' offsets alone, and masked after.
  const mrec_mem_map& first = state->maps[0];
  std::uint32_t firstCovered = 0;
  const std::uint32_t firstViews =
      first.pc == 0 && first.length >= bytes ? mirroredViews(state, 0, kMrecMapSlots, firstCovered) : 1;
  const bool maskLater = firstViews > 1 && std::uint64_t{firstViews} * first.length <= 0x40000000u &&
                         (std::uint64_t{firstViews} * first.length & (std::uint64_t{firstViews} * first.length - 1)) == 0;
  // With no offset, that first slot is tested on the base itself, and the
  // address copied only on the ways past it.
  const bool onBase = !offset && maskLater;
  if (offset) {
    jit.addi(out, base, offset);
    if (!maskLater) jit.andi(out, out, 0x7FFFFFFF);
  } else if (!maskLater) {
    jit.andi(out, base, 0x7FFFFFFF);
  }
  // While plain loads are allowed, outside a delay slot (which its branch
  // may compile on two paths), a plain load is counted ahead, and every
  // other way out takes it back before it calls anything. Code compiled
  // while they are not counts each plain load as it makes it, sparing the
  // calls that then serve every load the take-back.
  bool plainArm = false;
  for (int i = 0; i < static_cast<int>(state->map_count) && i < kMrecMapSlots; ++i) {
    const mrec_mem_map* served = mrec_follow_mirror(&state->maps[i]);
    // The BIOS is not read plainly: behind a table its reads are the bus's,
    // which answers and logs them.
    plainArm = plainArm || (served->ops && mrec_is_memory_slot(state, served));
  }
  const bool ahead = plainArm && !cstate->in_delay_slot && state->plain_loads;
  const auto notPlain = [&] {
    if (ahead) jit.addxi_l(statOffset(&mrec_execution_stats::plain_loads), kMrecStateReg, -1);
  };
  if (ahead) ++cstate->pending_plain_loads;
  Node* search = jit.label();
  // Each direct arm reads the host memory itself, but for an unaligned word,
  // whose arms share one access.
  Node* access = node ? nullptr : jit.forward();
  Node* done = jit.forward();
  struct Call {
    const mrec_memory_ops* ops;
    Node* label;
  };
  Call calls[kMrecMapSlots] = {};
  int callCount = 0;
  const int slots = static_cast<int>(state->map_count < kMrecMapSlots ? state->map_count : kMrecMapSlots);
  std::uint32_t covered = 0;
  bool coldRest = false;
  // The tests of slot i on the address in `address`; false where the slot
  // is not searched.
  const auto searchSlot = [&](int i, Reg address) {
    const mrec_mem_map& slot = state->maps[i];
    const mrec_mem_map* served = mrec_follow_mirror(&slot);
    if ((covered >> i & 1) || slot.length < bytes || !firstHolder(state, i)) return false;
    if (!served->ops && (mrec_is_hardware_slot(i) || !served->address)) return false;
    // Only memory takes an unaligned word whole: behind another slot's
    // table it goes through C, which makes it as its pair.
    const bool plain = served->ops && mrec_is_memory_slot(state, served);
    if (!node && served->ops && !plain) return false;
    const std::uint32_t views = mirroredViews(state, i, slots, covered);
    // A plain slot whose load has a fit test tests the plain-load flag in
    // it: the fit the machine keeps is 0 while the flag is clear, and a
    // load found outside it asks again whether it fits before it calls.
    Reg fitted = out;
    bool folded = false;
    const auto fitTest = [&](Reg r) {
      fitted = r;
      folded = plain;
      return plain ? jit.bgexr_ui(r, plainFit(kPlainLoadFits, i, bytes), kMrecStateReg) : jit.bgti_u(r, slot.length - bytes);
    };
    Reg inSlot = address;
    if (slot.pc) {
      jit.subi(t, address, slot.pc);
      inSlot = t;
    }
    // The host address is `within` plus `hostOffset`: the address itself
    // in a single view, its offset into the served memory across several.
    Reg within = address;
    std::intptr_t hostOffset = reinterpret_cast<std::intptr_t>(served->address);
    Node* elsewhere[2] = {};
    if (views > 1 && i == 0 && maskLater) {
      // One mask keeps the offset into a view and the bits above the
      // views: an address outside them leaves one of those set, which
      // puts it past every fit.
      const std::uint32_t above = 0x7FFFFFFFu & ~(views * slot.length - 1);
      jit.andi(t, inSlot, static_cast<std::int32_t>(above | (slot.length - 1)));
      inSlot = within = t;
      elsewhere[0] = fitTest(inSlot);
    } else if (views > 1) {
      elsewhere[1] = jit.bgei_u(inSlot, std::int64_t{views} * slot.length);
      jit.andi(t, inSlot, slot.length - 1);
      inSlot = within = t;
      // A byte always lies inside its view.
      if (bytes > 1) elsewhere[0] = fitTest(inSlot);
    } else {
      hostOffset -= static_cast<std::intptr_t>(slot.pc);
      elsewhere[0] = fitTest(inSlot);
    }
    const auto hostAddress = [&](Reg into) {
      const Reg constant = into == within ? host : into;
      jit.movi(constant, hostOffset);
      jit.addr(into, within, constant);
    };
    Node* calledAt = nullptr;
    if (!served->ops || plain) {
      Node* called = nullptr;
      if (served->ops) {
        if (!folded) called = jit.beqxi_c(kPlainLoads, kMrecStateReg, 0);
        if (!ahead) countPlain(jit, &mrec_execution_stats::plain_loads);
      } else {
        notPlain();
      }
      if (node && !coldRest) {
        // The first slot read directly runs straight on past the access;
        // every other way is out of the way.
        readHost(state, jit, node, out, within, host, hostOffset);
        jit.cold(true);
        coldRest = true;
      } else if (node) {
        readHost(state, jit, node, out, within, host, hostOffset);
        jit.patch_at(jit.jmpi(), done);
      } else {
        hostAddress(out);
        jit.patch_at(jit.jmpi(), access);
      }
      if (called) jit.patch(called);
      if (folded) calledAt = jit.label();
    }
    // The operation is given the address as the search takes it.
    if (i == 0 && maskLater && served->ops) jit.andi(out, address, 0x7FFFFFFF);
    if (served->ops) {
      int c = 0;
      while (c < callCount && calls[c].ops != served->ops) ++c;
      if (c == callCount) calls[callCount++] = {served->ops, jit.forward()};
      hostAddress(host);
      jit.patch_at(jit.jmpi(), calls[c].label);
    }
    if (folded) {
      jit.patch(elsewhere[0]);
      elsewhere[0] = jit.bgti_u(fitted, slot.length - bytes);
      jit.patch_at(jit.jmpi(), calledAt);
    }
    for (Node* branch : elsewhere) {
      if (branch) jit.patch(branch);
    }
    if (i == 0 && maskLater) jit.andi(out, address, 0x7FFFFFFF);
    return true;
  };
  Node* pastFirst = nullptr;
  for (int i = 0; i < slots; ++i) {
    const bool searched = searchSlot(i, i == 0 && onBase ? base : out);
    if (i == 0 && onBase) {
      if (!searched) jit.movr(out, base);
      pastFirst = jit.label();
    }
  }
  // The base may be the target's register, overwritten: the machine has it.
  Node* searched = jit.blti_u(out, 0x20000000);
  baseToMachine();
  jit.ldxi_i(t, kMrecStateReg, 4 * std::int64_t{rs});
  if (offset) jit.addi(t, t, offset);
  jit.extr_ui(t, t);
  jit.subi(t, t, 0xA0000000);
  Node* notKseg1 = jit.bgei_u(t, 0x20000000);
  jit.movr(out, t);
  if (onBase) {
    // The folded address is searched for in the first slot as well, here,
    // where it is no base's.
    searchSlot(0, out);
    jit.patch_at(jit.jmpi(), pastFirst);
  } else {
    jit.patch_at(jit.jmpi(), search);
  }
  jit.patch(searched);
  jit.patch(notKseg1);
  notPlain();
  baseToMachine();
  loadThroughC(cstate, block, index, out, t);
  const std::int64_t slotOffset = 4 * std::int64_t{target};
  for (int c = 0; c < callCount; ++c) {
    jit.patch_at(jit.jmpi(), done);
    jit.link(calls[c].label);
    notPlain();
    const LoadOperation load = loadOperation(*calls[c].ops, op.word);
    callOperation(cstate, jit, t, reinterpret_cast<const void*>(load.operation), word, host, out, nullptr, [&] {
      if (!target) return;
      (jit.*load.extend)(codegen::R(1));
      jit.stxi_i(slotOffset, kMrecStateReg, codegen::R(1));
    });
    if (target) jit.ldxi_i(out, kMrecStateReg, slotOffset);
  }
  if (access) {
    jit.patch_at(jit.jmpi(), done);
    jit.link(access);
    jit.unldr(out, out, 4);
  }
  if (coldRest) {
    jit.patch_at(jit.jmpi(), done);
    jit.cold(false);
  }
  jit.link(done);
  for (Reg r : {host, t, out, base}) mrec_free_reg(cache, r);
}

void rec_store_memory(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, StoreNode node,
                      std::intptr_t host_offset, std::uint32_t mask, bool invalidate) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const opcode& op = recordOf(block, index);
  std::int64_t offset = accessOffset(cstate, block, op);
  const bool masked = !op_flag_no_mask(op.flags);
  const Reg value = mrec_alloc_reg_in(cache, jit, storeValue(op), 0);
  const Reg base = mrec_alloc_reg_in(cache, jit, static_cast<int>(rs_of(op.word)), masked ? 0 : EXT_ZERO);
  const Reg scratch = mrec_alloc_reg_temp(cache, jit);
  Reg address = base;
  // The slot to clear is that of the word the store really writes.
  if (offset && (!node || invalidate || (masked && !cstate->state->ram_mirrors_contiguous))) {
    jit.addi(scratch, address, offset);
    address = scratch;
    offset = 0;
  }
  if (masked) {
    rec_and_mask(cstate, jit, scratch, address, mask);
    address = scratch;
  }
  if (invalidate) {
    const SlotClearing clearing = takeSlotClearing(cstate, jit);
    clearLutSlot(cstate->state, jit, address, clearing, !node);
    releaseSlotClearing(cstate, clearing);
  }
  if (host_offset) {
    const Reg h = mrec_alloc_reg_temp_with_value(cache, jit, host_offset);
    jit.addr(scratch, address, h);
    mrec_free_reg(cache, h);
    address = scratch;
  }
  if (node) {
    (jit.*node)(offset, address, value);
  } else {
    jit.unstr(address, value, 4);
  }
  for (Reg r : {scratch, base, value}) mrec_free_reg(cache, r);
}

// A store whose address was found in plain memory at run time: RAM (through
// its mirrors) or the scratchpad, when their slots have no memory table;
// any other address is stored through C.
void rec_store_direct(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, StoreNode node,
                      bool invalidate) {
  regcache* cache = cstate->reg_cache;
  JitState& jit = mrec_jit(block);
  const mrec_state* state = cstate->state;
  const opcode& op = recordOf(block, index);
  const std::int32_t offset = accessOffset(cstate, block, op);
  const int rs = static_cast<int>(rs_of(op.word));
  mrec_clean_reg_if_loaded(cache, jit, rs, false);
  if (!isCop2Access(op.word)) mrec_clean_reg_if_loaded(cache, jit, static_cast<int>(rt_of(op.word)), false);
  const Reg value = mrec_alloc_reg_in(cache, jit, storeValue(op), 0);
  const Reg base = mrec_alloc_reg_in(cache, jit, rs, 0);
  const Reg address = mrec_alloc_reg_temp(cache, jit);
  if (offset) {
    jit.addi(address, base, offset);
  } else {
    jit.movr(address, base);
  }
  // A base that is also the value stays taken: it is stored below.
  if (base != value) mrec_free_reg(cache, base);
  const Reg t = mrec_alloc_reg_temp(cache, jit);
  const DirectRegions regions{!hasTable(state, kMrecMapRam), !hasTable(state, kMrecMapScratch), false};
  SlotClearing clearing{};
  if (invalidate && regions.ram) clearing = takeSlotClearing(cstate, jit);
  const auto write = [&](Reg host) {
    if (node) {
      (jit.*node)(0, host, value);
    } else {
      jit.unstr(host, value, 4);
    }
  };
  directRegions(
      state, jit, address, t, address, 0, regions, accessBytes(op.word),
      invalidate && regions.ram ? &clearing : nullptr, !node,
      [&](Reg host, Reg index) {
        if (node) {
          (jit.*indexedStore(node))(host, index, value);
        } else {
          jit.addr(host, host, index);
          write(host);
        }
      },
      write, [&] { callAccess(cstate, block, index, t); });
  if (invalidate && regions.ram) releaseSlotClearing(cstate, clearing);
  for (Reg r : {t, address, value}) mrec_free_reg(cache, r);
}

void rec_load(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, LoadNode node, bool zero_extend) {
  const mrec_state* state = cstate->state;
  const opcode& op = recordOf(block, index);
  const std::uint8_t form = zero_extend ? kBoth : EXT_SIGN;
  switch (io_mode_of(op.flags)) {
    case IO_RAM:
      rec_load_memory(cstate, block, index, node, form, state->ram_offset, ramMask(state));
      break;
    case IO_BIOS:
      rec_load_memory(cstate, block, index, node, form, state->bios_offset, kPhysicalMask);
      break;
    case IO_SCRATCH:
      rec_load_memory(cstate, block, index, node, form, state->scratch_offset, kPhysicalMask);
      break;
    case IO_DIRECT_HW:
      rec_load_memory(cstate, block, index, node, form, state->io_offset, hardwareMask(state));
      break;
    case IO_DIRECT:
      rec_load_direct(cstate, block, index, node, form, {true, true, true});
      break;
    default:
      if (io_mode_of(op.flags) != IO_HW || !anyTable(state)) {
        rec_io(cstate, block, index, true, false);
        return;
      }
      rec_load_table(cstate, block, index, node, form);
      break;
  }
  if (op_of(op.word) == OP_LWC2) {
    rec_cp2_do_mtc2(cstate, block, index, rt_of(op.word), kMrecWordLoadTemp);
    mrec_discard_reg_if_loaded(cstate->reg_cache, kMrecWordLoadTemp);
  }
}

void rec_store(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, StoreNode node) {
  const mrec_state* state = cstate->state;
  const opcode& op = recordOf(block, index);
  const std::uint32_t mode = io_mode_of(op.flags);
  const bool invalidate =
      !op_flag_no_invalidate(op.flags) && !(state->unsafe_opt_flags & kMrecUnsafeStoresNeverInvalidate);
  const bool direct = mode == IO_DIRECT || mode == IO_RAM || mode == IO_SCRATCH || mode == IO_DIRECT_HW;
  const bool cop2 = op_of(op.word) == OP_SWC2;
  if (!direct) {
    const TableSlots table = tableSlots(state);
    if (mode == IO_HW && node && !cop2 && table.count) {
      rec_store_table(cstate, block, index, table);
    } else {
      rec_io(cstate, block, index, false, true);
    }
    return;
  }
  if (cop2) rec_cp2_do_mfc2(cstate, block, index, rt_of(op.word), kMrecWordLoadTemp);
  switch (mode) {
    case IO_RAM:
      rec_store_memory(cstate, block, index, node, state->ram_offset, ramMask(state), invalidate);
      break;
    case IO_SCRATCH:
      rec_store_memory(cstate, block, index, node, state->scratch_offset, kPhysicalMask, false);
      break;
    case IO_DIRECT_HW:
      rec_store_memory(cstate, block, index, node, state->io_offset, hardwareMask(state), false);
      break;
    default:
      rec_store_direct(cstate, block, index, node, invalidate);
      break;
  }
  if (cop2) mrec_discard_reg_if_loaded(cstate->reg_cache, kMrecWordLoadTemp);
}

}  // namespace

// Accesses through a table are taken as calls out while plain access is
// not allowed: publishing the count around every call would cost more than
// counting once before the access.
bool mrec_access_has_inline_path(const mrec_state* state, const mrec_block* block, std::uint16_t index) {
  const opcode& op = recordOf(block, index);
  const std::uint32_t mode = io_mode_of(op.flags);
  const bool direct = mode == IO_DIRECT || mode == IO_RAM || mode == IO_SCRATCH || mode == IO_DIRECT_HW;
  switch (op_of(op.word)) {
    case OP_LB:
    case OP_LH:
    case OP_LW:
    case OP_LBU:
    case OP_LHU:
    case OP_LWC2:
    case OP_META_LWU:
      return direct || mode == IO_BIOS || (mode == IO_HW && anyTable(state) && state->plain_loads);
    case OP_SB:
    case OP_SH:
    case OP_SW:
      return direct || (mode == IO_HW && state->plain_stores && tableSlots(state).count);
    case OP_SWC2:
    case OP_META_SWU:
      return direct;
    default:
      return false;
  }
}

void rec_LB(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_LB");
  rec_load(cstate, block, index, &JitState::ldxi_c, false);
}

void rec_LH(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_LH");
  rec_load(cstate, block, index, &JitState::ldxi_s, false);
}

void rec_LWL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_LWL");
  rec_io(cstate, block, index, true, true);
}

void rec_LW(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const bool geometry = op_of(block->opcodes[index].word) == OP_LWC2;
  mrec_name_record(block, geometry ? "rec_LWC2" : "rec_LW");
  if (geometry) mrec_emit_coprocessor_check(cstate, block, index);
  rec_load(cstate, block, index, &JitState::ldxi_i, false);
}

void rec_LBU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_LBU");
  rec_load(cstate, block, index, &JitState::ldxi_uc, true);
}

void rec_LHU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_LHU");
  rec_load(cstate, block, index, &JitState::ldxi_us, true);
}

void rec_LWR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_LWR");
  rec_io(cstate, block, index, true, true);
}

void rec_SB(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_SB");
  rec_store(cstate, block, index, &JitState::stxi_c);
}

void rec_SH(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_SH");
  rec_store(cstate, block, index, &JitState::stxi_s);
}

void rec_SWL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_SWL");
  rec_io(cstate, block, index, false, true);
}

void rec_SW(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  const bool geometry = op_of(block->opcodes[index].word) == OP_SWC2;
  mrec_name_record(block, geometry ? "rec_SWC2" : "rec_SW");
  if (geometry) mrec_emit_coprocessor_check(cstate, block, index);
  rec_store(cstate, block, index, &JitState::stxi_i);
}

void rec_SWR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_SWR");
  rec_io(cstate, block, index, false, true);
}

void rec_meta_LWU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_meta_LWU");
  rec_load(cstate, block, index, nullptr, false);
}

void rec_meta_SWU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index) {
  mrec_name_record(block, "rec_meta_SWU");
  rec_store(cstate, block, index, nullptr);
}
