/*
 * Measures the work done by the calling thread, either as the user-space instructions it retires
 * or, when counters cannot be opened, as its CPU time. open_instructions opens one counter per
 * hybrid core kind it finds, or one generic counter, and read adds up what they report. close_all
 * releases the counters, and runs before every reopening and at destruction.
 */
#include "quorin/perf/work_counter.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace quorin::perf {
namespace {

constexpr std::uint64_t kRetiredInstructions = 1;

// The performance-monitoring unit type of a hybrid processor's core kind;
// 0 when the machine has no such unit.
std::uint64_t unitType(const char* name) {
  std::ifstream in(std::string("/sys/bus/event_source/devices/") + name + "/type");
  std::uint64_t type = 0;
  if (!(in >> type)) return 0;
  return type;
}

int openCounter(std::uint64_t config) {
  perf_event_attr attr;
  std::memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = config;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  // pid 0 with cpu -1 counts the calling thread on any processor, so the counter follows only the
  // thread that opened it.
  return static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

}  // namespace

ThreadWorkCounter::ThreadWorkCounter() {
  // ok_ ends up true either way: CPU time is the fallback and needs nothing opened.
  if (open_instructions()) {
    unit_ = WorkUnit::kInstructions;
    ok_ = true;
  } else {
    unit_ = WorkUnit::kCpuNanoseconds;
    ok_ = true;
  }
}

ThreadWorkCounter::ThreadWorkCounter(WorkUnit unit) : unit_(unit) {
  ok_ = unit == WorkUnit::kCpuNanoseconds || open_instructions();
}

ThreadWorkCounter::~ThreadWorkCounter() { close_all(); }

bool ThreadWorkCounter::open_instructions() {
  close_all();
  int slot = 0;
  bool failed = false;
  // A thread can run on either core kind, so each kind gets its own counter. The unit's type in
  // the upper 32 bits of config picks that kind's counter.
  for (const char* name : {"cpu_core", "cpu_atom"}) {
    const std::uint64_t type = unitType(name);
    if (type == 0) continue;
    descriptors_[slot] = openCounter((type << 32) | kRetiredInstructions);
    failed |= descriptors_[slot] < 0;
    ++slot;
  }
  if (slot == 0) {
    descriptors_[0] = openCounter(kRetiredInstructions);
    failed = descriptors_[0] < 0;
  }
  // A missing counter would undercount the time spent on that core kind, so a partial set is
  // closed and reported as a failure.
  if (failed) close_all();
  return !failed;
}

std::uint64_t ThreadWorkCounter::read() const {
  if (!ok_) return 0;
  if (unit_ == WorkUnit::kCpuNanoseconds) {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 2 s and 500 ns give 2000000500.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
  }
  std::uint64_t sum = 0;
  for (const int descriptor : descriptors_) {
    std::uint64_t value = 0;
    if (descriptor >= 0 && ::read(descriptor, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
      sum += value;
    }
  }
  return sum;
}

void ThreadWorkCounter::close_all() {
  for (int& descriptor : descriptors_) {
    if (descriptor != -1) {
      if (descriptor >= 0) close(descriptor);
      descriptor = -1;
    }
  }
}

const char* unit_name(WorkUnit unit) { return unit == WorkUnit::kInstructions ? "insn" : "cpu-ns"; }

}  // namespace quorin::perf
