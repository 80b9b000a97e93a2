/*
 * Accumulates frame times into fixed quarter-millisecond buckets with a running count, sum and
 * maximum, and derives the mean and percentile edges from them.
 */
#include "runtime/psx/frame/frame_time_histogram.h"

#include <algorithm>
#include <cmath>

namespace psx::frame {

void FrameTimeHistogram::add(double ms) {
  // Negative samples (and a NaN, which no bucket could hold) count as 0.
  if (!(ms >= 0)) ms = 0;
  ++count_;
  sum_ += ms;
  largest_ = std::max(largest_, ms);
  // For example, 3.1 ms lands in bucket 12; 128 ms and up overflow.
  const double bucket = std::floor(ms / kBucketMs);
  if (bucket >= kBuckets) {
    ++overflow_;
  } else {
    ++buckets_[static_cast<std::size_t>(bucket)];
  }
}

double FrameTimeHistogram::meanMs() const { return count_ == 0 ? 0 : sum_ / static_cast<double>(count_); }

double FrameTimeHistogram::percentileMs(double fraction) const {
  if (count_ == 0) return 0;
  const auto target = static_cast<std::uint64_t>(std::round(static_cast<double>(count_) * std::clamp(fraction, 0.0, 1.0)));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    seen += buckets_[i];
    // The seen != 0 test keeps a fraction of 0 from answering with an empty leading bucket.
    if (seen != 0 && seen >= target) return static_cast<double>(i + 1) * kBucketMs;
  }
  return largest_;
}

}  // namespace psx::frame
