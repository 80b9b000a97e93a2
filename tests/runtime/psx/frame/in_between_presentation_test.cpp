#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/guest_redraw.h"
#include "runtime/psx/present/motion_track.h"
#include "runtime/psx/present/replay_frame.h"
#include "runtime/psx/present/replay_section.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/frame/presenter_stage.h"

namespace {

using core_test::ChannelLog;
using Lines = std::vector<std::string>;
using presenter_test::kBufferA;
using presenter_test::shows;
using presenter_test::sprite;
using presenter_test::Stage;
using psx::present::FrameRecord;

constexpr std::uint32_t kX = 0x80100000;     // the sprite's x, the one moving guest word
constexpr std::uint32_t kNode = 0x80100400;  // the section's one-node chain
constexpr std::int32_t kRow = kBufferA + 40;
constexpr std::uint32_t kHud = 0x80100500;  // a chain of its own, drawn after the section's
constexpr std::int32_t kHudRow = kBufferA + 100;

void writeSprite(psx::present::GuestRedraw& redraw, std::uint32_t node, std::uint32_t x, std::int32_t row) {
  redraw.writeWord(node, 0x03FFFFFF);
  redraw.writeWord(node + 4, 0x6000FF00);
  redraw.writeWord(node + 8, static_cast<std::uint32_t>(row) << 16 | (x & 0xFFFF));
  redraw.writeWord(node + 12, 16u << 16 | 16u);
}

// Builds its chain in guest RAM as a title's draw code would: one sprite at
// the x the guest holds now. With a replay frame to tell, it also rebuilds
// the HUD's chain and relinks it.
class OneSpriteSection final : public psx::present::ReplaySection {
 public:
  std::optional<std::uint32_t> draw(Core& core, psx::present::GuestRedraw& redraw) const override {
    writeSprite(redraw, kNode, core.mem_r32(kX), kRow);
    if (hud != nullptr) {
      writeSprite(redraw, kHud, core.mem_r32(kX) / 2, kHudRow);
      hud->relink(kHud);
      hud->relink(kHud);
    }
    return kNode;
  }
  bool linked(std::uint32_t link) const override { return (link & 0x1FFFFC) == (kNode & 0x1FFFFC); }

  psx::present::ReplayFrame* hud = nullptr;
};

// "x" of each sprite in record order, "x@row" past the first.
std::string spriteX(const FrameRecord* record) {
  if (record == nullptr) return "none";
  std::string xs;
  for (const psx::present::RecordEntry& entry : record->entries()) {
    if (const auto* primitive = std::get_if<psx::present::DrawPrimitive>(&entry)) {
      xs += xs.empty() ? std::to_string(primitive->vertices[0].x)
                       : fmt::format(",{}@{}", primitive->vertices[0].x, primitive->vertices[0].y);
    }
  }
  return xs.empty() ? "empty" : xs;
}

// Stands between the presenter and the real synthesizer, noting in order
// each in-between handed over and where its sprite lies.
class HandedOver final : public psx::present::ReplayFrame {
 public:
  explicit HandedOver(psx::present::ReplayFrame& real) : real_(real) {}
  void sealed(Core& core, std::uint64_t sequence, bool draws) override { real_.sealed(core, sequence, draws); }
  bool replays(std::uint64_t sequence) const override { return real_.replays(sequence); }
  bool covers(const Interval& interval) const override { return real_.covers(interval); }
  const FrameRecord* at(const FrameRecord& later, const FrameRecord& earlier, std::uint32_t position,
                        std::span<const std::uint16_t> vram) override {
    const FrameRecord* record = real_.at(later, earlier, position, vram);
    handed.push_back(fmt::format("{}<-{}@{} x={}", later.sequence(), earlier.sequence(), position, spriteX(record)));
    return record;
  }
  Lines handed;

 private:
  psx::present::ReplayFrame& real_;
};

// Each logic frame moves the sprite 12 pixels: the synthesizer samples and
// replays before the frame's record is drawn, then the record is committed
// for the frame's `fields` display fields.
// With `hud`, a second chain holds a sprite at half the x on the HUD's row.
void logicFrame(Stage& stage, psx::present::ReplayFrame& replay, std::uint64_t sequence, std::uint32_t fields,
                bool hud = false) {
  const auto x = static_cast<std::uint32_t>(12 * sequence);
  stage.core.mem_w32(kX, x, psx::cpu::ExecutableWriteSource::kMappedStore);
  replay.beforeDraw(stage.core);
  FrameRecord record;
  record.reset(sequence, true);
  record.noteDrawEntryField(static_cast<std::int32_t>(stage.field()));
  const auto chain = [&record](std::uint32_t head, std::uint32_t left, std::int32_t row) {
    psx::present::DrawPrimitive drawn = sprite(kBufferA);
    drawn.vertices[0].x = static_cast<std::int32_t>(left);
    drawn.vertices[0].y = row;
    drawn.packet = head;
    record.beginChain(head, drawn.state);
    record.append(drawn);
    record.endChain();
  };
  chain(kNode, x, kRow);
  if (hud) chain(kHud, x / 2, kHudRow);
  stage.handOver(std::move(record));
  stage.presenter.commit(stage.core, fields);
}

TEST(FramePresenter, ShowsTheReplayedInBetweensBetweenTheirSealedRecordsInOrder) {
  const OneSpriteSection section;
  const psx::present::MotionTrack tracks[] = {{.name = "x", .base = kX, .fields = {{0, psx::present::Motion::Word}}}};
  psx::present::ReplayFrame replay(section, tracks, {}, nullptr);
  Stage stage;
  HandedOver handedOver(replay);
  stage.title.replay = &handedOver;
  ChannelLog log("presentseq");
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) logicFrame(stage, replay, sequence, 3);
  EXPECT_EQ(shows(log.take()), (Lines{
                                   "fence=1 shown=1 from=-1 t=1.000 n=0 fields=3/1 composed=0 cut=0 logic=0",
                                   "fence=2 shown=2 from=1 t=0.333 n=3 fields=3/3 composed=1 cut=0 logic=0",
                                   "fence=2 shown=2 from=1 t=0.667 n=3 fields=3/3 composed=1 cut=0 logic=0",
                                   "fence=2 shown=2 from=-1 t=1.000 n=3 fields=3/3 composed=0 cut=0 logic=0",
                                   "fence=3 shown=3 from=2 t=0.333 n=3 fields=3/3 composed=1 cut=0 logic=0",
                                   "fence=3 shown=3 from=2 t=0.667 n=3 fields=3/3 composed=1 cut=0 logic=0",
                                   "fence=3 shown=3 from=-1 t=1.000 n=3 fields=3/3 composed=0 cut=0 logic=0",
                               }));
  // The presenter builds the last in-between of a step first, so that a
  // failure is known before the first is shown; each is assembled once.
  EXPECT_EQ(handedOver.handed,
            (Lines{"2<-1@2 x=20", "2<-1@1 x=16", "2<-1@2 x=20", "3<-2@2 x=32", "3<-2@1 x=28", "3<-2@2 x=32"}));
  EXPECT_EQ(replay.counts().shown, 4u);
  EXPECT_EQ(replay.counts().intervals, 2u) << "the first logic frame had nothing to blend from";
}

TEST(ReplayFrame, SplicesAChainTheSectionRelinkedOnce) {
  OneSpriteSection section;
  const psx::present::MotionTrack tracks[] = {{.name = "x", .base = kX, .fields = {{0, psx::present::Motion::Word}}}};
  psx::present::ReplayFrame replay(section, tracks, {}, nullptr);
  section.hud = &replay;
  Stage stage;
  stage.title.replay = &replay;
  for (std::uint64_t sequence = 1; sequence <= 2; ++sequence) logicFrame(stage, replay, sequence, 2, true);
  const auto held = stage.presenter.sealedRecords();
  ASSERT_NE(held[1].record, nullptr);
  EXPECT_EQ(spriteX(held[2].record), fmt::format("24,12@{}", kHudRow));
  // Halfway from 12 to 24, the HUD's sprite halfway from 6 to 12.
  EXPECT_EQ(spriteX(replay.at(*held[2].record, *held[1].record, 1, stage.core.gpu().vram())),
            fmt::format("18,9@{}", kHudRow));
}

}  // namespace
