/*
 * Checks raw CD-ROM sectors built by test_support against the rules a reader applies. The EDC is a
 * CRC that becomes zero once it is appended to its own block. Form 1 sectors carry sync, a BCD
 * header, a doubled subheader, the payload, the EDC and P and Q parity. Form 2 sectors carry a
 * longer payload and an EDC with no parity. gfMul and expectCodewordsValid recompute the parity
 * syndromes apart from the builder, so a parity layout error there cannot hide itself.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tests/support/cd_sector.h"

namespace {

using test_support::kRawSector;
using test_support::RawSector;

// Multiplies in GF(2^8) by shift and add, reducing by 0x11D whenever the top bit shifts out. For
// gfMul(0x80, 2), 0x80 shifts to 0x100, reduces to 0x1D, and 0x1D is returned.
std::uint8_t gfMul(std::uint8_t a, std::uint8_t b) {
  std::uint32_t product = 0;
  std::uint32_t shifted = a;
  for (; b != 0; b >>= 1) {
    if (b & 1) product ^= shifted;
    shifted = (shifted << 1) ^ ((shifted & 0x80) ? 0x11D : 0);
  }
  return static_cast<std::uint8_t>(product);
}

// Both syndromes of every codeword of one parity family are zero: the
// codeword's bytes b0..b(n-1) satisfy sum b_i = 0 and sum alpha^(n-1-i) b_i = 0.
void expectCodewordsValid(const RawSector& sector, std::size_t majors, std::size_t minors, std::size_t majorStep,
                          std::size_t minorStep, std::size_t span, std::size_t parityAt) {
  // area starts after the 12-byte sync, so codeword indices count from the header, while parityAt
  // indexes the whole sector.
  std::vector<std::uint8_t> area(sector.begin() + 12, sector.end());
  std::fill_n(area.begin(), 4, 0);  // the header does not count
  for (std::size_t major = 0; major < majors; ++major) {
    std::vector<std::uint8_t> codeword;
    // Pairs of majors share a start column, one byte apart. For Q, major 3 starts at 86 + 1 = 87
    // and steps 88 bytes, wrapping modulo 2236. For P the start is the major itself, and 24 steps
    // of 86 stay below 2064 without wrapping.
    for (std::size_t minor = 0, index = (major / 2) * majorStep + major % 2; minor < minors; ++minor) {
      codeword.push_back(area[index]);
      index = (index + minorStep) % span;
    }
    // The two parity bytes of a codeword sit majors apart: 86 bytes apart for P and 52 for Q.
    codeword.push_back(sector[parityAt + major]);
    codeword.push_back(sector[parityAt + majors + major]);
    std::uint8_t s0 = 0, s1 = 0;
    for (const std::uint8_t byte : codeword) {
      s0 ^= byte;
      // s1 is a Horner evaluation at alpha = 2, so the first byte gets the highest power.
      s1 = gfMul(s1, 2) ^ byte;
    }
    EXPECT_EQ(s0, 0) << "codeword " << major;
    EXPECT_EQ(s1, 0) << "codeword " << major;
  }
}

std::uint32_t storedEdc(const RawSector& sector, std::size_t at) {
  // Reads four bytes little-endian. The top byte is widened to 32 bits before its shift so it
  // never lands in the sign bit of a promoted int.
  return sector[at] | (sector[at + 1] << 8) | (sector[at + 2] << 16) | (std::uint32_t{sector[at + 3]} << 24);
}

TEST(CdSector, EdcIsTheCrcThatZeroesItsOwnBlock) {
  std::vector<std::uint8_t> bytes(2056);
  std::iota(bytes.begin(), bytes.end(), 7);
  const std::uint32_t edc = test_support::cdEdc(bytes);
  EXPECT_NE(edc, 0u);
  // Appending the EDC least significant byte first makes the CRC of the longer block zero.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(edc >> (8 * i)));
  EXPECT_EQ(test_support::cdEdc(bytes), 0u);
}

TEST(CdSector, Form1HasHeaderSubheaderPayloadEdcAndParity) {
  std::vector<std::uint8_t> payload(2048);
  std::iota(payload.begin(), payload.end(), 0);
  const RawSector sector = test_support::mode2Sector(1234, {.file = 1, .channel = 2, .submode = 0x89, .coding = 3},
                                                     payload);
  const std::uint8_t head[24] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                 0x00, 0x18, 0x34, 0x02, 1,    2,    0x89, 3,    1,    2,    0x89, 3};
  // 1234 plus the 150-frame offset is 1384 frames, which is 18 seconds and 34 frames at 75 frames
  // per second. It is stored as BCD 0x18 0x34, after minute 0x00 and before mode 0x02.
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), sector.begin())) << "1384 frames is 00:18:34";
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), sector.begin() + 24));
  // The EDC covers the 8 subheader bytes and the 2048 payload bytes, 16 through 2071, and is
  // stored right after them.
  EXPECT_EQ(storedEdc(sector, 2072), test_support::cdEdc({sector.data() + 16, 2056}));
  // P is checked as 86 codewords of 24 bytes over the 2064 bytes from header through EDC. Q is
  // checked as 52 codewords of 43 bytes that also take in P's 172 parity bytes, 2236 bytes in all.
  expectCodewordsValid(sector, 86, 24, 2, 86, 2064, test_support::kPParityOffset);
  expectCodewordsValid(sector, 52, 43, 86, 88, 2236, test_support::kQParityOffset);
}

TEST(CdSector, Form2HasItsLongerPayloadAndAnEdcWithoutParity) {
  const std::vector<std::uint8_t> payload(2324, 0xA5);
  // -150 frames is 00:00:00, so the three header position bytes must all be zero.
  const RawSector sector = test_support::mode2Sector(-150, {.file = 1, .submode = 0x64}, payload);
  EXPECT_EQ(sector[12], 0);
  EXPECT_EQ(sector[13], 0);
  EXPECT_EQ(sector[14], 0);
  EXPECT_EQ(sector[18], 0x64);
  EXPECT_EQ(sector[24], 0xA5);
  EXPECT_EQ(sector[2347], 0xA5);
  // Form 2's EDC covers the subheader and 2324 payload bytes and fills the sector's last four
  // bytes, 2348 through 2351.
  EXPECT_EQ(storedEdc(sector, 2348), test_support::cdEdc({sector.data() + 16, 2332}));
  EXPECT_EQ(kRawSector, 2348u + 4);
}

}  // namespace
