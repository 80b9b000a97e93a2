/*
 * Sums per-thread work counter readings into total_: charge() marks the held record's counter,
 * leave() adds the difference since that mark, and now() adds the still-open difference without
 * storing it.
 */
#include "quorin/perf/work_clock.h"

#include <cstdlib>

#include "quorin/log.h"

namespace quorin::perf {

// The first counter built fixes unit_, and later counters are built with it so all readings add in
// one unit; a failed open is counted and logged.
void WorkClock::setUp(Thread& thread) {
  if (unitKnown_) {
    thread.counter.emplace(unit_);
  } else {
    thread.counter.emplace();
    unit_ = thread.counter->unit();
    unitKnown_ = true;
  }
  if (!thread.counter->ok()) {
    ++failedCounters_;
    quorin::error("perf", "a thread's work counter did not open; its work is missing from the clock");
  }
}

void WorkClock::charge(Thread& thread) {
  // Replaces current_ without adding its work, so a hand-off calls leave() first.
  current_ = &thread;
  thread.mark = thread.counter->read();
}

void WorkClock::start() {
  if (running_) return;
  if (own_.counter) {
    if (!pthread_equal(owner_, pthread_self())) {
      quorin::error("perf", "a work clock was started on a thread other than the one it counts");
      std::abort();
    }
  } else {
    owner_ = pthread_self();
    setUp(own_);
  }
  running_ = true;
  charge(own_);
}

void WorkClock::stop() {
  running_ = false;
  current_ = nullptr;
}

std::uint64_t WorkClock::now() const {
  if (!current_) return total_;
  return total_ + (current_->counter->read() - current_->mark);
}

void WorkClock::enter(Thread* thread) {
  if (!thread || !running_) return;
  if (!thread->counter) setUp(*thread);
  charge(*thread);
}

WorkClock::Thread* WorkClock::leave() {
  if (!running_ || !current_) return nullptr;
  Thread* left = current_;
  total_ += left->counter->read() - left->mark;
  current_ = nullptr;
  return left;
}

void WorkClock::open(Thread* thread) {
  if (thread && !thread->counter) setUp(*thread);
}

}  // namespace quorin::perf
