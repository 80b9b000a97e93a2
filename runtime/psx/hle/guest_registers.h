#pragma once
#include <array>
#include <cstdint>

// The guest registers the BIOS calls read and write.
namespace psx::hle {

inline constexpr unsigned kV0 = 2;
inline constexpr unsigned kA0 = 4;
inline constexpr unsigned kA1 = 5;
inline constexpr unsigned kA2 = 6;
inline constexpr unsigned kA3 = 7;
inline constexpr unsigned kT1 = 9;
inline constexpr unsigned kGp = 28;
inline constexpr unsigned kSp = 29;
inline constexpr unsigned kFp = 30;
inline constexpr unsigned kRa = 31;

// A jump buffer's words in order: ra, sp, fp, s0 to s7, gp.
inline constexpr std::array<unsigned, 12> kJmpBufRegisters = {kRa, kSp, kFp, 16, 17, 18, 19, 20, 21, 22, 23, kGp};
inline constexpr std::uint32_t kJmpBufBytes = 4 * kJmpBufRegisters.size();

}  // namespace psx::hle
