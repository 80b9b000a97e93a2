#include "runtime/psx/platform/watchdog.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "quorin/log.h"
#include "runtime/psx/config/watchdog_knobs.h"
#include "runtime/psx/platform/child_processes.h"
#include "runtime/psx/platform/watchdog_host.h"

namespace psx::platform {
namespace {

// A cold start compiles shaders and fills caches; it gets at least this long.
constexpr std::int64_t kMinimumBootGrace = 45;

// Read by signal handlers: plain words written only by the main thread.
struct State {
  std::int32_t timeout = 0;
  std::int32_t bootGrace = 0;
  volatile bool presenterReady = false;
  volatile bool enabled = false;
  volatile bool suspended = false;
  // The signal that first asked the run to end; 0 before any did.
  volatile std::sig_atomic_t endSignal = 0;
  bool interruptTaken = false;
  const std::uint32_t* volatile pc = nullptr;
  const std::uint32_t* volatile registers = nullptr;
};

State g_state;

// The handler that ends the process at once: the first one to claim it
// writes its report whole while a signal that comes meanwhile, on whichever
// thread, waits for it. A lock-free atomic: signal handlers may use it.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

bool claimEnd() { return !g_ending.exchange(true); }

// A process started for the player (a file dialog) is not to outlive this
// one.
[[noreturn]] void endNow(int status) {
  endNewChildren();
  std::_Exit(status);
}

// This thread's own fault is another's to report, which ends the process:
// were it to return, the fault would come again.
[[noreturn]] void awaitTheEnd() {
  for (;;) pause();
}

void write(const char* text) { watchdog_host::writeError(text, std::strlen(text)); }

void fillHex(char* at, std::uint32_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    at[i] = kDigits[value & 0xF];
    value >>= 4;
  }
}

// The template of the guest position line, the zeros filled in.
constexpr char kGuestTemplate[] = "[watchdog] guest pc=00000000 ra=00000000 sp=00000000\n";
using GuestLine = char[sizeof kGuestTemplate];

// False while no guest position is watched.
bool guestPosition(GuestLine& line) {
  const std::uint32_t* pc = g_state.pc;
  const std::uint32_t* registers = g_state.registers;
  if (pc == nullptr || registers == nullptr) return false;
  std::memcpy(line, kGuestTemplate, sizeof line);
  fillHex(std::strstr(line, "pc=") + 3, *pc);
  fillHex(std::strstr(line, "ra=") + 3, registers[31]);
  fillHex(std::strstr(line, "sp=") + 3, registers[29]);
  return true;
}

void writeGuestPosition() {
  GuestLine line;
  if (guestPosition(line)) watchdog_host::writeError(line, sizeof line - 1);
}

void alarmExpired() {
  if (!claimEnd()) return;
  write("\n[watchdog] STUCK: no frame presented within the timeout — backtrace:\n");
  if (!g_state.presenterReady) {
    write("[watchdog] (tripped before the main presenter became ready — likely cold GPU initialization, not a hang; "
          "re-run, or raise CORVANE_WATCHDOG_BOOT)\n");
  }
  writeGuestPosition();
  watchdog_host::writeBacktrace();
  endNow(134);
}

void fault(const char* text, std::size_t length, int status) {
  if (!claimEnd()) awaitTheEnd();
  write("\n[watchdog] FAULT: backtrace:\n");
  watchdog_host::writeError(text, length);
  watchdog_host::writeBacktrace();
  endNow(status);
}

// The first interrupt asks the run to end in order, so the card, the
// recordings and the run-end report are finished; a second one means the
// run did not get there and ends the process where it stands. Nothing
// crashed: where the guest was is said, when it is known, and no backtrace
// is written, which a player would take for a crash's. A closed terminal
// asks as an interrupt does, and commonly hangs up twice (the shell passes
// its hangup on to its jobs, and the system hangs up on them again as the
// shell ends): only an interrupt stops the run at once. While a crash or a
// hang is being reported, an interrupt waits for the report, which ends the
// process with its own status.
void interrupt(int signal) {
  if (g_ending.load()) return;
  if (g_state.endSignal == 0) {
    g_state.endSignal = signal;
    write(signal == SIGHUP ? "\n[watchdog] HANGUP (SIGHUP): ending the run in order\n"
                           : "\n[watchdog] INTERRUPT (SIGINT/SIGTERM): ending the run in order; interrupt again to "
                             "stop at once\n");
    return;
  }
  if (signal == SIGHUP || !claimEnd()) return;
  GuestLine position;
  if (guestPosition(position)) {
    write("\n[watchdog] INTERRUPT (SIGINT/SIGTERM) — where it was stuck:\n");
    watchdog_host::writeError(position, sizeof position - 1);
  } else {
    write("\n[watchdog] INTERRUPT (SIGINT/SIGTERM): stopped at once\n");
  }
  endNow(Watchdog::exitStatus());
}

std::int32_t seconds(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

void armForPhase() {
  const std::int32_t due = g_state.presenterReady ? g_state.timeout : g_state.bootGrace;
  watchdog_host::arm(static_cast<unsigned>(std::max(due, 0)));
}

}  // namespace

Watchdog::Watchdog() {
  watchdog_host::install({alarmExpired, fault, interrupt});
  g_state.timeout = seconds(psx::config::watchdog_seconds());
  const std::int64_t boot = psx::config::watchdog_boot_seconds();
  g_state.bootGrace = seconds(boot >= 0 ? boot : std::max<std::int64_t>(g_state.timeout, kMinimumBootGrace));
  g_state.presenterReady = false;
  g_state.suspended = false;
  g_state.enabled = g_state.timeout > 0;
  if (!g_state.enabled) return;
  watchdog_host::arm(static_cast<unsigned>(std::max(g_state.bootGrace, 0)));
  quorin::info("watchdog", "armed: {}s frame-progress timeout ({}s grace until the main presenter is ready)",
               g_state.timeout, g_state.bootGrace);
}

Watchdog::~Watchdog() {
  g_state.enabled = false;
  watchdog_host::arm(0);
}

void Watchdog::progress() {
  if (g_state.enabled && !g_state.suspended) armForPhase();
}

void Watchdog::mainPresentComplete() {
  if (!g_state.enabled || g_state.suspended) return;
  g_state.presenterReady = true;
  armForPhase();
}

void Watchdog::suspend() {
  g_state.suspended = true;
  if (g_state.enabled) watchdog_host::arm(0);
}

void Watchdog::resume() {
  g_state.suspended = false;
  if (g_state.enabled) armForPhase();
}

void Watchdog::routeInterrupts() { watchdog_host::routeInterrupts(interrupt); }

bool Watchdog::takeInterrupt() {
  if (g_state.endSignal == 0 || g_state.interruptTaken) return false;
  g_state.interruptTaken = true;
  return true;
}

bool Watchdog::interrupted() { return g_state.endSignal != 0; }

std::string_view Watchdog::endCause() {
  switch (g_state.endSignal) {
    case SIGINT:
      return "an interrupt (SIGINT)";
    case SIGTERM:
      return "an interrupt (SIGTERM)";
    case SIGHUP:
      return "a hangup (SIGHUP)";
    default:
      return {};
  }
}

int Watchdog::exitStatus() {
  // As a shell reports a process a signal ended; SIGTERM as SIGINT.
  constexpr int kSignalled = 128;
  if (g_state.endSignal == 0) return 0;
  return kSignalled + (g_state.endSignal == SIGHUP ? SIGHUP : SIGINT);
}

void Watchdog::watchGuest(const std::uint32_t* pc, const std::uint32_t* registers) {
  g_state.registers = registers;
  g_state.pc = pc;
}

void Watchdog::forgetGuest(const std::uint32_t* pc) {
  if (g_state.pc != pc) return;
  g_state.pc = nullptr;
  g_state.registers = nullptr;
}

}  // namespace psx::platform
