// The product host over a catalog of synthetic titles, for tests that need
// a whole process: its command line, exit status, log and environment.
//   PROBE_TITLES       how many titles the catalog holds (default 1)
//   PROBE_RUN_END_AT   the step at which the title ends its run
//   PROBE_GUEST_FAILS_AT the step at which the title's code fails, ending
//                      its run
//   PROBE_START_FAILS  the title's start-up code fails
//   PROBE_RETURN_AT    the step at which the title asks for the selector
//   PROBE_FAULT_AT     the step at which the renderer latches a fault
//   PROBE_SIGNALS_AT   the step at which the title raises PROBE_SIGNALS, a
//                      comma-separated list of INT, TERM and HUP, in order;
//                      with PROBE_STDERR_GONE, standard error is first made
//                      a pipe nobody reads any more
//   PROBE_NO_FRAME_DRIVER the title installs no frame driver
//   PROBE_NO_VSYNC     the title binds no VSync routine
//   PROBE_GUEST        every title's executable is this guest program, which
//                      the title calls each frame to draw its colours; with
//                      several separated by commas, title N's is the Nth
//   PROBE_SAVE_STATE_AT the step at which the machine is saved to
//                      "probe.state" in the working directory
//   PROBE_SETUP_ACTIONS plays a player in the setup window: the actions
//                      for each time it asks for a disc ('|' between them,
//                      ';' between the actions of one), each once it has
//                      asked and the action before has been answered in the
//                      log. "pick:PATH" presses Return on the browse button
//                      and the open-file dialog answers PATH from a thread
//                      of its own; "nochooser" presses it and the dialog
//                      fails as a desktop without a chooser does;
//                      "type:TEXT" types TEXT into the path field and
//                      presses Return; "drop:PATH" drops the file on the
//                      window; "next" presses Return on the button that has
//                      the focus (after an accepted disc, the one that goes
//                      on to play); "skip" presses Escape; "close" closes
//                      the window
//   PROBE_SETUP_HOLD   how long, in milliseconds, an accepted disc's word
//                      stays before the window moves on by itself; "never"
//                      waits for the player
//   PROBE_INTERRUPT_SETUP sends the process one SIGINT once a setup screen
//                      has opened; with "dialog", once the player pressed
//                      the browse button and the open-file dialog (the one
//                      on PATH) wrote the file PROBE_DIALOG_PID names; with
//                      "dialog-group" that, to the process group of the
//                      probe and the dialog, as a terminal's Ctrl-C does;
//                      with "dialog-twice", a second SIGINT as soon as the
//                      first is taken. With
//                      "dialog-late" the SIGINT comes once the dialog is
//                      asked for and before it starts, which it does only
//                      once the host has returned, as on a slow machine;
//                      the probe then ends once the dialog wrote its file.
//                      With "dialog-held" the dialog's start is held two
//                      seconds from when it is asked for, a hangup comes
//                      100 ms after it is asked for, and the process's end
//                      lasts, past its last step, until the held dialog has
//                      answered or written its file, as a slow end would.
//                      A probe that has not ended a minute later says so
//                      and ends with 99. Once the host has returned, a
//                      dialog that wrote its file is said to be gone (ended
//                      and reaped) or still there
//   PROBE_INTERRUPT_HANGUP with PROBE_INTERRUPT_SETUP, SIGHUP instead of
//                      SIGINT, twice as a closing terminal sends it; with a
//                      dialog, the second once the dialog's process is gone
//   PROBE_DOTENV_LINE  with PROBE_INTERRUPT_SETUP=1, a line written to
//                      ".env" in the working directory while the setup
//                      screen waits, before the interrupt
//   PROBE_PANEL        instead of the host, runs title 1 as a selector's
//                      panel session and logs its presentation route on
//                      "probe"
//   PROBE_LOGO_AT      the frames (comma-separated) at which a title shows
//                      its own logo, which it then offers to the selector
//   PROBE_BROKEN_ROW   the catalog row (from 0) that has no runtime
//   PROBE_PANELS       instead of the host, runs the selector's panels over
//                      every title through the blank-separated actions of
//                      its value (a: advance, fN: focus N, sN: step N, c:
//                      confirm) and logs the panels after each on "probe",
//                      after an advance the display fields it paced first
//   PROBE_SELECTOR     instead of the host, runs one selector and logs its
//                      outcome; PROBE_PICK and the words of PROBE_SELECT
//                      are queued as the verbs would once the first panel's
//                      game starts (in the selector's first frame, after its
//                      input: the second frame takes them, as it takes the
//                      pad's first press), PROBE_QUIT asks to quit before
//                      the first frame and PROBE_SPENT spends the
//                      run budget; PROBE_SHOT names the PNG the selector's
//                      last picture is written to. The outcome line counts
//                      the pictures the selector composed and showed
//   PROBE_RETRIES      with PROBE_SELECTOR and a display: each time the
//                      first panel's game fails, Start is pressed and
//                      released through the debug endpoint's verbs (each
//                      sent again while it times out), this many times,
//                      to try it again; once it has failed for the last
//                      time, ten verbs are answered (each between two
//                      frames of its own), PROBE_WAKES events come
//                      20 ms apart, and the window is closed. A census line
//                      then counts what the idle selector holds, a line
//                      its waits for the player, and a line on "probe"
//                      gives the process's resident memory
//   PROBE_TRY_GAP_MS   with PROBE_RETRIES: the player looks at each failed
//                      panel this many milliseconds before pressing Start
//                      (default 0: at once)
//   PROBE_ALLOCATOR    once the host has returned, logs on "probe" whether
//                      a freed block of a megabyte goes back to the system
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_thread.h>
#include <SDL3/SDL_timer.h>

#include <fmt/format.h>

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/audio/host_audio_output.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "runtime/psx/config/number_text.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/debug/debug_channel.h"
#include "runtime/psx/host/first_run_setup.h"
#include "runtime/psx/host/logo_image.h"
#include "runtime/psx/host/open_file_dialog.h"
#include "runtime/psx/host/panel_sessions.h"
#include "runtime/psx/host/picker_content.h"
#include "runtime/psx/host/picker_runtime.h"
#include "runtime/psx/host/picker_session.h"
#include "runtime/psx/catalog/title_availability.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/host/product_host.h"
#include "runtime/psx/host/quit_scope.h"
#include "runtime/psx/host/run_budget.h"
#include "runtime/psx/host/session_services.h"
#include "runtime/psx/host/title_session.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/host/title_catalog.h"
#include "runtime/psx/platform/watchdog.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/replay_frame.h"
#include "runtime/psx/render/fault_latch.h"
#include "runtime/psx/render/present_clip.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/psx/state/machine_state.h"
#include "runtime/ui/rml_ui_library.h"
#include "veneer/engine.h"
#include "tests/runtime/psx/host/probe_titles.h"
#include "tests/support/bare_title.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace {

std::uint64_t stepFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

// Commits one frame per step and ends the run the way the environment asks.
class ProbeDriver final : public psx::game::FrameDriver {
 public:
  ProbeDriver(Game& game, std::uint32_t& lastFrame) : game_(game), lastFrame_(lastFrame) {}

  void stepFrame(Core& core, std::uint32_t frame) override {
    quorin::info("probe", "frame {}", frame);
    lastFrame_ = frame;
    if (frame == stepFromEnvironment("PROBE_SAVE_STATE_AT")) {
      std::string error;
      if (!psx::state::saveToFile(core, "probe.state", error)) quorin::error("probe", "state not saved: {}", error);
    }
    if (std::getenv("PROBE_GUEST") != nullptr) {
      drawGuestFrame(core);
    } else {
      game_.framePresenter().commitUnpresented();
    }
    if (frame == stepFromEnvironment("PROBE_RUN_END_AT")) game_.sessionRun().runEnded = true;
    if (frame == stepFromEnvironment("PROBE_GUEST_FAILS_AT")) game_.sessionRun().endOnGuestFailure();
    if (frame == stepFromEnvironment("PROBE_RETURN_AT")) game_.sessionRun().returnToSelector = true;
    if (frame == stepFromEnvironment("PROBE_SIGNALS_AT")) raiseSignals();
    if (frame == stepFromEnvironment("PROBE_FAULT_AT")) {
      game_.renderDevice.latchFault(psx::render::FaultCause::kGpuFault, "probe", "a fault the test asked for");
    }
  }
  bool pastBootPrefix() const override { return true; }

 private:
  static void raiseSignals() {
    // What read standard error went first, as a tee in a closed terminal.
    if (std::getenv("PROBE_STDERR_GONE") != nullptr) {
      int gone[2];
      if (pipe(gone) == 0) {
        close(gone[0]);
        dup2(gone[1], STDERR_FILENO);
        close(gone[1]);
      }
    }
    const char* names = std::getenv("PROBE_SIGNALS");
    for (const std::string_view name : psx::config::splitList(names != nullptr ? names : "", ",")) {
      raise(name == "HUP" ? SIGHUP : name == "TERM" ? SIGTERM : SIGINT);
    }
  }

  // Each title its own pair of colours, drawn by the guest.
  void drawGuestFrame(Core& core) {
    constexpr std::uint32_t kColours[][2] = {{0x00A03010, 0x0000C0F0}, {0x0020A020, 0x00F020C0}, {0x00606060, 0}};
    const std::size_t title = static_cast<std::size_t>(game_.title->slug.back() - '1') % std::size(kColours);
    const std::uint32_t arguments[] = {kColours[title][0], kColours[title][1]};
    if (!psx::cpu::requireGuestReturn(psx::cpu::dispatchGuestWithArguments(
                                          core, game_.title->entry, arguments,
                                          psx::cpu::ExecutionBudget::currentTurn(core)),
                                      "probe")) {
      game_.sessionRun().endOnGuestFailure();
    }
    game_.framePresenter().commit(core, 1);
  }

  Game& game_;
  std::uint32_t& lastFrame_;
};

// Replays nothing; says when the run-end report asks for its summary.
class ProbeReplay final : public psx::present::ReplayFrame {
 public:
  void report(Core&) override { quorin::info("probe", "replay report"); }
};

std::optional<std::uint64_t> optionalFromEnvironment(const char* name) {
  if (std::getenv(name) == nullptr) return std::nullopt;
  return stepFromEnvironment(name);
}

bool listed(const char* name, std::uint32_t frame) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  for (const std::string_view word : psx::config::splitList(text, ",")) {
    if (word == std::to_string(frame)) return true;
  }
  return false;
}

// PROBE_PICK and PROBE_SELECT, as the verbs queue them.
void queueVerbs(psx::host::PickerRuntime& runtime) {
  if (const char* pick = std::getenv("PROBE_PICK")) quorin::info("probe", "pick: {}", runtime.pick(pick));
  if (const char* words = std::getenv("PROBE_SELECT")) {
    for (const std::string_view word : psx::config::splitList(words, " ")) runtime.select(word);
  }
}

class ProbeRuntime final : public test_support::BareTitle {
 public:
  // The frame the title stepped last.
  std::uint32_t frame = 0;
  // The selector whose verbs the next program start queues.
  psx::host::PickerRuntime* verbsFor = nullptr;

  bool showsOwnLogo(Core&) override { return listed("PROBE_LOGO_AT", frame); }
  std::optional<psx::host::LogoImage> panelLogo(Core& core) override {
    if (!showsOwnLogo(core)) return std::nullopt;
    return psx::host::LogoImage{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, static_cast<std::uint8_t>(frame))};
  }
  psx::present::ReplayFrame* replayFrame(Core&) override { return &replay_; }
  // One depth-test mark, as a title drawing models with a native renderer
  // registers; the session offers depth testing only when it sees one.
  void registerOverrides(Game& game) override {
    if (std::getenv("PROBE_NO_VSYNC") == nullptr) psx::hle::StockVSync{0x80030000, 0x80001000}.bind(game);
    game.core->depthTest().marks.push_back({.pc = 0x80030100});
  }
  std::unique_ptr<psx::game::FrameDriver> createFrameDriver(Game& game) override {
    if (std::getenv("PROBE_NO_FRAME_DRIVER") != nullptr) return nullptr;
    return std::make_unique<ProbeDriver>(game, frame);
  }
  bool startProgram(Core& core) override {
    quorin::info("probe", "program started");
    // What a player in front of the window saw while the start-up code ran.
    if (core.game->renderDevice.shown()) {
      quorin::info("probe", "the window had shown {} picture(s)", core.game->renderState().sinkIdle().presented);
    }
    if (verbsFor != nullptr) queueVerbs(*std::exchange(verbsFor, nullptr));
    return std::getenv("PROBE_START_FAILS") == nullptr;
  }
  void reportRun(Core&) override { quorin::info("probe", "title report"); }

 private:
  ProbeReplay replay_;
};

class ProbeCatalog final : public psx::host::TitleCatalog {
 public:
  explicit ProbeCatalog(std::size_t count)
      : titles_(host_test::probeTitles(count, std::getenv("PROBE_GUEST") != nullptr ? std::getenv("PROBE_GUEST") : "")) {
    for (const auto& title : titles_) rows_.push_back(title->row);
  }
  std::string_view productName() const override { return "Probe"; }
  std::filesystem::path provisioningRoot() const override { return "scratch/assets"; }
  std::span<const psx::host::TitleIdentity> titles() const override { return rows_; }
  ProbeRuntime& probeRuntime() { return runtime_; }
  psx::game::GameRuntime* runtime(std::size_t row, std::string& error) override {
    if (row < rows_.size() && optionalFromEnvironment("PROBE_BROKEN_ROW") != row) return &runtime_;
    error = "no such row";
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<catalog_test::SyntheticTitle>> titles_;
  std::vector<psx::host::TitleIdentity> rows_;
  ProbeRuntime runtime_;
};

std::atomic<bool> g_done{false};

void pushKey(SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE) {
  SDL_Event event{};
  event.type = SDL_EVENT_KEY_DOWN;
  event.key.key = key;
  event.key.mod = mod;
  event.key.down = true;
  SDL_PushEvent(&event);
}

// What the setup window has said so far: how often it asked for a disc,
// how many answers it gave (a line on "setup", or a disc remembered), and
// whether it offers no file chooser; and at the selector, how often the
// first panel's game failed and was tried again.
struct SetupLog {
  std::mutex mutex;
  std::condition_variable changed;
  int screens = 0;
  long answers = 0;
  bool noChooser = false;
  std::uint64_t failures = 0;
  std::uint64_t retries = 0;
};
// Never destroyed: lines logged at exit still reach it.
SetupLog& setupLog() {
  static SetupLog* const log = new SetupLog();
  return *log;
}

// Every line still reaches standard error as it would without the sink.
void observe(quorin::Level, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  SetupLog& log = setupLog();
  {
    const std::lock_guard lock(log.mutex);
    if (line.find("] [setup] asking for ") != std::string_view::npos) ++log.screens;
    if (line.find("] [setup] no file chooser can open here") != std::string_view::npos) log.noChooser = true;
    for (const std::string_view answer : {"] [setup", " will read its disc from "}) {
      if (line.find(answer) != std::string_view::npos) ++log.answers;
    }
    if (line.find("] [picker] panel 0 (Synthetic 1) failed: ") != std::string_view::npos) ++log.failures;
    if (line.find("] [picker] panel 0 (Synthetic 1) tries again") != std::string_view::npos) ++log.retries;
  }
  log.changed.notify_all();
}

// Waits for the log to reach the state; false once the host has returned.
template <typename Reached>
bool waitFor(Reached reached) {
  SetupLog& log = setupLog();
  std::unique_lock lock(log.mutex);
  while (!reached(log)) {
    if (g_done) return false;
    log.changed.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

// The dialog's next answer: a path, or none to fail as a desktop without a
// chooser does.
std::mutex g_answerMutex;
std::optional<std::string> g_answer;

void answerDialog(SDL_DialogFileCallback callback, void* userdata, SDL_Window*, const SDL_DialogFileFilter*, int,
                  const char* location, bool) {
  quorin::info("probe", "the file dialog opens in {}", location != nullptr ? location : "no folder of its own");
  std::optional<std::string> answer;
  {
    const std::lock_guard lock(g_answerMutex);
    answer = g_answer;
  }
  std::thread([callback, userdata, answer] {
    SDL_Delay(50);
    if (answer) {
      const char* files[] = {answer->c_str(), nullptr};
      callback(userdata, files, 0);
    } else {
      SDL_SetError("no desktop portal and no zenity");
      callback(userdata, nullptr, -1);
    }
    // SDL frees a thread's error text only for threads it made itself.
    SDL_CleanupTLS();
  }).detach();
}

// Texts handed to SDL's events stay alive while the queue may hold them.
const char* kept(std::string text) {
  static std::deque<std::string>* const texts = new std::deque<std::string>();
  return texts->emplace_back(std::move(text)).c_str();
}

void pushText(const std::string& text) {
  SDL_Event event{};
  event.type = SDL_EVENT_TEXT_INPUT;
  event.text.text = kept(text);
  SDL_PushEvent(&event);
}

std::vector<std::vector<std::string>> setupScript() {
  std::vector<std::vector<std::string>> screens;
  for (const std::string_view screen : psx::config::splitList(std::getenv("PROBE_SETUP_ACTIONS"), "|")) {
    std::vector<std::string>& actions = screens.emplace_back();
    for (const std::string_view action : psx::config::splitList(screen, ";")) actions.emplace_back(action);
  }
  return screens;
}

// Where the setup window's keyboard focus is.
enum class SetupFocus : std::uint8_t { kBrowse, kField, kPlay };

void pushKeys(int count, SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE) {
  for (int i = 0; i < count; ++i) pushKey(key, mod);
}

// The player, one action at a time: the browse button has the focus when
// the window opens (the path field when the system is known to have no file
// chooser), the button that goes on to play once a disc was accepted (so
// whenever the window asks again), and otherwise wherever the player's last
// action left it. A window that opens with a game set up already starts on
// that button too: only "skip" and "close" are played there.
void playSetup() {
  const std::vector<std::vector<std::string>> screens = setupScript();
  SetupFocus focus = SetupFocus::kBrowse;
  for (std::size_t screen = 0; screen < screens.size(); ++screen) {
    if (!waitFor([&](const SetupLog& log) { return log.screens > static_cast<int>(screen); })) return;
    if (screen == 0) {
      const std::lock_guard lock(setupLog().mutex);
      focus = setupLog().noChooser ? SetupFocus::kField : SetupFocus::kBrowse;
    } else {
      focus = SetupFocus::kPlay;
    }
    for (std::size_t at = 0; at < screens[screen].size(); ++at) {
      const std::string& action = screens[screen][at];
      long before = 0;
      {
        const std::lock_guard lock(setupLog().mutex);
        before = setupLog().answers;
      }
      const auto argument = [&](std::string_view verb) { return action.substr(verb.size()); };
      if (action.starts_with("pick:") || action == "nochooser") {
        {
          const std::lock_guard lock(g_answerMutex);
          g_answer = action == "nochooser" ? std::nullopt : std::optional<std::string>(argument("pick:"));
        }
        // Back to the browse button: from Play past the path field's button
        // and the field.
        pushKeys(focus == SetupFocus::kPlay ? 3 : focus == SetupFocus::kField ? 1 : 0, SDLK_TAB, SDL_KMOD_SHIFT);
        pushKey(SDLK_RETURN);
        focus = action == "nochooser" ? SetupFocus::kField : SetupFocus::kBrowse;
      } else if (action.starts_with("type:")) {
        if (focus == SetupFocus::kBrowse) pushKey(SDLK_TAB);
        if (focus == SetupFocus::kPlay) pushKeys(2, SDLK_TAB, SDL_KMOD_SHIFT);
        pushKey(SDLK_A, SDL_KMOD_CTRL);  // what is in the field goes
        pushText(argument("type:"));
        pushKey(SDLK_RETURN);
        focus = SetupFocus::kField;
      } else if (action.starts_with("drop:")) {
        SDL_Event drop{};
        drop.type = SDL_EVENT_DROP_FILE;
        drop.drop.data = kept(argument("drop:"));
        SDL_PushEvent(&drop);
      } else if (action == "next") {
        pushKey(SDLK_RETURN);
      } else if (action == "skip") {
        pushKey(SDLK_ESCAPE);
      } else if (action == "close") {
        SDL_Event quit{};
        quit.type = SDL_EVENT_QUIT;
        SDL_PushEvent(&quit);
      }
      if (at + 1 < screens[screen].size() &&
          !waitFor([&](const SetupLog& log) { return log.answers > before; })) {
        return;
      }
    }
  }
}

// A line to the debug endpoint, as its HTTP threads hand one over; the
// selector runs the lines between two of its frames, one at a time in the
// order they came. False when the answer is that the command timed out: it
// was withdrawn, or, if the selector had taken it already, it still runs
// with its answer dropped, and which of the two is not known.
bool sendVerb(std::string_view line) {
  const DebugChannel::Answer answer = DebugChannel::process().submit(line);
  quorin::info("probe", "{}: {}", line, answer.text.substr(0, answer.text.find('\n')));
  return answer.outcome != CommandOutcome::kTimedOut;
}

// The player at the selector: each time the first panel's game fails,
// Start tries it again, PROBE_RETRIES times, PROBE_TRY_GAP_MS after the
// failure. Once it has failed for the last time, ten frames pass, as many as
// it takes to answer ten verbs however slow the machine: the selector has
// drawn what changed by then and waits for the player. Then PROBE_WAKES
// events come 20 ms apart, none of which changes the screen, and the window
// is closed. A busy machine may time a verb out: what the player needs,
// the retry or Start let go, is waited for, never a deadline.
void playSelector() {
  const std::uint64_t retries = stepFromEnvironment("PROBE_RETRIES");
  const auto gap = static_cast<Uint32>(stepFromEnvironment("PROBE_TRY_GAP_MS"));
  for (std::uint64_t done = 0;; ++done) {
    if (!waitFor([&](const SetupLog& log) { return log.failures > done; })) return;
    if (done == retries) break;
    SDL_Delay(gap);
    const auto retried = [&] {
      const std::lock_guard lock(setupLog().mutex);
      return setupLog().retries > done;
    };
    // A press that timed out may never run: pressed again until the retry
    // is seen or a press answered. A second press of a held Start changes
    // nothing.
    while (!sendVerb("press start") && !retried() && !g_done) {
    }
    if (!waitFor([&](const SetupLog& log) { return log.retries > done; })) return;
    // Served in a later frame than the press, so the next press is a press
    // again. Released again until a release is answered: that one ran after
    // every line before it, so Start is up.
    while (!sendVerb("release start") && !g_done) {
    }
  }
  for (int verb = 0; verb < 10 && !g_done; ++verb) sendVerb("frame");
  for (std::uint64_t wake = 0; wake < stepFromEnvironment("PROBE_WAKES"); ++wake) {
    SDL_Delay(20);
    SDL_Event event{};
    event.type = SDL_EVENT_USER;
    SDL_PushEvent(&event);
  }
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&quit);
}

bool hangsUp() { return std::getenv("PROBE_INTERRUPT_HANGUP") != nullptr; }

// One SIGINT, as from the terminal, or its two hangups, once the first setup
// screen is up.
void interruptTheFirstScreen() {
  while (!g_done && SDL_WasInit(SDL_INIT_VIDEO) == 0) SDL_Delay(20);
  if (g_done) return;
  SDL_Delay(300);
  if (const char* line = std::getenv("PROBE_DOTENV_LINE")) {
    if (std::FILE* out = std::fopen(".env", "w")) {
      std::fprintf(out, "%s\n", line);
      std::fclose(out);
    }
  }
  kill(getpid(), hangsUp() ? SIGHUP : SIGINT);
  if (hangsUp()) kill(getpid(), SIGHUP);
}

// How the dialog's interrupt comes.
enum class DialogInterrupt : std::uint8_t { kProcess, kGroup, kTwice };

// Return on the browse button, which has the focus when the window opens,
// then one SIGINT (or two), or the first of two hangups, once the dialog
// has started.
void interruptTheDialog(DialogInterrupt how) {
  const char* started = std::getenv("PROBE_DIALOG_PID");
  if (started == nullptr || !waitFor([](const SetupLog& log) { return log.screens > 0; })) return;
  pushKey(SDLK_RETURN);
  // Each wait long enough for a loaded machine; a probe that hangs is not to
  // wait for the test's own guard.
  const auto within = [](auto reached) {
    for (int waited = 0; waited < 3000 && !g_done; ++waited) {
      if (reached()) return true;
      SDL_Delay(20);
    }
    return reached();
  };
  if (!within([&] { return access(started, F_OK) == 0; })) {
    if (g_done) return;
    std::fputs("probe: the open-file dialog did not start within a minute\n", stderr);
    _exit(99);
  }
  const pid_t to = how == DialogInterrupt::kGroup ? 0 : getpid();
  if (hangsUp()) {
    const pid_t dialog = std::stoi(test_support::readText(started));
    kill(to, SIGHUP);
    // The second while the program ends in order, once it has ended the
    // dialog.
    if (within([&] { return kill(dialog, 0) != 0; }) && !g_done) kill(to, SIGHUP);
  } else {
    kill(to, SIGINT);
    if (how == DialogInterrupt::kTwice) {
      // Sent before the first is taken, the second would be the same one.
      for (int looks = 0; looks < 100000 && !psx::platform::Watchdog::interrupted(); ++looks) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      kill(to, SIGINT);
    }
  }
  if (within([] { return g_done.load(); })) return;
  std::fputs("probe: still running a minute after the interrupt\n", stderr);
  _exit(99);
}

// The dialog as asked for, held until the probe starts SDL's own with it.
struct HeldDialog {
  std::atomic<bool> asked{false};
  SDL_DialogFileCallback callback = nullptr;
  void* userdata = nullptr;
  const SDL_DialogFileFilter* filters = nullptr;
  int filterCount = 0;
  std::string location;
};
HeldDialog g_held;

void holdDialog(SDL_DialogFileCallback callback, void* userdata, SDL_Window*, const SDL_DialogFileFilter* filters,
                int filterCount, const char* location, bool) {
  g_held.callback = callback;
  g_held.userdata = userdata;
  g_held.filters = filters;
  g_held.filterCount = filterCount;
  g_held.location = location != nullptr ? location : "";
  g_held.asked = true;
}

// Return on the browse button, one SIGINT once the dialog is asked for, and
// SDL's dialog started only once the host has returned: a dialog whose
// process starts while the program ends. The probe ends once it has.
void interruptBeforeTheDialogStarts() {
  const char* started = std::getenv("PROBE_DIALOG_PID");
  if (started == nullptr || !waitFor([](const SetupLog& log) { return log.screens > 0; })) return;
  pushKey(SDLK_RETURN);
  const auto within = [](auto reached) {
    for (int waited = 0; waited < 3000 && !reached(); ++waited) SDL_Delay(20);
    return reached();
  };
  if (!within([] { return g_held.asked.load() || g_done.load(); }) || g_done) {
    std::fputs("probe: the open-file dialog was not asked for within a minute\n", stderr);
    _exit(99);
  }
  kill(getpid(), SIGINT);
  if (!within([] { return g_done.load(); })) {
    std::fputs("probe: still running a minute after the interrupt\n", stderr);
    _exit(99);
  }
  SDL_ShowOpenFileDialog(g_held.callback, g_held.userdata, nullptr, g_held.filters, g_held.filterCount,
                         g_held.location.empty() ? nullptr : g_held.location.c_str(), false);
  if (!within([&] { return access(started, F_OK) == 0; })) {
    std::fputs("probe: the open-file dialog did not start within a minute\n", stderr);
    _exit(99);
  }
}

// SDL's dialog asked for once a held start is over, and what came of it.
std::atomic<bool> g_heldStarted{false};
std::atomic<bool> g_heldAnswered{false};

void SDLCALL answerHeld(void*, const char* const* files, int filter) {
  g_held.callback(g_held.userdata, files, filter);
  g_heldAnswered = true;
}

// Return on the browse button, and once the dialog is asked for, a hangup
// 100 ms later; SDL's dialog starts two seconds after it was asked for, on a
// thread the program does not wait for, as on a machine too busy to start
// it sooner.
void hangUpOnAHeldDialog() {
  if (!waitFor([](const SetupLog& log) { return log.screens > 0; })) return;
  pushKey(SDLK_RETURN);
  for (int waited = 0; waited < 3000 && !g_held.asked && !g_done; ++waited) SDL_Delay(20);
  if (!g_held.asked) {
    std::fputs("probe: the open-file dialog was not asked for within a minute\n", stderr);
    _exit(99);
  }
  const auto asked = std::chrono::steady_clock::now();
  std::thread([asked] {
    std::this_thread::sleep_until(asked + std::chrono::seconds(2));
    SDL_ShowOpenFileDialog(answerHeld, nullptr, nullptr, g_held.filters, g_held.filterCount,
                           g_held.location.empty() ? nullptr : g_held.location.c_str(), false);
    g_heldStarted = true;
  }).detach();
  std::this_thread::sleep_until(asked + std::chrono::milliseconds(100));
  kill(getpid(), SIGHUP);
}

// The last of the process's end: it lasts until the held dialog has started
// and answered, or its process has written its file.
void outlastTheHeldDialog() {
  const char* started = std::getenv("PROBE_DIALOG_PID");
  const auto over = [&] { return g_heldStarted && (g_heldAnswered || access(started, F_OK) == 0); };
  for (int waited = 0; waited < 3000 && !over(); ++waited) SDL_Delay(20);
  std::fprintf(stderr, "probe: the held dialog %s\n",
               !g_heldStarted ? "never started" : g_heldAnswered ? "answered" : "started and did not answer");
}

// Whether the dialog that wrote its file is gone, killed and reaped.
void sayWhetherTheDialogIsGone() {
  const char* started = std::getenv("PROBE_DIALOG_PID");
  if (started == nullptr || access(started, F_OK) != 0) return;
  const pid_t dialog = std::stoi(test_support::readText(started));
  const bool gone = kill(dialog, 0) != 0 && errno == ESRCH;
  quorin::info("probe", "when the host returned, the dialog was {}", gone ? "gone" : "still there");
}

}  // namespace

void logRoute(const char* when, psx::host::TitleSession& session) {
  const psx::render::RenderState& render = session.core().game->renderState();
  quorin::info("probe", "{}: {} {}x{}", when, render.presentsToPane() ? "pane" : "window", render.paneSize().width,
               render.paneSize().height);
}

// A selector's panel: routed to its pane before boot, back to the window
// after; the budget is spent so that only a step that counted could end it.
int runPanel(ProbeCatalog& catalog) {
  const psx::config::Config config = psx::config::Config::fromEnvironment();
  psx::render::RenderDevice renderDevice;
  psx::input::HostInput hostInput;
  psx::host::QuitScope quit;
  psx::host::RunBudget budget{1, 1};
  psx::host::SessionServices services{config, renderDevice, hostInput, quit, budget};
  const std::vector<psx::host::TitleAvailability> availability =
      psx::host::TitleAvailabilityProbe(catalog.provisioningRoot(), catalog.titles()).probe();
  psx::host::TitleSession session(catalog, availability.front(), psx::host::TitleSession::Role::kPanel, true,
                                  services);
  int built = 0;
  session.presentToPane({320, 240});
  session.setPaneHost({[&built](bool) { ++built; }, [] {}});
  if (!session.boot()) return 1;
  logRoute("booted", session);
  const Game& game = *session.core().game;
  quorin::info("probe", "offers depth {} crop {}", game.nativeDepthOffered, game.cropOffered);
  session.core().game->renderState().paneHost().build(true);
  quorin::info("probe", "pane host built {}", built);
  session.presentToWindow();
  logRoute("to window", session);
  quit.requested = true;
  for (int i = 0; i < 3; ++i) session.step();
  quorin::info("probe", "panel stepped {} ending {} budget used {}", session.steps(), session.endCode(), budget.used);
  return 0;
}

struct ProbeServices {
  psx::config::Config config = psx::config::Config::fromEnvironment();
  psx::render::RenderDevice renderDevice;
  psx::input::HostInput hostInput;
  psx::host::QuitScope quit;
  psx::host::RunBudget budget = psx::host::RunBudget::fromConfig(config);
  psx::host::SessionServices services{config, renderDevice, hostInput, quit, budget};

  ProbeServices() { hostInput.attachQuitScope(&quit); }
};

std::string panelState(const psx::host::PanelSessions& panels) {
  std::string logos;
  for (std::int32_t panel = 0; panel < panels.count(); ++panel) logos += panels.logo(panel) != nullptr ? 'L' : '-';
  return fmt::format("{} logos {} machine {}", panels.summary(), logos, panels.focusedMachine() != nullptr);
}

int runPanels(ProbeCatalog& catalog) {
  ProbeServices probe;
  const std::vector<psx::host::TitleAvailability> availability =
      psx::host::TitleAvailabilityProbe(catalog.provisioningRoot(), catalog.titles()).probe();
  const psx::host::PickerContent content(availability, {});
  psx::host::PanelSessions panels(catalog, content, probe.services);
  for (const std::string_view action : psx::config::splitList(std::getenv("PROBE_PANELS"), " ")) {
    const std::string argument(action.substr(1));
    switch (action.front()) {
      case 'a':
        quorin::info("probe", "paced {}", panels.advance());
        break;
      case 'f':
        panels.focus(std::stoi(argument));
        break;
      case 's':
        panels.step(std::stoi(argument));
        break;
      case 'c': {
        const std::unique_ptr<psx::host::TitleSession> window = panels.confirm();
        quorin::info("probe", "confirmed {} booted {}", window ? window->title().slug : "nothing",
                     window && window->booted());
        break;
      }
      default:
        return 2;
    }
    quorin::info("probe", "{}: {}", action, panelState(panels));
  }
  return 0;
}

// What the selector holds once it is idle again: the GPU objects alive, the
// pipelines ever made, the menu engine's contexts and the open sound streams.
// The clip ring's textures are left out: they grow with the selector's
// pictures, up to the ring's length, however many tries there were.
void logCensus(psx::render::RenderDevice& device) {
  const psx::render::GpuCensus& census = device.census();
  psx::ui::RmlUiLibrary* ui = device.rmlUi();
  quorin::info("probe", "census textures {} buffers {} transfers {} pipelines {} made {} contexts {} streams {}",
               census.textures - device.presentClip().textures(), census.buffers, census.transferBuffers,
               census.pipelines, device.pipelinesMade(),
               ui != nullptr ? ui->engine().numContexts() : -1, psx::audio::HostAudioOutput::Stream::openCount());
}

// The pages the process holds in memory now, in KiB.
std::uint64_t residentKiB() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
  std::fclose(statm);
  return read ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) / 1024 : 0;
}

int runSelector(ProbeCatalog& catalog) {
  // As the host's selector runs.
  psx::host::keepLargeBlocksReturnable();
  ProbeServices probe;
  const std::vector<psx::host::TitleAvailability> availability =
      psx::host::TitleAvailabilityProbe(catalog.provisioningRoot(), catalog.titles()).probe();
  const psx::host::PickerContent content(availability, {});
  psx::host::PickerRuntime runtime;
  psx::host::PickerSession selector(runtime, catalog, content, probe.services);
  catalog.probeRuntime().verbsFor = &runtime;
  probe.quit.requested = std::getenv("PROBE_QUIT") != nullptr;
  if (std::getenv("PROBE_SPENT") != nullptr) probe.budget.used = probe.budget.limit;
  std::thread player;
  if (std::getenv("PROBE_RETRIES") != nullptr) {
    // The endpoint is the selector's once it listens on a port of its own.
    psx::config::set_runtime("CORVANE_DEBUG_SERVER", std::to_string(test_support::freeLoopbackPort()));
    quorin::set_sink(observe);
    player = std::thread(playSelector);
  }
  const psx::host::PickerSession::Result result = selector.run();
  g_done = true;
  if (player.joinable()) player.join();
  if (std::getenv("PROBE_RETRIES") != nullptr) {
    logCensus(probe.renderDevice);
    quorin::info("probe", "resident {} KiB", residentKiB());
  }
  const psx::host::PickerSession::IdleWaits& idle = selector.idleWaits();
  quorin::info("probe", "outcome {} session {} budget used {} builds {} shows {}", result.outcome,
               result.session ? result.session->title().slug : "none", probe.budget.used, selector.builds(),
               selector.shows());
  quorin::info("probe", "idle waits {} time-outs {} lasting {} ms wakes {}", idle.waits, idle.timeOuts,
               std::chrono::duration_cast<std::chrono::milliseconds>(idle.timedOutFor).count(), idle.wakes);
  if (const char* shot = std::getenv("PROBE_SHOT"); shot != nullptr && selector.machine() != nullptr) {
    selector.machine()->renderState().presentShot(shot);
  }
  return 0;
}

// Keeps a block's allocation from being optimised away.
void* volatile g_heldBlock = nullptr;

// glibc's own policy keeps a block in the heap once a larger mapped one was
// freed; the host's keeps it mapped, so that freeing it gives it back.
void logLargeBlockReturn() {
  constexpr std::size_t kLarger = 8 << 20;
  constexpr std::size_t kBlock = 1 << 20;
  g_heldBlock = std::malloc(kLarger);
  std::free(g_heldBlock);
  const std::size_t before = mallinfo2().hblkhd;
  g_heldBlock = std::malloc(kBlock);
  const std::size_t held = mallinfo2().hblkhd;
  std::free(g_heldBlock);
  const std::size_t after = mallinfo2().hblkhd;
  const bool returned = held >= before + kBlock && after == before;
  quorin::info("probe", "a freed block of a megabyte goes back to the system: {}", returned ? "yes" : "no");
}

int main(int argc, char** argv) {
  test_support::holdDisplayLibrariesOpen();
  const std::size_t count = std::getenv("PROBE_TITLES") != nullptr ? stepFromEnvironment("PROBE_TITLES") : 1;
  auto catalog = std::make_unique<ProbeCatalog>(count);
  if (std::getenv("PROBE_PANEL") != nullptr) return runPanel(*catalog);
  if (std::getenv("PROBE_PANELS") != nullptr) return runPanels(*catalog);
  if (std::getenv("PROBE_SELECTOR") != nullptr) return runSelector(*catalog);
  std::thread presser;
  if (const char* hold = std::getenv("PROBE_SETUP_HOLD")) {
    psx::host::setReadyHold(std::string_view(hold) == "never"
                                ? UINT32_MAX
                                : static_cast<std::uint32_t>(stepFromEnvironment("PROBE_SETUP_HOLD")));
  }
  if (std::getenv("PROBE_SETUP_ACTIONS") != nullptr) {
    quorin::set_sink(observe);
    psx::host::setOpenFileDialog(answerDialog);
    presser = std::thread(playSetup);
  } else if (const char* interrupt = std::getenv("PROBE_INTERRUPT_SETUP")) {
    const std::string_view when = interrupt;
    if (when == "dialog" || when == "dialog-group" || when == "dialog-twice") {
      // Its own group, which the dialog joins, as a terminal's foreground job.
      if (when == "dialog-group") setpgid(0, 0);
      quorin::set_sink(observe);
      presser = std::thread(interruptTheDialog, when == "dialog-group"   ? DialogInterrupt::kGroup
                                                : when == "dialog-twice" ? DialogInterrupt::kTwice
                                                                         : DialogInterrupt::kProcess);
    } else if (when == "dialog-late") {
      quorin::set_sink(observe);
      psx::host::setOpenFileDialog(holdDialog);
      presser = std::thread(interruptBeforeTheDialogStarts);
    } else if (when == "dialog-held") {
      // First registered, so the last of the end.
      std::atexit(outlastTheHeldDialog);
      quorin::set_sink(observe);
      psx::host::setOpenFileDialog(holdDialog);
      presser = std::thread(hangUpOnAHeldDialog);
    } else {
      presser = std::thread(interruptTheFirstScreen);
    }
  }
  int status = 0;
  {
    psx::host::ProductHost host(*catalog);
    status = host.run(argc, argv);
  }
  sayWhetherTheDialogIsGone();
  g_done = true;
  if (presser.joinable()) presser.join();
  if (std::getenv("PROBE_ALLOCATOR") != nullptr) logLargeBlockReturn();
  return status;
}
