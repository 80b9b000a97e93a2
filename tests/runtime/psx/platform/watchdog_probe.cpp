// A process that arms the hang guards and then misbehaves as its argument
// says, so that tests can watch how it ends.
//
//   psx_platform_watchdog_probe hang|hang-ready|segv|abort|interrupt|interrupt-once|quiet|suspended|spin|presenter
//   psx_platform_watchdog_probe signals:LIST|nohup:LIST|background:LIST|unwatched:LIST
// "signals:" raises the signals of a comma-separated list of INT, TERM and
// HUP in order; then, still running, it says so and ends as the program
// would after an ordered end. "nohup:" does that started as nohup starts a
// program, with SIGHUP ignored; "background:" as a script starts a job in
// the background, with SIGINT and SIGQUIT ignored; "unwatched:" with no
// guest position known.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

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
