#pragma once
#include <cstdint>
#include <span>

class Core;

namespace psx::present {

class FrameRecord;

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

  virtual ~ReplayFrame() = default;
  // Drops the motion sampled so far: the next frame starts a new scene.
  virtual void forget() {}
  // Samples motion before a logic frame's draw.
  virtual void beforeDraw(Core&) {}
  virtual void sealed(Core&, std::uint64_t /*sequence*/, bool /*drawsSomething*/) {}
  virtual bool replays(std::uint64_t /*sequence*/) const { return false; }
  virtual bool covers(const Interval&) const { return false; }
  // The in-between record at `position` fields past `earlier`, or null.
  virtual const FrameRecord* at(const FrameRecord& /*later*/, const FrameRecord& /*earlier*/,
                                std::uint32_t /*position*/, std::span<const std::uint16_t> /*vram*/) {
    return nullptr;
  }
};

}  // namespace psx::present
