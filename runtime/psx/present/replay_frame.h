#pragma once
#include <cstdint>
#include <optional>
#include <span>

class Core;

namespace psx::present {

class FrameRecord;
class MotionSource;
class PaletteCycles;
class ReplaySection;
struct MotionTrack;

// A title's in-between frame synthesizer. Stand-in: it replays nothing; the
// questions are virtual so that a test can answer them.
class ReplayFrame {
 public:
  // What the frame presenter asks about: the step from `earlier` to `later`.
  struct Interval {
    std::uint64_t later = 0;
    std::uint64_t earlier = 0;
    std::uint32_t fields = 0;
  };

  ReplayFrame() = default;
  // Over the title's draw section, its motion tracks and sources and its
  // colour-table cycles (may be null).
  ReplayFrame(const ReplaySection&, std::span<const MotionTrack>, std::span<MotionSource* const>,
              const PaletteCycles*) {}
  virtual ~ReplayFrame() = default;
  // Drops the sampled motion, so that no in-between blends across a jump.
  virtual void forget() {}
  // Samples motion just before the guest draws a logic frame.
  virtual void beforeDraw(Core&) {}
  // The blend time of the in-between being redrawn; nothing outside one.
  virtual std::optional<float> replayTime() const { return std::nullopt; }
  virtual void sealed(Core&, std::uint64_t /*sequence*/, bool /*drawsSomething*/) {}
  virtual bool replays(std::uint64_t /*sequence*/) const { return false; }
  virtual bool covers(const Interval&) const { return false; }
  // The in-between record at `position` fields past `earlier`, or null.
  virtual const FrameRecord* at(const FrameRecord& /*later*/, const FrameRecord& /*earlier*/,
                                std::uint32_t /*position*/, std::span<const std::uint16_t> /*vram*/) {
    return nullptr;
  }
  // The run-end summary of the in-between frames.
  virtual void report(Core&) {}
};

}  // namespace psx::present
