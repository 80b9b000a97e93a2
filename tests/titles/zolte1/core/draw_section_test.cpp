/*
 * Tests the title's draw section: which guest draw steps one redraw runs for each game state, in
 * which states an in-between may be replayed, how the redraw is pointed at the idle draw buffer,
 * and what it does with camera angles and chain ownership. SectionRun boots a synthetic title
 * whose draw steps log their addresses, and wires DrawMotion, DrawSection and ReplayFrame over it.
 * Each draw reads the step log and argument words before the sandbox rolls the redraw back. The
 * last test wraps the section in Watched and drives whole in-betweens through ReplayFrame to see
 * the blended values during the redraw.
 */
#include "titles/zolte1/core/draw_section.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "game/core/field_owner.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/present/guest_redraw.h"
#include "runtime/psx/present/replay_frame.h"
#include "tests/titles/zolte1/core/title1_machine.h"
#include "titles/zolte1/core/draw_motion.h"
#include "titles/zolte1/core/native_state.h"
#include "titles/zolte1/render/terrain_image.h"

namespace {

using title1_test::TitleRun;
using Steps = std::vector<std::uint32_t>;

using title1_test::kData;
constexpr std::uint32_t kGameState = 0x800757D8;
constexpr std::uint32_t kFadeLevel = 0x80075918;
// Every logged redraw starts with kBegin and ends with kFinish; framed adds both to a case's own
// steps.
constexpr std::uint32_t kBegin = 0x80033C50;
constexpr std::uint32_t kFinish = 0x80016784;

// The title's draw section over its own motion and replay frame, on the
// synthetic title whose draw steps log their addresses.
struct SectionRun {
  SectionRun() { run.boot(); }

  struct Drawn {
    Steps steps;
    std::optional<std::uint32_t> head;
    std::uint32_t finish = 0;
    std::uint32_t fade = 0;
  };
  // What one redraw ran, read before the sandbox rolls it back.
  Drawn draw() {
    psx::present::GuestRedraw redraw(run.core);
    Drawn drawn;
    drawn.head = section.draw(run.core, redraw);
    drawn.steps = logged();
    drawn.finish = run.word(title1_test::kFinishArgument);
    drawn.fade = run.word(title1_test::kFadeArgument);
    return drawn;
  }
  Steps logged() {
    Steps steps;
    // The count is capped at 32 so that a bad counter cannot read beyond the log.
    const std::uint32_t count = std::min<std::uint32_t>(run.word(title1_test::kSteps), 32);
    for (std::uint32_t i = 0; i < count; ++i) steps.push_back(run.core.mem_r32(kData + title1_test::kStepLog + 4 * i));
    return steps;
  }

  TitleRun run;
  // The section is given the replay frame and the replay frame is given the section, so the two
  // refer to each other.
  zolte1::DrawMotion motion{run.core, zolte1::nativeState(run.core)};
  zolte1::DrawSection section{motion, replay};
  psx::present::ReplayFrame replay{section, motion.tracks(), motion.sources(), nullptr};
};

Steps framed(Steps state) {
  state.insert(state.begin(), kBegin);
  state.push_back(kFinish);
  return state;
}

TEST(Zolte1DrawSection, RunsEachGameStatesSteps) {
  struct Case {
    std::uint32_t state;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
    Steps steps;
    std::uint32_t finish;
    std::uint32_t fade = 0;
  };
  // Most states finish with the argument 2048, and the states with a GPU hand-over (2, 6 and 7)
  // finish with 0. A fade level of 5 reaches the fade routine as 40, and a level of 3 as 48.
  const Case cases[] = {
      {0, {}, {0x80019300, 0x80019698, 0x8002B9CC, 0x80050BD0, 0x800573C8, 0x800189F0}, 2048},
      {0,
       {{0x80075690, 1}, {0x80075714, 1}, {kFadeLevel, 5}},
       {0x80018908, 0x80019698, 0x8002B9CC, 0x80050BD0, 0x800573C8, 0x800190D4, 0x800189F0},
       2048,
       40},
      {1, {}, {0x8001A050}, 2048},
      {9, {}, {0x8001A050}, 2048},
      // The GPU hand-over is stepped over.
      {2, {}, {0x8001A40C, 0x8001A410}, 0},
      {6, {}, {0x8001A40C, 0x8001A410}, 0},
      {8, {{0x80077058, 4}}, {0x8001CFDC, 0x8001D31C, 0x8001D438}, 2048},
      // The shrink step is the guardian shrink's, not the game's.
      {8, {{0x80077058, 5}}, {0x8001CFDC, 0x8001D438}, 2048},
      // Without the exit flag the GPU calls are all stepped over.
      {10, {}, {0x8001C694, 0x8001C698}, 2048},
      {11, {}, {0x8001D718}, 2048},
      {12, {}, {0x8001E24C}, 2048},
      {14, {}, {0x8001E9C8}, 2048},
      {14, {{kFadeLevel, 3}}, {0x8001E9C8, 0x800190D4}, 2048, 48},
      {15, {{0x80075704, 99}}, {0x8001EB80}, 2048},
      // The credits' last scroll draws its own screen fade; a fading screen
      // has it drawn at the in-between's level instead.
      {15, {{0x80075704, 98}}, {0x8007BFD0, 0x800190D4, 0x8007C1F8}, 2048},
      {15, {{0x80075704, 98}, {kFadeLevel, 3}}, {0x8007BFD0, 0x800190D4, 0x8007C1F8}, 2048, 48},
      // The lair's GPU hand-over is stepped over, and it ends as the exits do.
      {7, {}, {0x8007B68C, 0x8007B690}, 0},
      {4, {}, {0x8007CEE4}, 2048},
      {5, {}, {0x8007CEE4}, 2048},
      {13, {{kFadeLevel, 3}}, {0x8007CEE4, 0x800190D4}, 2048, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("state {} with {} words set", c.state, c.words.size()));
    SectionRun section;
    section.run.poke(kGameState, c.state);
    for (const auto& [address, value] : c.words) section.run.poke(address, value);
    const SectionRun::Drawn drawn = section.draw();
    EXPECT_EQ(drawn.steps, framed(c.steps));
    // Every state's redraw returns the synthetic title's head chain.
    EXPECT_EQ(drawn.head, kData + title1_test::kHead);
    EXPECT_EQ(drawn.finish, c.finish);
    EXPECT_EQ(drawn.fade, c.fade) << "the fade level, in the fade routine's units";
    // The step counter reads zero after the draw, so the redraw's writes were rolled back.
    EXPECT_EQ(section.run.word(title1_test::kSteps), 0u) << "nothing kept past the redraw";
  }
}

// Which game states an in-between may be redrawn in.
TEST(Zolte1DrawSection, ReplaysOnlyTheStatesItCanRedraw) {
  struct Case {
    std::uint32_t state;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
    bool replays;
  };
  constexpr std::uint32_t kCredits = 0x80075704;
  constexpr std::uint32_t kExitFlag = 0x800758B8;
  constexpr std::uint32_t kTitleMode = 0x80078D78;
  const Case cases[] = {
      {0, {}, true},
      {14, {}, true},
      {15, {{kCredits, 5}}, true},
      {15, {{kCredits, 0xFFFFFFFF}}, false},
      {7, {}, false},
      {7, {{kExitFlag, 1}}, true},
      {2, {{kExitFlag, 1}}, true},
      {13, {{kTitleMode, 0}}, true},
      {13, {{kTitleMode, 3}}, false},
      {4, {}, false},
      {5, {}, false},
      {16, {}, false},
  };
  // One run is shared by all cases. The three flag words are zeroed each time so a value from an
  // earlier case cannot carry over.
  SectionRun section;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("state {} with {} words set", c.state, c.words.size()));
    for (const std::uint32_t word : {kCredits, kExitFlag, kTitleMode}) section.run.poke(word, 0);
    section.run.poke(kGameState, c.state);
    for (const auto& [address, value] : c.words) section.run.poke(address, value);
    EXPECT_EQ(section.section.replays(section.run.core), c.replays);
  }
}

TEST(Zolte1DrawSection, PointsTheRedrawAtTheIdleDrawBuffer) {
  struct Case {
    std::uint32_t current, idle;
  };
  // Each draw buffer leads to the other being used as idle; a current pointer of 0 falls to
  // 0x80076EE0.
  const Case cases[] = {{0x80076EE0, 0x80076F64}, {0x80076F64, 0x80076EE0}, {0, 0x80076EE0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X}", c.current));
    SectionRun section;
    section.run.poke(0x80075888, c.current);
    // Three words at 0x70 to 0x78 inside the idle buffer are copied out to globals by the draw.
    section.run.poke(c.idle + 0x70, 0x80140000);
    section.run.poke(c.idle + 0x74, 0x80150000);
    section.run.poke(c.idle + 0x78, 0x80160000);
    psx::present::GuestRedraw redraw(section.run.core);
    ASSERT_TRUE(section.section.draw(section.run.core, redraw));
    Core& core = section.run.core;
    EXPECT_EQ(core.mem_r32(0x80075888), c.idle);
    EXPECT_EQ(core.mem_r32(0x80075820), 0x80150000u);
    EXPECT_EQ(core.mem_r32(0x8007581C), 0x80160000u);
    EXPECT_EQ(core.mem_r32(0x800757B0), 0x80140000u);
    for (const std::uint32_t word : {0x800756FCu, 0x80075710u, 0x80075780u}) {
      // Each of these words gets the idle buffer's word at +0x74 plus 0xC000: 0x80150000 + 0xC000
      // = 0x8015C000.
      EXPECT_EQ(core.mem_r32(word), 0x8015C000u);
    }
  }
}

TEST(Zolte1DrawSection, EmptiesTheBlendedAnglesAfterEveryRedraw) {
  SectionRun section;
  zolte1::NativeState& state = zolte1::nativeState(section.run.core);
  // Both angle stores are filled with values before the draw, so the test can see that the draw
  // clears them.
  state.cameraAngles = {{1, 2, 3}, true};
  state.replayAngles.note(0x80120000, 7);
  section.draw();
  EXPECT_FALSE(state.cameraAngles.present);
  EXPECT_TRUE(state.replayAngles.empty());
}

TEST(Zolte1DrawSection, BuildsTheCameraMatricesFromFineAngles) {
  for (const bool fine : {false, true}) {
    SCOPED_TRACE(fine);
    SectionRun section;
    Core& core = section.run.core;
    // Two tables are filled with ramps, two halfwords per poke: one rising from 0 in steps of 8
    // and one falling from 4096.
    for (std::uint32_t i = 0; i < 512; i += 2) section.run.poke(0x8006CBF8 + 2 * i, (i * 8) | (i * 8 + 8) << 16);
    for (std::uint32_t i = 0; i < 512; i += 2) section.run.poke(0x8006CC78 + 2 * i, (4096 - i * 8) | (4088 - i * 8) << 16);
    // A marker covers both matrices so that any word the draw leaves unwritten still reads
    // 0xDEADBEEF.
    for (std::uint32_t w = 0; w < 10; ++w) section.run.poke(0x80076DD0 + 4 * w, 0xDEADBEEF);
    // The fine flag alone decides whether the matrices are written. The expected words come from
    // TerrainImage::camera for the same angles.
    zolte1::nativeState(core).cameraAngles = {{40, 1000, 2056}, fine};
    const zolte::guest_camera::CameraWords words = zolte1::terrain::TerrainImage::camera(core, {40, 1000, 2056});
    psx::present::GuestRedraw redraw(core);
    ASSERT_TRUE(section.section.draw(core, redraw));
    for (std::uint32_t m = 0; m < 2; ++m) {
      // Two matrices 20 bytes apart, each four words plus a ninth element held in a halfword;
      // words holds five entries per matrix.
      const std::uint32_t base = m == 0 ? 0x80076DD0 : 0x80076DE4;
      for (std::uint32_t w = 0; w < 4; ++w) EXPECT_EQ(core.mem_r32(base + 4 * w), fine ? words[5 * m + w] : 0xDEADBEEF);
      EXPECT_EQ(core.mem_r16(base + 16), fine ? words[5 * m + 4] & 0xFFFF : 0xBEEF) << "the ninth element";
    }
    // This halfword is the upper half of the first matrix's fifth word, past its ninth element.
    EXPECT_EQ(core.mem_r16(0x80076DE2), 0xDEADu) << "the half between the matrices is left alone";
  }
}

TEST(Zolte1DrawSection, OwnsEveryChainButTheDrawBuffers) {
  SectionRun section;
  // The two draw buffers and 0x80076FD8 are not claimed, and neither is the first buffer's address
  // with its top bit cleared.
  for (const std::uint32_t link : {0x80076EE0u, 0x00076F64u, 0x80076FD8u}) EXPECT_FALSE(section.section.linked(link));
  for (const std::uint32_t link : {0x80076ED8u, 0x80076FE0u, kData + title1_test::kHead}) EXPECT_TRUE(section.section.linked(link));
}

}  // namespace

namespace {

// Stands between the replay frame and the section, noting what each redraw
// left in guest memory before the sandbox rolls it back.
class Watched final : public psx::present::ReplaySection {
 public:
  // Guest words read right after the inner draw: the player position, the fade progress, the fog
  // colour word, the fog chain's link word and the link argument.
  struct Seen {
    std::uint32_t position = 0;
    std::uint32_t progress = 0;
    std::uint32_t fogColour = 0;
    std::uint32_t fogChain = 0;
    std::uint32_t linked = 0;
  };

  // Forwards to the real section first, so the values it reads are the ones its redraw left.
  std::optional<std::uint32_t> draw(Core& core, psx::present::GuestRedraw& redraw) const override {
    const std::optional<std::uint32_t> head = inner->draw(core, redraw);
    const std::uint32_t fog = kData + title1_test::kFog;
    seen.push_back({core.mem_r32(0x80078A58), core.mem_r32(0x8007575C), core.mem_r32(fog + 24),
                    core.mem_r32(fog + 28), core.mem_r32(kData + title1_test::kLinkArgument)});
    return head;
  }
  bool linked(std::uint32_t link) const override { return inner->linked(link); }

  const zolte1::DrawSection* inner = nullptr;
  // The vector is mutable because draw is const yet has to record each redraw.
  mutable std::vector<Seen> seen;
};

// A level exit seen by the whole in-between machinery: two logic frames two
// fields apart, the player and the exit fade moving between them.
TEST(Zolte1InBetweens, BlendThePlayerAndTheExitFogHalfWay) {
  TitleRun run;
  run.boot();
  // fps60 is enabled so the replay frame draws in-betweens between logic frames.
  run.game.mods().fps60 = true;
  zolte1::DrawMotion motion(run.core, zolte1::nativeState(run.core));
  Watched watched;
  psx::present::ReplayFrame replay(watched, motion.tracks(), motion.sources(), nullptr);
  const zolte1::DrawSection section(motion, replay);
  // watched is built before the section it forwards to, so the section's address is only set here,
  // before any draw.
  watched.inner = &section;
  zolte::FieldOwner& owner = run.driver().fieldOwner();

  // State 10 with the exit flag set is an exit that can be replayed.
  run.poke(kGameState, 10);
  run.poke(0x800758B8, 1);
  run.poke(0x8007568C, 0);
  run.poke(0x80078A58, 100);
  // The first beforeDraw captures logic frame one, with the field word at 0 and the position at
  // 100.
  replay.beforeDraw(run.core);
  // Two field deliveries put the two logic frames two fields apart.
  ASSERT_TRUE(owner.deliver({"test", 0}));
  ASSERT_TRUE(owner.deliver({"test", 0}));
  run.poke(0x8007568C, 2);
  run.poke(0x80078A58, 200);
  // The second capture, at field 2 and position 200, leads to one in-between drawn half way.
  replay.beforeDraw(run.core);

  ASSERT_EQ(watched.seen.size(), 1u) << "one in-between for two fields";
  const Watched::Seen& seen = watched.seen[0];
  // Half way from 100 to 200 gives 150.
  EXPECT_EQ(seen.position, 150u);
  EXPECT_EQ(seen.progress, 3968u) << "half way from 4096 to 3840";
  EXPECT_EQ(seen.fogColour, 0x1234'5600u) << "the fog colour's bytes at 25 to 27";
  EXPECT_EQ(seen.linked, kData + title1_test::kFog + 28);
  EXPECT_EQ(seen.fogChain, 0x00FF'FFFFu) << "the fog chain ends where it was linked";
  EXPECT_EQ(replay.counts().replayed, 1u) << "the fog chain was captured with the section's";
  EXPECT_EQ(run.core.mem_r32(0x80078A58), 200u) << "the blend was rolled back";
}

}  // namespace
