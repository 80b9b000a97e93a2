#include "runtime/psx/host/first_run_setup.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_timer.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/boot/saved_disc.h"
#include "runtime/psx/boot/title_disc.h"
#include "runtime/psx/catalog/executable_selection.h"
#include "runtime/psx/host/open_file_dialog.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/psx/platform/watchdog.h"
#include "setup_ui/session.h"
#include "setup_ui/view.h"

namespace psx::host {
namespace {

constexpr std::uint64_t kFileSizeLimit = 64ull * 1024 * 1024;
constexpr std::uint32_t kWaitMs = 10;

OpenFileDialog g_dialog = nullptr;

// The dialog's answer. The platform may call back on a thread of its own:
// the answer is written under the mutex and published by the flag.
struct DiscPicker {
  static constexpr SDL_DialogFileFilter kFilters[] = {{"Disc image (CHD)", "chd"}, {"All files", "*"}};

  std::atomic<bool> answered{false};
  std::mutex mutex;
  std::optional<std::string> chosen;
  std::string error;

  static void SDLCALL selected(void* userdata, const char* const* files, int) {
    auto& picker = *static_cast<DiscPicker*>(userdata);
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

// Where a player without a file chooser can put the image instead.
std::string workingDirectory() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::string("the working directory") : here.string();
}

// One browse request: waits for the player's answer while the screen keeps
// taking events. A chooser that cannot open (no desktop portal, no zenity)
// says so on the screen, with the other ways to give a disc.
void browse(setup_ui::Session& session, setup_ui::View& view, const TitleIdentity& title) {
  DiscPicker picker;
  const OpenFileDialog dialog = g_dialog != nullptr ? g_dialog : SDL_ShowOpenFileDialog;
  dialog(DiscPicker::selected, &picker, nullptr, DiscPicker::kFilters, SDL_arraysize(DiscPicker::kFilters),
         SDL_GetUserFolder(SDL_FOLDER_HOME), false);
  while (!picker.answered.load(std::memory_order_acquire)) {
    SDL_PumpEvents();
    SDL_Delay(kWaitMs);
  }
  std::optional<std::string> chosen;
  {
    const std::lock_guard lock(picker.mutex);
    if (!picker.error.empty()) {
      quorin::warn("setup", "the file picker failed: {}", picker.error);
      view.set_notice(fmt::format("No file chooser could open ({}). Type or paste the disc image's path below, set "
                                  "{} or CORVANE_DISC, or put the image in {}.",
                                  picker.error, title.discEnvVar != nullptr ? title.discEnvVar : "CORVANE_DISC",
                                  workingDirectory()));
    }
    chosen = picker.chosen;
  }
  if (chosen) {
    std::string error;  // the screen shows the session's own status
    session.add_selected({std::filesystem::path(*chosen)}, error);
  }
}

// A typed path is read as a shell would take it for a file in the home
// folder: "~/" stands for it.
void useTypedPath(setup_ui::Session& session, setup_ui::View& view) {
  std::string typed = view.typed_path();
  if (const char* home = std::getenv("HOME"); home != nullptr && typed.starts_with("~/")) {
    typed = std::string(home) + typed.substr(1);
  }
  std::error_code ec;
  if (typed.empty()) {
    view.set_notice("Type or paste the path of your disc image first.");
  } else if (!std::filesystem::is_regular_file(typed, ec)) {
    view.set_notice(fmt::format("There is no file at {}.", typed));
  } else {
    std::string error;  // the screen shows the session's own status
    session.add_selected({std::filesystem::path(typed)}, error);
  }
}

// The offscreen screen of a run without a window still starts SDL's video,
// which finds no device where there is no display: the dummy driver serves
// it, and the process's own choice comes back afterwards.
class HeadlessVideo {
 public:
  HeadlessVideo() {
    if (const char* previous = SDL_GetHint(SDL_HINT_VIDEO_DRIVER)) previous_ = previous;
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  }
  ~HeadlessVideo() {
    if (previous_) {
      SDL_SetHint(SDL_HINT_VIDEO_DRIVER, previous_->c_str());
    } else {
      SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    }
  }
  HeadlessVideo(const HeadlessVideo&) = delete;
  HeadlessVideo& operator=(const HeadlessVideo&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The chooser waits for the player, who may take longer than any hang
// time-out: the watchdog sleeps meanwhile.
struct WatchdogPause {
  WatchdogPause() { psx::platform::Watchdog::suspend(); }
  ~WatchdogPause() { psx::platform::Watchdog::resume(); }
};

}  // namespace

void setOpenFileDialog(OpenFileDialog dialog) { g_dialog = dialog; }

std::string discHelp(std::span<const TitleIdentity> titles) {
  const std::string howElse = fmt::format(
      "put the image in {}, or run with a display (or CORVANE_SHOW_WINDOW=1) to choose it", workingDirectory());
  if (titles.size() == 1) {
    const char* variable = titles.front().discEnvVar;
    return fmt::format("{} has no disc: set {}CORVANE_DISC to the path of its disc image (.chd), {}",
                       titles.front().displayTitle, variable != nullptr ? fmt::format("{} or ", variable) : "", howElse);
  }
  std::vector<std::string_view> variables;
  for (const TitleIdentity& title : titles) {
    if (title.discEnvVar != nullptr) variables.emplace_back(title.discEnvVar);
  }
  return fmt::format("no title has a disc: set CORVANE_DISC{} to the path of a disc image (.chd), {}",
                     variables.empty() ? "" : fmt::format(" (or a title's own: {})", fmt::join(variables, ", ")),
                     howElse);
}

std::string FirstRunSetup::judge(const std::string& path) const {
  const std::string name = std::filesystem::path(path).filename().string();
  TitleDisc disc(path);
  if (!disc.opened()) return name + " is not a CHD disc image";
  const SelectionResult selection = selectDiscExecutable(disc.disc(), title_);
  if (selection.status == SelectionStatus::kSelected) return {};
  return fmt::format("{} is not {} ({}): {}", name, title_.displayTitle, title_.serial, selection.message);
}

SetupOutcome FirstRunSetup::run(bool showWindow) {
  const WatchdogPause pause;
  setup_ui::Config config;
  config.title = fmt::format("{} setup", title_.displayTitle);
  config.message = fmt::format("{} needs your {} disc image.", title_.displayTitle, title_.serial);
  config.hint = "A .chd image of the original disc. It is checked before anything is saved.";
  config.footer = "The original game is not included.";
  config.files = {{"disc", "", "Game disc"}};
  config.use_in_place = true;
  config.browse_label = "Choose disc image";
  config.accepted_message = "Disc accepted.";
  config.path_label = "Or type or paste the image's path:";
  config.nothing_chosen = "No disc image is chosen yet: choose one, or type its path.";

  setup_ui::SessionOptions options;
  options.max_file_bytes = kFileSizeLimit;

  std::string chosenDisc;
  auto validator = [&](const std::vector<setup_ui::StagedFile>& files) -> std::string {
    if (files.size() != 1) return "choose one disc image";
    const std::string path = files.front().path.string();
    std::string verdict = judge(path);
    if (verdict.empty()) chosenDisc = path;
    return verdict;
  };
  setup_ui::Session session(config, options, validator);

  setup_ui::ViewOptions viewOptions;
  viewOptions.title = config.title;
  viewOptions.width = 960;
  viewOptions.height = 540;
  viewOptions.resizable = true;
  viewOptions.offscreen = !showWindow;
  std::optional<HeadlessVideo> headless;
  if (!showWindow) headless.emplace();
  setup_ui::View view(session, viewOptions);
  if (!view.open()) {
    quorin::error("setup", "the {} setup screen could not open: {}", title_.displayTitle, view.last_error());
    return SetupOutcome::kFailed;
  }
  if (!showWindow) {
    view.frame();
    view.close();
    quorin::error("setup", "{}", discHelp(std::span(&title_, 1)));
    return SetupOutcome::kFailed;
  }

  for (;;) {
    if (psx::platform::Watchdog::takeInterrupt()) view.finish();
    if (!view.running()) {
      view.close();
      quorin::info("setup", "{} setup was closed without a disc", title_.displayTitle);
      return SetupOutcome::kClosed;
    }
    for (const setup_ui::Request request : view.poll()) {
      if (request == setup_ui::Request::close) view.finish();
      if (request == setup_ui::Request::browse) browse(session, view, title_);
      if (request == setup_ui::Request::use_path) useTypedPath(session, view);
    }
    session.validate_if_ready();
    if (session.status() == setup_ui::Status::accepted) {
      view.frame();
      view.close();
      return SavedDisc(title_).save(chosenDisc) ? SetupOutcome::kAccepted : SetupOutcome::kFailed;
    }
    view.frame();
    SDL_Delay(kWaitMs);
  }
}

}  // namespace psx::host
