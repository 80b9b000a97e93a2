#include "runtime/psx/platform/watchdog_host.h"

#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

namespace psx::platform::watchdog_host {
namespace {

constexpr int kBacktraceFrames = 64;
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

Reporters g_reporters;

// A reporter that returns leaves errno as the interrupted code had it.
void onAlarm(int) {
  const int saved = errno;
  if (g_reporters.alarmExpired != nullptr) g_reporters.alarmExpired();
  errno = saved;
}

void onFault(int signal) {
  char line[] = "[watchdog] signal = 00\n";
  constexpr std::size_t kTens = sizeof line - 4;
  line[kTens] = static_cast<char>('0' + (signal / 10) % 10);
  line[kTens + 1] = static_cast<char>('0' + signal % 10);
  constexpr int kAborted = 128 + SIGABRT;
  constexpr int kCrashed = 139;
  if (g_reporters.fault != nullptr) g_reporters.fault(line, sizeof line - 1, signal == SIGABRT ? kAborted : kCrashed);
}

void onInterrupt(int signal) {
  const int saved = errno;
  if (g_reporters.interrupt != nullptr) g_reporters.interrupt(signal);
  errno = saved;
}

sigset_t interruptsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int interrupt : kInterrupts) sigaddset(&held, interrupt);
  return held;
}

// A signal of the set held that comes to a thread while the handler runs
// there waits for it to return. The interrupts are always held: the
// reporter sees them one at a time, and no report is cut short by one. The
// mask is the thread's own: the reporters keep one taken by another thread
// from cutting a report short.
void route(int signal, void (*handler)(int), const sigset_t& held = interruptsHeld()) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = held;
  action.sa_flags = 0;
  sigaction(signal, &action, nullptr);
}

bool actionIs(int signal, void (*action)(int)) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == action;
}

}  // namespace

void routeInterrupts(void (*reporter)(int signal)) {
  g_reporters.interrupt = reporter;
  // A signal the process was started to ignore stays ignored: the hangup
  // under nohup, the interrupts of a job a script starts in the background.
  for (const int interrupt : kInterrupts) {
    if (!actionIs(interrupt, SIG_IGN)) route(interrupt, onInterrupt);
  }
  // The run ends in order after a hangup, when whatever read its standard
  // error may have gone first (a tee in the closed terminal): a write to a
  // closed pipe fails instead of ending the process midway.
  if (actionIs(SIGPIPE, SIG_DFL)) signal(SIGPIPE, SIG_IGN);
}

void install(const Reporters& reporters) {
  // The first backtrace of a process loads the unwinder, which allocates;
  // taking one here keeps the handlers' backtraces free of allocation.
  void* warmUp[1];
  backtrace(warmUp, 1);
  g_reporters = reporters;
  // A crash holds the alarm back too: one that came in the instructions
  // before the fault's reporter claims the end would run on top of it and
  // end the process with a STUCK report, the crash never said.
  sigset_t faultHeld = interruptsHeld();
  sigaddset(&faultHeld, SIGALRM);
  route(SIGSEGV, onFault, faultHeld);
  route(SIGABRT, onFault, faultHeld);
  route(SIGBUS, onFault, faultHeld);
  routeInterrupts(reporters.interrupt);
  route(SIGALRM, onAlarm);
}

void arm(unsigned seconds) { alarm(seconds); }

void writeError(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    // A handler that returns (another thread's report has the end) may
    // break into a write that waits: the report goes on.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void writeBacktrace() {
  void* frames[kBacktraceFrames];
  const int count = backtrace(frames, kBacktraceFrames);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

}  // namespace psx::platform::watchdog_host
