#pragma once
#include <array>
#include <cstdint>

namespace psx::frame {

// Presented frame times in 0.25 ms buckets up to 128 ms, with an overflow
// count; fixed size, so adding a sample never allocates.
class FrameTimeHistogram {
 public:
  static constexpr std::size_t kBuckets = 512;
  static constexpr double kBucketMs = 0.25;

  void add(double ms);
  double meanMs() const;
  // The upper edge of the bucket holding that fraction of the samples; the
  // largest sample when it falls among the overflow.
  double percentileMs(double fraction) const;

  std::uint64_t count() const { return count_; }
  std::uint64_t overflow() const { return overflow_; }
  double largestMs() const { return largest_; }

 private:
  std::array<std::uint64_t, kBuckets> buckets_{};
  std::uint64_t overflow_ = 0;
  std::uint64_t count_ = 0;
  double largest_ = 0;
  double sum_ = 0;
};

}  // namespace psx::frame
