/*
 * Builds a guest block from given words outside any block cache and runs optimizer passes over it.
 * TestBlock owns the words, points the block's guest_words at them and fills one opcode record per
 * word. runPasses applies the passes in order and copies out what they left: words, flags, pcs and
 * block flags.
 */
#include "tests/recompiler/test_block.h"

#include <utility>

namespace recompiler_test {

// guest_ keeps the words alive for as long as block_.guest_words points into it. op_count is 16
// bits wide, so longer word lists are cut short in the count.
TestBlock::TestBlock(mrec_state* state, std::uint32_t pc, std::vector<std::uint32_t> words)
    : state_(state), guest_(std::move(words)) {
  const auto count = static_cast<std::uint32_t>(guest_.size());
  block_.opcodes = mrec::mrec_alloc_opcode_list(state_, count);
  block_.guest_words = guest_.data();
  block_.pc = pc;
  block_.op_count = static_cast<std::uint16_t>(count);
  // Each record starts with its word, no flags, and a pc four bytes past the one before.
  for (std::uint32_t i = 0; i < count; ++i) block_.opcodes[i] = {guest_[i], 0, pc + 4 * i};
}

// The opcode list is freed through the same state it came from, so the state must outlive the
// block.
TestBlock::~TestBlock() { mrec::mrec_free_opcode_list(state_, block_.opcodes); }

std::vector<std::uint32_t> TestBlock::words() const {
  std::vector<std::uint32_t> out;
  for (unsigned i = 0; i < block_.op_count; ++i) out.push_back(block_.opcodes[i].word);
  return out;
}

std::vector<std::uint32_t> TestBlock::flags(std::uint32_t mask) const {
  std::vector<std::uint32_t> out;
  for (unsigned i = 0; i < block_.op_count; ++i) out.push_back(block_.opcodes[i].flags & mask);
  return out;
}

// Stops at the first pass that returns nonzero and keeps that value in result. The records are
// read afterwards either way, so a failed pass's partial changes show.
PassResult runPasses(mrec_state* state, std::initializer_list<Pass> passes, const std::vector<std::uint32_t>& words,
                     std::uint32_t pc) {
  TestBlock block(state, pc, words);
  PassResult out;
  for (Pass pass : passes) {
    out.result = pass(state, block.get());
    if (out.result) break;
  }
  out.words = block.words();
  out.flags = block.flags();
  for (unsigned i = 0; i < block.size(); ++i) out.pcs.push_back(block[i].pc);
  out.blockFlags = block.get()->flags;
  return out;
}

}  // namespace recompiler_test
