#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/psx/present/replay_section.h"

// How the second and third titles draw one frame again for an in-between:
// swap to the idle packet buffer as the game's own frame start would, run
// the game's two draw routines, then the title's state drawing and the
// flatten pass that links the frame's packet chain.
namespace zolte {

struct DrawSectionFacts {
  std::uint32_t bodyGateWord = 0;
  std::uint32_t currentBufferWord = 0;  // holds the address of the buffer in use
  // Buffer records are 116 bytes; the word at +112 is the buffer's packet
  // pool start.
  std::uint32_t bufferA = 0;
  std::uint32_t bufferB = 0;
  std::uint32_t packetCursorWord = 0;
  std::uint32_t derivedWord = 0;  // written with the base word's value + 0x1000
  std::uint32_t derivedBaseWord = 0;
  std::uint32_t poolEndWord = 0;
  std::uint32_t poolSizeWord = 0;
  std::uint32_t firstDraw = 0;
  std::uint32_t firstDrawArguments[3] = {};
  std::uint32_t secondDraw = 0;
  std::uint32_t secondDrawArguments[2] = {};
  std::uint32_t gameStateWord = 0;
  std::uint32_t dispatch = 0;  // a routine of one argument
  std::uint32_t flatten = 0;  // a routine
};

class DrawSection : public psx::present::ReplaySection {
 public:
  struct Pool {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
  };

  explicit DrawSection(const DrawSectionFacts& facts) : facts_(facts) {}

  // The head link of the frame's chain, or nothing when a routine refused.
  std::optional<std::uint32_t> draw(Core& core, psx::present::GuestRedraw& redraw) const override;
  // Chains that start outside the two buffer records are the section's.
  bool linked(std::uint32_t link) const override;

  // The title's reason not to replay a frame in this game state, or none.
  virtual std::optional<std::string_view> declinesState(Core& core, std::uint32_t state) const = 0;
  // The title's drawing for the game state; false when it was refused.
  virtual bool drawState(Core& core, psx::present::GuestRedraw& redraw, std::uint32_t state) const = 0;
  virtual std::optional<std::uint32_t> flattenFrame(Core& core, psx::present::GuestRedraw& redraw,
                                                    std::uint32_t state) const;

  std::uint32_t gameState(Core& core) const;
  std::optional<std::string_view> declines(Core& core) const;
  // The buffer the guest does not draw into now.
  std::uint32_t otherBuffer(Core& core) const;
  Pool idlePool(Core& core) const;
  bool dispatch(psx::present::GuestRedraw& redraw, std::uint32_t value) const;
  // The flatten pass over 0x580 ordering-table slots: its v0 when it returned.
  std::optional<std::uint32_t> flatten(Core& core, psx::present::GuestRedraw& redraw) const;
  bool step(psx::present::GuestRedraw& redraw, std::uint32_t routine, std::span<const std::uint32_t> arguments) const;

 protected:
  const DrawSectionFacts& facts_;
};

}  // namespace zolte
