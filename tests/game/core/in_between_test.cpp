#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/boot_prefix_runtime.h"
#include "game/core/draw_motion.h"
#include "game/core/draw_section.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/frame_loop_shell.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/psx_exe.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/guest_redraw.h"
#include "runtime/psx/present/replay_frame.h"
#include "tests/game/core/title_fixture.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using Lines = std::vector<std::string>;

constexpr std::size_t kExeHeader = 0x800;

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// The sprite title's guest program (guest/sprite_title.S).
struct SpriteProgram {
  enum Routine : unsigned { kVSync, kBootPrefix, kFrameUpdate, kFrameDraw, kUpdateWait, kBuild, kData, kChain };
  enum Word : std::uint32_t { kX = 0, kStep = 4, kWaits = 8, kHead = 12, kUpload = 16, kTouch = 20 };

  SpriteProgram() {
    const std::string path = std::string(GUEST_DIR) + "/game_core_sprite_title.exe";
    std::ifstream in(path, std::ios::binary);
    exe.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_GT(exe.size(), kExeHeader) << "the sprite title " << path << " was not built";
    for (unsigned i = 0; i <= kChain; ++i) routines[i] = wordAt(exe, kExeHeader + 4 * i);
  }
  std::uint32_t address(Routine which) const { return routines[which]; }

  std::vector<std::uint8_t> exe;
  std::uint32_t routines[kChain + 1] = {};
};

// Redraws the frame with the guest's `build` alone: the draw would also
// start the GPU's DMA, which the sandbox refuses.
class SpriteSection final : public zolte::DrawSection {
 public:
  SpriteSection(const zolte::DrawSectionFacts& facts, const SpriteProgram& program)
      : zolte::DrawSection(facts), program_(program) {}

  std::optional<std::uint32_t> draw(Core& core, psx::present::GuestRedraw& redraw) const override {
    if (!redraw.run(program_.address(SpriteProgram::kBuild), {})) return std::nullopt;
    return core.mem_r32(program_.address(SpriteProgram::kData) + SpriteProgram::kHead);
  }
  bool linked(std::uint32_t link) const override {
    return owns && (link & 0x1FFFFC) == (program_.address(SpriteProgram::kChain) & 0x1FFFFC);
  }
  std::optional<std::string_view> declinesState(Core&, std::uint32_t) const override { return std::nullopt; }
  bool drawState(psx::present::GuestRedraw&, std::uint32_t) const override { return false; }

  bool owns = true;  // false: no chain of a sealed record is the section's

 private:
  const SpriteProgram& program_;
};

class SpriteTitle final : public zolte::BootPrefixRuntime {
 public:
  explicit SpriteTitle(const SpriteProgram& program) : BootPrefixRuntime({0}, facts), section(sectionFacts_, program) {
    facts.stepCallName = "sprite-step";
    facts.bootPrefixEntry = program.address(SpriteProgram::kBootPrefix);
    facts.frameUpdateEntry = program.address(SpriteProgram::kFrameUpdate);
    facts.frameDrawEntry = program.address(SpriteProgram::kFrameDraw);
    facts.frameDeltaClamp = 8;
    facts.fieldWaitAddress = program.address(SpriteProgram::kUpdateWait);
    facts.fieldOwner = {"Sprites", 0, 0};
    facts.frameCut.sceneStateWord = game_test::kSceneWord;
    facts.frameCut.levelWord = game_test::kLevelWord;
    facts.bootFieldBound = 16;
    sectionFacts_.bodyGateWord = game_test::kBodyGateWord;
    sectionFacts_.gameStateWord = game_test::kSceneWord;
    motion_.extras[0] = {"sprite x", program.address(SpriteProgram::kData) + SpriteProgram::kX, {}};
    motion_.extraCount = 1;
  }

  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override { return std::make_unique<game_test::IdleWarp>(); }
  const zolte::FollowCameraFacts& followCamera() const override { return camera_; }
  zolte::DrawSection& drawSection() override { return section; }
  const zolte::DrawMotionFacts& drawMotion() const override { return motion_; }

  zolte::BootPrefixFacts facts;

 private:
  zolte::DrawSectionFacts sectionFacts_;

 public:
  SpriteSection section;

 private:
  zolte::FollowCameraFacts camera_;
  zolte::MobileFacts mobiles_;
  zolte::HudSlotFacts hudSlots_;
  zolte::SkyWaveFacts skyWave_;
  zolte::DrawMotionFacts motion_{.mobiles = mobiles_, .hudSlots = hudSlots_, .skyWave = skyWave_};
  psx::game::TitleDebugMenu menu_;
};

// The sprite title booted as a title session boots it, in-between frames on,
// updating every `waits` fields and moving 12 pixels each time.
struct SpriteRun {
  explicit SpriteRun(std::uint32_t waits) {
    const psx::cpu::PsxExeLoadResult loaded = runtime.admitExecutable(core, program.exe);
    EXPECT_TRUE(loaded.loaded) << loaded.error;
    vsync.bind(game);
    shell.prepareProduct(game);
    game.mods().fps60 = true;
    psx::gpu::gp1Write(core, 0x08000001);                       // 320 pixels wide
    psx::gpu::gp1Write(core, 0x07000000 | 0x10 | 0x100 << 10);  // 240 lines
    psx::gpu::gp1Write(core, 0x05000000);                       // shown from the VRAM's corner
    setWord(SpriteProgram::kWaits, waits);
    setWord(SpriteProgram::kStep, 12);
    driver().initialize();
  }
  zolte::BootPrefixFrameDriver& driver() {
    return dynamic_cast<zolte::BootPrefixFrameDriver&>(game.requireFrameDriver());
  }
  void setWord(SpriteProgram::Word which, std::uint32_t value) {
    core.mem_w32(program.address(SpriteProgram::kData) + which, value, psx::cpu::ExecutableWriteSource::kMappedStore);
  }
  void steps(int count) {
    for (int i = 0; i < count; ++i) shell.step(core, ++frame);
  }

  SpriteProgram program;
  SpriteTitle runtime{program};
  Game game{runtime};
  Core& core = *game.core;
  psx::hle::StockVSync vsync{program.address(SpriteProgram::kVSync), 0};
  psx::frame::FrameLoopShell shell;
  std::uint32_t frame = 0;
};

// The two newest drawing records the presenter holds.
struct LastTwo {
  const psx::present::FrameRecord* earlier = nullptr;
  const psx::present::FrameRecord* later = nullptr;
};

LastTwo lastTwo(Game& game) {
  const auto held = game.framePresenter().sealedRecords();
  return {held[1].record, held[2].record};
}

std::string spriteXs(const psx::present::FrameRecord* record) {
  if (record == nullptr) return "none";
  std::string xs;
  for (const psx::present::RecordEntry& entry : record->entries()) {
    const auto* primitive = std::get_if<psx::present::DrawPrimitive>(&entry);
    if (primitive == nullptr || primitive->kind != psx::present::PrimitiveKind::kSprite) continue;
    xs += fmt::format("{}{}", xs.empty() ? "" : ",", primitive->vertices[0].x);
  }
  return xs;
}

// Each in-between of the last interval, as "x0,x1,x2" or "none", positions 0 to n.
std::vector<std::string> inBetweens(SpriteRun& run, std::uint32_t n) {
  const LastTwo two = lastTwo(run.game);
  std::vector<std::string> xs;
  for (std::uint32_t position = 0; position <= n; ++position) {
    xs.push_back(spriteXs(run.driver().replayFrame().at(*two.later, *two.earlier, position, run.core.gpu().vram())));
  }
  return xs;
}

TEST(ReplayFrame, RedrawsTheSpritesAtEachBlendedTimeOfAnInterval) {
  struct Case {
    std::uint32_t fields;
    std::vector<std::string> xs;  // the sealed records are at 36 and 48
  };
  const Case cases[] = {
      {1, {"none", "none"}},
      {2, {"none", "42,66,90", "none"}},
      {3, {"none", "40,64,88", "44,68,92", "none"}},
      {4, {"none", "39,63,87", "42,66,90", "45,69,93", "none"}},
      {5, {"none", "none", "none", "none", "none", "none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("a logic frame every {} field(s)", c.fields));
    SpriteRun run(c.fields);
    run.steps(8);
    const LastTwo two = lastTwo(run.game);
    ASSERT_NE(two.earlier, nullptr);
    ASSERT_NE(two.later, nullptr);
    EXPECT_EQ(spriteXs(two.earlier), "36,60,84");
    EXPECT_EQ(spriteXs(two.later), "48,72,96");
    // The presenter measures the interval between the two records' section
    // entries: it is the n the in-betweens were made for.
    ASSERT_TRUE(two.earlier->drawEntryField() && two.later->drawEntryField());
    EXPECT_EQ(*two.later->drawEntryField() - *two.earlier->drawEntryField(), static_cast<std::int32_t>(c.fields));
    const bool made = c.fields >= 2 && c.fields <= 4;
    EXPECT_EQ(run.driver().replayFrame().covers({two.later->sequence(), two.earlier->sequence(), c.fields}), made);
    EXPECT_EQ(inBetweens(run, c.fields), c.xs);
    EXPECT_EQ(run.driver().replayFrame().counts().held, 0u);
  }
}

TEST(ReplayFrame, AssemblesEachInBetweenOnceAndLeavesTheSealedRecordAlone) {
  SpriteRun run(2);
  run.steps(8);
  const LastTwo two = lastTwo(run.game);
  psx::present::ReplayFrame& replay = run.driver().replayFrame();
  const psx::present::FrameRecord* first = replay.at(*two.later, *two.earlier, 1, run.core.gpu().vram());
  const psx::present::FrameRecord* again = replay.at(*two.later, *two.earlier, 1, run.core.gpu().vram());
  EXPECT_EQ(first, again);
  EXPECT_EQ(replay.counts().shown, 1u);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->sequence(), two.later->sequence());
  EXPECT_EQ(first->entries().size(), two.later->entries().size()) << "only the sprites' places differ";
  EXPECT_EQ(spriteXs(two.later), "48,72,96");
  EXPECT_EQ(run.core.mem_r32(run.program.address(SpriteProgram::kData) + SpriteProgram::kX), 48u)
      << "the blended value was rolled back";
}

TEST(ReplayFrame, ShowsAsDrawnAnIntervalWhoseRedrawTouchesADevice) {
  SpriteRun run(3);
  run.setWord(SpriteProgram::kTouch, 1);
  core_test::ChannelLog log("replay,redraw");
  run.steps(6);
  const std::uint32_t build = run.program.address(SpriteProgram::kBuild);
  const std::vector<std::string> lines = log.take();
  const auto has = [&lines](std::string_view text) {
    return std::any_of(lines.begin(), lines.end(),
                       [text](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has(fmt::format("[redraw:warn] the redraw of 0x{:08X} reached", build)))
      << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_TRUE(has("[replay:warn] the draw section's replay at 1/3 refused; the interval is shown as drawn"));
  EXPECT_FALSE(has("replay at 2/3")) << "the interval stops at its first refusal";
  EXPECT_EQ(inBetweens(run, 3), (std::vector<std::string>{"none", "none", "none", "none"}));
  const psx::present::ReplayFrame::Counts& counts = run.driver().replayFrame().counts();
  EXPECT_EQ(counts.intervals, 0u);
  EXPECT_GE(counts.refused, 1u);
  run.driver().replayFrame().report(run.core);
  const Lines report = log.take();
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.front(), fmt::format("[replay] run-end: 0 interval(s) replayed (0 in-between(s)), {} refused by the "
                                        "section; 0 in-between(s) shown, 0 held at assembly",
                                        counts.refused));
}

TEST(ReplayFrame, HoldsAnInBetweenItCannotAssembleAndSaysWhyOnce) {
  struct Case {
    const char* name;
    bool upload;
    bool owned;
    std::string line;  // {0} the sequence, {1} the chain's head
  };
  const Case cases[] = {
      {"the chain uploads to VRAM", true, true,
       "[replay:warn] record {0}'s chain 0x{1:08X} bakes an upload the replay cannot redraw"},
      {"no chain is the section's", false, false,
       "[replay:warn] record {0} walked 1 chains, not exactly one of them the section's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteRun run(2);
    run.setWord(SpriteProgram::kUpload, c.upload ? 1 : 0);
    run.runtime.section.owns = c.owned;
    run.steps(8);
    core_test::ChannelLog log("replay");
    const LastTwo two = lastTwo(run.game);
    psx::present::ReplayFrame& replay = run.driver().replayFrame();
    EXPECT_TRUE(replay.covers({two.later->sequence(), two.earlier->sequence(), 2})) << "the replay itself ran";
    EXPECT_EQ(inBetweens(run, 2), (std::vector<std::string>{"none", "none", "none"}));
    EXPECT_EQ(inBetweens(run, 2), (std::vector<std::string>{"none", "none", "none"}));
    EXPECT_EQ(replay.counts().held, 1u) << "asked twice, assembled once";
    EXPECT_EQ(replay.counts().shown, 0u);
    const std::uint32_t head = two.later->chainRuns().front().head;
    EXPECT_EQ(log.take(), Lines{fmt::format(fmt::runtime(c.line), two.later->sequence(), head)});
  }
}

TEST(ReplayFrameDeathTest, RelinkOutsideAReplayIsABrokenContract) {
  SpriteRun run(2);
  EXPECT_DEATH(run.driver().replayFrame().relink(0x80100400), "chain 0x80100400 relinked outside a replay");
}

}  // namespace
