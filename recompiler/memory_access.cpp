#include "recompiler/memory_access.h"

#include <array>
#include <atomic>
#include <cstring>
#include <new>

#include "recompiler/block_cache.h"
#include "recompiler/code_registers.h"
#include "recompiler/codegen/jit.h"
#include "recompiler/memory_accounting.h"
#include "recompiler/state.h"

using namespace mrec;

namespace {

std::uint32_t readWord(const void* host) {
  std::uint32_t value;
  std::memcpy(&value, host, sizeof(value));
  return value;
}

void writeWord(void* host, std::uint32_t value) { std::memcpy(host, &value, sizeof(value)); }

// Geometry-coprocessor registers read as 16-bit values.
bool isSignedData(std::uint32_t reg) { return reg == 1 || reg == 3 || reg == 5 || (reg >= 8 && reg <= 11); }
bool isUnsignedData(std::uint32_t reg) { return reg == 7 || (reg >= 16 && reg <= 19); }
bool isShortControl(std::uint32_t reg) {
  return reg == 4 || reg == 12 || reg == 20 || reg == 26 || reg == 27 || reg == 29 || reg == 30;
}

std::uint32_t colourPart(std::uint32_t ir) {
  const auto value = static_cast<std::int16_t>(ir);
  if (value < 0) return 0;
  if (value >= 0xF80) return 31;
  return static_cast<std::uint32_t>(value) >> 7;
}

void writeData(mrec_state* state, std::uint32_t reg, std::uint32_t value) {
  std::uint32_t* d = state->regs.cp2d;
  switch (reg) {
    case 15:
      d[12] = d[13];
      d[13] = d[14];
      d[14] = value;
      break;
    case 28:
      d[9] = (value & 0x1F) << 7;
      d[10] = (value << 2) & 0xF80;
      d[11] = (value >> 3) & 0xF80;
      break;
    case 30: {
      d[30] = value;
      const std::uint32_t folded = value ^ static_cast<std::uint32_t>(static_cast<std::int32_t>(value) >> 31);
      d[31] = folded ? static_cast<std::uint32_t>(__builtin_clz(folded)) : 32;
      break;
    }
    case 31:
      break;
    default:
      d[reg] = value;
      break;
  }
}

std::uint32_t readControl(const mrec_state* state, std::uint32_t reg) {
  const std::uint32_t value = state->regs.cp2c[reg];
  return isShortControl(reg) ? static_cast<std::uint32_t>(static_cast<std::int16_t>(value)) : value;
}

void writeControl(mrec_state* state, std::uint32_t reg, std::uint32_t value) {
  std::uint32_t& c = state->regs.cp2c[reg];
  if (isShortControl(reg)) {
    c = (c & 0xFFFF0000u) | (value & 0xFFFFu);
  } else if (reg == 31) {
    c = (value & 0x7FFFF000u) | ((value & 0x7F87E000u) ? 0x80000000u : 0);
  } else {
    c = value;
  }
}

void invalidateUnlessUnsafe(mrec_state* state, std::uint32_t address, std::uint32_t length) {
  if (!(state->unsafe_opt_flags & kMrecUnsafeStoresNeverInvalidate)) mrec_invalidate(state, address, length);
}

bool isGprLoad(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  return op == OP_META_LWU || (op >= OP_LB && op <= OP_LWR);
}

// Where a load made by a call from compiled code lands: `load_temp` once
// when compiled code redirected it there (it moves a geometry register's
// word on itself), else rt.
void deliverLoad(mrec_state* state, std::uint32_t word, std::uint32_t value) {
  if (state->load_redirect == 0) {
    state->load_temp = value;
    state->load_redirect = 0xFF;
  } else if (op_of(word) == OP_LWC2) {
    writeData(state, rt_of(word), value);
  } else if (rt_of(word)) {
    state->regs.gpr[rt_of(word)] = value;
  }
}

// An access learnt its class: its block is compiled again with it. Every
// slot of its words is emptied, not only the first: a loop that was entered
// at a branch target inside the block would otherwise keep running the old
// code through that target's slot.
[[gnu::noinline]] void tagAccess(mrec_state* state, std::uint32_t* flags, std::uint32_t tag, mrec_block* block) {
  *flags = with_io_mode(*flags, tag);
  if (block && !(block->flags & BLOCK_NO_COMPILE)) {
    const bool pending = block->flags & BLOCK_RECOMPILE;
    block->flags |= BLOCK_RECOMPILE;
    if (!pending) mrec_clear_block_slots(state, block);
  }
}

const mrec_memory_ops* chooseOps(mrec_state* state, std::uint32_t word, std::uint32_t base, std::uint32_t index,
                                 const mrec_mem_map* served, std::uint32_t* flags, mrec_block* block) {
  if (!flags) return served->ops ? served->ops : &mrec_default_ops;
  const std::uint32_t mode = io_mode_of(*flags);
  const mrec_memory_ops* ops = &mrec_default_ops;
  std::uint32_t tag = IO_UNKNOWN;
  if (served->ops) {
    if (mode == IO_UNKNOWN) tag = IO_HW;
    if (mode != IO_DIRECT_HW) ops = served->ops;
  } else if (mode == IO_UNKNOWN) {
    // A null pointer plus an offset reaches hardware, not RAM.
    const bool hardware = index == kMrecMapReserved || (rs_of(word) != 0 && base == 0);
    tag = hardware ? IO_HW : IO_DIRECT;
  }
  if (tag != IO_UNKNOWN) tagAccess(state, flags, tag, block);
  return ops;
}

// A faulting access loads 0: into the geometry register of an LWC2 here
// when the access writes it (`writesCop2`), else by the caller.
[[gnu::cold, gnu::noinline]] std::uint32_t fault(mrec_state* state, std::uint32_t word, std::uint32_t a,
                                                 const mrec_block* block, bool writesCop2) {
  mrec_raise_exit(state, kMrecExitMemoryFault);
  mrec_error("ERROR: invalid load or store in compiled code at PC 0x%08x\n", a);
  if (block) mrec_error("ERROR: Was executing block PC 0x%08x\n", block->pc);
  if (writesCop2 && op_of(word) == OP_LWC2) writeData(state, rt_of(word), 0);
  return 0;
}

// The access itself, by primary opcode, through a table's operations.
// The recompiler's own table is called directly, so that its operations
// inline.
struct TableOps {
  const mrec_memory_ops* ops;
  std::uint32_t lb(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a) const { return ops->lb(s, w, h, a); }
  std::uint32_t lh(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a) const { return ops->lh(s, w, h, a); }
  std::uint32_t lw(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a) const { return ops->lw(s, w, h, a); }
  std::uint32_t lwu(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a) const { return ops->lwu(s, w, h, a); }
  void sb(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a, std::uint32_t v) const { ops->sb(s, w, h, a, v); }
  void sh(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a, std::uint32_t v) const { ops->sh(s, w, h, a, v); }
  void sw(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a, std::uint32_t v) const { ops->sw(s, w, h, a, v); }
  void swu(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a, std::uint32_t v) const { ops->swu(s, w, h, a, v); }
};

// The recompiler's own operations, knowing the map slot already.
struct DefaultOps {
  std::uint32_t index;
  std::uint32_t lb(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a) const { return mrec_default_lb(s, w, h, a); }
  std::uint32_t lh(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a) const { return mrec_default_lh(s, w, h, a); }
  std::uint32_t lw(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a) const { return mrec_default_lw(s, w, h, a); }
  std::uint32_t lwu(mrec_state* s, std::uint32_t w, void* h, std::uint32_t a) const {
    return mrec_default_lwu(s, w, h, a);
  }
  void sb(mrec_state* s, std::uint32_t, void* h, std::uint32_t a, std::uint32_t v) const {
    *static_cast<std::uint8_t*>(h) = static_cast<std::uint8_t>(v);
    invalidate(s, a, 1);
  }
  void sh(mrec_state* s, std::uint32_t, void* h, std::uint32_t a, std::uint32_t v) const {
    const auto half = static_cast<std::uint16_t>(v);
    std::memcpy(h, &half, sizeof(half));
    invalidate(s, a, 2);
  }
  void sw(mrec_state* s, std::uint32_t, void* h, std::uint32_t a, std::uint32_t v) const {
    writeWord(h, v);
    invalidate(s, a, 4);
  }
  void swu(mrec_state* s, std::uint32_t, void* h, std::uint32_t a, std::uint32_t v) const {
    writeWord(h, v);
    invalidate(s, a & ~3u, 8);
  }
  void invalidate(mrec_state* s, std::uint32_t a, std::uint32_t length) const {
    if (!(s->unsafe_opt_flags & kMrecUnsafeStoresNeverInvalidate)) mrec_invalidate_mapped(s, index, a, length);
  }
};

// An LWC2 writes its geometry register here when `kWritesCop2`; otherwise
// its word is returned for the caller to deliver.
template <bool kWritesCop2, typename Ops>
[[gnu::always_inline]] inline std::uint32_t perform(const Ops& ops, mrec_state* state, std::uint32_t word,
                                                    std::uint8_t* host, std::uint32_t a, std::uint32_t rt_value) {
  std::uint8_t* aligned = host - (a & 3);
  const std::uint32_t shift = 8 * (a & 3);
  switch (op_of(word)) {
    case OP_LB:
      return static_cast<std::uint32_t>(static_cast<std::int8_t>(ops.lb(state, word, host, a)));
    case OP_LBU:
      return ops.lb(state, word, host, a) & 0xFF;
    case OP_LH:
      return static_cast<std::uint32_t>(static_cast<std::int16_t>(ops.lh(state, word, host, a)));
    case OP_LHU:
      return ops.lh(state, word, host, a) & 0xFFFF;
    case OP_LW:
      return ops.lw(state, word, host, a);
    case OP_META_LWU:
      return ops.lwu(state, word, host, a);
    case OP_LWL: {
      const std::uint32_t memory = ops.lw(state, word, aligned, a & ~3u);
      return (rt_value & ((1u << (24 - shift)) - 1)) | (memory << (24 - shift));
    }
    case OP_LWR: {
      const std::uint32_t memory = ops.lw(state, word, aligned, a & ~3u);
      return (rt_value & ~(0xFFFFFFFFu >> shift)) | (memory >> shift);
    }
    case OP_SB:
      ops.sb(state, word, host, a, rt_value);
      return 0;
    case OP_SH:
      ops.sh(state, word, host, a, rt_value);
      return 0;
    case OP_SW:
      ops.sw(state, word, host, a, rt_value);
      return 0;
    case OP_META_SWU:
      ops.swu(state, word, host, a, rt_value);
      return 0;
    case OP_SWL: {
      const std::uint32_t memory = ops.lw(state, word, aligned, a & ~3u);
      const std::uint32_t kept = shift == 24 ? 0 : memory & ~((1u << (shift + 8)) - 1);
      ops.sw(state, word, aligned, a & ~3u, kept | (rt_value >> (24 - shift)));
      return 0;
    }
    case OP_SWR: {
      const std::uint32_t memory = ops.lw(state, word, aligned, a & ~3u);
      ops.sw(state, word, aligned, a & ~3u, (memory & ((1u << shift) - 1)) | (rt_value << shift));
      return 0;
    }
    case OP_LWC2: {
      const std::uint32_t value = ops.lw(state, word, host, a);
      if constexpr (kWritesCop2) writeData(state, rt_of(word), value);
      return value;
    }
    case OP_SWC2:
      ops.sw(state, word, host, a, mrec_mfc2(state, rt_of(word)));
      return 0;
    default:
      return 0;
  }
}

[[gnu::noinline]] std::uint32_t performThroughTable(const mrec_memory_ops* ops, mrec_state* state, std::uint32_t word,
                                                  std::uint8_t* host, std::uint32_t a, std::uint32_t rt_value) {
  return perform<true>(TableOps{ops}, state, word, host, a, rt_value);
}

// Bytes an access reaches from its address. LWL, LWR, SWL and SWR stay
// inside their aligned word, so one byte is all they need of their slot.
constexpr auto kAccessBytes = [] {
  std::array<std::uint8_t, 64> bytes{};
  bytes.fill(1);
  for (std::uint32_t op : {OP_LH, OP_LHU, OP_SH}) bytes[op] = 2;
  for (std::uint32_t op : {OP_LW, OP_SW, OP_META_LWU, OP_META_SWU, OP_LWC2, OP_SWC2}) bytes[op] = 4;
  return bytes;
}();

// The count of executed instructions the running code keeps: the
// interpreter's in a fallback, compiled code's in a run, none in a run of
// the interpreter alone.
std::uint64_t* executedCount(mrec_state* state) {
  if (state->active_fallback) return &state->stats.fallback_instructions;
  return state->running ? &state->stats.jit_instructions : nullptr;
}

// The shape of a joined pair (PAIR_SHAPE_MASK): its record's where the
// access has it; for compiled code's call with the word alone, the one the
// code left in the machine; else none.
template <bool kForCompiledCode>
std::uint32_t pairShape(const mrec_state* state, const std::uint32_t* flags) {
  if constexpr (kForCompiledCode) return state->pair_shape;
  return flags ? *flags : 0;
}

// An unaligned word made as the LWR and LWL (SWR and SWL) pair it was made
// from, each half through its aligned word, in the order the guest wrote
// them (`shape`); while the second runs, the instructions are counted as
// far on as the guest's second half was, so that an operation sees the
// count it would have seen there (nothing between the halves reads or
// moves it). With no shape it goes as a word of no pair: its right half
// first, both at its own count.
[[gnu::noinline]] std::uint32_t accessAsPair(mrec_state* state, std::uint32_t word, std::uint32_t address,
                                             std::uint32_t rt_value, std::uint32_t shape, std::uint32_t* flags,
                                             mrec_block* block, std::uint32_t index) {
  const std::uint32_t registers = word & 0x03FF0000u;
  const bool load = op_of(word) == OP_META_LWU;
  struct Half {
    std::uint32_t word;
    std::uint32_t address;
  };
  const Half right{(load ? OP_LWR : OP_SWR) << 26 | registers, address};
  const Half left{(load ? OP_LWL : OP_SWL) << 26 | registers, address + 3};
  const Half& first = op_flag_pair_left_first(shape) ? left : right;
  const Half& second = op_flag_pair_left_first(shape) ? right : left;
  const std::uint32_t merged = mrec_rw(state, first.word, first.address, rt_value, flags, block, index);
  std::uint64_t* counted = executedCount(state);
  const std::uint32_t distance = counted ? pair_distance_of(shape) : 0;
  if (counted) *counted += distance;
  const std::uint32_t value =
      mrec_rw(state, second.word, second.address, load ? merged : rt_value, flags, block, index);
  if (counted) *counted -= distance;
  return load ? value : 0;
}

// An unaligned word that starts outside the map or runs past the end of
// its slot is made as its pair, each half in its own slot (or none); any
// other access past the end of a slot is a fault.
[[gnu::cold, gnu::noinline]] std::uint32_t accessPastSlotEnd(mrec_state* state, std::uint32_t word,
                                                            std::uint32_t base, std::uint32_t rt_value,
                                                            std::uint32_t shape, std::uint32_t* flags,
                                                            mrec_block* block, std::uint32_t index, bool mapped,
                                                            bool writesCop2) {
  const std::uint32_t address = base + static_cast<std::uint32_t>(simm_of(word));
  if (!mapped && (address & 3) == 0) return fault(state, word, mrec_kunseg(address), block, writesCop2);
  if (opcode_is_unaligned_word(word)) {
    return accessAsPair(state, word, address, rt_value, shape, flags, block, index);
  }
  return fault(state, word, mrec_kunseg(address), block, writesCop2);
}

}  // namespace

namespace {

// One access. The callback of compiled code (`kForCompiledCode`) has it,
// and the table's operation, inlined, and delivers an LWC2's word itself.
template <bool kForCompiledCode>
[[gnu::always_inline]] inline std::uint32_t access(mrec_state* state, std::uint32_t word, std::uint32_t base,
                                                   std::uint32_t rt_value, std::uint32_t* flags, mrec_block* block,
                                                   std::uint32_t record) {
  const std::uint32_t a = mrec_kunseg(base + static_cast<std::uint32_t>(simm_of(word)));
  std::uint32_t index = 0;
  const mrec_mem_map* matched = mrec_find_map(state, a, &index);
  if (!matched || matched->pc + matched->length - a < kAccessBytes[op_of(word)]) [[unlikely]] {
    return accessPastSlotEnd(state, word, base, rt_value, pairShape<kForCompiledCode>(state, flags), flags, block,
                             record, matched != nullptr, !kForCompiledCode);
  }
  const mrec_mem_map* served = mrec_follow_mirror(matched);
  std::uint8_t* host = static_cast<std::uint8_t*>(served->address) + (a - matched->pc);
  const mrec_memory_ops* ops = chooseOps(state, word, base, index, served, flags, block);
  if (ops == &mrec_default_ops) return perform<!kForCompiledCode>(DefaultOps{index}, state, word, host, a, rt_value);
  // Only memory takes an unaligned word whole: behind any other slot's
  // operations a device may answer each word it touches.
  if (opcode_is_unaligned_word(word) && !mrec_is_memory_slot(state, served)) [[unlikely]] {
    return accessAsPair(state, word, base + static_cast<std::uint32_t>(simm_of(word)), rt_value,
                        pairShape<kForCompiledCode>(state, flags), flags, block, record);
  }
  if constexpr (kForCompiledCode) return perform<false>(TableOps{ops}, state, word, host, a, rt_value);
  return performThroughTable(ops, state, word, host, a, rt_value);
}

}  // namespace

std::uint32_t mrec_rw(mrec_state* state, std::uint32_t word, std::uint32_t base, std::uint32_t rt_value,
                      std::uint32_t* flags, mrec_block* block, std::uint32_t record) {
  return access<false>(state, word, base, rt_value, flags, block, record);
}

void mrec_default_sb(mrec_state* state, std::uint32_t, void* host, std::uint32_t address, std::uint32_t value) {
  *static_cast<std::uint8_t*>(host) = static_cast<std::uint8_t>(value);
  invalidateUnlessUnsafe(state, address, 1);
}

void mrec_default_sh(mrec_state* state, std::uint32_t, void* host, std::uint32_t address, std::uint32_t value) {
  const auto half = static_cast<std::uint16_t>(value);
  std::memcpy(host, &half, sizeof(half));
  invalidateUnlessUnsafe(state, address, 2);
}

void mrec_default_sw(mrec_state* state, std::uint32_t, void* host, std::uint32_t address, std::uint32_t value) {
  writeWord(host, value);
  invalidateUnlessUnsafe(state, address, 4);
}

void mrec_default_swu(mrec_state* state, std::uint32_t, void* host, std::uint32_t address, std::uint32_t value) {
  writeWord(host, value);
  invalidateUnlessUnsafe(state, address & ~3u, 8);
}

std::uint32_t mrec_default_lb(mrec_state*, std::uint32_t, void* host, std::uint32_t) {
  return *static_cast<const std::uint8_t*>(host);
}

std::uint32_t mrec_default_lh(mrec_state*, std::uint32_t, void* host, std::uint32_t) {
  std::uint16_t half;
  std::memcpy(&half, host, sizeof(half));
  return half;
}

std::uint32_t mrec_default_lw(mrec_state*, std::uint32_t, void* host, std::uint32_t) { return readWord(host); }

std::uint32_t mrec_default_lwu(mrec_state*, std::uint32_t, void* host, std::uint32_t) { return readWord(host); }

const mrec_memory_ops mrec_default_ops = {
    mrec_default_sb, mrec_default_sh, mrec_default_sw, mrec_default_lb,
    mrec_default_lh, mrec_default_lw, mrec_default_lwu, mrec_default_swu,
};

void mrec_rw_cb(mrec_state* state, std::uint32_t word) noexcept {
  const std::uint32_t* gpr = state->regs.gpr;
  const std::uint32_t value = access<true>(state, word, gpr[rs_of(word)], gpr[rt_of(word)], nullptr, nullptr, 0);
  if (isGprLoad(word) || op_of(word) == OP_LWC2) deliverLoad(state, word, value);
}

void mrec_rw_generic_cb(mrec_state* state, std::uint32_t bucket_and_index) noexcept {
  const std::uint32_t index = bucket_and_index & 0xFFFF;
  ++state->stats.record_lookups;
  mrec_block* block = mrec_find_block_from_lut(state->block_cache, bucket_and_index >> 16, state->current_pc);
  if (!block) {
    mrec_error("ERROR: generic access: no block in the lookup table for PC 0x%08x offset 0x%x\n", state->current_pc,
               index);
    mrec_raise_exit(state, kMrecExitMemoryFault);
    state->load_redirect = 0xFF;  // a redirect meant for this access ends with it
    return;
  }
  mrec::opcode& record = block->opcodes[index];
  // With MOVI the base register already holds the whole address.
  const std::uint32_t word = op_flag_movi(record.flags) ? record.word & ~0xFFFFu : record.word;
  const std::uint32_t* gpr = state->regs.gpr;
  const std::uint32_t value = mrec_rw(state, word, gpr[rs_of(word)], gpr[rt_of(word)], &record.flags, block, index);
  if (isGprLoad(word)) deliverLoad(state, word, value);
}

std::uint32_t mrec_mfc2(mrec_state* state, std::uint32_t reg) {
  const std::uint32_t* d = state->regs.cp2d;
  if (isSignedData(reg)) return static_cast<std::uint32_t>(static_cast<std::int16_t>(d[reg]));
  if (isUnsignedData(reg)) return d[reg] & 0xFFFF;
  if (reg == 15) return d[14];
  if (reg == 28 || reg == 29) return colourPart(d[9]) | colourPart(d[10]) << 5 | colourPart(d[11]) << 10;
  return d[reg];
}

std::uint32_t mrec_mfc(mrec_state* state, std::uint32_t word) {
  if (op_of(word) == OP_CP0) return state->regs.cp0[rd_of(word)];
  const std::uint32_t value =
      rs_of(word) == CP_CFC ? readControl(state, rd_of(word)) : mrec_mfc2(state, rd_of(word));
  if (state->ops.cop2_transfer_notice) state->ops.cop2_transfer_notice(state, word, value);
  return value;
}

void mrec_mfc_cb(mrec_state* state, std::uint32_t word) noexcept {
  if (op_of(word) == OP_SWC2) {
    const std::uint32_t value = mrec_mfc2(state, rt_of(word));
    if (state->ops.cop2_transfer_notice) state->ops.cop2_transfer_notice(state, word, value);
    state->load_temp = value;
    return;
  }
  deliverLoad(state, word, mrec_mfc(state, word));
}

void mrec_mtc(mrec_state* state, std::uint32_t word, std::uint32_t reg, std::uint32_t value) {
  if (op_of(word) == OP_CP0) {
    mrec_mtc0(state, reg, value);
    return;
  }
  if (op_of(word) == OP_CP2 && rs_of(word) == CP_CTC) {
    writeControl(state, reg, value);
  } else {
    writeData(state, reg, value);
  }
  if (state->ops.cop2_transfer_notice) state->ops.cop2_transfer_notice(state, word, value);
}

void mrec_mtc_cb(mrec_state* state, std::uint32_t word) noexcept {
  if (op_of(word) == OP_LWC2) {
    mrec_mtc(state, word, rt_of(word), state->load_temp);
  } else {
    mrec_mtc(state, word, rd_of(word), state->regs.gpr[rt_of(word)]);
  }
}

void mrec_mtc0(mrec_state* state, std::uint32_t reg, std::uint32_t value) {
  std::uint32_t* cp0 = state->regs.cp0;
  if (reg == 1 || reg == 4 || reg == 8 || reg == 14 || reg == 15) return;
  const std::uint32_t old = cp0[12];
  if (reg == 13) {
    cp0[13] = (cp0[13] & ~0x300u) | (value & 0x300u);
  } else if (reg == 12) {
    // Leaving cache isolation: code may have been written meanwhile.
    if ((old & 0x10000) && !(value & 0x10000)) {
      state->ops.enable_ram(state, true);
      mrec_invalidate_all(state);
    } else if ((value & 0x10000) && !(old & 0x10000)) {
      state->ops.enable_ram(state, false);
    }
    cp0[12] = value;
  } else {
    cp0[reg] = value;
    return;
  }
  const std::uint32_t status = cp0[12];
  if ((status & 1) && (status & cp0[13] & 0x300)) mrec_raise_exit(state, kMrecExitCheckInterrupt);
  if (reg == 12 && (old & 0x401) != 0x401 && (status & 0x401) == 0x401) {
    mrec_raise_exit(state, kMrecExitCheckInterrupt);
  }
}

void mrec_rfe(mrec_state* state) {
  const std::uint32_t status = state->regs.cp0[12];
  mrec_mtc0(state, 12, (status & ~0xFu) | ((status >> 2) & 0xFu));
}

void mrec_cp(mrec_state* state, std::uint32_t word) {
  if (op_of(word) == OP_CP2) {
    state->ops.cop2_operation(state, word);
  } else {
    // The guest goes on past it as past a no-op; a guest loop over one
    // would otherwise flood the log, so it is reported once.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) mrec_error("ERROR: invalid coprocessor 0 operation\n");
  }
}

void mrec_cp_cb(mrec_state* state, std::uint32_t word) noexcept { mrec_cp(state, word); }

std::uint32_t mrec_memset(mrec_state* state) noexcept {
  const std::uint32_t address = state->regs.gpr[4];
  const std::uint32_t words = state->regs.gpr[5];
  const std::uint32_t kaddr = mrec_kunseg(address);
  std::uint32_t index = 0;
  const mrec_mem_map* matched = mrec_find_map(state, kaddr, &index);
  if (!matched) {
    mrec_error("ERROR: Unable to find memory map for memset target address PC 0x%08x\n", address);
    return 0;
  }
  // A count running past the slot clears up to its end, never beyond.
  const std::uint64_t room = matched->pc + std::uint64_t{matched->length} - kaddr;
  const std::uint64_t bytes = std::uint64_t{words} * 4 < room ? std::uint64_t{words} * 4 : room;
  // Registers, not memory, and memory whose operations must see each store
  // (plain stores not allowed, or owners to stamp): a store of each word,
  // as the guest's loop makes.
  const mrec_mem_map* served = mrec_follow_mirror(matched);
  const bool booked = served->ops != nullptr && (!state->plain_stores || state->owner_words != nullptr);
  if (mrec_is_hardware_slot(index) || booked) {
    const mrec_memory_ops* ops = served->ops ? served->ops : &mrec_default_ops;
    for (std::uint32_t offset = 0; offset < bytes; offset += 4) {
      ops->sw(state, OP_SW << 26, mrec_host_address(matched, kaddr + offset), kaddr + offset, 0);
    }
    return 8 + 20 * words;
  }
  std::memset(mrec_host_address(matched, kaddr), 0, bytes);
  if (served == &state->maps[kMrecMapRam]) {
    invalidateUnlessUnsafe(state, address, static_cast<std::uint32_t>(bytes));
  }
  return 8 + 20 * words;
}

bool mrec_generate_rw_wrapper(mrec_state* state) {
  using codegen::R;
  using codegen::V;
  auto* record = static_cast<mrec_block*>(mrec_calloc(state, kMrecMemIr, sizeof(mrec_block)));
  if (!record) return false;
  record->flags = BLOCK_OPCODES_FREED;
  auto* jit = new (std::nothrow) codegen::JitState();
  if (!jit) {
    mrec_free(state, kMrecMemIr, sizeof(mrec_block), record);
    return false;
  }
  codegen::JitState& j = *jit;
  j.name("RW wrapper");
  j.prolog();
  // The callback and its argument live in V registers, which the prolog
  // saved for the caller; R1 and R2 may hold cached guest registers.
  codegen::Node* argFunction = j.arg();
  codegen::Node* argValue = j.arg();
  const std::int32_t saved = j.allocai(16);
  j.getarg_l(V(0), argFunction);
  j.getarg_ui(V(1), argValue);
  j.stxi_l(saved, codegen::FP, R(1));
  j.stxi_l(saved + 8, codegen::FP, R(2));
  mrec_emit_sync_out(j);
  j.prepare();
  j.pushargr(kMrecStateReg);
  j.pushargr(V(1));
  j.finishr(V(0));
  mrec_emit_sync_in(j);
  j.ldxi_l(R(1), codegen::FP, saved);
  j.ldxi_l(R(2), codegen::FP, saved + 8);
  j.ret();
  j.epilog();

  if (!mrec_emit_routine(state, record, jit)) return false;
  j.clear_state();
  state->rw_wrapper_block = record;
  state->rw_wrapper = record->entry;
  return true;
}
