/*
 * Redraws one frame for an in-between through GuestRedraw. draw first sets the packet cursor,
 * derived word, pool end and current-buffer word for the idle buffer. It then runs the two fixed
 * draw routines, then the title's drawState and flattenFrame hooks, and returns the flatten pass's
 * v0. Every routine goes through step, which logs on the replay channel, and the sequence stops at
 * the first refusal. declines checks the body gate before the title's per-state reason. idlePool,
 * dispatch and flatten are helpers for titles building drawState.
 */
#include "game/core/draw_section.h"

#include <array>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/guest_redraw.h"

namespace zolte {

namespace {
constexpr std::uint32_t kBufferRecordBytes = 116;
constexpr std::uint32_t kPoolStart = 112;
constexpr std::uint32_t kDerivedOffset = 0x1000;
constexpr std::uint32_t kFlattenSlots = 0x580;
constexpr std::uint32_t kPhysicalWord = 0x1FFFFC;
const quorin::Channel kReplay{"replay"};
}  // namespace

std::optional<std::uint32_t> DrawSection::draw(Core& core, psx::present::GuestRedraw& redraw) const {
  // Read from the current-buffer word before that word is rewritten below, so the redraw switches
  // to the buffer not in use.
  const std::uint32_t buffer = otherBuffer(core);
  const std::uint32_t poolStart = core.mem_r32(buffer + kPoolStart);
  redraw.writeWord(facts_.packetCursorWord, poolStart);
  redraw.writeWord(facts_.derivedWord, core.mem_r32(facts_.derivedBaseWord) + kDerivedOffset);
  // The pool end is start plus size; e.g. start 0x80100000 with size 0x8000 ends at 0x80108000.
  redraw.writeWord(facts_.poolEndWord, poolStart + core.mem_r32(facts_.poolSizeWord));
  redraw.writeWord(facts_.currentBufferWord, buffer);
  // Any refusal returns nothing and skips every remaining routine.
  if (!step(redraw, facts_.firstDraw, facts_.firstDrawArguments)) return std::nullopt;
  if (!step(redraw, facts_.secondDraw, facts_.secondDrawArguments)) return std::nullopt;
  // The state is read only after both draw routines have run.
  const std::uint32_t state = gameState(core);
  if (!drawState(core, redraw, state)) return std::nullopt;
  return flattenFrame(core, redraw, state);
}

bool DrawSection::linked(std::uint32_t link) const {
  const std::uint32_t address = link & kPhysicalWord;
  // Both sides are masked with 0x1FFFFC, so addresses differing only in high bits or the two low
  // bits compare equal. The excluded range runs from bufferA up to 116 bytes past bufferB, so it
  // covers both records only when bufferA is the lower one.
  return address < (facts_.bufferA & kPhysicalWord) || address >= (facts_.bufferB & kPhysicalWord) + kBufferRecordBytes;
}

std::optional<std::uint32_t> DrawSection::flattenFrame(Core& core, psx::present::GuestRedraw& redraw,
                                                       std::uint32_t) const {
  // The default ignores the state and runs the common flatten pass.
  return flatten(core, redraw);
}

std::uint32_t DrawSection::gameState(Core& core) const { return core.mem_r32(facts_.gameStateWord); }

std::optional<std::string_view> DrawSection::declines(Core& core) const {
  // A nonzero body gate declines before the title is asked.
  if (core.mem_r32(facts_.bodyGateWord) != 0) return "the body's gate is set";
  return declinesState(core, gameState(core));
}

std::uint32_t DrawSection::otherBuffer(Core& core) const {
  // Any word value other than bufferA, including an unset one, selects bufferA.
  return core.mem_r32(facts_.currentBufferWord) == facts_.bufferA ? facts_.bufferB : facts_.bufferA;
}

DrawSection::Pool DrawSection::idlePool(Core& core) const {
  // Reports the idle buffer's pool as start and size without writing anything.
  return {core.mem_r32(otherBuffer(core) + kPoolStart), core.mem_r32(facts_.poolSizeWord)};
}

bool DrawSection::dispatch(psx::present::GuestRedraw& redraw, std::uint32_t value) const {
  const std::array<std::uint32_t, 1> argument{value};
  return step(redraw, facts_.dispatch, argument);
}

std::optional<std::uint32_t> DrawSection::flatten(Core& core, psx::present::GuestRedraw& redraw) const {
  const std::array<std::uint32_t, 1> argument{kFlattenSlots};
  if (!step(redraw, facts_.flatten, argument)) return std::nullopt;
  // gpr[2] is the MIPS v0 register, read once the routine has returned through redraw.
  return core.gpr[2];
}

bool DrawSection::step(psx::present::GuestRedraw& redraw, std::uint32_t routine,
                       std::span<const std::uint32_t> arguments) const {
  const bool returned = redraw.dispatch(routine, arguments);
  quorin::debug(kReplay, "section step 0x{:08X}: {}", routine, returned ? "returned" : "refused");
  return returned;
}

}  // namespace zolte
