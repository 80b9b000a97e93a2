#pragma once
#include <array>
#include <cstdint>

namespace quorin::perf {

// A log-linear histogram: values below 64 exactly, every larger power-of-two
// range in 64 equal buckets, so a percentile is off by under 1/64 of its
// value. Fixed size, filled and read on one thread.
class CountHistogram {
 public:
  static constexpr std::size_t kBuckets = 3776;

  static std::size_t bucket_of(std::uint64_t value);
  // The largest value that lands in the bucket.
  static std::uint64_t bucket_top(std::size_t index);

  void add(std::uint64_t value);
  // The smallest bucket top holding that fraction of the values, capped by
  // the largest value added; 0 when empty.
  std::uint64_t percentile(double fraction) const;

  std::uint64_t count() const { return count_; }
  std::uint64_t sum() const { return sum_; }
  std::uint64_t max() const { return max_; }

 private:
  std::array<std::uint32_t, kBuckets> buckets_{};
  std::uint64_t count_ = 0;
  std::uint64_t sum_ = 0;
  std::uint64_t max_ = 0;
};

}  // namespace quorin::perf
