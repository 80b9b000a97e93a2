// A process that arms the hang guards and then misbehaves as its argument
// says, so that tests can watch how it ends.
//
//   psx_platform_watchdog_probe hang|hang-ready|segv|abort|interrupt|interrupt-once|quiet|suspended|spin|presenter
//   psx_platform_watchdog_probe signals:LIST|nohup:LIST|background:LIST|unwatched:LIST
//   psx_platform_watchdog_probe hangup-stalled|crash-stalled:INT|crash-stalled:ALRM|crash-alarmed
// "signals:" raises the signals of a comma-separated list of INT, TERM and
// HUP in order; then, still running, it says so and ends as the program
// would after an ordered end. "nohup:" does that started as nohup starts a
// program, with SIGHUP ignored; "background:" as a script starts a job in
// the background, with SIGINT and SIGQUIT ignored; "unwatched:" with no
// guest position known. "hangup-stalled" hangs up while standard error
// takes nothing, and a SIGINT comes while the hangup's line waits to be
// written. "crash-stalled:", after a first SIGINT, crashes while standard
// error takes nothing, and while the crash report waits to be written a
// SIGINT comes, which another thread takes, or a SIGALRM to the crashing
// thread. "crash-alarmed" crashes as an alarm comes: both are let in at
// once, the crash first.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/psx/config/number_text.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_services.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/display_presenter.h"
#include "tests/support/bare_title.h"
#include "runtime/psx/platform/watchdog.h"

namespace {

class NoTitle final : public test_support::BareTitle {};

[[noreturn]] void waitForever() {
  for (;;) pause();
}

// The guest keeps running while the host turn it owes is never taken.
[[noreturn]] void spin() {
  NoTitle runtime;
  Game game(runtime);
  Core& core = *game.core;
  core.pc = 0x80012340;
  for (;;) {
    core.pendingWork |= psx::cpu::HostTurnClock::kTurnDue;
    psx::cpu::accountGuestInstructions(core, 100);
  }
}

// Each show of the display presenter, then the seconds the alarm had left:
// the show re-arms it for the boot grace or the time-out, or leaves the
// probe's own long alarm alone.
void presenterShows() {
  using psx::present::PresentCompletion;
  NoTitle runtime;
  Game game(runtime);
  game.disablePresentation();
  psx::present::DisplayPresenter& presenter = game.displayPresenter();
  constexpr unsigned kUntouched = 1000;
  const auto left = [](const char* what) { std::printf("%s=%u\n", what, alarm(kUntouched)); };
  alarm(kUntouched);
  presenter.show();
  left("unbuilt");
  presenter.build(PresentCompletion::kProgress);
  presenter.show();
  left("progress");
  presenter.show();
  left("shown-again");
  presenter.buildInBetween();
  presenter.show();
  left("in-between");
  presenter.buildPanes({});
  presenter.show();
  left("panes");
  presenter.build(PresentCompletion::kComplete);
  presenter.showAt(std::nullopt, {});
  left("complete");
  presenter.build(PresentCompletion::kProgress);
  presenter.show();
  left("progress-after");
  alarm(0);
}

// A signal mask of a /proc status file ("SigBlk:", "ShdPnd:"): bit N-1 for
// signal N.
bool maskHas(const std::string& status, std::string_view field, int signal) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return (std::stoull(line.substr(field.size()), nullptr, 16) >> (signal - 1) & 1) != 0;
  }
  return false;
}

std::string taskStatus(pid_t probe, pid_t task) {
  return "/proc/" + std::to_string(probe) + "/task/" + std::to_string(task) + "/status";
}

// A handler for the signal runs on the probe's main thread, which blocks it
// meanwhile.
bool inHandlerOf(pid_t probe, int signal) { return maskHas(taskStatus(probe, probe), "SigBlk:", signal); }

// Sent to the process and taken by no thread yet.
bool pending(pid_t probe, int signal) {
  return maskHas("/proc/" + std::to_string(probe) + "/status", "ShdPnd:", signal);
}

// What a thread of the probe does, as /proc tells: "running", or the
// number of the system call it waits in.
std::string doing(pid_t probe, pid_t task) {
  std::ifstream in("/proc/" + std::to_string(probe) + "/task/" + std::to_string(task) + "/syscall");
  std::string state;
  return in >> state ? state : "gone";
}

// The probe's threads but its main one.
std::vector<pid_t> otherThreads(pid_t probe) {
  std::vector<pid_t> others;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(probe) + "/task", ec)) {
    const pid_t tid = std::stoi(task.path().filename().string());
    if (tid != probe) others.push_back(tid);
  }
  return others;
}

// Bounded: a fault shows in what the probe writes, not in a hang.
template <typename Reached>
void await(Reached reached) {
  for (int looked = 0; looked < 10000 && !reached(); ++looked) usleep(1000);
}

// The report of the signal's handler waits in its write: the handler has
// claimed the end and taken the first step of its report. The signal
// blocked alone says less: glibc blocks every signal for a moment in
// pthread_create, and a handler is entered a few instructions before it
// claims the end. Only a handler writes to standard error once it is
// stalled.
bool reportWaits(pid_t probe, int signal) {
  return inHandlerOf(probe, signal) && doing(probe, probe) == std::to_string(SYS_write);
}

// Standard error becomes a pipe that is full, so that the probe's next
// write to it waits. A helper process runs `whileStalled` with the probe's
// pid and then empties the pipe into the real standard error, leaving out
// the filler (zero bytes), until the probe has ended. Called while the
// probe has no thread but its main one.
void stallStandardError(void (*whileStalled)(pid_t probe)) {
  int stall[2];
  if (pipe(stall) != 0) std::exit(4);
  // A smaller pipe takes less filler.
  fcntl(stall[1], F_SETPIPE_SZ, 4096);
  const pid_t probe = getpid();
  const pid_t helper = fork();
  if (helper == 0) {
    close(stall[1]);
    whileStalled(probe);
    char buffer[4096];
    for (ssize_t got; (got = read(stall[0], buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got; ++at) {
        if (buffer[at] != '\0' && write(STDERR_FILENO, buffer + at, 1) != 1) _exit(1);
      }
    }
    _exit(0);
  }
  // Where the system lets a process look only into its descendants, the
  // helper may still see what the probe's threads wait in.
  prctl(PR_SET_PTRACER, helper);
  close(stall[0]);
  dup2(stall[1], STDERR_FILENO);
  close(stall[1]);
  fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
  const char filler[256] = {};
  while (write(STDERR_FILENO, filler, sizeof filler) > 0) {
  }
  fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) & ~O_NONBLOCK);
}

// The hangup's handler waits to write its line; a SIGINT is sent. The
// handler holds it back until it has returned, or lets it in at once: both
// are seen before the pipe is emptied.
void interruptTheHangup(pid_t probe) {
  await([&] { return reportWaits(probe, SIGHUP); });
  kill(probe, SIGINT);
  await([&] { return inHandlerOf(probe, SIGINT) || !pending(probe, SIGINT); });
}

// The signal that comes while the crash report waits to be written.
int g_crashSignal = SIGINT;

// A signal pending for one thread of the probe.
bool pendingFor(pid_t probe, pid_t task, int signal) { return maskHas(taskStatus(probe, task), "SigPnd:", signal); }

// The crash report waits to be written. A SIGINT is sent to the process,
// which the other thread takes: its handler has then returned, or waits to
// write into the report, which is said, as which of the two writers the
// emptied pipe lets on first is the system's choice. A SIGALRM is sent to
// the crashing thread itself, in the middle of the report's write, where it
// is held back or its handler runs.
void interruptTheCrash(pid_t probe) {
  await([&] { return reportWaits(probe, SIGSEGV); });
  if (g_crashSignal == SIGALRM) {
    syscall(SYS_tgkill, probe, probe, SIGALRM);
    await([&] { return inHandlerOf(probe, SIGALRM) || !pendingFor(probe, probe, SIGALRM); });
    return;
  }
  kill(probe, SIGINT);
  const auto waiting = [&] {
    for (const pid_t other : otherThreads(probe)) {
      if (doing(probe, other) == "running") return false;
    }
    return true;
  };
  await([&] { return !pending(probe, SIGINT) && waiting(); });
  for (const pid_t other : otherThreads(probe)) {
    if (doing(probe, other) == std::to_string(SYS_write)) {
      constexpr std::string_view kSaid = "[probe] an interrupt is written into the crash report\n";
      if (write(STDERR_FILENO, kSaid.data(), kSaid.size()) < 0) _exit(1);
    }
  }
}

int raiseInOrder(std::string_view names) {
  for (const std::string_view name : psx::config::splitList(names, ",")) {
    raise(name == "HUP" ? SIGHUP : name == "TERM" ? SIGTERM : SIGINT);
  }
  std::puts("ended in order");
  return psx::platform::Watchdog::exitStatus();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view mode = argv[1];
  if (mode.starts_with("nohup:")) signal(SIGHUP, SIG_IGN);
  if (mode.starts_with("background:")) {
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
  }
  psx::platform::Watchdog watchdog;
  const std::uint32_t pc = 0x80012345;
  std::array<std::uint32_t, 32> registers{};
  registers[29] = 0x801FFF00;
  registers[31] = 0x80010ABC;
  if (!mode.starts_with("unwatched:")) psx::platform::Watchdog::watchGuest(&pc, registers.data());
  if (mode == "hang") waitForever();
  if (mode == "hang-ready") {
    psx::platform::Watchdog::mainPresentComplete();
    waitForever();
  }
  if (mode == "segv") raise(SIGSEGV);
  if (mode == "abort") std::abort();
  if (mode == "interrupt") {
    raise(SIGINT);
    raise(SIGINT);
  }
  if (mode == "interrupt-once") {
    raise(SIGINT);
    const bool first = psx::platform::Watchdog::takeInterrupt();
    const bool second = psx::platform::Watchdog::takeInterrupt();
    std::printf("interrupted=%d first=%d second=%d\n", psx::platform::Watchdog::interrupted(), first, second);
    return 0;
  }
  for (const std::string_view prefix : {"signals:", "nohup:", "background:", "unwatched:"}) {
    if (mode.starts_with(prefix)) return raiseInOrder(mode.substr(prefix.size()));
  }
  if (mode == "hangup-stalled") {
    stallStandardError(interruptTheHangup);
    raise(SIGHUP);
    return 3;
  }
  if (mode.starts_with("crash-stalled:")) {
    g_crashSignal = mode.ends_with("ALRM") ? SIGALRM : SIGINT;
    raise(SIGINT);
    stallStandardError(interruptTheCrash);
    std::thread([] { waitForever(); }).detach();
    raise(SIGSEGV);
    return 3;
  }
  if (mode == "crash-alarmed") {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGSEGV);
    sigaddset(&both, SIGALRM);
    sigprocmask(SIG_BLOCK, &both, nullptr);
    raise(SIGALRM);
    raise(SIGSEGV);
    sigprocmask(SIG_UNBLOCK, &both, nullptr);
    return 3;
  }
  if (mode == "spin") spin();
  if (mode == "presenter") {
    presenterShows();
    return 0;
  }
  if (mode == "quiet" || mode == "suspended") {
    if (mode == "suspended") psx::platform::Watchdog::suspend();
    psx::platform::Watchdog::progress();
    psx::platform::Watchdog::mainPresentComplete();
    sleep(2);
    std::puts("still here");
    return 0;
  }
  return 3;
}
