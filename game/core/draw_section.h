#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/psx/core/core.h"

namespace zolte {

// The guest words and routines of one title's frame draw.
struct DrawSectionFacts {
  std::uint32_t bodyGateWord = 0;
  std::uint32_t currentBufferWord = 0;
  std::uint32_t bufferA = 0;
  std::uint32_t bufferB = 0;
  std::uint32_t packetCursorWord = 0;
  std::uint32_t derivedWord = 0;
  std::uint32_t derivedBaseWord = 0;
  std::uint32_t poolEndWord = 0;
  std::uint32_t poolSizeWord = 0;
  std::uint32_t firstDraw = 0;
  std::uint32_t firstDrawArguments[3] = {};
  std::uint32_t secondDraw = 0;
  std::uint32_t secondDrawArguments[2] = {};
  std::uint32_t gameStateWord = 0;
  std::uint32_t dispatch = 0;
  std::uint32_t flatten = 0;
};

// How one frame of the title is drawn again for an in-between frame.
// Stand-in: the game state and the reasons to decline a frame alone; no
// frame is redrawn yet.
class DrawSection {
 public:
  explicit DrawSection(const DrawSectionFacts& facts) : facts_(facts) {}
  virtual ~DrawSection() = default;

  std::uint32_t gameState(Core& core) const { return core.mem_r32(facts_.gameStateWord); }
  std::optional<std::string_view> declines(Core& core) {
    if (core.mem_r32(facts_.bodyGateWord) != 0) return "the body's gate is set";
    return declinesState(core, gameState(core));
  }
  // The title's reason not to redraw a frame in this game state, or none.
  virtual std::optional<std::string_view> declinesState(Core& core, std::uint32_t state) = 0;

 private:
  const DrawSectionFacts& facts_;
};

}  // namespace zolte
