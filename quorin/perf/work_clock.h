#pragma once
#include <pthread.h>

#include <cstdint>
#include <optional>

#include "quorin/perf/work_counter.h"

namespace quorin::perf {

// Charges work to whichever thread holds the clock. Not locked: one thread
// drives it at a time, and hand-offs between threads go through leave() and
// enter(), arranged by the caller.
class WorkClock {
 public:
  struct Thread {
    std::optional<ThreadWorkCounter> counter;  // built on the thread it counts
    std::uint64_t mark = 0;
  };

  // The first start fixes the owner; a start on any other thread aborts.
  void start();
  // The work since the last mark is dropped, not added to the total.
  void stop();
  std::uint64_t now() const;
  // Makes the calling thread's record the one charged.
  void enter(Thread* thread);
  // Adds the current record's work to the total and returns the record.
  Thread* leave();
  // Builds the calling thread's counter without charging it yet.
  void open(Thread* thread);

  bool running() const { return running_; }
  WorkUnit unit() const { return unit_; }
  std::uint64_t failed_counters() const { return failedCounters_; }

 private:
  void setUp(Thread& thread);
  void charge(Thread& thread);

  bool running_ = false;
  WorkUnit unit_ = WorkUnit::kInstructions;
  bool unitKnown_ = false;
  pthread_t owner_{};
  Thread own_;
  Thread* current_ = nullptr;
  std::uint64_t total_ = 0;
  std::uint64_t failedCounters_ = 0;
};

}  // namespace quorin::perf
