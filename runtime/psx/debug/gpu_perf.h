#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "quorin/log.h"
#include "quorin/perf/count_histogram.h"
#include "quorin/perf/work_clock.h"
#include "runtime/psx/frame/frame_time_histogram.h"

namespace psx::present {
struct PresentNote;
}
namespace psx::render {
struct GpuWork;
}

// The run's performance meter. While the log channel "perf" is on it charges
// the main thread's work to the spans of each logic frame and meters the host
// GPU's work per record present; the present intervals and the 60 Hz picture
// cadence are kept always and summarised at run end on "playcheck".
class GpuPerf {
 public:
  enum class Phase : std::uint8_t { kPadFence = 0, kAudio = 1, kPresent = 2, kGameLogic = 3, kReplay = 4 };

  static constexpr std::size_t kSpans = 7;
  static constexpr std::array<const char*, kSpans> kSpanNames = {"pre",     "padfence", "audio", "game-logic",
                                                                 "present", "replay",   "other"};
  static constexpr std::size_t kGpuCounts = 8;
  static constexpr std::size_t kMaxDepth = 4;

  // Opens a phase for its lifetime.
  class PhaseScope {
   public:
    PhaseScope(GpuPerf& perf, Phase phase) : perf_(perf), phase_(phase) { perf_.phaseBegin(phase_); }
    ~PhaseScope() { perf_.phaseEnd(phase_); }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

   private:
    GpuPerf& perf_;
    Phase phase_;
  };

  // The pacer adds the display fields of each paced deadline to both
  // counts; a planned present takes the first, a shown present the second.
  explicit GpuPerf(std::array<double, 2>& pendingFields) : pendingFields_(pendingFields) {}

  // Any number outside the named phases is charged to "other".
  static std::uint8_t spanOf(Phase phase);

  // Bracketing a logic frame and its phases; a frame begun or ended inside a
  // phase, a phase nested past kMaxDepth or ended out of order is fatal.
  void frameBegin();
  void markPre();
  void phaseBegin(Phase phase);
  void phaseEnd(Phase phase);
  void frameEnd();
  void presentWork(const psx::render::GpuWork& work);

  // A paced present was planned for the picture `note` describes.
  void planned(const psx::present::PresentNote& note, double fieldPeriodMs);
  // A present reached the host display; `vsyncMs` 0 or less when unknown.
  void presented(std::chrono::steady_clock::time_point when, double vsyncMs);
  // A title boot starts new series; counts and histograms stay.
  void restartPresentSeries();

  void report();
  std::string presentSummary() const;
  std::string cadenceSummary() const;
  void reportCost() const;

  bool metering() const { return on_ > 0; }
  std::uint64_t missedPresents() const { return missed_; }
  std::uint64_t longestMissRun() const { return longestMissRun_; }

 private:
  static constexpr std::uint8_t kOther = 6;

  void refreshOn();
  void charge();
  [[noreturn]] void broken(const std::string& what) const;
  void showOnVblank(std::optional<double> tick);

  std::int32_t on_ = -1;
  std::int64_t recheck_ = 0;
  quorin::Channel frameChannel_{"perfframe"};
  quorin::perf::WorkClock clock_;
  std::uint64_t frameStart_ = 0;
  std::uint64_t lastCharge_ = 0;
  std::array<std::uint64_t, kSpans> spanTotals_{};
  std::array<std::uint8_t, kMaxDepth> stack_{};
  std::size_t depth_ = 0;
  std::uint8_t base_ = 0;
  std::array<quorin::perf::CountHistogram, kSpans> spanHistograms_;
  quorin::perf::CountHistogram frameHistogram_;
  std::uint64_t frames_ = 0;
  std::array<quorin::perf::CountHistogram, kGpuCounts> gpuHistograms_;

  std::array<double, 2>& pendingFields_;
  double planMs_ = 0;
  bool planStarted_ = false;
  std::optional<double> lastPlannedTick_;
  double nextVblankMs_ = 0;
  bool vblankRecorded_ = false;
  std::optional<double> vblankTick_;
  std::uint64_t vblankIndex_ = 0;
  std::uint64_t vblanks_ = 0;
  std::uint64_t plannedPresents_ = 0;
  std::uint64_t unknown_ = 0;
  std::map<std::int32_t, std::uint64_t> advances_;

  psx::frame::FrameTimeHistogram intervals_;
  std::uint64_t intervalCount_ = 0;
  std::uint64_t missed_ = 0;
  std::uint64_t longestMissRun_ = 0;
  double vsyncMs_ = 0;
  std::uint64_t missRun_ = 0;
  std::chrono::steady_clock::time_point previousPresent_;
  bool presentStarted_ = false;
};
