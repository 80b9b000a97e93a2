#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_pacer.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/replay_frame.h"
#include "tests/support/bare_title.h"

// A machine whose GPU hands the frame presenter synthetic records, under a
// title whose presentation answers a test scripts.
namespace presenter_test {

// Top rows of the two display buffers a double-buffered title draws into.
inline constexpr std::int32_t kBufferA = 0;
inline constexpr std::int32_t kBufferB = 240;

// A clock standing at 1,000 ms: deadlines show the pacer's running schedule.
class StillClock final : public psx::frame::PacerClock {
 public:
  double nowMs() override { return 1'000; }
  void sleepFor(std::chrono::nanoseconds duration) override;
};

// Hands out in-between records numbered 1000 x later + position, and says
// which it was asked for.
class ScriptedReplay final : public psx::present::ReplayFrame {
 public:
  void sealed(Core& core, std::uint64_t sequence, bool drawsSomething) override;
  bool replays(std::uint64_t sequence) const override;
  bool covers(const Interval& interval) const override;
  const psx::present::FrameRecord* at(const psx::present::FrameRecord& later,
                                      const psx::present::FrameRecord& earlier, std::uint32_t position,
                                      std::span<const std::uint16_t> vram) override;

  bool replaysAll = true;
  bool coversAll = true;
  std::optional<std::uint32_t> failsAt;
  // "7" or "7 undrawn" per sealed record; "7<-6@1" per in-between asked for.
  std::vector<std::string> sealedLog;
  std::vector<std::string> asked;

 private:
  std::deque<psx::present::FrameRecord> made_;
};

class ScriptedTitle final : public test_support::BareTitle {
 public:
  psx::present::ReplayFrame* replayFrame(Core&) override { return replay; }
  // Answers true once after cutNext is set.
  bool sealedFrameIsCut(Core&) override;
  // Paces every picture on the still clock and advances the machine's clock
  // by its share of fields, as the default runtime does.
  std::optional<double> presentDeadline(Core& core, psx::frame::FieldCadence cadence) override {
    return pacer.subframeDeadline(core, cadence);
  }

  psx::present::ReplayFrame* replay = nullptr;
  bool cutNext = false;
  StillClock clock;
  psx::frame::FramePacer pacer{clock};
};

// A 16 x 16 sprite drawn with the draw area on the 320 x 240 buffer at `top`.
psx::present::DrawPrimitive sprite(std::int32_t top);
psx::present::VramUpload upload(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

// One machine with in-between frames on, showing buffer A, replayed by a
// scripted replay frame, at display field 0.
struct Stage {
  Stage();

  // Has the display show the 320 x 240 buffer at (left, top).
  void display(std::int32_t top, std::int32_t left = 0);
  // The record the recorder hands over at the next commit: begun drawing at
  // `field` (the current display field unless given), holding the entries;
  // uploads bring their (black) pixels.
  void recorded(std::uint64_t sequence, std::vector<psx::present::RecordEntry> entries,
                std::optional<std::uint64_t> field = std::nullopt);
  // Makes the record the recorder's record in progress.
  void handOver(psx::present::FrameRecord&& record);
  // A record whose recording lost its framing: incomplete and empty.
  void recordedIncomplete(std::uint64_t sequence);
  // `recorded` then a commit of `fields` display fields.
  void commitRecord(std::uint64_t sequence, std::vector<psx::present::RecordEntry> entries,
                    std::uint32_t fields = 2);
  std::uint64_t field();

  ScriptedTitle title;
  ScriptedReplay replay;
  Game game{title};
  Core& core = *game.core;
  psx::frame::FramePresenter& presenter = game.framePresenter();
};

// The notes of the display presenter's present-sequence lines, without their
// times; other lines are dropped.
std::vector<std::string> shows(const std::vector<std::string>& lines);
// Their deadlines alone.
std::vector<std::string> dues(const std::vector<std::string>& lines);
// The bodies of the owner journal's "record" lines.
std::vector<std::string> findings(const std::vector<std::string>& lines);

}  // namespace presenter_test
