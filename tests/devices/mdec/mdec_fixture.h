#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devices/mdec/mdec.h"
#include "devices/mdec/mdec_state.h"
#include "tests/support/mdec_encoder.h"

namespace mdec_test {

inline constexpr std::uint32_t kDataPort = 0x1F801820;
inline constexpr std::uint32_t kControlPort = 0x1F801824;
inline constexpr std::int32_t kBudget = 1 << 30;
inline constexpr std::uint32_t kReset = 0x80000000;
inline constexpr std::uint32_t kDmaInAndOut = 0x60000000;

// Decode macroblocks at a depth: 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit.
constexpr std::uint32_t decodeCommand(std::uint32_t depth) { return 0x20000000 | depth << 27; }

inline void control(std::uint32_t value) { MDEC_Write(0, kControlPort, value); }
inline void data(std::uint32_t value) { MDEC_Write(0, kDataPort, value); }
inline std::uint32_t status() { return MDEC_Read(0, kControlPort); }
// A command word through the data port, clocks for it to start, and its data
// words.
void command(std::uint32_t word, const std::vector<std::uint32_t>& words = {});
// Both quantisation tables and the IDCT matrix.
void loadTables(const test_support::mdec::Tables& tables);

// A decode driven with DMA on both channels, as a reader that fetches every
// block as it becomes ready and the tail at the end: the words land where
// their placement offsets put them. Copyable, so that a test can replay a
// decode from a saved state.
class DmaDecode {
 public:
  // Enables DMA and sends the decode command for `words` data words.
  void start(std::uint32_t command, std::size_t words);
  void feed(const std::uint32_t* words, std::size_t count);
  // Reads what is left; answers every word read, in place.
  std::vector<std::uint32_t> finish();

 private:
  void readBlock();
  void readWord();

  std::vector<std::uint32_t> out_;
  std::size_t read_ = 0;
};

// A bound, powered block of its own for each test.
class MdecTest : public testing::Test {
 protected:
  MdecTest();
  ~MdecTest() override;

  MDEC_State& mdec() { return *state_; }
  // Decodes the codes in one go with a DmaDecode.
  static std::vector<std::uint32_t> decode(std::uint32_t command, const std::vector<std::uint16_t>& codes);

 private:
  MDEC_State* state_;
};

}  // namespace mdec_test
