/*
 * Fills a fixed bucket array in add() and scans it cumulatively in percentile(), with bucket_of()
 * and bucket_top() as inverse mappings.
 */
#include "quorin/perf/count_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quorin::perf {

std::size_t CountHistogram::bucket_of(std::uint64_t value) {
  if (value < 64) return static_cast<std::size_t>(value);
  // Keeps the top 7 bits: 200 has its highest bit at 7, so shift 1 and bucket 100 + 64 = 164,
  // whose top is ((36 + 65) << 1) - 1 = 201. The largest value lands in 127 + 64*57 = 3775, the
  // last bucket.
  const int shift = (63 - std::countl_zero(value)) - 6;
  return static_cast<std::size_t>((value >> shift) + 64u * static_cast<std::uint64_t>(shift));
}

std::uint64_t CountHistogram::bucket_top(std::size_t index) {
  if (index < 64) return index;
  // The last bucket's top wraps to the largest 64-bit value.
  return ((static_cast<std::uint64_t>(index % 64) + 65) << ((index - 64) / 64)) - 1;
}

void CountHistogram::add(std::uint64_t value) {
  ++buckets_[bucket_of(value)];
  ++count_;
  sum_ += value;
  max_ = std::max(max_, value);
}

std::uint64_t CountHistogram::percentile(double fraction) const {
  if (count_ == 0) return 0;
  const double wanted = std::ceil(fraction * static_cast<double>(count_));
  if (wanted > static_cast<double>(count_)) return max_;
  // Rounding up picks the rank: half of 10 values is rank 5, and a fraction of 0 still asks for
  // the first value.
  const std::uint64_t rank = wanted < 1 ? 1 : static_cast<std::uint64_t>(wanted);
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    seen += buckets_[i];
    if (seen >= rank) return std::min(bucket_top(i), max_);
  }
  return max_;
}

}  // namespace quorin::perf
