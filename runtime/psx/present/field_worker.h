#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/psx/present/field_generator.h"
#include "runtime/psx/present/field_job.h"

namespace psx::present {

// The one thread that makes glyph fields, first in first out, so that the
// frame loop never waits for FreeType or a distance pass. The main thread
// asks and takes; the lock is held only to move a job or a result.
class FieldWorker {
 public:
  FieldWorker();
  // Drops queued jobs, lets a job in progress finish, joins.
  ~FieldWorker();
  FieldWorker(const FieldWorker&) = delete;
  FieldWorker& operator=(const FieldWorker&) = delete;

  void ask(FieldJob job);
  // Every finished result, in the order the jobs were asked. A field that
  // could not be made (memory ran out) ended the worker: its failure is
  // raised here, on the caller's thread, and no later job is done.
  std::vector<FieldResult> take();
  // Drops queued jobs of older generations: their glyphs were laid out anew.
  void forgetBefore(std::uint64_t generation);
  // Tests order the worker's results against the frames around them: a
  // held worker starts no job (the one in progress finishes), and
  // `waitIdle` returns true once no job is in progress and none is queued,
  // the rest are held, or the worker failed; false when `most` passed
  // first, so that a worker that never gets there fails a test, not hangs it.
  void hold(bool held);
  [[nodiscard]] bool waitIdle(std::chrono::milliseconds most);

 private:
  void run();
  void serve();

  FieldGenerator generator_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<FieldJob> queue_;
  std::vector<FieldResult> results_;
  std::exception_ptr failure_;
  bool stop_ = false;
  bool held_ = false;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace psx::present
