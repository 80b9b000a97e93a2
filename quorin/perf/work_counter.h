#pragma once
#include <cstdint>

// How much work one thread did: the user-space instructions it retired, or,
// where the kernel refuses performance counters, its CPU time.
namespace quorin::perf {

enum class WorkUnit : std::uint8_t { kInstructions = 0, kCpuNanoseconds = 1 };

// Counts the thread that constructs it, so each thread builds its own.
class ThreadWorkCounter {
 public:
  // Instructions when the counters open, else CPU time.
  ThreadWorkCounter();
  // CPU time always works; instructions are tried with no fallback.
  explicit ThreadWorkCounter(WorkUnit unit);
  ~ThreadWorkCounter();
  ThreadWorkCounter(const ThreadWorkCounter&) = delete;
  ThreadWorkCounter& operator=(const ThreadWorkCounter&) = delete;

  // One counter, or one per core type on a hybrid processor.
  bool open_instructions();
  // 0 while the counter does not work.
  std::uint64_t read() const;
  void close_all();

  WorkUnit unit() const { return unit_; }
  bool ok() const { return ok_; }

 private:
  int descriptors_[2] = {-1, -1};
  WorkUnit unit_ = WorkUnit::kInstructions;
  bool ok_ = false;
};

const char* unit_name(WorkUnit unit);

}  // namespace quorin::perf
