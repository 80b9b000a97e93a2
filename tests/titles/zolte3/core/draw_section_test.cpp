/*
 * Tests the third title's DrawSection, which replays parts of the game's per-state draw code.
 * `declinesState` gives a reason for states whose draw is not replayed. `drawState` calls the
 * state's handler and returns whether there was one. `flattenFrame` flattens the frame and, in
 * states 4 and 13, draws and flattens a second pass. Each Section boots a fresh guest run, so the
 * calls read by `takeCalls` belong to one case; they are compared as routine addresses with their
 * arguments.
 */
#include "titles/zolte3/core/draw_section.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/present/guest_redraw.h"
#include "tests/support/native_harness.h"
#include "tests/titles/boot_prefix_title_run.h"
#include "titles/zolte3/core/runtime.h"

namespace {

using titles_test::BootPrefixTitleRun;
using titles_test::Call;
using Routines = std::vector<std::uint32_t>;

const std::string kExe = std::string(GUEST_DIR) + "/zolte3_title_guest.exe";

constexpr std::uint32_t kSubstate = 0x8006FBC8;
constexpr std::uint32_t kFade = 0x8006C598;
constexpr std::uint32_t kCameraMachine = 0x8006E048;
constexpr std::uint32_t kChosenHandler = 0x80074380;
constexpr std::uint32_t kChosenState18 = 0x80074488;
constexpr std::uint32_t kCompanion = 0x8006C65C;
constexpr std::uint32_t kCompanionOut = 0x80070134;
constexpr std::uint32_t kActiveMobile = 0x8006C550;
constexpr std::uint32_t kScene = 0x8006C4F8;
constexpr std::uint32_t kLinkWord = 0x8006C6B0;
constexpr std::uint32_t kCursorWord = 0x8006C664;
constexpr std::uint32_t kWorkTopWord = 0x8006C668;
constexpr std::uint32_t kWorkOffsetWord = 0x8006C7DC;
constexpr std::uint32_t kBufferA = 0x8006FBFC;

constexpr std::uint32_t kFlatten = 0x8004E664;
constexpr std::uint32_t kWorkClear = 0x8004E7AC;
constexpr std::uint32_t kCompanionRecord = 0x80110100;
constexpr std::uint32_t kLink = 0x80110000;

struct Section {
  // Sets gpr 4 (MIPS a0) to zero before each case.
  Section() { run.core.gpr[4] = 0; }
  zolte3::Runtime runtime;
  BootPrefixTitleRun run{runtime, kExe, false};
  const zolte3::DrawSection section;
};

// Keeps only the routine addresses and drops the arguments, for comparing call order.
Routines routines(const std::vector<Call>& calls) {
  Routines out;
  for (const Call& call : calls) out.push_back(call.routine);
  return out;
}

TEST(Zolte3DrawSection, DeclinesStatesWithoutAReplayedCase) {
  struct Case {
    std::uint32_t state;
    std::uint32_t substate;
    std::uint32_t fade;
    std::optional<std::string_view> reason;
  };
  // Reason strings shared by several cases.
  const char* clears = "state 3 clears both buffers through 0x8001EBAC";
  const char* noCase = "the switch has no replayed case";
  // State 3 declines only with fade 0xFF and substate 0 or 4; substate 1 or fade 0xFE is replayed.
  // States 8, 17 and 19 have no replayed case. States 0, 2, 16 and 18 get nullopt, meaning they
  // are not declined.
  const Case cases[] = {
      {0, 0, 0, std::nullopt},
      {2, 0, 0, std::nullopt},
      {3, 0, 0xFF, clears},
      {3, 4, 0xFF, clears},
      {3, 1, 0xFF, std::nullopt},
      {3, 4, 0xFE, std::nullopt},
      {5, 0, 0, "state 5 waits in VSync at 0x8005927C"},
      {8, 0, 0, noCase},
      {16, 0, 0, std::nullopt},
      {17, 0, 0, noCase},
      {18, 0, 0, std::nullopt},
      {19, 0, 0, noCase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.substate << " " << c.fade);
    Section s;
    s.run.poke(kSubstate, c.substate);
    s.run.poke(kFade, c.fade);
    EXPECT_EQ(s.section.declinesState(s.run.core, c.state), c.reason);
  }
}

TEST(Zolte3DrawSection, DrawsEachStateThroughItsHandler) {
  struct Case {
    const char* name;
    std::uint32_t state;
    std::int32_t cameraMachine;
    bool drawn;
    std::vector<Call> calls;
  };
  // The scene state 2 draws like the field until the camera machine word is nonzero. It then calls
  // the handler poked at kChosenHandler and a shared routine with 12. State 18 calls the handler
  // from kChosenState18 and the same routine with 61. State 8 has no handler, so nothing is called
  // and false comes back.
  const Case cases[] = {
      {"field", 0, 0, true, {{0x8001D274, 0}}},
      {"field again", 14, 0, true, {{0x8001D274, 0}}},
      {"state 11", 11, 0, true, {{0x80077CFC, 0}}},
      {"scene before its camera", 2, 0, true, {{0x8001D274, 0}}},
      {"scene with its camera", 2, 1, true, {{0x8001DC3C, 0}, {0x8001E460, 12}}},
      {"state 18", 18, 0, true, {{0x8001E618, 0}, {0x8001E460, 61}}},
      {"no handler", 8, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Section s;
    s.run.poke(kCameraMachine, static_cast<std::uint32_t>(c.cameraMachine));
    // The draw reads these handler addresses from guest memory, so the expected calls can name
    // them.
    s.run.poke(kChosenHandler, 0x8001DC3C);
    s.run.poke(kChosenState18, 0x8001E618);
    psx::present::GuestRedraw redraw(s.run.core);
    EXPECT_EQ(s.section.drawState(s.run.core, redraw, c.state), c.drawn);
    EXPECT_EQ(s.run.takeCalls(), c.calls);
  }
}

// The companion (state 4) and the scene list (state 13) are drawn a second
// time into the idle buffer's work area and flattened into the frame's
// chain; otherwise the frame is flattened once.
TEST(Zolte3DrawSection, FlattensASecondPassForTheCompanionAndTheSceneList) {
  struct Case {
    const char* name;
    std::uint32_t state;
    std::uint32_t companion;
    std::uint8_t out;
    std::uint32_t room;
    std::uint32_t scene;
    Routines second;
  };
  // The companion's second pass: clear the work area, run the mobile visibility and mobile drawer
  // routines, then flatten.
  const Routines companion = {kWorkClear, 0x80030478, 0x80031124, kFlatten};
  // The companion pass needs state 4, a nonzero companion record, a nonzero out byte, and more
  // than 2560 bytes between the cursor and the work-area top; 2561 passes and 2560 does not. The
  // scene list pass needs state 13 and scene 1, while scene 2 adds nothing.
  const Case cases[] = {
      {"companion", 4, kCompanionRecord, 1, 2561, 0, companion},
      {"no companion", 4, 0, 1, 0x10000, 0, {}},
      {"companion away", 4, kCompanionRecord, 0, 0x10000, 0, {}},
      {"no room", 4, kCompanionRecord, 1, 2560, 0, {}},
      {"companion outside state 4", 6, kCompanionRecord, 1, 0x10000, 0, {}},
      {"scene list", 13, 0, 0, 0, 1, {kWorkClear, 0x8003CDA0, kFlatten}},
      {"scene without its list", 13, 0, 0, 0, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Section s;
    s.run.poke(kCompanion, c.companion);
    s.run.core.mem_w8(kCompanionOut, c.out, psx::cpu::ExecutableWriteSource::kMappedStore);
    s.run.poke(kCursorWord, 0x80120000);
    s.run.poke(kWorkTopWord, 0x80120000 + c.room);
    s.run.poke(kScene, c.scene);
    s.run.poke(kLinkWord, kLink);
    s.run.poke(kLink, 0xAB000000);
    // The value 0x80140000 plus the work offset 0x8000 gives the idle buffer's work-area top,
    // 0x80148000. The clear's a0 is expected 0x3000 below it.
    s.run.poke(kBufferA + 112, 0x80140000);
    s.run.poke(kWorkOffsetWord, 0x8000);
    psx::present::GuestRedraw redraw(s.run.core);
    EXPECT_EQ(s.section.flattenFrame(s.run.core, redraw, c.state), kFlatten) << "the first flatten's v0";
    const std::vector<Call> calls = s.run.takeCalls();
    // Every case begins with the first flatten, and any second-pass routines follow it.
    Routines expected = {kFlatten};
    expected.insert(expected.end(), c.second.begin(), c.second.end());
    EXPECT_EQ(routines(calls), expected);
    EXPECT_EQ(s.run.peek(kWorkTopWord), 0x80120000 + c.room) << "the work-area top is left as found";
    // Without a second pass, the word the link points at is left untouched.
    if (c.second.empty()) {
      EXPECT_EQ(s.run.peek(kLink), 0xAB000000u);
      continue;
    }
    EXPECT_EQ(calls[1].a0, 0x80148000u - 0x3000) << "the clear runs below the idle buffer's work-area top";
    // The second chain's low 24 bits are merged into the linked word, while its top byte 0xAB
    // stays.
    EXPECT_EQ(s.run.peek(kLink), 0xAB000000u | (kFlatten & 0xFFFFFF)) << "the second chain is linked after";
    if (c.state == 4) {
      EXPECT_EQ(s.run.peek(kActiveMobile), kCompanionRecord);
      // The companion pass makes the companion record the active mobile and sets byte 160 of it to
      // 0xFF.
      EXPECT_EQ(s.run.core.mem_r8(kCompanionRecord + 160), 0xFF);
    }
  }
}

TEST(Zolte3DrawSection, ARefusedSecondPassRefusesTheFrame) {
  Section s;
  // Scene 1 asks for the scene list pass in state 13.
  s.run.poke(kScene, 1);
  s.run.poke(kWorkTopWord, 0x80130000);
  test_support::poke32(s.run.core, 0x8003CDA0, 0x0000000D);  // break: the scene drawer never returns
  psx::present::GuestRedraw redraw(s.run.core);
  // The second pass failing makes the whole flatten return nullopt, even though the first flatten
  // and the clear already ran.
  EXPECT_EQ(s.section.flattenFrame(s.run.core, redraw, 13), std::nullopt);
  EXPECT_EQ(routines(s.run.takeCalls()), (Routines{kFlatten, kWorkClear})) << "no second flatten";
  // The work-area top is restored even on the refused path.
  EXPECT_EQ(s.run.peek(kWorkTopWord), 0x80130000u);
}

}  // namespace
