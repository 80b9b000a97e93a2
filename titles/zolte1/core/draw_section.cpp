#include "titles/zolte1/core/draw_section.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/guest_words.h"

namespace zolte1 {
namespace {

constexpr std::uint32_t kGuardianSubstateWord = 0x80077058;
constexpr std::uint32_t kCreditsCounterWord = 0x80075704;
constexpr std::uint32_t kExitFlagWord = 0x800758B8;
constexpr std::uint32_t kDrawBuffersBegin = 0x76EE0;
constexpr std::uint32_t kDrawBuffersEnd = 0x76FE0;

}  // namespace

bool DrawSection::replays(Core& core) const {
  switch (core.mem_r32(kGameStateWord)) {
    case 0: case 1: case 8: case 9: case 10: case 11: case 12: case 14:
      return true;
    case 15:
      return core.mem_r32(kCreditsCounterWord) != 0xFFFFFFFFu;
    case 2: case 3: case 6: case 7:
      return core.mem_r32(kExitFlagWord) != 0;
    case 13:
      return core.mem_r32(kTitleModeWord) != 3;
    default:
      return false;
  }
}

std::uint32_t DrawSection::stage(Core& core) const {
  const std::uint32_t state = core.mem_r32(kGameStateWord);
  if (state == 8) return 0x80000u | core.mem_r32(kGuardianSubstateWord);
  return state << 16;
}

std::optional<std::uint32_t> DrawSection::draw(Core&, psx::present::GuestRedraw&) const { return std::nullopt; }

bool DrawSection::linked(std::uint32_t link) const {
  const std::uint32_t offset = link & 0x1FFFF8u;
  return offset < kDrawBuffersBegin || offset >= kDrawBuffersEnd;
}

}  // namespace zolte1
