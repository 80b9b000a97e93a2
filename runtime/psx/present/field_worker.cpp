/*
 * Runs glyph field jobs on one background thread. ask queues a job; serve takes jobs in order, one
 * at a time, and draws each outside the lock; take hands over finished results as a batch. Queue,
 * results and flags all sit under one mutex. hold pauses taking jobs without dropping them, and
 * waitIdle waits until nothing runs and nothing runnable is queued.
 */
#include "runtime/psx/present/field_worker.h"

#include <algorithm>
#include <utility>

namespace psx::present {

FieldWorker::FieldWorker() : thread_([this] { run(); }) {}

FieldWorker::~FieldWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void FieldWorker::ask(FieldJob job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

std::vector<FieldResult> FieldWorker::take() {
  std::lock_guard lock(mutex_);
  // A stored failure is raised on every take from then on, and results gathered before it are not
  // returned.
  if (failure_) std::rethrow_exception(failure_);
  return std::exchange(results_, {});
}

void FieldWorker::forgetBefore(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [generation](const FieldJob& job) { return job.key.generation < generation; });
}

void FieldWorker::hold(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  wake_.notify_one();
  idle_.notify_all();
}

bool FieldWorker::waitIdle(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  // A held worker counts as idle even with jobs still queued.
  return idle_.wait_for(lock, most, [this] { return failure_ || (!busy_ && (queue_.empty() || held_)); });
}

void FieldWorker::run() {
  // An exception ending this thread would end the process from here, where
  // nothing can say what failed: it is kept for `take` to raise instead.
  try {
    serve();
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      busy_ = false;
    }
    idle_.notify_all();
  }
}

void FieldWorker::serve() {
  for (;;) {
    FieldJob job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || (!held_ && !queue_.empty()); });
      // Stop wins over queued jobs: jobs still waiting at destruction are never drawn.
      if (stop_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    FieldResult result = generator_.draw(job);
    {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
      busy_ = false;
    }
    idle_.notify_all();
  }
}

}  // namespace psx::present
