/*
 * Tests FieldDigest: hashWords over a byte span, and recordField's log line on the fielddigest
 * channel, one per field, carrying timing, a RAM digest, the interrupt registers and pad state.
 */
#include "runtime/psx/debug/field_digest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/timing.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using psx::diag::FieldDigest;
using Lines = std::vector<std::string>;

TEST(FieldDigest, HashesWholeLittleEndianWordsOnly) {
  std::array<std::uint8_t, 12> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case {
    std::size_t size;
    std::uint64_t digest;
  };
  // 7 bytes digest like 0 bytes and 12 like 8, so a partial trailing word adds nothing.
  const Case cases[] = {{0, 0x14650FB0739D0383ull}, {7, 0x14650FB0739D0383ull}, {8, 0xD898015A417C8FE6ull},
                        {12, 0xD898015A417C8FE6ull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes", c.size));
    EXPECT_EQ(FieldDigest::hashWords(std::span(bytes.data(), c.size)), c.digest);
  }
}

std::string ramField(const std::string& line) {
  const std::size_t at = line.find(" ram=");
  // The 22 characters from " ram=" hold the key, 16 hex digits and the following space; a line
  // without the key is compared whole.
  return at == std::string::npos ? line : line.substr(at, 22);
}

TEST(FieldDigest, LogsOneLinePerFieldOnlyWhileItsChannelIsOn) {
  core_test::Machine m;
  m.game.iStat = 0x5;
  m.game.iMask = 0x7F;
  FieldDigest digest;
  {
    ChannelLog off("");
    digest.recordField(m.game);
    EXPECT_EQ(off.take(), Lines{});
  }
  ChannelLog log("fielddigest");
  // Digested before the byte write, so it matches the first line's ram field.
  const std::uint64_t ram = FieldDigest::hashWords(m.core.ram);
  digest.recordField(m.game);
  m.core.mem_w8(0x80100000, 1, psx::cpu::ExecutableWriteSource::kNative);
  digest.recordField(m.game);
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 2u);
  const std::string expected =
      fmt::format("[fielddigest] field=1 ticks={} boundary={} ram={:016x} i_stat=5 i_mask=7f pad=ffff",
                  m.game.timing().emulatedCpuTicks(), m.game.timing().displayBoundaryTicks(),
                  ram);
  EXPECT_EQ(lines[0], expected) << "the count runs while the channel is off";
  EXPECT_TRUE(lines[1].starts_with("[fielddigest] field=2 ")) << lines[1];
  EXPECT_NE(ramField(lines[0]), ramField(lines[1])) << "one byte of RAM changes the digest";
}

}  // namespace
