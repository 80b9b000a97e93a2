#pragma once
#include <array>
#include <cstdint>
#include <span>

// Raw CD-ROM XA sectors as a pressed disc holds them, for test images.
namespace test_support {

inline constexpr std::size_t kRawSector = 2352;
inline constexpr std::size_t kForm1Payload = 2048;
inline constexpr std::size_t kForm2Payload = 2324;
inline constexpr std::size_t kEccOffset = 12;        // P and Q parity cover header onwards
inline constexpr std::size_t kPParityOffset = 2076;  // 86 columns of 24 words, then 2 x 86 bytes
inline constexpr std::size_t kQParityOffset = 2248;  // 52 diagonals of 43 bytes, then 2 x 52 bytes

// Submode bits of the subheader.
inline constexpr std::uint8_t kSubmodeEndOfRecord = 0x01;
inline constexpr std::uint8_t kSubmodeVideo = 0x02;
inline constexpr std::uint8_t kSubmodeAudio = 0x04;
inline constexpr std::uint8_t kSubmodeData = 0x08;
inline constexpr std::uint8_t kSubmodeForm2 = 0x20;
inline constexpr std::uint8_t kSubmodeRealTime = 0x40;
inline constexpr std::uint8_t kSubmodeEndOfFile = 0x80;

struct Subheader {
  std::uint8_t file = 0;
  std::uint8_t channel = 0;
  std::uint8_t submode = kSubmodeData;
  std::uint8_t coding = 0;
};

using RawSector = std::array<std::uint8_t, kRawSector>;

// The error detection code over `bytes`: CRC-32 with the polynomial
// x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, least significant bit first.
std::uint32_t cdEdc(std::span<const std::uint8_t> bytes);

// A Mode 2 sector at `lba` (its header holds the absolute time lba + 150):
// Form 2 when the submode says so (2,324 bytes of payload and an EDC), else
// Form 1 (2,048 bytes, EDC, P and Q parity). Short payloads are zero-padded.
RawSector mode2Sector(std::int32_t lba, const Subheader& subheader, std::span<const std::uint8_t> payload);

}  // namespace test_support
