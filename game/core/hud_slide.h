#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/psx/present/motion_track.h"

// HUD elements sliding in and out: the guest slide routine is replaced so
// that an in-between draws each element at its blended offset, and the part
// of a pixel the rounding lost is handed to the HUD sprite emitters.
namespace zolte {

// Where the title keeps its HUD slots.
struct HudSlotFacts {
  std::uint32_t firstSlot = 0;
  std::uint32_t stride = 0;
  std::uint32_t count = 0;  // at most 8
  std::uint32_t stateOffset = 0;
  std::uint32_t positionOffset = 0;
  bool positionIsByte = false;  // unsigned byte, else signed halfword
};

// The guest slide routine: the offset of a slot sliding in state A or B is a
// byte of that state's table at half the slot's position, else a default.
struct HudSlideFacts {
  std::uint32_t routine = 0;
  std::uint8_t stateA = 0;
  std::uint8_t stateB = 0;
  std::uint32_t tableA = 0;
  std::uint32_t tableB = 0;
  std::int32_t largestPosition = 0;
  std::int32_t defaultOffset = 0;
  std::int32_t sideThreshold = 0;  // a2 above it slides from the other side
};

class HudSlide final : public psx::present::MotionSource {
 public:
  static constexpr unsigned kMaxSlots = 8;

  struct Slot {
    std::uint8_t state = 0;
    std::int32_t position = 0;
  };
  struct Place {
    std::int32_t x = 0;
    std::int32_t y = 0;
  };
  struct Remainder {
    float x = 0;
    float y = 0;
  };

  explicit HudSlide(const HudSlotFacts* layout) : layout_(layout) {}

  std::string_view name() const override { return "hud slides"; }
  void sample(Core& core) override;
  // Writes nothing: the slide routine blends when the guest asks for it.
  psx::present::MotionCount write(psx::present::GuestRedraw& redraw, float t) const override;

  std::optional<unsigned> slotIndex(std::uint32_t address) const;
  // The slot as the guest holds it now; nothing sliding without a layout.
  Slot read(Core& core, std::uint32_t slot) const;
  // The slot's sample of the earlier logic frame, while it was sliding then
  // and still is.
  std::optional<Slot> earlier(Core& core, std::uint32_t slot) const;
  // The rounded place between two, remembering what the rounding lost.
  Place between(Core& core, Place p0, Place p1, float t);
  void settle();
  // What the rounding lost, for the routine that asked inside this redraw
  // run at this stack pointer only; (0, 0) otherwise. Always cleared.
  Remainder takeRemainder(Core& core);
  // Tagged with the redraw run and the guest sp of the routine that rounds.
  void keepRemainder(Core& core, Remainder remainder);

 private:
  const HudSlotFacts* layout_;
  std::array<Slot, kMaxSlots> earlier_{};
  std::array<Slot, kMaxSlots> current_{};
  Remainder remainder_;
  std::uint32_t tagRun_ = 0;
  std::uint32_t tagSp_ = 0;
};

// The offset of a slot in (state, position) for the routine's a1 and a2.
std::int32_t slideOffset(Core& core, const HudSlideFacts& facts, HudSlide::Slot slot, std::int32_t a1,
                         std::int32_t a2);
// The body of a title's override of the guest slide routine (a0 the slot,
// a1 and a2 its arguments): the offset in v0 and v1, blended during an
// in-between with the HUD slides of the boot-prefix frame driver.
void slideFunction(Core* core, const HudSlideFacts& facts);
// The same over a given HUD slide.
void slideWith(Core& core, const HudSlideFacts& facts, HudSlide& slide);

}  // namespace zolte
