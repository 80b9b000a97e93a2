#include "tests/support/cd_sector.h"

#include <algorithm>
#include <cassert>

#include "runtime/psx/cd/bcd.h"

namespace test_support {
namespace {

constexpr std::size_t kHeaderOffset = 12;
constexpr std::size_t kSubheaderOffset = 16;
constexpr std::size_t kPayloadOffset = 24;

struct EdcTable {
  std::array<std::uint32_t, 256> entries{};
  constexpr EdcTable() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t value = i;
      for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? 0xD8018001u : 0u);
      entries[i] = value;
    }
  }
};
constexpr EdcTable kEdc;

// GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1: multiplication by alpha, and the
// inverse of multiplication by (alpha + 1).
struct GaloisTables {
  std::array<std::uint8_t, 256> timesAlpha{};
  std::array<std::uint8_t, 256> overAlphaPlusOne{};
  constexpr GaloisTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      const std::uint32_t doubled = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      timesAlpha[i] = static_cast<std::uint8_t>(doubled);
      overAlphaPlusOne[i ^ doubled] = static_cast<std::uint8_t>(i);
    }
  }
};
constexpr GaloisTables kGf;

// Two parity bytes per codeword of the Reed-Solomon product code: `majors`
// codewords of `minors` bytes, the bytes of codeword m starting at
// (m / 2) * majorStep + m % 2 and `minorStep` apart, wrapping at `span`.
void parity(std::uint8_t* area, std::size_t majors, std::size_t minors, std::size_t majorStep, std::size_t minorStep,
            std::size_t span, std::uint8_t* out) {
  for (std::size_t major = 0; major < majors; ++major) {
    std::size_t index = (major >> 1) * majorStep + (major & 1);
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    for (std::size_t minor = 0; minor < minors; ++minor) {
      const std::uint8_t byte = area[index];
      index += minorStep;
      if (index >= span) index -= span;
      a = kGf.timesAlpha[a ^ byte];
      b ^= byte;
    }
    a = kGf.overAlphaPlusOne[kGf.timesAlpha[a] ^ b];
    out[major] = a;
    out[major + majors] = a ^ b;
  }
}

}  // namespace

std::uint32_t cdEdc(std::span<const std::uint8_t> bytes) {
  std::uint32_t edc = 0;
  for (const std::uint8_t byte : bytes) edc = (edc >> 8) ^ kEdc.entries[(edc ^ byte) & 0xFF];
  return edc;
}

RawSector mode2Sector(std::int32_t lba, const Subheader& subheader, std::span<const std::uint8_t> payload) {
  RawSector sector{};
  std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
  const bool form2 = (subheader.submode & kSubmodeForm2) != 0;
  const std::size_t payloadBytes = form2 ? kForm2Payload : kForm1Payload;
  assert(payload.size() <= payloadBytes && lba >= -150);
  const std::uint8_t sub[4] = {subheader.file, subheader.channel, subheader.submode, subheader.coding};
  std::copy_n(sub, 4, sector.begin() + kSubheaderOffset);
  std::copy_n(sub, 4, sector.begin() + kSubheaderOffset + 4);
  std::copy(payload.begin(), payload.end(), sector.begin() + kPayloadOffset);

  const std::size_t edcAt = kPayloadOffset + payloadBytes;
  const std::uint32_t edc =
      cdEdc(std::span<const std::uint8_t>(sector.data() + kSubheaderOffset, edcAt - kSubheaderOffset));
  for (int i = 0; i < 4; ++i) sector[edcAt + i] = static_cast<std::uint8_t>(edc >> (8 * i));
  // Form 1 parity is computed as if the header were zero, so a sector's
  // parity does not depend on where it sits.
  if (!form2) {
    parity(sector.data() + kEccOffset, 86, 24, 2, 86, 2064, sector.data() + kPParityOffset);
    parity(sector.data() + kEccOffset, 52, 43, 86, 88, 2236, sector.data() + kQParityOffset);
  }
  const psx::cd::Msf time = psx::cd::msfOf(static_cast<std::uint32_t>(lba + 150));
  sector[kHeaderOffset] = time.minute;
  sector[kHeaderOffset + 1] = time.second;
  sector[kHeaderOffset + 2] = time.frame;
  sector[kHeaderOffset + 3] = 2;
  return sector;
}

}  // namespace test_support
