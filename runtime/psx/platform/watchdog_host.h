#pragma once
#include <cstddef>

// The POSIX half of the hang watchdog: signal handlers, the alarm and raw
// writes to standard error, all usable from a signal handler.
namespace psx::platform::watchdog_host {

struct Reporters {
  void (*alarmExpired)() = nullptr;
  // The text names the signal: "[watchdog] signal = NN\n". The status ends
  // the process: 134 for an abort, which follows a broken contract's FATAL
  // line, 139 for a crash.
  void (*fault)(const char* text, std::size_t length, int status) = nullptr;
  // Told which signal asked: SIGINT, SIGTERM or SIGHUP.
  void (*interrupt)(int signal) = nullptr;
};

// SIGINT, SIGTERM and SIGHUP go to the interrupt reporter, alone: for a
// process that looks for interrupts before it installs the rest. One the
// process was started to ignore (the hangup under nohup, the interrupts of
// a background job) stays ignored. A write to a closed pipe no longer ends
// the process.
void routeInterrupts(void (*interrupt)(int signal));
// SIGSEGV, SIGABRT and SIGBUS go to the fault reporter, which an alarm on
// the same thread waits for; the interrupts as routeInterrupts routes them,
// SIGALRM to the alarm reporter.
void install(const Reporters& reporters);
// 0 cancels.
void arm(unsigned seconds);
void writeError(const char* text, std::size_t length);
// At most 64 frames of the calling thread, symbolised, to standard error.
void writeBacktrace();

}  // namespace psx::platform::watchdog_host
