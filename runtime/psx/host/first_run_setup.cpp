#include "runtime/psx/host/first_run_setup.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_timer.h>
#include <unistd.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quorin/environment.h"
#include "quorin/log.h"
#include "quorin/text.h"
#include "runtime/psx/boot/provisioning.h"
#include "runtime/psx/boot/saved_disc.h"
#include "runtime/psx/catalog/executable_selection.h"
#include "runtime/psx/config/launch_setting.h"
#include "runtime/psx/host/disc_setup_texts.h"
#include "runtime/psx/host/file_chooser.h"
#include "runtime/psx/host/open_file_dialog.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/psx/platform/child_processes.h"
#include "runtime/psx/platform/watchdog.h"
#include "setup_ui/session.h"
#include "setup_ui/view.h"

namespace psx::host {
namespace {

constexpr std::uint64_t kFileSizeLimit = 64ull * 1024 * 1024;
// How often the dialog's answer is looked for.
constexpr std::uint32_t kWaitMs = 10;
// Ending a dialog: how long its process is looked for (SDL starts it from
// a thread of its own just after the call), and the longest its answer is
// waited for once it is killed, or at the process's end.
constexpr std::uint64_t kDialogStartMs = 500;
constexpr std::uint64_t kDialogEndMs = 5000;
// The longest an idle screen sleeps before it looks for an interrupt.
constexpr int kIdleWaitMs = 250;
// Long enough to read a game's name and "ready", short enough not to be
// waited for.
constexpr std::uint32_t kReadyHoldMs = 2000;
constexpr std::string_view kNoChooser = "No file chooser on this system: paste the path below";

OpenFileDialog g_dialog = nullptr;
std::uint32_t g_readyHoldMs = kReadyHoldMs;

// The dialog's answer. The platform may call back on a thread of its own,
// and after the chooser stopped waiting for it: the answer is written under
// the mutex, published by the flag, and the callback holds a share of it
// until it has answered.
struct DiscPicker {
  static constexpr SDL_DialogFileFilter kFilters[] = {{"Disc image (CHD)", "chd"}, {"All files", "*"}};

  std::atomic<bool> answered{false};
  std::mutex mutex;
  std::optional<std::string> chosen;
  std::string error;

  // What the dialog is handed as its callback's user data.
  static void* share(const std::shared_ptr<DiscPicker>& picker) { return new std::shared_ptr<DiscPicker>(picker); }

  static void SDLCALL selected(void* userdata, const char* const* files, int) {
    const std::unique_ptr<std::shared_ptr<DiscPicker>> shared(static_cast<std::shared_ptr<DiscPicker>*>(userdata));
    DiscPicker& picker = **shared;
    {
      const std::lock_guard lock(picker.mutex);
      if (files == nullptr) {
        picker.error = SDL_GetError();
      } else if (files[0] != nullptr) {
        picker.chosen = files[0];
      }
    }
    picker.answered.store(true, std::memory_order_release);
  }
};

// A dialog the program ended without its answer: until SDL answers, its
// thread may still start the dialog's process (a slow start on a busy
// machine). Never destroyed: the process's end reads it.
const std::shared_ptr<DiscPicker>* g_unanswered = nullptr;

// At the process's end, a dialog not answered yet is waited for, bounded,
// with the watch on: whatever it starts meanwhile is killed, and once SDL
// has answered it starts nothing more, so nothing starts after the last
// kill. A dialog run by a desktop portal has no process here and no answer
// to give: it costs the bound.
void awaitUnansweredDialog() {
  if (g_unanswered == nullptr) return;
  const DiscPicker& picker = **g_unanswered;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDialogEndMs);
  while (!picker.answered.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until) {
    psx::platform::killNewChildren();
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
  }
}

std::optional<std::filesystem::path> currentDirectory() {
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  return here;
}

// Where a player without a file chooser can put the image instead.
std::string workingDirectory() {
  const std::optional<std::filesystem::path> here = currentDirectory();
  return here ? here->string() : std::string("the working directory");
}

// The folder the file dialog opens in: the working directory the window
// names for a drop-in, else the home folder. A trailing separator makes a
// dialog open inside it rather than on it.
std::string dialogFolder() {
  if (const std::optional<std::filesystem::path> here = currentDirectory()) return (*here / "").string();
  const char* home = SDL_GetUserFolder(SDL_FOLDER_HOME);
  return home != nullptr ? home : "";
}

// An image in the working directory was refused there: a drop-in is to
// replace it, not to be put where it already is.
bool refusedInWorkingDirectory(std::span<const OutsideDisc> refused) {
  const std::optional<std::filesystem::path> here = currentDirectory();
  return here && std::any_of(refused.begin(), refused.end(), [&](const OutsideDisc& disc) {
           std::error_code ec;
           return std::filesystem::equivalent(disc.path.parent_path(), *here, ec);
         });
}

// Where the lines the window leaves to the log can be read: a desktop
// launch shows no terminal.
std::string whereTheLogIs(std::string_view product) {
  if (const std::string& file = quorin::config::log_file_path(); !file.empty()) return "in the log, " + file;
  if (isatty(STDERR_FILENO) == 1) return "in the log in the terminal";
  return fmt::format("in the log: start {} from a terminal to read it", product);
}

bool isSet(const char* variable) { return variable != nullptr && !psx::config::launch_setting({variable}).empty(); }

// The program is asked to end while the dialog is open: an interrupt, a
// hangup or a closed window. The quit stays queued for the screen to end
// on.
bool endAsked() { return psx::platform::Watchdog::interrupted() || SDL_HasEvent(SDL_EVENT_QUIT); }

// SDL runs the dialog as a process of its own (zenity), started from a
// thread that blocks the terminal's signals, which the process keeps: a
// Ctrl-C or a closed terminal does not end it, and SDL has no call that
// does. It is killed (it blocks SIGTERM too), and SDL then reaps it and
// answers, which is waited for. A dialog whose process has not started
// within the look (a slow machine) is waited for at the process's end, as
// is one that starts meanwhile, however the program ends. A dialog run by
// another process (a desktop portal) has no process here and ends with the
// program's connection to it.
void endDialog(const DiscPicker& picker) {
  const std::uint64_t start = SDL_GetTicks();
  bool killed = false;
  while (!picker.answered.load(std::memory_order_acquire)) {
    // Once one is killed, SDL's thread is bound to reap it and answer, and
    // is waited for: a busy machine may keep this thread from looking again
    // for longer than the dialog takes to start, and a program that ended
    // first would leave the dialog unreaped.
    if (SDL_GetTicks() - start > (killed ? kDialogEndMs : kDialogStartMs)) return;
    // A killed dialog stays listed until SDL's thread reaps it: killing it
    // again does nothing.
    if (psx::platform::killNewChildren() > 0) killed = true;
    SDL_PumpEvents();
    SDL_Delay(kWaitMs);
  }
}

// One browse request: waits for the player's answer while the screen keeps
// taking events. A system without a chooser (no desktop portal, no zenity)
// is not asked again: the browse button says so and the path field takes
// the focus. Asked to end meanwhile, the dialog is ended and its answer
// left unread.
std::optional<std::string> browse(setup_ui::View& view, bool& noChooser) {
  const auto picker = std::make_shared<DiscPicker>();
  const OpenFileDialog dialog = g_dialog != nullptr ? g_dialog : SDL_ShowOpenFileDialog;
  const std::string folder = dialogFolder();
  // Whatever the dialog starts ends with the program until it has answered.
  psx::platform::watchNewChildren();
  // Registered after the watch's own end, so that it comes first.
  [[maybe_unused]] static const bool awaitedAtExit = std::atexit(awaitUnansweredDialog) == 0;
  dialog(DiscPicker::selected, DiscPicker::share(picker), nullptr, DiscPicker::kFilters,
         SDL_arraysize(DiscPicker::kFilters), folder.empty() ? nullptr : folder.c_str(), false);
  while (!picker->answered.load(std::memory_order_acquire) && !endAsked()) {
    SDL_PumpEvents();
    SDL_Delay(kWaitMs);
  }
  // Whatever it answered then, a dialog the interrupt reached too failed.
  if (endAsked()) {
    endDialog(*picker);
    if (picker->answered.load(std::memory_order_acquire)) {
      psx::platform::forgetNewChildren();
    } else {
      g_unanswered = new std::shared_ptr<DiscPicker>(picker);
    }
    return std::nullopt;
  }
  psx::platform::forgetNewChildren();
  const std::lock_guard lock(picker->mutex);
  if (!picker->error.empty()) {
    quorin::warn("setup", "the file picker failed: {}", picker->error);
    noChooser = true;
    view.set_chooser_missing(std::string(kNoChooser));
  }
  return picker->chosen;
}

// A typed path is read as a shell would take it for a file in the home
// folder: "~/" stands for it. Relative paths are the working directory's.
std::filesystem::path expandedPath(std::string typed) {
  if (const char* home = std::getenv("HOME"); home != nullptr && typed.starts_with("~/")) {
    typed = std::string(home) + typed.substr(1);
  }
  return absolutePath(typed);
}

// The chooser waits for the player, who may take longer than any hang
// time-out: the watchdog sleeps meanwhile.
struct WatchdogPause {
  WatchdogPause() { psx::platform::Watchdog::suspend(); }
  ~WatchdogPause() { psx::platform::Watchdog::resume(); }
};

}  // namespace

void setOpenFileDialog(OpenFileDialog dialog) { g_dialog = dialog; }

void setReadyHold(std::uint32_t milliseconds) { g_readyHoldMs = milliseconds; }

std::string discHelp(std::span<const TitleIdentity> titles, std::span<const OutsideDisc> refused) {
  const bool windowRefused = !quorin::text::trim(quorin::config::text("CORVANE_SHOW_WINDOW")).empty();
  const std::string howElse =
      fmt::format("{} {}, or {} to choose it",
                  refusedInWorkingDirectory(refused) ? "replace the refused image in" : "put the image in",
                  workingDirectory(),
                  windowRefused ? "run on a display with CORVANE_SHOW_WINDOW=1"
                                : "run with a display (or CORVANE_SHOW_WINDOW=1)");
  // A variable already set is not to be set again: what it names is what
  // needs mending.
  const std::string found = refused.empty() ? std::string() : "the disc image found was refused (see above); ";
  if (titles.size() == 1) {
    std::vector<std::string_view> set;
    std::vector<std::string_view> unset;
    for (const char* variable : {titles.front().discEnvVar, "CORVANE_DISC"}) {
      if (variable != nullptr) (isSet(variable) ? set : unset).emplace_back(variable);
    }
    const std::string ways = set.empty()
                                 ? fmt::format("set {} to the path of its disc image (.chd)", fmt::join(unset, " or "))
                                 : fmt::format("point {} at its disc image (.chd)", fmt::join(set, " or "));
    return fmt::format("{} has no disc: {}{}, {}", titles.front().displayTitle, found, ways, howElse);
  }
  std::vector<std::string_view> own;
  for (const TitleIdentity& title : titles) {
    if (title.discEnvVar != nullptr && !isSet(title.discEnvVar)) own.emplace_back(title.discEnvVar);
  }
  const std::string others = own.empty() ? "" : fmt::format(" (or a title's own: {})", fmt::join(own, ", "));
  const std::string ways = isSet("CORVANE_DISC")
                               ? fmt::format("point CORVANE_DISC at a disc image (.chd) of one of the games{}", others)
                               : fmt::format("set CORVANE_DISC{} to the path of a disc image (.chd)", others);
  return fmt::format("no title has a disc: {}{}, {}", found, ways, howElse);
}

std::string laterHelp(std::string_view program) {
  return fmt::format("no game is set up; to give a disc later, choose it in the setup window at the next start, run "
                     "{} /path/to/game.chd, set CORVANE_DISC=/path/to/game.chd (in the environment or as a line in "
                     ".env), or put the .chd file in {}",
                     program, workingDirectory());
}

DiscVerdict FirstRunSetup::judge(const std::string& path) const { return identifyDisc(path, titles_); }

std::optional<EndLine> FirstRunSetup::takeEndLine() { return std::exchange(endLine_, std::nullopt); }

bool FirstRunSetup::keep(const DiscVerdict& verdict, const std::string& path) const {
  const TitleIdentity& owner = *verdict.title;
  if (storeExecutable(owner, owner.defaultExecutable(root_), verdict.bytes, path) == ProvisionOutcome::kMissing) {
    return false;
  }
  return SavedDisc(owner).save(path);
}

SetupOutcome FirstRunSetup::run(bool showWindow) {
  const WatchdogPause pause;
  std::vector<std::string_view> names;
  for (const std::size_t index : wanted_) names.push_back(titles_[index].displayTitle);
  // What was found outside the window for the games asked for, and why it
  // was not taken, greets the player.
  std::vector<OutsideDisc> refused;
  std::copy_if(refused_.begin(), refused_.end(), std::back_inserter(refused), [&](const OutsideDisc& disc) {
    return disc.owner == nullptr ||
           std::find(wanted_.begin(), wanted_.end(), static_cast<std::size_t>(disc.owner - titles_.data())) !=
               wanted_.end();
  });
  if (!showWindow) {
    std::vector<TitleIdentity> asked;
    for (const std::size_t index : wanted_) asked.push_back(titles_[index]);
    quorin::error("setup", "{}", discHelp(asked, refused));
    return SetupOutcome::kFailed;
  }

  // Looked for by the screen as by a run, so that the status says the
  // program was interrupted: routed before the window's SDL starts, which
  // would take an interrupt for a closed window.
  psx::platform::Watchdog::routeInterrupts();
  const std::string dropIn = workingDirectory();
  const setup_ui::Config config = discSetupConfig(product_, names, dropIn);
  setup_ui::SessionOptions options;
  options.max_file_bytes = kFileSizeLimit;
  // The disc the validator accepted, for the loop to keep.
  std::optional<std::pair<DiscVerdict, std::string>> chosen;
  auto validator = [&](const std::vector<setup_ui::StagedFile>& files) -> std::string {
    if (files.size() != 1) return "choose one disc image";
    const std::string path = files.front().path.string();
    DiscVerdict verdict = judge(path);
    if (!verdict.identified()) {
      quorin::warn("setup", "{} ({})", verdict.reason, verdict.detail);
      return verdict.reason;
    }
    chosen.emplace(std::move(verdict), path);
    return {};
  };
  setup_ui::Session session(config, options, validator);

  setup_ui::ViewOptions viewOptions;
  viewOptions.title = config.title;
  viewOptions.width = 960;
  viewOptions.height = 540;
  viewOptions.resizable = true;
  setup_ui::View view(session, viewOptions);
  if (!view.open()) {
    quorin::error("setup", "the {} setup screen could not open: {}", product_, view.last_error());
    return SetupOutcome::kFailed;
  }

  std::vector<bool> ready(wanted_.size());
  for (std::size_t at = 0; at < wanted_.size(); ++at) {
    const TitleIdentity& title = titles_[wanted_[at]];
    ready[at] = selectExecutableFile(title.defaultExecutable(root_), std::span(&title, 1)).status ==
                SelectionStatus::kSelected;
  }
  const auto anyReady = [&] { return std::find(ready.begin(), ready.end(), true) != ready.end(); };
  const auto showGames = [&] {
    std::vector<setup_ui::Item> items;
    for (std::size_t at = 0; at < wanted_.size(); ++at) items.push_back(discSetupItem(names[at], ready[at]));
    view.set_items(std::move(items));
    // With a game ready, going on is what the window leads to.
    if (anyReady()) view.offer_go_on();
  };
  const auto allReady = [&] { return std::find(ready.begin(), ready.end(), false) == ready.end(); };
  const auto ask = [&] {
    std::vector<std::string_view> missing;
    for (std::size_t at = 0; at < wanted_.size(); ++at) {
      if (!ready[at]) missing.push_back(names[at]);
    }
    quorin::info("setup", "asking for a disc of {}", fmt::join(missing.empty() ? names : missing, ", "));
  };
  showGames();
  // Known before the player presses the button: it is not offered to fail.
  bool noChooser = !fileChooserCanOpen(ChooserPlaces::here());
  if (noChooser) {
    quorin::info("setup", "no file chooser can open here (no desktop portal offers one, and zenity is not on PATH): "
                          "the window offers the path field, and {} for a drop-in",
                 dropIn);
    view.set_chooser_missing(std::string(kNoChooser));
  }
  if (!refused.empty()) {
    const std::string greeting =
        describeRefusal(refused.front()) +
        (refused.size() > 1 ? fmt::format(" ({} more {})", refused.size() - 1, whereTheLogIs(product_))
                            : std::string());
    quorin::info("setup", "the window says: {}", greeting);
    view.set_notice(greeting);
  }
  ask();

  const auto usePath = [&](const std::string& typed) {
    if (typed.empty()) {
      view.set_notice("Type or paste the path of your disc image first.");
      return;
    }
    const std::filesystem::path path = expandedPath(typed);
    std::string error;
    if (session.add_selected({path}, error) == 0) {
      const DiscVerdict verdict = judge(path.string());
      quorin::warn("setup", "{} ({})", verdict.reason, verdict.detail);
      view.set_notice(verdict.reason, setup_ui::Tone::error);
    }
  };
  // An accepted disc is kept for its game, and its word stays until the
  // player presses on or the hold is over.
  std::optional<std::uint64_t> holdUntil;
  std::string lastReady;
  const auto takeChosen = [&]() -> bool {
    session.validate_if_ready();
    if (!chosen) return true;
    const DiscVerdict verdict = std::move(chosen->first);
    const std::string path = std::move(chosen->second);
    chosen.reset();
    if (!keep(verdict, path)) return false;
    for (std::size_t at = 0; at < wanted_.size(); ++at) {
      if (wanted_[at] == verdict.index) ready[at] = true;
    }
    showGames();
    lastReady = discReadyText(verdict.title->displayTitle);
    quorin::info("setup", "{}", lastReady);
    view.set_notice(lastReady, setup_ui::Tone::success);
    holdUntil = SDL_GetTicks() + g_readyHoldMs;
    return true;
  };
  // After an accepted disc's word: true once every game asked for is set
  // up, else the window asks again.
  const auto moveOn = [&] {
    holdUntil.reset();
    if (allReady()) return true;
    session.reset();
    // The disc may have been a game's that is not asked for.
    view.set_notice(
        lastReady + " " + (anyReady() ? discGoOnText() : std::string("Choose a disc of one of these games.")),
        setup_ui::Tone::success);
    ask();
    return false;
  };
  const auto leave = [&](SetupOutcome outcome) {
    view.frame();
    view.close();
    return outcome;
  };
  for (;;) {
    if (psx::platform::Watchdog::takeInterrupt()) view.finish();
    if (!view.running()) {
      view.close();
      // An interrupt or a hangup, which the status reports, is named as such.
      const std::string_view signal = psx::platform::Watchdog::endCause();
      endLine_ = EndLine{"setup", false,
                         fmt::format("{} setup was {}{}", product_,
                                     signal.empty() ? std::string("closed") : fmt::format("ended by {}", signal),
                                     anyReady() ? "" : " without a disc")};
      return SetupOutcome::kClosed;
    }
    if (!takeChosen()) return leave(SetupOutcome::kFailed);
    for (const setup_ui::Request request : view.poll()) {
      if (!view.running()) break;
      if (request == setup_ui::Request::close) view.finish();
      // With a game ready, start and skip both go on to play.
      if ((request == setup_ui::Request::start || request == setup_ui::Request::skip) && anyReady()) {
        if (!allReady()) quorin::info("setup", "{} setup goes on with the games that are ready", product_);
        return leave(SetupOutcome::kAccepted);
      }
      if (request == setup_ui::Request::skip) {
        view.close();
        quorin::info("setup", "{} setup was skipped without a disc", product_);
        return SetupOutcome::kSkipped;
      }
      // Pressing on after the word of a disc of a game not asked for.
      if (request == setup_ui::Request::start && session.status() == setup_ui::Status::accepted && moveOn()) {
        return leave(SetupOutcome::kAccepted);
      }
      if (request == setup_ui::Request::browse) {
        holdUntil.reset();
        if (const std::optional<std::string> picked = browse(view, noChooser)) usePath(*picked);
      }
      if (request == setup_ui::Request::use_path) {
        holdUntil.reset();
        usePath(view.typed_path());
      }
    }
    if (!takeChosen()) return leave(SetupOutcome::kFailed);
    const std::uint64_t now = SDL_GetTicks();
    if (holdUntil && now >= *holdUntil && moveOn()) return leave(SetupOutcome::kAccepted);
    view.frame();
    const std::uint64_t left = holdUntil && *holdUntil > now ? *holdUntil - now : 0;
    view.wait(holdUntil ? static_cast<int>(std::min<std::uint64_t>(left, kIdleWaitMs)) : kIdleWaitMs);
  }
}

}  // namespace psx::host
