/*
 * Tests the per-thread work counters, the work clock and the count histogram. A ThreadWorkCounter
 * counts either retired instructions or this thread's CPU nanoseconds, and the default one falls
 * back to CPU time when instruction counters are refused. A WorkClock is started and stopped on
 * the thread it counts. leave() banks the current record's work into now(), and enter() on another
 * thread carries counting there. The histogram tests pin exact log-linear bucket edges, percentile
 * choices and the wrap of its sum.
 */
#include "quorin/perf/work_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "quorin/perf/count_histogram.h"
#include "quorin/perf/work_counter.h"

namespace {

using quorin::perf::CountHistogram;
using quorin::perf::ThreadWorkCounter;
using quorin::perf::WorkClock;
using quorin::perf::WorkUnit;

// Reads this thread's own CPU time, so a busy machine that stretches wall time does not shorten
// the work burn() does.
std::uint64_t threadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// Enough work that both units see it: three milliseconds of this thread's
// own CPU time, however busy the machine is.
std::uint64_t burn() {
  volatile std::uint64_t sink = 0;
  const std::uint64_t until = threadCpuNanoseconds() + 3'000'000u;
  while (threadCpuNanoseconds() < until) {
    // sink is volatile so the loop cannot be dropped, and the clock is polled only once per
    // thousand additions.
    for (int i = 0; i < 1000; ++i) sink = sink + static_cast<std::uint64_t>(i) * 3;
  }
  return sink;
}

TEST(ThreadWorkCounter, CpuTimeAlwaysWorksAndGrowsWithWork) {
  ThreadWorkCounter counter(WorkUnit::kCpuNanoseconds);
  ASSERT_TRUE(counter.ok());
  EXPECT_EQ(counter.unit(), WorkUnit::kCpuNanoseconds);
  const std::uint64_t before = counter.read();
  burn();
  // burn() spends 3 ms of CPU time, so asking for only 1 ms leaves room for counter granularity.
  EXPECT_GE(counter.read() - before, 1'000'000u);
}

TEST(ThreadWorkCounter, DefaultFallsBackToCpuTimeWhenInstructionsAreRefused) {
  ThreadWorkCounter probe(WorkUnit::kInstructions);
  ThreadWorkCounter counter;
  EXPECT_TRUE(counter.ok());
  // The probe opens the instruction counter as the default would, so the expected unit follows
  // what this machine allows.
  EXPECT_EQ(counter.unit(), probe.ok() ? WorkUnit::kInstructions : WorkUnit::kCpuNanoseconds);
  const std::uint64_t before = counter.read();
  burn();
  EXPECT_GT(counter.read(), before);
}

TEST(ThreadWorkCounter, CountsRetiredInstructionsWhereTheKernelAllows) {
  ThreadWorkCounter counter(WorkUnit::kInstructions);
  if (!counter.ok()) {
    // A refused counter reads as zero rather than failing.
    EXPECT_EQ(counter.read(), 0u);
    GTEST_SKIP() << "performance counters are refused here";
  }
  const std::uint64_t before = counter.read();
  burn();
  EXPECT_GT(counter.read() - before, 10'000u);
  counter.close_all();
  EXPECT_EQ(counter.read(), 0u);
}

TEST(WorkClock, ChargesTheRunningThreadAndKeepsItsTotalAcrossStops) {
  WorkClock clock;
  // Before start() nothing has been counted.
  EXPECT_EQ(clock.now(), 0u);
  clock.start();
  EXPECT_TRUE(clock.running());
  const std::uint64_t started = clock.now();
  burn();
  EXPECT_GT(clock.now(), started);
  // Only leave() banks work; a stop drops what the current record did.
  ASSERT_NE(clock.leave(), nullptr);
  const std::uint64_t banked = clock.now();
  EXPECT_GT(banked, 0u);
  clock.stop();
  EXPECT_EQ(clock.now(), banked);
  clock.start();
  burn();
  EXPECT_GT(clock.now(), banked);
  EXPECT_EQ(clock.failed_counters(), 0u);
}

TEST(WorkClock, HandsWorkBetweenThreads) {
  WorkClock clock;
  clock.start();
  burn();
  WorkClock::Thread* own = clock.leave();
  ASSERT_NE(own, nullptr);
  const std::uint64_t mainWork = clock.now();
  // The running thread's record was already taken, so a second leave() has nothing to give.
  EXPECT_EQ(clock.leave(), nullptr);

  WorkClock::Thread worker;
  std::thread([&] {
    // The worker enters its own record, and its work is added to the same total that holds main's
    // banked work.
    clock.enter(&worker);
    burn();
    EXPECT_EQ(clock.leave(), &worker);
  }).join();
  EXPECT_GT(clock.now(), mainWork);
  EXPECT_EQ(worker.counter->unit(), clock.unit());

  WorkClock::Thread opened;
  std::thread([&] { clock.open(&opened); }).join();
  EXPECT_TRUE(opened.counter.has_value());
  // Entering null puts no record in place, so leave() again returns null.
  clock.enter(nullptr);
  EXPECT_EQ(clock.leave(), nullptr);
}

TEST(WorkClock, IgnoresEnterWhileStopped) {
  WorkClock clock;
  WorkClock::Thread record;
  clock.enter(&record);
  // While stopped, enter() does not even give the record a counter.
  EXPECT_FALSE(record.counter.has_value());
  EXPECT_EQ(clock.leave(), nullptr);
}

TEST(WorkClockDeathTest, AbortsWhenStartedOnAnotherThread) {
  // The threadsafe style re-runs the test binary for the death statement, so its thread starts in
  // a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WorkClock clock;
        clock.start();
        clock.stop();
        std::thread([&] { clock.start(); }).join();
      },
      "a work clock was started on a thread other than the one it counts");
}

// Values 0 to 127 each have a bucket. From 128 each doubling splits into 64 buckets: width 2 up to
// 255, then width 4. For 1000, in 512 to 1023 with width 8, the bucket is 256 + (1000 - 512) / 8 =
// 317 and its top is 512 + 62 * 8 - 1 = 1007.
TEST(CountHistogram, MapsValuesToLogLinearBuckets) {
  struct Case {
    std::uint64_t value;
    std::size_t bucket;
    std::uint64_t top;
  };
  const Case cases[] = {
      {0, 0, 0},       {63, 63, 63},     {64, 64, 64},   {127, 127, 127},
      {128, 128, 129}, {129, 128, 129},  {255, 191, 255}, {256, 192, 259},
      {1000, 317, 1007}, {UINT64_MAX, 3775, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(CountHistogram::bucket_of(c.value), c.bucket);
    EXPECT_EQ(CountHistogram::bucket_top(c.bucket), c.top);
    EXPECT_EQ(CountHistogram::bucket_of(c.top), c.bucket);
  }
  // Each top plus one must open the next bucket, so buckets tile the range without gaps.
  for (std::size_t i = 64; i + 1 < CountHistogram::kBuckets; ++i) {
    ASSERT_EQ(CountHistogram::bucket_of(CountHistogram::bucket_top(i) + 1), i + 1) << i;
  }
}

TEST(CountHistogram, AnswersPercentiles) {
  CountHistogram empty;
  EXPECT_EQ(empty.percentile(0.5), 0u);

  CountHistogram small;
  for (std::uint64_t v : {1, 2, 3, 4}) small.add(v);
  // For 0.5 of four values the answer is the second, 2. A fraction of 0.0 gives the smallest, and
  // one above 1 is held at the largest.
  EXPECT_EQ(small.percentile(0.5), 2u);
  EXPECT_EQ(small.percentile(0.0), 1u);
  EXPECT_EQ(small.percentile(0.99), 4u);
  EXPECT_EQ(small.percentile(2.0), 4u);
  EXPECT_EQ(small.count(), 4u);
  EXPECT_EQ(small.sum(), 10u);

  CountHistogram single;
  single.add(1000);
  EXPECT_EQ(single.percentile(0.5), 1000u);

  CountHistogram spread;
  for (std::uint64_t v = 1; v <= 10000; ++v) spread.add(v * 100);
  const std::uint64_t median = spread.percentile(0.5);
  EXPECT_GE(median, 500000u);
  // The answer is a bucket's top, so it may sit above the true median by up to one bucket width,
  // under 500000 / 64 here.
  EXPECT_LE(median, 500000u + 500000u / 64);
  EXPECT_EQ(spread.max(), 1000000u);
}

TEST(CountHistogram, SumWrapsInsteadOfOverflowing) {
  CountHistogram histogram;
  histogram.add(UINT64_MAX);
  histogram.add(2);
  // UINT64_MAX + 2 wraps modulo 2^64 to 1, while max() and the top percentile still report
  // UINT64_MAX.
  EXPECT_EQ(histogram.sum(), 1u);
  EXPECT_EQ(histogram.max(), UINT64_MAX);
  EXPECT_EQ(histogram.percentile(1.0), UINT64_MAX);
}

}  // namespace
