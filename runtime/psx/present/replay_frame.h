#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "runtime/psx/cpu/gte_place.h"
#include "runtime/psx/present/captured_packets.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/motion_set.h"
#include "runtime/psx/present/palette_cycles.h"
#include "runtime/psx/present/record_cluts.h"

class Core;

namespace psx::present {

class ReplaySection;

// A title's in-between frame synthesizer. A logic frame that lasts n display
// fields gets n-1 extra pictures: before the guest draws the frame, the
// title's draw section is re-run in the redraw sandbox once per in-between,
// with the moving guest values blended at t = i/n, and its packets are
// captured; once the frame's record is sealed each in-between record is
// that record with the section's chain replaced by the captured packets.
//
// The presenter's questions are virtual so that a test can script them.
class ReplayFrame {
 public:
  // What the frame presenter asks about: the step from `earlier` to `later`.
  struct Interval {
    std::uint64_t later = 0;
    std::uint64_t earlier = 0;
    std::uint32_t fields = 0;
  };
  // A further chain the section redrew: its head and its packets.
  struct Relinked {
    std::uint32_t head = 0;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
  };
  // What one replay captured; reused across intervals.
  struct Capture {
    std::vector<psx::gpu::CapturedPacket> packets;  // chain order
    std::vector<std::uint32_t> words;
    std::vector<std::optional<psx::cpu::GtePlace>> places;  // one per word
    RecordWindows windows;
    std::vector<std::uint32_t> uiPackets;                              // sorted
    std::vector<std::pair<std::uint32_t, std::uint8_t>> glyphPackets;  // sorted (packet, font)
    std::uint32_t sectionPackets = 0;                                  // the first packets are the section's own chain
    std::vector<Relinked> relinked;

    void clear();
  };
  // The in-between material filed with one sealed record.
  struct Set {
    std::optional<std::uint64_t> sequence;
    std::optional<std::uint64_t> earlier;  // only when the interval was replayed in full
    std::int32_t n = 0;
    bool sectionRan = false;
    std::vector<Capture> captures;
    CycledRows rows;
  };
  struct Counts {
    std::uint64_t intervals = 0;
    std::uint64_t refused = 0;
    std::uint64_t replayed = 0;
    std::uint64_t shown = 0;
    std::uint64_t held = 0;
  };

  // Over the title's draw section, its motion tracks and sources and its
  // colour-table cycles (may be null).
  ReplayFrame(const ReplaySection& section, std::span<const MotionTrack> tracks, std::span<MotionSource* const> sources,
              const PaletteCycles* cycles);
  virtual ~ReplayFrame() = default;
  ReplayFrame(const ReplayFrame&) = delete;
  ReplayFrame& operator=(const ReplayFrame&) = delete;

  // Drops the sampled motion, so that no in-between blends across a jump.
  virtual void forget();
  // Samples motion and replays the in-betweens just before the guest draws
  // a logic frame.
  virtual void beforeDraw(Core& core);
  // The blend time of the in-between being redrawn; nothing outside one.
  virtual std::optional<float> replayTime() const { return replayT_; }
  // The section's guest code rebuilt a chain its own does not contain:
  // capture and splice that one too. Only inside a replay.
  void relink(std::uint32_t link);
  virtual void sealed(Core& core, std::uint64_t sequence, bool drawsSomething);
  virtual bool replays(std::uint64_t sequence) const;
  virtual bool covers(const Interval& interval) const;
  // The in-between record at `position` fields past `earlier`, or null.
  virtual const FrameRecord* at(const FrameRecord& later, const FrameRecord& earlier, std::uint32_t position,
                                std::span<const std::uint16_t> vram);
  // The run-end summary of the in-between frames.
  virtual void report(Core& core);

  const Counts& counts() const { return counts_; }

 protected:
  // For test doubles that script the presenter's questions: a frame over a
  // section that refuses every redraw.
  ReplayFrame();

 private:
  struct Run {
    Set set;
    bool ready = false;
    std::optional<std::uint32_t> entryField;
  };
  // An assembly failure of one kind is logged the first time only: a title
  // whose chain cannot be redrawn would otherwise warn every frame. Each
  // one is still counted as a held in-between.
  enum Failure : unsigned { kChains, kRelinked, kUpload, kUndrawable, kClutPool, kFailureKinds };
  struct Cached {
    FrameRecord record;
    std::optional<std::uint64_t> sequence;
    bool held = false;
  };

  bool firstFailure(Failure kind);
  bool replay(Core& core, float t, Capture& capture);
  const Set* filed(std::uint64_t sequence) const;
  bool assemble(Cached& cached, const FrameRecord& record, const RecordCluts::Between& between, const Capture& capture,
                std::uint32_t position, std::span<const std::uint16_t> vram);
  bool spliceRun(const FrameRecord& record, const ChainRun& run, const Capture& capture, std::uint32_t first,
                 std::uint32_t end, std::uint32_t position);

  const ReplaySection& section_;
  MotionSet motion_;
  const PaletteCycles* cycles_;
  std::optional<std::uint32_t> previousEntry_;
  std::optional<float> replayT_;
  std::vector<std::uint32_t> relinkedHeads_;
  Run pending_;
  Run staged_;
  std::optional<std::uint64_t> lastSealed_;
  std::array<Set, 3> ring_;
  std::size_t next_ = 0;
  std::array<Cached, 3> cached_;
  RecordCluts cluts_;
  std::vector<RecordEntry> scratchEntries_;
  std::vector<ChainSplice> splices_;
  std::vector<std::size_t> spliceStarts_;
  Counts counts_;
  std::array<bool, kFailureKinds> failureLogged_{};
};

}  // namespace psx::present
