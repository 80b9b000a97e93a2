/*
 * Checks that a guest program feeding the MDEC through its data port, DMA off, gets one decoded
 * colour macroblock back through the same port. One word stream goes into guest memory: a table
 * upload, an IDCT matrix upload and a 15-bit decode of an encoded picture. The guest routine is
 * then called with where the stream is, its length, and where to put the output and the per-word
 * statuses. Last, the status taken after each command and every pixel are checked.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/mdec_encoder.h"

namespace {

using namespace test_support::mdec;

// The stream has 0x10000 bytes before the output, and the output has 0x8000 bytes before the
// statuses, well past the 128 words it needs.
constexpr std::uint32_t kInput = 0x80060000;
constexpr std::uint32_t kOutput = 0x80070000;
constexpr std::uint32_t kStatuses = 0x80078000;
constexpr std::uint32_t kSetBothTables = 0x40000001;
constexpr std::uint32_t kSetIdct = 0x60000000;
constexpr std::uint32_t kDecode15Bit = 0x38000000;
constexpr std::uint32_t kMacroblockWords15Bit = 128;

// Rounds, then clamps to the signed byte range: 130.4 gives 127, -200.6 gives -128.
int clampSigned(double value) { return std::clamp(static_cast<int>(std::lround(value)), -128, 127); }

// The unsigned 15-bit pixel at (x, y) of a macroblock read straight from the
// data port, where the four luminance blocks follow one another.
std::uint16_t pixelAt(const std::vector<std::uint32_t>& words, int x, int y) {
  // Each 8x8 block is 32 words, four words to a row and two pixels to a word, with the even x in
  // the low half. For x = 9, y = 3 that is block 1, word 32 + 12 + 0 = 44, high half.
  const int block = (y / 8) * 2 + x / 8;
  const std::uint32_t word = words[32 * block + 4 * (y % 8) + (x % 8) / 2];
  return static_cast<std::uint16_t>(x % 2 == 0 ? word : word >> 16);
}

// A program that feeds the MDEC a whole decode through the data port, DMA
// off, gets its picture back through the same port; each command shows as
// running, with its word count, right after it is written.
TEST(MdecPorts, DecodeFedByTheCpuComesBackThroughTheDataPort) {
  core_test::Machine m;
  const core_test::GuestImage image =
      core_test::loadGuestImage(m.core, std::string(GUEST_DIR) + "/psx_movie_mdec_cpu.exe", "mdec cpu");
  const Tables tables = fineTables();
  const ColourMacroblock macroblock = encodeColour(smoothPicture(2), tables);
  const std::vector<std::uint32_t> codes = packCodes(macroblock.codes);

  std::vector<std::uint32_t> stream{kSetBothTables};
  const std::vector<std::uint32_t> quant = quantUpload(tables);
  stream.insert(stream.end(), quant.begin(), quant.end());
  const std::size_t idctAt = stream.size();
  stream.push_back(kSetIdct);
  const std::vector<std::uint32_t> idct = idctUpload();
  stream.insert(stream.end(), idct.begin(), idct.end());
  const std::size_t decodeAt = stream.size();
  stream.push_back(kDecode15Bit | static_cast<std::uint32_t>(codes.size()));
  stream.insert(stream.end(), codes.begin(), codes.end());
  for (std::size_t i = 0; i < stream.size(); ++i) {
    m.core.mem_w32(kInput + 4 * static_cast<std::uint32_t>(i), stream[i], psx::cpu::ExecutableWriteSource::kNative);
  }

  // The routine returns to the address held in the image's first word and starts at the address in
  // its second. Its answer in gpr[2], the count of output words read, must be exactly one
  // macroblock.
  m.core.gpr[31] = m.core.mem_r32(image.base);
  const std::vector<std::uint32_t> arguments{kInput, static_cast<std::uint32_t>(stream.size()), kOutput, kStatuses};
  const psx::cpu::ExecutionResult result = psx::cpu::dispatchGuestWithArguments(
      m.core, m.core.mem_r32(image.base + 4), arguments, psx::cpu::ExecutionBudget{2'000'000, 1'000});
  ASSERT_TRUE(result.returned()) << result.message;
  ASSERT_EQ(m.core.gpr[2], kMacroblockWords15Bit);

  const auto statusAfter = [&](std::size_t word) {
    // Bit 29 shows a command running, and the low 16 bits count the words still due minus one, so
    // a 32-word upload reads 0x1F.
    return m.core.mem_r32(kStatuses + 4 * static_cast<std::uint32_t>(word)) & 0x2000FFFF;
  };
  EXPECT_EQ(statusAfter(0), 0x2000001Fu) << "tables: 32 words to come";
  EXPECT_EQ(statusAfter(idctAt), 0x2000001Fu) << "matrix: 32 words to come";
  EXPECT_EQ(statusAfter(decodeAt), 0x20000000u | static_cast<std::uint32_t>(codes.size() - 1));

  std::vector<std::uint32_t> words(kMacroblockWords15Bit);
  for (std::uint32_t i = 0; i < words.size(); ++i) words[i] = m.core.mem_r32(kOutput + 4 * i);
  for (int at = 0; at < 256; ++at) {
    const std::uint16_t pixel = pixelAt(words, at % 16, at / 16);
    for (int c = 0; c < 3; ++c) {
      // The signed value is moved to 0..255 and rounded to five bits, then capped: 255 gives (255
      // + 4) >> 3 = 32, which becomes 31. Component c sits at bits 5c up, and one step of error is
      // allowed.
      const int expected = std::min((clampSigned(macroblock.rgb[at][c]) + 128 + 4) >> 3, 31);
      ASSERT_LE(std::abs(((pixel >> (5 * c)) & 31) - expected), 1) << fmt::format("pixel {} component {}", at, c);
    }
  }
}

}  // namespace
