#pragma once
#include <cstddef>
#include <cstdint>

// Where a raw Mode 2 sector keeps the bytes the drive, the XA stream and the
// movie reader route on. Kept apart from disc.h so light headers can use it.
namespace psx::cd::sector {

inline constexpr std::size_t kRawBytes = 2352;
inline constexpr std::size_t kHeader = 12;
inline constexpr std::size_t kMode = 15;
// The subheader.
inline constexpr std::size_t kFile = 16;
inline constexpr std::size_t kChannel = 17;
inline constexpr std::size_t kSubmode = 18;

inline constexpr std::uint8_t kSubmodeAudio = 0x04;
inline constexpr std::uint8_t kSubmodeForm2 = 0x20;
inline constexpr std::uint8_t kSubmodeRealTime = 0x40;
inline constexpr std::uint8_t kSubmodeEndOfFile = 0x80;

}  // namespace psx::cd::sector
