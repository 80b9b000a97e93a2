/*
 * Tells the shared draw-section replay how the third title's draw switch behaves for each state.
 * declinesState gives the reason a state cannot be replayed. drawState steps that state's guest
 * handler, or handlers, into the redraw. flattenFrame flattens the frame, and for the companion
 * and scene-list states it also runs secondPass. That pass temporarily points the pool end at the
 * other buffer's pool top, clears a work span, runs its drawers, restores the pool end, then
 * flattens again and writes the result into the link word.
 */
#include "titles/zolte3/core/draw_section.h"

#include <array>
#include <cstdint>
#include <utility>

#include "game/core/session.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/present/guest_redraw.h"

namespace zolte3 {
namespace {

// Pairs each state with its single handler, and states 0 and 14 share one. States 2 and 18 are
// absent because drawState handles them before it searches this table.
constexpr std::pair<std::uint32_t, std::uint32_t> kHandlers[] = {
    {0, 0x8001D274},  {14, 0x8001D274}, {1, 0x8001D424},  {3, 0x8001DC5C},  {4, 0x8001DD1C},
    {6, 0x8001E2A8},  {7, 0x8001E2C8},  {9, 0x8001E32C},  {10, 0x8001E374}, {11, 0x80077CFC},
    {12, 0x8001E394}, {13, 0x8001E3F8}, {15, 0x8001DC3C}, {16, 0x8001E618},
};

// State 3 is only declined while it clears both buffers: the level's
// substate has no bit but 2 and the subtractive fade is full.
constexpr std::uint32_t kClearingState = 3;
constexpr std::uint32_t kSubstateWord = 0x8006FBC8;
constexpr std::uint32_t kFadeWord = 0x8006C598;

// State 2 draws the field while the camera machine has not started, else
// the handler the game chose, then the overlay of state 12.
constexpr std::uint32_t kSceneState = 2;
constexpr std::uint32_t kCameraMachineWord = 0x8006E048;
constexpr std::uint32_t kFieldHandler = 0x8001D274;
constexpr std::uint32_t kChosenHandlerWord = 0x80074380;
constexpr std::uint32_t kOverlayState = 12;
// State 18 runs its chosen handler, then the base's case 61.
constexpr std::uint32_t kChosenState = 18;
constexpr std::uint32_t kChosenState18Word = 0x80074488;
constexpr std::uint32_t kChosenState18Case = 61;

constexpr std::uint32_t kVSyncState = 5;

// The companion is drawn a second time in state 4 while it is out and the
// work area has room; the scene list in state 13 unless the scene is 2.
constexpr std::uint32_t kCompanionState = 4;
constexpr std::uint32_t kCompanionWord = 0x8006C65C;
constexpr std::uint32_t kCompanionOutByte = 0x80070134;
constexpr std::int32_t kCompanionRoom = 2560;
constexpr std::uint32_t kActiveMobileWord = 0x8006C550;
constexpr std::uint32_t kCompanionDrawByte = 160;
constexpr std::uint32_t kSceneListState = 13;
constexpr std::uint32_t kSceneWord = 0x8006C4F8;
constexpr std::uint32_t kSceneWithoutList = 2;
constexpr std::uint32_t kSceneDrawers[] = {0x8003CDA0};
static_assert(allRamWords(kSceneDrawers));

constexpr std::uint32_t kLinkWord = 0x8006C6B0;
constexpr std::uint32_t kPoolStart = 112;
constexpr std::uint32_t kWorkClear = 0x8004E7AC;
constexpr std::uint32_t kWorkClearBelow = 0x3000;
constexpr std::uint32_t kWorkClearWords = 0xC00;

}  // namespace

std::optional<std::string_view> DrawSection::declinesState(Core& core, std::uint32_t state) const {
  switch (state) {
    case kClearingState:
      // Masking with ~4u ignores bit 2, so substates 0 and 4 both count. For example, substate 4
      // with the fade at 0xFF is declined, while substate 1 is replayed.
      if ((core.mem_r32(kSubstateWord) & ~4u) == 0 && core.mem_r32(kFadeWord) == 0xFF) {
        return "state 3 clears both buffers through 0x8001EBAC";
      }
      return std::nullopt;
    // Each state listed here has a route in drawState, either a table entry or one of the two
    // special cases.
    case 0: case 1: case 2: case 4: case 6: case 7: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 16: case 18:
      return std::nullopt;
    case kVSyncState:
      return "state 5 waits in VSync at 0x8005927C";
    default:
      return "the switch has no replayed case";
  }
}

bool DrawSection::drawState(Core& core, psx::present::GuestRedraw& redraw, std::uint32_t state) const {
  if (state == kSceneState) {
    // The camera-machine word is read as signed, so 0 or a negative value means it has not started
    // and only the field handler is drawn.
    if (static_cast<std::int32_t>(core.mem_r32(kCameraMachineWord)) <= 0) return step(redraw, kFieldHandler, {});
    // If either step fails, && stops early and the state reports false.
    return step(redraw, core.mem_r32(kChosenHandlerWord), {}) && dispatch(redraw, kOverlayState);
  }
  if (state == kChosenState) {
    // The chosen handler is read from guest memory at replay time, so it follows whatever the game
    // last chose.
    return step(redraw, core.mem_r32(kChosenState18Word), {}) && dispatch(redraw, kChosenState18Case);
  }
  for (const auto& [handled, handler] : kHandlers) {
    if (handled == state) return step(redraw, handler, {});
  }
  return false;
}

std::optional<std::uint32_t> DrawSection::flattenFrame(Core& core, psx::present::GuestRedraw& redraw,
                                                       std::uint32_t state) const {
  const std::uint32_t companion = core.mem_r32(kCompanionWord);
  // The subtraction is signed, so a cursor past the pool end gives negative room instead of
  // wrapping. For example, an end of 0x80080000 and a cursor of 0x8007F000 give 4096, which is
  // above 2560.
  const auto room =
      static_cast<std::int32_t>(core.mem_r32(facts_.poolEndWord) - core.mem_r32(facts_.packetCursorWord));
  const bool companionPass = state == kCompanionState && companion != 0 && core.mem_r8(kCompanionOutByte) != 0 &&
                             room > kCompanionRoom;
  const bool scenePass = state == kSceneListState && core.mem_r32(kSceneWord) != kSceneWithoutList;
  const std::optional<std::uint32_t> first = flatten(core, redraw);
  // With no second pass, or when the first flatten failed, the first result is returned unchanged.
  if (!(companionPass || scenePass) || !first) return first;
  std::span<const std::uint32_t> drawers = kSceneDrawers;
  if (companionPass) {
    // The companion becomes the active mobile, and its byte at offset 160 is set to 0xFF before
    // the kTwindleDrawers run. The scene pass keeps kSceneDrawers instead.
    redraw.writeWord(kActiveMobileWord, companion);
    redraw.writeByte(companion + kCompanionDrawByte, 0xFF);
    drawers = kTwindleDrawers;
  }
  // A failed second pass fails the whole frame, even though the first flatten succeeded.
  if (!secondPass(core, redraw, drawers)) return std::nullopt;
  return first;
}

bool DrawSection::secondPass(Core& core, psx::present::GuestRedraw& redraw,
                             std::span<const std::uint32_t> drawers) const {
  const std::uint32_t link = core.mem_r32(kLinkWord);
  const std::uint32_t saved = core.mem_r32(facts_.poolEndWord);
  // The other buffer's pool base is read 112 bytes into that buffer, and the top is that base plus
  // the pool size.
  const std::uint32_t base = core.mem_r32(otherBuffer(core) + kPoolStart);
  const std::uint32_t top = base + core.mem_r32(facts_.poolSizeWord);
  redraw.writeWord(facts_.poolEndWord, top);
  // 0xC00 words are 0x3000 bytes, so a span starting 0x3000 below the top ends exactly at the top.
  const std::array<std::uint32_t, 3> clear{top - kWorkClearBelow, 0, kWorkClearWords};
  bool drawn = step(redraw, kWorkClear, clear);
  // The drawers run in order and stop at the first one that fails.
  for (std::size_t i = 0; drawn && i < drawers.size(); ++i) drawn = step(redraw, drawers[i], {});
  // The pool end is restored whether or not the drawers succeeded.
  redraw.writeWord(facts_.poolEndWord, saved);
  if (!drawn) return false;
  // The packet layers are told this is a second pass before the frame is flattened again.
  zolte::session(core).packetLayers.secondPass();
  const std::optional<std::uint32_t> flattened = flatten(core, redraw);
  if (!flattened) return false;
  // Keeps the top byte of the linked word and replaces its low 24 bits. For example, a word of
  // 0x05001234 and a flatten result of 0x80045678 give 0x05045678.
  redraw.writeWord(link, (*flattened & 0xFFFFFFu) | (core.mem_r32(link) & 0xFF000000u));
  return true;
}

}  // namespace zolte3
