/*
 * Re-runs the first title's frame draw for in-between frames. replays() decides from the game
 * state whether a redraw can run. draw() then points the guest's draw globals at the buffer not
 * being shown, runs begin-draw and writes the blended camera matrices. It next runs the routines
 * of the current state, then finish-draw, whose v0 becomes the chain head. Per-state helpers
 * either run whole routines or run a routine up to a stop address, stepping over GPU library calls
 * or replacing stretches with the blended fade, shrink and fog.
 */
#include "titles/zolte1/core/draw_section.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <span>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/present/guest_redraw.h"
#include "runtime/psx/present/replay_frame.h"
#include "titles/zolte1/core/draw_motion.h"
#include "titles/zolte1/core/guest_words.h"
#include "titles/zolte1/core/native_state.h"
#include "titles/zolte1/render/terrain_image.h"

namespace zolte1 {
namespace {

using Skip = psx::present::GuestRedraw::Skip;

const quorin::Channel kReplay{"replay"};

constexpr std::uint32_t kGuardianSubstateWord = 0x80077058;
constexpr std::uint32_t kCreditsCounterWord = 0x80075704;
constexpr std::uint32_t kExitFlagWord = 0x800758B8;
constexpr std::uint32_t kFadeLevelWord = 0x80075918;
constexpr std::uint32_t kFogArgumentWord = 0x80078A50;
constexpr std::uint32_t kExitProgressWord = 0x8007575C;
constexpr std::uint32_t kCurrentBufferWord = 0x80075888;
constexpr std::uint32_t kBufferA = 0x80076EE0;
constexpr std::uint32_t kBufferB = 0x80076F64;
constexpr std::uint32_t kCameraMatrices[] = {0x80076DD0, 0x80076DE4};
static_assert(allRamWords(kCameraMatrices));
// The two draw buffers as physical offsets: A starts at 0x76EE0 and B at 0x76F64, and the range
// ends 0x7C past B's start.
constexpr std::uint32_t kDrawBuffersBegin = 0x76EE0;
constexpr std::uint32_t kDrawBuffersEnd = 0x76FE0;

constexpr std::uint32_t kBeginDraw = 0x80033C50;
constexpr std::uint32_t kFinishDraw = 0x80016784;
constexpr std::uint32_t kFade = 0x800190D4;
constexpr std::uint32_t kFogColour = 0x80017E54;
constexpr std::uint32_t kLinkFog = 0x800608E0;
// The library routines that reach the GPU (the chain's draw, an image load
// and the wait for both): the redraw keeps its chain and VRAM to itself.
constexpr std::uint32_t kDrawOrderingTable = 0x8005FDD8;
constexpr std::uint32_t kLoadImage = 0x8005FA28;
constexpr std::uint32_t kDrawSync = 0x8005F764;

// These exit states replay only with the exit flag set. Finish-draw gets 0 for them and 2048 for
// every other state.
bool exitState(std::uint32_t state) { return state == 2 || state == 3 || state == 6 || state == 7; }

// Runs a whole guest routine and logs whether it returned.
bool dispatch(psx::present::GuestRedraw& redraw, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments) {
  const bool returned = redraw.dispatch(entry, std::span(arguments.begin(), arguments.size()));
  quorin::debug(kReplay, "zolte1 section step 0x{:08X}: {}", entry, returned ? "returned" : "refused");
  return returned;
}

// Runs from entry until execution reaches stop, applying any skips along the way, and logs whether
// the stop was reached.
bool dispatchTo(psx::present::GuestRedraw& redraw, std::uint32_t entry, std::uint32_t stop,
                std::span<const Skip> skips = {}) {
  const bool reached = redraw.dispatchTo(entry, stop, {}, skips);
  quorin::debug(kReplay, "zolte1 section step 0x{:08X} to 0x{:08X}: {}", entry, stop, reached ? "reached" : "refused");
  return reached;
}

// The camera matrices built from angles between whole guest units, in
// place of the ones the guest built from whole units.
void writeCamera(Core& core, psx::present::GuestRedraw& redraw, const NativeState& state) {
  const std::optional<zolte::guest_camera::Angles> angles = state.replayCameraAngles();
  // Without blended angles, the guest's own matrices stay as it wrote them.
  if (!angles) return;
  const zolte::guest_camera::CameraWords words = terrain::TerrainImage::camera(core, *angles);
  for (std::size_t m = 0; m < 2; ++m) {
    // Matrix m takes words[5m] to words[5m+3] as whole words and the low half of words[5m+4] at
    // +16. So the second matrix reads entries 5 to 9.
    for (std::uint32_t w = 0; w < 4; ++w) redraw.writeWord(kCameraMatrices[m] + 4 * w, words[5 * m + w]);
    redraw.writeHalf(kCameraMatrices[m] + 16, static_cast<std::uint16_t>(words[5 * m + 4]));
  }
}

// Steps over the routine at `address` to its caller.
Skip returnSkip(std::uint32_t address) { return Skip{address, 0, {}}; }

}  // namespace

bool DrawSection::replays(Core& core) const {
  // State 15 replays until the credits counter reaches 0xFFFFFFFF. State 13 replays except in
  // title mode 3, the mode Warp::startLevel writes.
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
  // For example, state 8 with sub-state 5 gives 0x80005, and state 12 gives 0xC0000.
  if (state == 8) return 0x80000u | core.mem_r32(kGuardianSubstateWord);
  return state << 16;
}

std::optional<std::uint32_t> DrawSection::draw(Core& core, psx::present::GuestRedraw& redraw) const {
  NativeState& state = nativeState(core);
  state.drawnRecords.beginDraw(actors::DrawnRecords::Draw::Replay);
  // Picks the buffer the current-buffer word does not name. A current A gives B, and any other
  // value gives A.
  const std::uint32_t buffer = core.mem_r32(kCurrentBufferWord) == kBufferA ? kBufferB : kBufferA;
  // The pool word at +0x70 of the chosen buffer sets 0x800757B0 directly. Three more globals are
  // set 0x1C000 past it, so the redraw allocates only from the idle buffer's pool.
  const std::uint32_t pool = core.mem_r32(buffer + 0x70);
  redraw.writeWord(kCurrentBufferWord, buffer);
  redraw.writeWord(0x800758B0, 0);
  redraw.writeWord(0x80075820, core.mem_r32(buffer + 0x74));
  redraw.writeWord(0x8007581C, core.mem_r32(buffer + 0x78));
  redraw.writeWord(0x800757B0, pool);
  for (const std::uint32_t word : {0x800756FCu, 0x80075710u, 0x80075780u}) redraw.writeWord(word, pool + 0x1C000);

  const std::uint32_t gameState = core.mem_r32(kGameStateWord);
  std::optional<std::uint32_t> head;
  // If begin-draw does not return, the camera and state routines never run and the head stays
  // empty.
  if (dispatch(redraw, kBeginDraw, {})) {
    writeCamera(core, redraw, state);
    if (drawState(core, redraw, gameState) && dispatch(redraw, kFinishDraw, {exitState(gameState) ? 0u : 2048u})) {
      // Finish-draw leaves the head of its chain in v0.
      head = core.gpr[2];
    }
  }
  // Both are the blend of this in-between only.
  state.replayAngles.clear();
  state.cameraAngles = {};
  return head;
}

bool DrawSection::linked(std::uint32_t link) const {
  // The mask drops the segment bits and the low three bits. For example, 0x80076F00 becomes
  // 0x76F00, which lies inside the buffers and is refused.
  const std::uint32_t offset = link & 0x1FFFF8u;
  return offset < kDrawBuffersBegin || offset >= kDrawBuffersEnd;
}

bool DrawSection::drawState(Core& core, psx::present::GuestRedraw& redraw, std::uint32_t state) const {
  switch (state) {
    case 0:
      return playing(core, redraw);
    case 1:
    case 9:
      return dispatchTo(redraw, 0x8001A050, 0x8001A334);
    case 2:
    case 3:
    case 6: {
      const Skip skips[] = {returnSkip(kDrawOrderingTable)};
      return dispatchTo(redraw, 0x8001A40C, 0x8001C598, skips);
    }
    case 7: {
      const std::uint32_t applied[] = {0x80055A78};
      redraw.applied(applied);
      const Skip skips[] = {returnSkip(kDrawOrderingTable)};
      return dispatchTo(redraw, 0x8007B68C, 0x8007CEC8, skips);
    }
    case 8:
      return guardian(core, redraw);
    case 10:
      return exit(core, redraw);
    case 11:
      return dispatchTo(redraw, 0x8001D718, 0x8001E168);
    case 12:
      return dispatchTo(redraw, 0x8001E24C, 0x8001E5E4);
    case 14:
      return fadeStep(core, redraw, 0x8001E9C8, 0x8001EA88);
    case 15:
      // The counter is read as signed. Up to 98 the fade-aware credits path runs, and above that a
      // later stretch of the credits routine runs.
      if (static_cast<std::int32_t>(core.mem_r32(kCreditsCounterWord)) <= 98) return credits(core, redraw);
      return dispatchTo(redraw, 0x8001EB80, 0x8001ECA4);
    default:
      return fadeStep(core, redraw, 0x8007CEE4, 0x8007DCE8);
  }
}

bool DrawSection::playing(Core& core, psx::present::GuestRedraw& redraw) const {
  // Any step that does not return ends the draw with false, so draw() yields no head for a
  // half-drawn frame.
  if (!dispatch(redraw, 0x800521C0, {})) return false;
  if (core.mem_r32(0x80075690) == 0 && !dispatch(redraw, 0x80019300, {})) return false;
  if (core.mem_r32(0x80075714) != 0 && !dispatch(redraw, 0x80018908, {})) return false;
  for (const std::uint32_t entry : {0x80019698u, 0x8002B9CCu, 0x80050BD0u, 0x800573C8u}) {
    if (!dispatch(redraw, entry, {})) return false;
  }
  if (!screenFade(core, redraw)) return false;
  if ((core.mem_r32(0x8007570C) != 0 || core.mem_r32(0x800756C0) != 0) && !dispatch(redraw, 0x80018F30, {})) {
    return false;
  }
  return dispatch(redraw, 0x800189F0, {});
}

bool DrawSection::screenFade(Core& core, psx::present::GuestRedraw& redraw) const {
  // With no blended fade level there is no fade call, and the step succeeds.
  const std::optional<std::uint32_t> level = motion_.screenFade().level(core, replay_.replayTime());
  return !level || dispatch(redraw, kFade, {2, *level, *level, *level});
}

bool DrawSection::fadeStep(Core& core, psx::present::GuestRedraw& redraw, std::uint32_t entry,
                           std::uint32_t stop) const {
  return dispatchTo(redraw, entry, stop) && screenFade(core, redraw);
}

bool DrawSection::credits(Core& core, psx::present::GuestRedraw& redraw) const {
  if (core.mem_r32(kFadeLevelWord) == 0) return dispatchTo(redraw, 0x8007BFD0, 0x8007C260);
  bool faded = true;
  // With a nonzero fade level, the guest's fade call is replaced by the blended fade. The skip
  // resumes at 0x8007C1F8 and records whether the fade returned.
  const Skip skips[] = {{kFade, 0x8007C1F8, [&] { faded = screenFade(core, redraw); }}};
  const bool reached = dispatchTo(redraw, 0x8007BFD0, 0x8007C260, skips);
  return reached && faded;
}

bool DrawSection::guardian(Core& core, psx::present::GuestRedraw& redraw) const {
  // Only sub-state 5 replaces the stretch from 0x8001D31C to 0x8001D438 with the blended shrink.
  // Other sub-states run the routine as the guest wrote it.
  if (core.mem_r32(kGuardianSubstateWord) != 5) return dispatchTo(redraw, 0x8001CFDC, 0x8001D644);
  const Skip skips[] = {
      {0x8001D31C, 0x8001D438, [&] { motion_.guardianShrink().scale(core, redraw, replay_.replayTime()); }}};
  return dispatchTo(redraw, 0x8001CFDC, 0x8001D644, skips);
}

bool DrawSection::exit(Core& core, psx::present::GuestRedraw& redraw) const {
  // With the exit flag clear, all three GPU-facing library calls are stepped over.
  if (core.mem_r32(kExitFlagWord) == 0) {
    const Skip skips[] = {returnSkip(kDrawOrderingTable), returnSkip(kLoadImage), returnSkip(kDrawSync)};
    return dispatchTo(redraw, 0x8001C694, 0x8001C96C, skips);
  }
  const std::optional<std::int32_t> progress = motion_.exitFade().progress(replay_.replayTime());
  bool fogged = true;
  const auto fog = [&] {
    if (!progress) return;
    // At the skipped ordering-table call, a0 is taken as the packet. Its colour bytes sit at +25
    // to +27 and its link word at +28.
    const std::uint32_t packet = core.gpr[4];
    const auto p = static_cast<std::uint32_t>(*progress);
    redraw.writeWord(kExitProgressWord, p);
    const bool coloured = dispatch(redraw, kFogColour, {core.mem_r32(kFogArgumentWord), 0, p});
    // Only the low 24 bits of v0 are colour. For example, 0x00A0B0C0 writes 0xC0, 0xB0 and 0xA0 to
    // bytes 25, 26 and 27.
    const std::uint32_t colour = core.gpr[2] & 0xFFFFFF;
    quorin::debug(kReplay, "zolte1 exit fog fill 0x{:06X} at progress {}", colour, *progress);
    redraw.writeByte(packet + 25, static_cast<std::uint8_t>(colour));
    redraw.writeByte(packet + 26, static_cast<std::uint8_t>(colour >> 8));
    redraw.writeByte(packet + 27, static_cast<std::uint8_t>(colour >> 16));
    const bool linked = coloured && dispatch(redraw, kLinkFog, {packet + 28, packet});
    const std::uint32_t chain = packet + 28;
    // The link word keeps its top byte and takes 0xFFFFFF in its low 24 bits. The replay frame is
    // then told to relink from it.
    redraw.writeWord(chain, (core.mem_r32(chain) & 0xFF000000u) | 0xFFFFFF);
    replay_.relink(chain);
    // This is true only if both the fog colour and link calls returned. With no progress value,
    // the lambda returns early and fogged stays true.
    fogged = coloured && linked;
  };
  const Skip skips[] = {{kDrawOrderingTable, 0, fog}};
  const bool reached = dispatchTo(redraw, 0x8001C694, 0x8001C96C, skips);
  return reached && fogged;
}

}  // namespace zolte1
