/*
 * Meters one run's performance in two parts. While the "perf" channel is on, frameBegin, the phase
 * calls and frameEnd charge elapsed work-clock units to seven spans through a nesting stack, and
 * presentWork histograms each present's GPU counters. The pacer's calls feed two series whatever
 * the channel says. The first is planned, which maps plans onto a 60 Hz vblank grid and records
 * how far the logic tick advances per vblank. The second is presented, which measures host present
 * intervals against vsync to count misses. At the end of the run, report writes both summaries and
 * the cost histograms.
 */
#include "runtime/psx/debug/gpu_perf.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "runtime/psx/present/present_note.h"
#include "runtime/psx/render/gpu_work.h"

namespace {

// One GPU counter's label, and the factor and unit that turn its raw count into the reported
// figure.
struct GpuCount {
  const char* name;
  double scale;
  const char* unit;
};

constexpr std::array<GpuCount, GpuPerf::kGpuCounts> kGpuCountNames = {{
    {"draws", 1, "draws"},
    {"pipeline binds", 1, "binds"},
    {"render passes", 1, "passes"},
    {"texture copies", 1, "copies"},
    {"triangles", 0.001, "ktri"},
    {"pixels", 0.000001, "Mpx"},
    {"copy pixels", 0.000001, "Mpx"},
    {"upload", 1.0 / 1024, "KiB"},
}};

// The channel lookup is repeated only once per this many frameBegin calls.
constexpr int kRecheckFrames = 30;
constexpr std::size_t kPlanFields = 0;
constexpr std::size_t kPresentFields = 1;
// The cadence grid is fixed at 60 Hz, whatever the host's vsync.
constexpr double kVblankMs = 1000.0 / 60.0;

}  // namespace

// The enum's values are not span indices, so this switch maps each phase to its place in
// kSpanNames. For example, kGameLogic maps to 3, "game-logic", and kPresent maps to 4.
std::uint8_t GpuPerf::spanOf(Phase phase) {
  switch (phase) {
    case Phase::kPadFence: return 1;
    case Phase::kAudio: return 2;
    case Phase::kPresent: return 4;
    case Phase::kGameLogic: return 3;
    case Phase::kReplay: return 5;
  }
  return kOther;
}

void GpuPerf::broken(const std::string& what) const {
  quorin::error("perf", "{}", what);
  std::abort();
}

void GpuPerf::refreshOn() {
  // recheck_ starts at 0, so the first call looks the channel up at once. After that it is set to
  // 30, and the calls that see 30 down to 2 return, so every 30th call looks again.
  if (recheck_-- > 1) return;
  on_ = quorin::channel_on("perf") ? 1 : 0;
  recheck_ = kRecheckFrames;
}

void GpuPerf::charge() {
  const std::uint64_t now = clock_.now();
  // The time since the last charge goes to the innermost open phase's span. Outside any phase it
  // goes to base_, which is "pre" until markPre and "other" after it.
  spanTotals_[depth_ > 0 ? stack_[depth_ - 1] : base_] += now - lastCharge_;
  lastCharge_ = now;
}

void GpuPerf::frameBegin() {
  refreshOn();
  if (on_ <= 0) {
    // The work clock is stopped while metering is off, so it costs nothing then.
    if (clock_.running()) clock_.stop();
    return;
  }
  // This check precedes the clock restart, so a frame opened inside a phase aborts instead of
  // silently resetting the stack.
  if (depth_ > 0) broken(fmt::format("a logic frame began inside the {} phase", kSpanNames[stack_[0]]));
  clock_.start();
  frameStart_ = clock_.now();
  lastCharge_ = frameStart_;
  spanTotals_ = {};
  // Work done before markPre, outside any phase, is charged to "pre".
  base_ = 0;
}

void GpuPerf::markPre() {
  if (on_ <= 0) return;
  charge();
  // The work up to here is charged to the old base, and anything outside a phase from now on
  // counts as "other".
  base_ = kOther;
}

void GpuPerf::phaseBegin(Phase phase) {
  if (on_ <= 0) return;
  // The stack has a fixed depth, so nesting past kMaxDepth is fatal rather than written out of
  // bounds.
  if (depth_ >= kMaxDepth) broken(fmt::format("phases nest deeper than {}", kMaxDepth));
  charge();
  // The time up to here is charged to whatever was open before, and then the new phase becomes the
  // innermost one.
  stack_[depth_++] = spanOf(phase);
}

void GpuPerf::phaseEnd(Phase phase) {
  if (on_ <= 0) return;
  // Phases must close innermost first; ending any other phase aborts the run.
  if (depth_ == 0 || stack_[depth_ - 1] != spanOf(phase)) {
    broken(fmt::format("the {} phase ended while it was not the innermost open phase", kSpanNames[spanOf(phase)]));
  }
  charge();
  --depth_;
}

void GpuPerf::frameEnd() {
  if (on_ <= 0) return;
  charge();
  // The charge comes first, so the closing time is counted before the open-phase check aborts.
  if (depth_ > 0) broken(fmt::format("a logic frame ended inside the {} phase", kSpanNames[stack_[0]]));
  // Every span gets a sample each frame, zero included, so all span histograms hold one entry per
  // metered frame.
  for (std::size_t span = 0; span < kSpans; ++span) spanHistograms_[span].add(spanTotals_[span]);
  frameHistogram_.add(lastCharge_ - frameStart_);
  ++frames_;
  if (frameChannel_.enabled()) {
    const char* unit = clock_.unit() == quorin::perf::WorkUnit::kCpuNanoseconds ? "cpu-ns" : "insn";
    quorin::debug(frameChannel_,
                  "frame {} {}: pre={} padfence={} audio={} game-logic={} present={} replay={} other={} total={}",
                  frames_, unit, spanTotals_[0], spanTotals_[1], spanTotals_[2], spanTotals_[3], spanTotals_[4],
                  spanTotals_[5], spanTotals_[6], lastCharge_ - frameStart_);
  }
}

void GpuPerf::presentWork(const psx::render::GpuWork& work) {
  if (on_ <= 0) return;
  const std::array<std::uint64_t, kGpuCounts> counts = {work.draws,     work.pipelineBinds, work.renderPasses,
                                                        work.textureCopies, work.triangles, work.quadPixels,
                                                        work.copiedPixels, work.uploadedBytes};
  for (std::size_t i = 0; i < kGpuCounts; ++i) gpuHistograms_[i].add(counts[i]);
  if (frameChannel_.enabled()) {
    quorin::debug(frameChannel_,
                  "present gpu: draws={} binds={} passes={} copies={} triangles={} pixels={} copy-pixels={} "
                  "upload-bytes={}",
                  counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], counts[6], counts[7]);
  }
}

// It runs whatever the channel says. The shown tick is interpolated between from and shown: with
// from 10, shown 11 and fraction 0.25, tick is 10.25. With no shown tick the value is unknown.
void GpuPerf::planned(const psx::present::PresentNote& note, double fieldPeriodMs) {
  ++plannedPresents_;
  std::optional<double> tick;
  if (note.shown) {
    tick = static_cast<double>(*note.shown);
    if (note.from) {
      const double older = static_cast<double>(*note.from);
      tick = (*tick - older) * note.fraction + older;
    }
  }
  // The fields the pacer has added since the last plan are taken and zeroed. On the very first
  // plan they are dropped, since the grid starts there.
  const double fields = std::exchange(pendingFields_[kPlanFields], 0.0);
  if (planStarted_) {
    planMs_ += fieldPeriodMs * fields;
    // Each 60 Hz vblank that the plan's time passes shows the previous plan's tick, which was on
    // screen until now. For example, a first plan of 20 ms after the start crosses 0 and 16.67 ms,
    // so two vblanks show the same tick.
    while (planMs_ > nextVblankMs_) {
      showOnVblank(lastPlannedTick_);
      ++vblankIndex_;
      nextVblankMs_ = static_cast<double>(vblankIndex_) * kVblankMs;
    }
  } else {
    planStarted_ = true;
    planMs_ = 0;
    vblankIndex_ = 0;
    nextVblankMs_ = 0;
  }
  lastPlannedTick_ = tick;
}

// The first vblank of a series only sets the baseline. After that, the tick advance between
// vblanks is stored in hundredths: 10.25 then 11.0 adds one to key 75. A missing tick on either
// side counts as unknown.
void GpuPerf::showOnVblank(std::optional<double> tick) {
  ++vblanks_;
  if (vblankRecorded_) {
    if (tick && vblankTick_) {
      ++advances_[static_cast<std::int32_t>(std::lround((*tick - *vblankTick_) * 100))];
    } else {
      ++unknown_;
    }
  }
  vblankRecorded_ = true;
  vblankTick_ = tick;
}

// The first present of a series only records its time, because an interval needs two presents.
void GpuPerf::presented(std::chrono::steady_clock::time_point when, double vsyncMs) {
  const double fields = std::exchange(pendingFields_[kPresentFields], 0.0);
  if (!presentStarted_) {
    presentStarted_ = true;
    previousPresent_ = when;
    return;
  }
  const double interval =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(when - previousPresent_).count()) /
      1'000'000.0;
  previousPresent_ = when;
  intervals_.add(interval);
  ++intervalCount_;
  // The last positive vsync is kept, so a present that reports none is judged against the previous
  // value.
  if (vsyncMs > 0) vsyncMs_ = vsyncMs;
  if (vsyncMs_ <= 0) {
    missRun_ = 0;
    return;
  }
  // The allowance is the paced fields plus half a field, or 1.5 fields when none are pending. For
  // example, with a vsync of 16.67 ms and 2 fields, anything over 41.67 ms is a miss.
  const double allowed = (fields > 0 ? fields + 0.5 : 1.5) * vsyncMs_;
  if (interval > allowed) {
    ++missed_;
    ++missRun_;
    longestMissRun_ = std::max(longestMissRun_, missRun_);
  } else {
    missRun_ = 0;
  }
}

// Planned-series time restarts on the next planned call, because planStarted_ is false. Totals
// such as vblanks_, missed_ and advances_ carry on.
void GpuPerf::restartPresentSeries() {
  presentStarted_ = false;
  planStarted_ = false;
  pendingFields_ = {};
  vblankRecorded_ = false;
  vblankTick_.reset();
  vblankIndex_ = 0;
}

std::string GpuPerf::presentSummary() const {
  // With no intervals the share is 0, which avoids a division by zero.
  const double share = intervalCount_ == 0 ? 0.0 : static_cast<double>(missed_) * 100.0 / intervalCount_;
  return fmt::format(
      "intervals={} p50={:.2f}ms p99={:.2f}ms worst={:.2f}ms vsync={:.2f}ms missed={} ({:.2f}%) longest_miss_run={} "
      "beyond_range={}",
      intervalCount_, intervals_.percentileMs(0.5), intervals_.percentileMs(0.99), intervals_.largestMs(), vsyncMs_,
      missed_, share, longestMissRun_, intervals_.overflow());
}

std::string GpuPerf::cadenceSummary() const {
  std::string pieces;
  // The map is ordered by key, so advances list from smallest to largest, such as " 0.50x3
  // 1.00x120".
  for (const auto& [hundredths, count] : advances_) pieces += fmt::format(" {:.2f}x{}", hundredths / 100.0, count);
  return fmt::format("vblanks={} planned_presents={} unknown={} logic ticks advanced per 60.00 Hz vblank:{}", vblanks_,
                     plannedPresents_, unknown_, pieces);
}

void GpuPerf::reportCost() const {
  const bool cpuTime = clock_.unit() == quorin::perf::WorkUnit::kCpuNanoseconds;
  quorin::debug("perf", "cpu run-end: {} logic frames metered in {}; {} product thread(s) uncounted", frames_,
                cpuTime ? "thread CPU time (no instruction counter on this host), NOT instructions"
                        : "user-space instructions retired (perf_event, per product thread)",
                clock_.failed_counters());
  const char* unit = cpuTime ? "cpu-ms" : "Minsn";
  // The 0.000001 scale turns CPU nanoseconds into milliseconds, or instructions into millions, to
  // match the unit chosen above.
  const auto line = [&](const char* name, const quorin::perf::CountHistogram& histogram) {
    quorin::debug("perf", "cpu {}: p50 {:.3f} p99 {:.3f} max {:.3f} {}/frame, total {:.1f} {}", name,
                  histogram.percentile(0.5) * 0.000001, histogram.percentile(0.99) * 0.000001,
                  histogram.max() * 0.000001, unit, histogram.sum() * 0.000001, unit);
  };
  for (std::size_t span = 0; span < kSpans; ++span) line(kSpanNames[span], spanHistograms_[span]);
  line("frame", frameHistogram_);
  // Record presents are counted from the first GPU histogram, which gets one sample per
  // presentWork call.
  quorin::debug("perf", "gpu run-end: {} record presents metered", gpuHistograms_[0].count());
  for (std::size_t i = 0; i < kGpuCounts; ++i) {
    const GpuCount& row = kGpuCountNames[i];
    const quorin::perf::CountHistogram& histogram = gpuHistograms_[i];
    quorin::debug("perf", "gpu {}: p50 {:.3f} p99 {:.3f} max {:.3f} {}/present, total {:.1f} {}", row.name,
                  histogram.percentile(0.5) * row.scale, histogram.percentile(0.99) * row.scale,
                  histogram.max() * row.scale, row.unit, histogram.sum() * row.scale, row.unit);
  }
}

void GpuPerf::report() {
  quorin::info("playcheck", "presents: {}", presentSummary());
  quorin::info("playcheck", "cadence: {}", cadenceSummary());
  reportCost();
}
