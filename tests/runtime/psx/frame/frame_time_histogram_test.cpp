/*
 * Checks FrameTimeHistogram's answers. Samples below 128 ms fall into quarter-millisecond buckets,
 * and a percentile reports its bucket's upper edge. Samples at or past 128 ms count as overflow,
 * and a percentile that reaches them reports the largest seen. Negative samples count as zero, and
 * an empty histogram answers zero.
 */
#include <gtest/gtest.h>

#include "runtime/psx/frame/frame_time_histogram.h"

namespace {

using psx::frame::FrameTimeHistogram;

TEST(FrameTimeHistogram, EmptyHistogramAnswersZero) {
  const FrameTimeHistogram histogram;
  EXPECT_EQ(histogram.meanMs(), 0);
  EXPECT_EQ(histogram.percentileMs(0.5), 0);
}

TEST(FrameTimeHistogram, PercentileIsTheUpperEdgeOfItsBucketOrTheLargestOverflow) {
  FrameTimeHistogram histogram;
  for (const double ms : {1.0, 1.1, 300.0}) histogram.add(ms);
  // 1.0 and 1.1 share the bucket ending at 1.25, so the median answers 1.25; fractions are
  // clamped, so 0 and -1 give 1.25 and 7 gives 300.
  EXPECT_EQ(histogram.percentileMs(0.5), 1.25);
  EXPECT_EQ(histogram.percentileMs(1.0), 300);
  EXPECT_EQ(histogram.percentileMs(7.0), 300);
  EXPECT_EQ(histogram.percentileMs(0.0), 1.25);
  EXPECT_EQ(histogram.percentileMs(-1.0), 1.25);
  EXPECT_EQ(histogram.overflow(), 1u);
  EXPECT_DOUBLE_EQ(histogram.meanMs(), 302.1 / 3);
  EXPECT_EQ(histogram.largestMs(), 300);
}

TEST(FrameTimeHistogram, BucketsAreQuarterMillisecondsUpTo128) {
  FrameTimeHistogram histogram;
  histogram.add(127.99);
  EXPECT_EQ(histogram.percentileMs(1.0), 128);
  histogram.add(128.0);
  EXPECT_EQ(histogram.overflow(), 1u);
  EXPECT_EQ(histogram.percentileMs(1.0), 128);
}

TEST(FrameTimeHistogram, NegativeSamplesCountAsZero) {
  FrameTimeHistogram histogram;
  histogram.add(-5.0);
  histogram.add(0.3);
  EXPECT_EQ(histogram.count(), 2u);
  EXPECT_DOUBLE_EQ(histogram.meanMs(), 0.15);
  // The -5 stored as 0 and the 0.3 fill the buckets ending at 0.25 and 0.5, so the mean is 0.3 / 2
  // = 0.15.
  EXPECT_EQ(histogram.percentileMs(0.5), 0.25);
  EXPECT_EQ(histogram.percentileMs(1.0), 0.5);
}

}  // namespace
