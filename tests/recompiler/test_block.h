#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "recompiler/block_cache.h"

// A block of given words at a pc, outside any block cache, for the
// optimizer's passes and the interpreter to work on.
namespace recompiler_test {

class TestBlock {
 public:
  TestBlock(mrec_state* state, std::uint32_t pc, std::vector<std::uint32_t> words);
  ~TestBlock();
  TestBlock(const TestBlock&) = delete;
  TestBlock& operator=(const TestBlock&) = delete;

  mrec_block* get() { return &block_; }
  mrec::opcode& operator[](unsigned index) { return block_.opcodes[index]; }
  unsigned size() const { return block_.op_count; }
  // The records' words and flags as they stand.
  std::vector<std::uint32_t> words() const;
  std::vector<std::uint32_t> flags(std::uint32_t mask = 0xFFFFFFFFu) const;

 private:
  mrec_state* state_;
  std::vector<std::uint32_t> guest_;
  mrec_block block_{};
};

using Pass = int (*)(mrec_state*, mrec_block*);

// The records and block flags that passes leave, run in order over a block
// of the words.
struct PassResult {
  std::vector<std::uint32_t> words;
  std::vector<std::uint32_t> flags;
  std::vector<std::uint32_t> pcs;
  std::uint8_t blockFlags = 0;
  int result = 0;
};
PassResult runPasses(mrec_state* state, std::initializer_list<Pass> passes, const std::vector<std::uint32_t>& words,
                     std::uint32_t pc);

}  // namespace recompiler_test
