#pragma once
#include <cstdint>

// Guest words of the first title's boot executable that several of its
// parts read.
namespace zolte1 {

// 0 gameplay, 1 level transition, 2 pause, 13 title screen.
inline constexpr std::uint32_t kGameStateWord = 0x800757D8;
inline constexpr std::uint32_t kLoadStageWord = 0x80075864;
// World times 10 plus the position in the world.
inline constexpr std::uint32_t kLevelWord = 0x8007596C;
inline constexpr std::uint32_t kTitleModeWord = 0x80078D78;
inline constexpr std::uint32_t kTitleStateWord = 0x80078D7C;
inline constexpr std::uint32_t kTitleSubstateWord = 0x80078D88;
// The level tally's count; also ends the level transition's loader steps.
inline constexpr std::uint32_t kTallyWord = 0x800756B0;

}  // namespace zolte1
