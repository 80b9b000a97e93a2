#include "recompiler/loop_registers.h"

#include <algorithm>
#include <bit>

#include "recompiler/block_cache.h"
#include "recompiler/opcode_scan.h"
#include "recompiler/state.h"

using namespace mrec;

namespace {

constexpr int kWords = kMrecWordHi + 1;

std::uint64_t operandsOf(std::uint32_t word) {
  return (effective_read_mask(word) | effective_write_mask(word)) & ~std::uint64_t{1};
}

// The words a record reads through their low 32 bits alone, whatever the
// rest of the register holds: addresses and stored values, equality tests,
// sums and differences. Their code asks no form of them.
std::uint64_t lowHalfReads(std::uint32_t word) {
  const std::uint32_t op = op_of(word);
  const std::uint32_t funct = funct_of(word);
  const bool low = opcode_is_io(word) || op == OP_BEQ || op == OP_BNE || op == OP_ADDI || op == OP_ADDIU ||
                   (op == OP_SPECIAL && funct >= SPECIAL_ADD && funct <= SPECIAL_SUBU);
  return low ? effective_read_mask(word) : 0;
}

// Whether every record of [from, to) still finds registers for its other
// operands and its scratch values beside the kept words: a kept word given
// away in the middle costs a store and a reload.
bool fits(const mrec_block* block, unsigned from, unsigned to, std::uint64_t kept) {
  for (unsigned i = from; i < to; ++i) {
    const std::uint32_t word = block->opcodes[i].word;
    const int scratch = opcode_is_store(word) ? 3 : opcode_is_load(word) ? 1 : 0;
    if (std::popcount(operandsOf(word) & ~kept) + scratch + std::popcount(kept) > kMrecPoolRegs) return false;
  }
  return true;
}

}  // namespace

mrec_kept_regs mrec_label_kept_regs(const mrec_block* block, std::uint16_t label) {
  const unsigned count = block->op_count;
  // The innermost loop the label lies in: local branches from at or after
  // it back to the latest head at or before it. The loop runs up to the
  // last of them and its delay slot. Every label of a loop keeps what its
  // head keeps, so that paths meeting inside the loop find the words in
  // place.
  unsigned head = label;
  unsigned last = label;
  bool loops = false;
  for (unsigned i = label; i < count; ++i) {
    const opcode& op = block->opcodes[i];
    if (!is_conditional_branch(op.word) || !op_flag_local_branch(op.flags) || simm_of(op.word) >= 0) continue;
    const int target = branch_target_index(op, i);
    if (target < 0 || static_cast<unsigned>(target) > label || (loops && static_cast<unsigned>(target) < head)) {
      continue;
    }
    const unsigned end = op_flag_no_ds(op.flags) || i + 1 == count ? i : i + 1;
    last = loops && static_cast<unsigned>(target) == head ? std::max(last, end) : end;
    head = static_cast<unsigned>(target);
    loops = true;
  }
  // A loop's words are ranked over the whole loop; any other label's over
  // the straight stretch to the next label: every word goes back to memory
  // at a label that keeps none of them.
  unsigned stretch = head + 1;
  if (loops) {
    stretch = last + 1;
  } else {
    while (stretch < count && !op_flag_sync(block->opcodes[stretch].flags)) ++stretch;
  }

  // A word the stretch reads before writing it comes in with a value: kept,
  // it is not loaded again. In a loop a word written first is a scratch
  // value of the turn, kept only after those: it is then not stored on
  // every turn.
  constexpr unsigned kLiveIn = 1u << 16;
  unsigned rank[kWords] = {};
  std::uint64_t seen = 0;
  std::uint64_t formedReads = 0;
  for (unsigned i = head; i < stretch; ++i) {
    const std::uint32_t word = block->opcodes[i].word;
    const std::uint64_t reads = effective_read_mask(word);
    formedReads |= reads & ~lowHalfReads(word);
    for (std::uint64_t left = operandsOf(word); left; left &= left - 1) {
      const int reg = std::countr_zero(left);
      if (reg >= kWords) continue;
      const std::uint64_t bit = std::uint64_t{1} << reg;
      if (!(seen & bit) && (reads & bit)) rank[reg] += kLiveIn;
      seen |= bit;
      if (loops || rank[reg] >= kLiveIn) ++rank[reg];
    }
  }
  // A loop's words that no record of it writes stay equal to memory; any
  // other word may be newer where a path comes in.
  std::uint64_t written = ~std::uint64_t{0};
  if (loops) {
    written = 0;
    for (unsigned i = head; i <= last; ++i) written |= effective_write_mask(block->opcodes[i].word);
  }

  mrec_kept_regs kept = kMrecNoKeptRegs;
  std::uint64_t mask = 0;
  for (int entry = 0; entry < kMrecKeptEntries;) {
    int best = 0;
    for (int reg = 1; reg < kWords; ++reg) {
      if (rank[reg] > rank[best]) best = reg;
    }
    if (best == 0) break;
    const bool liveIn = rank[best] >= kLiveIn;
    rank[best] = 0;
    const std::uint64_t bit = std::uint64_t{1} << best;
    if (!fits(block, head, stretch, mask | bit)) continue;
    mask |= bit;
    kept.guest[entry] = static_cast<std::int16_t>(best);
    if (written & bit) kept.dirty |= static_cast<std::uint16_t>(1u << entry);
    // A loop word no record reads in a form of its own needs none on any
    // way in either: extending it where a turn ends would be wasted.
    if (!liveIn || (loops && !(formedReads & bit))) kept.loose |= static_cast<std::uint16_t>(1u << entry);
    ++entry;
  }
  return kept;
}

bool mrec_forward_keeps(const mrec_block* block, std::uint32_t label) {
  return label > 0 && label < block->op_count && !has_delay_slot(block->opcodes[label - 1].word);
}
