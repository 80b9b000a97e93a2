#pragma once
#include <cstdint>
#include <string_view>

namespace psx::platform {

// The process-wide hang watchdog: crash and interrupt reports, and an alarm
// that every presented frame pushes forward; a run that presents nothing for
// the time-out is reported where it was stuck and ended (status 134). An
// interrupt or a hangup asks the run to end in order; a second interrupt
// ends it at once. A process a file dialog started for the player ends
// with it. It works through signal handlers alone. One object per
// process owns the alarm; the state it arms is the process's, so the
// operations are static and do nothing while no watchdog is armed.
class Watchdog {
 public:
  // Installs the handlers and, with a time-out above 0, arms the boot grace.
  Watchdog();
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // A frame was presented.
  static void progress();
  // The main presenter showed its first frame: the boot grace is over.
  static void mainPresentComplete();
  // Around waits for the player (a prompt, a paused debugger, a form).
  static void suspend();
  static void resume();

  // Routes the interrupts here before any watchdog is made, for a screen
  // that looks for them first; a watchdog routes them the same way.
  static void routeInterrupts();
  // An interrupt (SIGINT, SIGTERM) or a hangup (SIGHUP) asks the run to end
  // in order: true once for the first one, which the running session then
  // ends on.
  static bool takeInterrupt();
  // Whether any interrupt or hangup arrived.
  static bool interrupted();
  // What asked the run to end, for the line that says why it ended: "an
  // interrupt (SIGINT)", "an interrupt (SIGTERM)" or "a hangup (SIGHUP)";
  // empty while nothing did.
  static std::string_view endCause();
  // The status of a process that ended in order: 0, or after an interrupt
  // 130 and after a hangup 129, as the first one asked.
  static int exitStatus();

  // Where a report reads the guest's pc, and its registers (sp and ra).
  static void watchGuest(const std::uint32_t* pc, const std::uint32_t* registers);
  static void forgetGuest(const std::uint32_t* pc);
};

}  // namespace psx::platform
