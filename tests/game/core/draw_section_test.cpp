/*
 * Tests DrawSection, which redraws a title's frame section inside a GuestRedraw sandbox. It points
 * the current buffer at the idle one, aims the packet cursor, derived word and pool end at that
 * buffer's pool, then calls the first and second draw routines, the state drawing and the flatten
 * routine in turn, and answers the flatten routine's v0. A refused step refuses the whole frame
 * and nothing after it runs. When the sandbox ends, guest memory and the call log are back as
 * before. Every routine here is the argument-logging routine, so the log shows each call's four
 * arguments.
 */
#include "game/core/draw_section.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/present/guest_redraw.h"
#include "tests/game/core/motion_machine.h"

namespace {

using core_test::ChannelLog;
using motion_test::Machine;
using Lines = std::vector<std::string>;

// Eight consecutive words; each buffer record is 116 bytes and holds its pool pointer at offset
// 112.
constexpr std::uint32_t kWords = 0x80100000;
constexpr std::uint32_t kGate = kWords;
constexpr std::uint32_t kCurrent = kWords + 4;
constexpr std::uint32_t kCursor = kWords + 8;
constexpr std::uint32_t kDerived = kWords + 12;
constexpr std::uint32_t kDerivedBase = kWords + 16;
constexpr std::uint32_t kPoolEnd = kWords + 20;
constexpr std::uint32_t kPoolSize = kWords + 24;
constexpr std::uint32_t kState = kWords + 28;
constexpr std::uint32_t kBufferA = 0x80100100;
constexpr std::uint32_t kBufferB = kBufferA + 116;

// A title's section: state 7 is a menu it does not replay, state 8 refuses
// its state drawing; other states dispatch the state.
class TestSection final : public zolte::DrawSection {
 public:
  using DrawSection::DrawSection;
  std::optional<std::string_view> declinesState(Core&, std::uint32_t state) const override {
    if (state == 7) return "a menu";
    return std::nullopt;
  }
  bool drawState(Core&, psx::present::GuestRedraw& redraw, std::uint32_t state) const override {
    // State 8 refuses before dispatch, so the dispatch routine is never called for it.
    return state != 8 && dispatch(redraw, state);
  }
};

struct Section : Machine {
  Section() {
    facts.firstDraw = routine(ROUTINE_LOG_ARGS);
    facts.secondDraw = routine(ROUTINE_LOG_ARGS);
    facts.dispatch = routine(ROUTINE_LOG_ARGS);
    facts.flatten = routine(ROUTINE_LOG_ARGS);
    // Buffer A is current, so B is the idle buffer drawing goes into.
    write32(kCurrent, kBufferA);
    write32(kBufferA + 112, 0x80120000);
    write32(kBufferB + 112, 0x80130000);
    write32(kDerivedBase, 0x80140000);
    write32(kPoolSize, 0x8000);
    write32(kState, 3);
    core.gpr[7] = 0;
  }
  zolte::DrawSectionFacts facts{.bodyGateWord = kGate,
                                .currentBufferWord = kCurrent,
                                .bufferA = kBufferA,
                                .bufferB = kBufferB,
                                .packetCursorWord = kCursor,
                                .derivedWord = kDerived,
                                .derivedBaseWord = kDerivedBase,
                                .poolEndWord = kPoolEnd,
                                .poolSizeWord = kPoolSize,
                                .firstDrawArguments = {11, 12, 13},
                                .secondDrawArguments = {21, 22},
                                .gameStateWord = kState};
};

TEST(DrawSection, DrawsIntoTheIdleBufferAndFlattens) {
  Section m;
  const TestSection section(m.facts);
  ChannelLog log("replay");
  {
    psx::present::GuestRedraw redraw(m.core);
    EXPECT_EQ(section.draw(m.core, redraw), 0x581u) << "the flatten routine's v0";
    // The cursor takes B's pool, the derived word is its base + 0x1000, and the pool end is B's
    // pool + the 0x8000 size.
    EXPECT_EQ(m.core.mem_r32(kCurrent), kBufferB);
    EXPECT_EQ(m.core.mem_r32(kCursor), 0x80130000u);
    EXPECT_EQ(m.core.mem_r32(kDerived), 0x80141000u);
    EXPECT_EQ(m.core.mem_r32(kPoolEnd), 0x80138000u);
    // Groups of four arguments: first draw (11, 12, 13, 0), second draw (21, 22, then 13, 0 left
    // from the call before), dispatch with the state 3, and flatten with 0x580; arguments not set
    // keep the earlier call's values.
    EXPECT_EQ(m.log(), (std::vector<std::uint32_t>{11, 12, 13, 0, 21, 22, 13, 0, 3, 22, 13, 0, 0x580, 22, 13, 0}));
  }
  const std::string routine = fmt::format("0x{:08X}", m.routine(ROUTINE_LOG_ARGS));
  // One "returned" line for each of the four routines.
  EXPECT_EQ(log.take(), Lines(4, "[replay] section step " + routine + ": returned"));
  EXPECT_EQ(m.core.mem_r32(kCurrent), kBufferA) << "the sandbox put everything back";
  EXPECT_EQ(m.core.mem_r32(kCursor), 0u);
  EXPECT_TRUE(m.log().empty());
}

TEST(DrawSection, ARefusedStepRefusesTheFrame) {
  struct Case {
    const char* name;
    bool firstRefuses;
    bool secondRefuses;
    std::uint32_t state;
    std::size_t logged;
  };
  const Case cases[] = {
      {"first routine", true, false, 3, 0},
      {"second routine", false, true, 3, 4},
      {"state drawing", false, false, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Section m;
    if (c.firstRefuses) m.facts.firstDraw = m.routine(ROUTINE_REFUSE);
    if (c.secondRefuses) m.facts.secondDraw = m.routine(ROUTINE_REFUSE);
    m.write32(kState, c.state);
    const TestSection section(m.facts);
    psx::present::GuestRedraw redraw(m.core);
    EXPECT_EQ(section.draw(m.core, redraw), std::nullopt);
    EXPECT_EQ(m.log().size(), c.logged) << "nothing ran after the refusal";
  }
}

TEST(DrawSection, DeclinesWhileTheBodyGateIsSet) {
  Section m;
  const TestSection section(m.facts);
  EXPECT_EQ(section.declines(m.core), std::nullopt);
  m.write32(kState, 7);
  EXPECT_EQ(section.declines(m.core), "a menu");
  m.write32(kGate, 1);
  // The gate wins over the state's own decline.
  EXPECT_EQ(section.declines(m.core), "the body's gate is set");
  m.write32(kState, 3);
  EXPECT_EQ(section.declines(m.core), "the body's gate is set");
}

TEST(DrawSection, TheOtherBufferFollowsTheGuestsSwap) {
  Section m;
  const TestSection section(m.facts);
  struct Case {
    std::uint32_t current;
    std::uint32_t other;
  };
  // The other buffer of A is B and of B is A; any other value, zero included, gives A.
  for (const Case& c : {Case{kBufferA, kBufferB}, Case{kBufferB, kBufferA}, Case{0, kBufferA}, Case{0x80100200, kBufferA}}) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.current));
    m.write32(kCurrent, c.current);
    EXPECT_EQ(section.otherBuffer(m.core), c.other);
  }
  m.write32(kCurrent, kBufferB);
  // With B current, the idle pool is A's pool word, sized by the pool size word.
  const zolte::DrawSection::Pool pool = section.idlePool(m.core);
  EXPECT_EQ(pool.start, 0x80120000u);
  EXPECT_EQ(pool.size, 0x8000u);
  EXPECT_EQ(section.gameState(m.core), 3u);
}

TEST(DrawSection, LinksOutsideTheBufferRecordsAreTheSections) {
  Section m;
  const TestSection section(m.facts);
  struct Case {
    std::uint32_t link;
    bool linked;
  };
  // A link counts as the section's when it lies outside the span from A's record to the end of
  // B's, and segment bits are ignored in the comparison.
  const Case cases[] = {
      {kBufferA, false},               // buffer A's first word
      {kBufferA - 4, true},            // just below it
      {kBufferB + 112, false},         // buffer B's pool word
      {kBufferB + 116, true},          // just past buffer B's record
      {kBufferA & 0x1FFFFFFF, false},  // any segment
      {(kBufferB + 116) | 0xA0000000, true},
      {kBufferA + 1, false},  // word-aligned first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}", c.link));
    EXPECT_EQ(section.linked(c.link), c.linked);
  }
}

}  // namespace
