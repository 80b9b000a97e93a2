#include "runtime/psx/host/first_run_setup.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_hints.h>
#include <SDL3/SDL_timer.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "quorin/environment.h"
#include "quorin/log.h"
#include "quorin/text.h"
#include "runtime/psx/boot/provisioning.h"
#include "runtime/psx/boot/saved_disc.h"
#include "runtime/psx/config/launch_setting.h"
#include "runtime/psx/host/disc_setup_texts.h"
#include "runtime/psx/host/open_file_dialog.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/psx/platform/watchdog.h"
#include "setup_ui/session.h"
#include "setup_ui/view.h"

namespace psx::host {
namespace {

constexpr std::uint64_t kFileSizeLimit = 64ull * 1024 * 1024;
// How often the dialog's answer is looked for.
constexpr std::uint32_t kWaitMs = 10;
// The longest an idle screen sleeps before it looks for an interrupt.
constexpr int kIdleWaitMs = 250;
constexpr std::string_view kNoChooser = "No file chooser on this system: paste the path below";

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

bool isSet(const char* variable) { return variable != nullptr && !psx::config::launch_setting({variable}).empty(); }

// What one screen learnt from the validator: the title's own disc, or a
// message about a disc kept for another title.
struct Choice {
  std::optional<DiscVerdict> own;
  std::string ownPath;
  std::optional<std::pair<std::string, setup_ui::Tone>> elsewhere;
};

// One browse request: waits for the player's answer while the screen keeps
// taking events. A system without a chooser (no desktop portal, no zenity)
// is not asked again: the browse button says so and the path field takes
// the focus.
std::optional<std::string> browse(setup_ui::View& view, SetupRun& run) {
  DiscPicker picker;
  const OpenFileDialog dialog = g_dialog != nullptr ? g_dialog : SDL_ShowOpenFileDialog;
  dialog(DiscPicker::selected, &picker, nullptr, DiscPicker::kFilters, SDL_arraysize(DiscPicker::kFilters),
         SDL_GetUserFolder(SDL_FOLDER_HOME), false);
  while (!picker.answered.load(std::memory_order_acquire)) {
    SDL_PumpEvents();
    SDL_Delay(kWaitMs);
  }
  const std::lock_guard lock(picker.mutex);
  if (!picker.error.empty()) {
    quorin::warn("setup", "the file picker failed: {}", picker.error);
    run.noFileChooser = true;
    view.set_chooser_missing(std::string(kNoChooser));
  }
  return picker.chosen;
}

// A typed path is read as a shell would take it for a file in the home
// folder: "~/" stands for it. Relative paths are the working directory's.
std::filesystem::path expandedPath(std::string typed) {
  if (const char* home = std::getenv("HOME"); home != nullptr && typed.starts_with("~/")) {
    typed = std::string(home) + typed.substr(1);
  }
  return absolutePath(typed);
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

std::string discHelp(std::span<const TitleIdentity> titles, std::span<const OutsideDisc> refused) {
  const bool windowRefused = !quorin::text::trim(quorin::config::text("CORVANE_SHOW_WINDOW")).empty();
  const std::string howElse =
      fmt::format("put the image in {}, or {} to choose it", workingDirectory(),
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

DiscVerdict FirstRunSetup::judge(const std::string& path) const { return identifyDisc(path, titles_); }

bool FirstRunSetup::keep(const DiscVerdict& verdict, const std::string& path) const {
  const TitleIdentity& owner = *verdict.title;
  if (storeExecutable(owner, owner.defaultExecutable(root_), verdict.bytes, path) == ProvisionOutcome::kMissing) {
    return false;
  }
  return SavedDisc(owner).save(path);
}

SetupOutcome FirstRunSetup::run(bool showWindow) {
  const WatchdogPause pause;
  const TitleIdentity& own = title();
  const setup_ui::Config config = discSetupConfig(own.displayTitle, own.serial);

  setup_ui::SessionOptions options;
  options.max_file_bytes = kFileSizeLimit;

  Choice choice;
  auto validator = [&](const std::vector<setup_ui::StagedFile>& files) -> std::string {
    if (files.size() != 1) return "choose one disc image";
    const std::string path = files.front().path.string();
    DiscVerdict verdict = judge(path);
    if (!verdict.identified()) {
      quorin::warn("setup", "{} ({})", verdict.reason, verdict.detail);
      return verdict.reason;
    }
    if (verdict.index == index_) {
      choice.own = std::move(verdict);
      choice.ownPath = path;
      return {};
    }
    // Another title's disc: kept for it, while this screen goes on asking.
    const std::string name = shownFileName(path);
    const TitleIdentity& other = *verdict.title;
    choice.elsewhere =
        keep(verdict, path)
            ? std::pair(fmt::format("{} is the disc of {}, kept for that game. Now choose {}'s disc here, or "
                                    "skip this game.",
                                    name, other.displayTitle, own.displayTitle),
                        setup_ui::Tone::success)
            : std::pair(fmt::format("{} is the disc of {}, but it could not be kept: see the log.", name,
                                    other.displayTitle),
                        setup_ui::Tone::error);
    return {};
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
    quorin::error("setup", "the {} setup screen could not open: {}", own.displayTitle, view.last_error());
    return SetupOutcome::kFailed;
  }
  // What was found outside the window for this title, and why it was not
  // taken, greets the player.
  std::vector<OutsideDisc> refused;
  std::copy_if(run_.refused.begin(), run_.refused.end(), std::back_inserter(refused),
               [&](const OutsideDisc& disc) { return disc.owner == nullptr || disc.owner == &own; });
  if (!showWindow) {
    view.frame();
    view.close();
    quorin::error("setup", "{}", discHelp(std::span(&own, 1), refused));
    return SetupOutcome::kFailed;
  }
  quorin::info("setup", "asking for {}'s disc", own.displayTitle);
  if (!refused.empty()) {
    view.set_notice(describeRefusal(refused.front()) +
                    (refused.size() > 1 ? fmt::format(" ({} more in the log)", refused.size() - 1) : std::string()));
  }
  if (run_.noFileChooser) view.set_chooser_missing(std::string(kNoChooser));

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
  for (;;) {
    if (psx::platform::Watchdog::takeInterrupt()) view.finish();
    if (!view.running()) {
      view.close();
      quorin::info("setup", "{} setup was closed without a disc", own.displayTitle);
      return SetupOutcome::kClosed;
    }
    for (const setup_ui::Request request : view.poll()) {
      if (request == setup_ui::Request::close) view.finish();
      if (request == setup_ui::Request::skip && view.running()) {
        view.close();
        quorin::info("setup", "{} is skipped for now", own.displayTitle);
        return SetupOutcome::kSkipped;
      }
      if (request == setup_ui::Request::browse) {
        if (const std::optional<std::string> chosen = browse(view, run_)) usePath(*chosen);
      }
      if (request == setup_ui::Request::use_path) usePath(view.typed_path());
    }
    session.validate_if_ready();
    if (choice.elsewhere) {
      session.reset();
      view.set_notice(choice.elsewhere->first, choice.elsewhere->second);
      choice.elsewhere.reset();
    }
    if (session.status() == setup_ui::Status::accepted && choice.own) {
      view.frame();
      view.close();
      return keep(*choice.own, choice.ownPath) ? SetupOutcome::kAccepted : SetupOutcome::kFailed;
    }
    view.frame();
    view.wait(kIdleWaitMs);
  }
}

}  // namespace psx::host
