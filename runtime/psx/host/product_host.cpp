#include "runtime/psx/host/product_host.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include <malloc.h>

#include "quorin/log.h"
#include "quorin/regular_file.h"
#include "quorin/text.h"
#include "quorin/user_data.h"
#include "runtime/psx/boot/outside_discs.h"
#include "runtime/psx/boot/provisioning.h"
#include "runtime/psx/boot/saved_disc.h"
#include "runtime/psx/catalog/disc_identity.h"
#include "runtime/psx/catalog/executable_selection.h"
#include "runtime/psx/catalog/title_availability.h"
#include "runtime/psx/cd/chd_check.h"
#include "runtime/psx/config/env_audit.h"
#include "runtime/psx/config/launch_setting.h"
#include "runtime/psx/config/settings.h"
#include "runtime/psx/config/host_knobs.h"
#include "runtime/psx/debug/debug_commands.h"
#include "runtime/psx/debug/memory_census.h"
#include "runtime/psx/config/number_text.h"
#include "runtime/psx/host/first_run_setup.h"
#include "runtime/psx/host/picker_content.h"
#include "runtime/psx/host/picker_runtime.h"
#include "runtime/psx/host/picker_session.h"
#include "runtime/psx/host/quit_scope.h"
#include "runtime/psx/host/run_budget.h"
#include "runtime/psx/host/session_services.h"
#include "runtime/psx/host/title_catalog.h"
#include "runtime/psx/host/title_session.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/platform/watchdog.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/state/state_file.h"

namespace psx::host {
namespace {

// The game's own code failed and ended its run.
constexpr int kGuestFailed = 4;
// The extensions of disc images a player may name on the command line; an
// executable is named by its serial.
constexpr std::array<std::string_view, 5> kDiscExtensions = {".chd", ".cue", ".iso", ".bin", ".img"};

// A disc image (or a folder a player took for one) rather than an
// executable: by its extension, or by a CHD's own tag.
bool namesDisc(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return true;
  const std::string extension = quorin::text::ascii_lower(path.extension().string());
  if (std::find(kDiscExtensions.begin(), kDiscExtensions.end(), extension) != kDiscExtensions.end()) return true;
  quorin::platform::FileFailure failure;
  const std::optional<std::string> head = quorin::platform::read_regular_head(path, psx::cd::kChdTag.size(), failure);
  return head && psx::cd::startsWithChdTag(*head);
}

// A save state cut short by a crash leaves a temporary of megabytes beside
// its slot, which only a later save of that slot would sweep: once a
// process, in the working directory it runs in, the old ones of every slot
// go. A young one may be another process's save still being written; a
// file that only looks like a temporary, a whole state among them, is the
// player's; and a states folder reached through a link is not the
// program's.
void sweepStateTemporaries() {
  using psx::debug::DebugCommands;
  quorin::platform::sweep_stale_temporaries_in(DebugCommands::scratchDirectory(DebugCommands::kStateFolder),
                                               quorin::platform::kStaleTemporaryAge, psx::state::isCutShortState);
}

}  // namespace

void keepLargeBlocksReturnable() {
  // A machine's tables and memories are blocks of megabytes. glibc raises
  // its mapping threshold to the largest block freed, after which such
  // blocks come from the heap, where any small allocation made after them
  // pins their pages: every machine made anew (a selector panel tried
  // again, a title after the selector) then left megabytes the process
  // kept. A fixed threshold keeps them mapped and returned.
  constexpr int kMappedFrom = 256 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
}

// Made in member order and ended in reverse.
struct ProductHost::Process {
  Process(const psx::config::Config& launch, std::string_view name)
      : configuration(launch),
        productName(name),
        runBudget(RunBudget::fromConfig(configuration)),
        services{configuration, renderDevice, hostInput, quit, runBudget} {
    hostInput.attachQuitScope(&quit);
    renderDevice.setWindowTitle(productName.c_str());
    psx::debug::armMemoryCensus();
    // The report shows what the run uses: the settings file's values too.
    psx::config::load_settings();
    psx::config::report_once();
    quorin::info("cfg", "launch config: {}", configuration.describe());
  }

  psx::config::Config configuration;
  psx::render::RenderDevice renderDevice;
  std::string productName;
  QuitScope quit;
  psx::input::HostInput hostInput;
  RunBudget runBudget;
  SessionServices services;
  psx::platform::Watchdog watchdog;
};

ProductHost::ProductHost(TitleCatalog& catalog)
    : catalog_(catalog), launch_(psx::config::Config::fromEnvironment()) {}

ProductHost::~ProductHost() {
  // The process services go first: the render device says it released
  // the window, and the line that says why the program ends comes last.
  process_.reset();
  psx::config::report_exit_audit();
  if (lastLine_) lastLine_->say();
}

ProductHost::Process& ProductHost::process() {
  if (!process_) {
    // The titles' disc variables are used from the start, though a disc is
    // only looked for when a title needs it: the audit counts them as such.
    psx::config::declare_launch_key("CORVANE_DISC");
    for (const TitleIdentity& title : catalog_.titles()) psx::config::declare_launch_key(title.discEnvVar);
    process_ = std::make_unique<Process>(launch_, catalog_.productName());
  }
  return *process_;
}

int ProductHost::run(int argc, const char* const* argv) {
  keepLargeBlocksReturnable();
  // The command as the player typed it: run.sh starts the program under its
  // own name, so that the usage lines name the command the player knows.
  const std::string_view programName = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  programName_ = programName;
  psx::config::applyDisplayDefault();
  if (launch_.package) psx::config::applyPackagedDefaults(launch_.package->shareDir);
  if (argc <= 1) return catalog_.titles().size() == 1 ? runOnlyTitle() : runSelector();
  const std::string_view argument = argv[1];
  if (argc == 2 && (argument == "-h" || argument == "--help")) {
    printUsage(programName);
    return 0;
  }
  if (argc == 2 && argument == "--version") {
    std::printf("%s build %s\n", std::string(catalog_.productName()).c_str(), ZOLTE_BUILD_ID);
    return 0;
  }
  if (argc > 2 || argument.starts_with("-")) {
    quorin::error("cli", "unexpected arguments; see {} --help", programName);
    return 2;
  }
  const std::filesystem::path path(argument);
  return namesDisc(path) ? runDisc(path) : runExecutable(path);
}

void ProductHost::printUsage(std::string_view programName) const {
  const std::span<const TitleIdentity> titles = catalog_.titles();
  const std::filesystem::path root = catalog_.provisioningRoot();
  // The command and the settings path come from outside the program: on
  // the terminal they are written escaped, as the log writes them.
  std::string text = fmt::format("Usage: {} [disc.chd | executable]\n", quorin::text::printable(programName));
  if (titles.size() == 1) {
    text += fmt::format("With no argument: {} from {}.\n", titles[0].displayTitle,
                        titles[0].defaultExecutable(root).string());
  } else {
    text += fmt::format("With no argument: the {} title selector over {}, then the chosen title, in this process.\n",
                        catalog_.productName(), root.string());
  }
  text += "With a disc image (a .chd file): run the game on it, and remember the disc as the setup window does.\n";
  text += "With an executable (a PS-X EXE): run exactly that serial-identified executable (maintainer override).\n";
  text += "Titles:\n";
  for (const TitleIdentity& title : titles) {
    text += fmt::format("  {} ({})", title.displayTitle, title.serial);
    if (title.discEnvVar != nullptr) text += fmt::format(", disc variable {}", title.discEnvVar);
    text += '\n';
  }
  text += "A game's disc image (a CHD file of its CD) is looked for in this order:\n";
  text += "  its disc variable, then CORVANE_DISC, in the environment or as a line NAME=path in .env in the working "
          "directory;\n";
  text += "  the disc chosen in the setup window, which opens for a game without one and remembers the choice;\n";
  text += "  a .chd file in the working directory, the first by name that holds the game.\n";
  const std::optional<std::filesystem::path> settings = psx::config::windowed_settings_path();
  text += fmt::format("Settings: {} in a windowed run, or the file CORVANE_SETTINGS names.\n",
                      settings ? quorin::text::printable(settings->string())
                               : std::string("settings.ini in the user-data directory"));
  text += "Options:\n";
  text += "  -h, --help  Show this help and exit.\n";
  text += "  --version   Show the version and exit.\n";
  std::fputs(text.c_str(), stdout);
}

int ProductHost::runOnlyTitle(const OutsideDisc* named) {
  const TitleIdentity& title = catalog_.titles().front();
  if (launch_.package && !enterUserData(launch_.package->root)) return 2;
  const std::filesystem::path root = catalog_.provisioningRoot();
  const std::filesystem::path path = title.defaultExecutable(root);
  // A disc named on the command line and refused opens the setup window
  // whether or not the title is set up already: the player asked for that
  // disc.
  if (named || provisionExecutable(title, path) == ProvisionOutcome::kMissing) {
    std::vector<OutsideDisc> refused = takeOutsideDiscs(catalog_.titles(), root, named ? named->path : "");
    if (named || provisionExecutable(title, path) == ProvisionOutcome::kMissing) {
      if (named) refused.insert(refused.begin(), *named);
      switch (firstRun({0}, refused)) {
        case FirstRunResult::kClosed:
          return psx::platform::Watchdog::exitStatus();
        case FirstRunResult::kFailed:
          return 2;
        case FirstRunResult::kProvided:
          break;
      }
    }
  }
  return runExecutable(path);
}

int ProductHost::runSelector(const OutsideDisc* named) {
  process();
  if (launch_.package && !enterUserData(launch_.package->root)) return 2;
  sweepStateTemporaries();
  PickerRuntime pickerRuntime;
  const std::filesystem::path root = catalog_.provisioningRoot();
  for (const TitleIdentity& title : catalog_.titles()) provisionExecutable(title, title.defaultExecutable(root));
  std::vector<OutsideDisc> refused = takeOutsideDiscs(catalog_.titles(), root, named ? named->path : "");
  const TitleAvailabilityProbe probe(root, catalog_.titles());
  const std::vector<TitleAvailability> first = probe.probe();
  const std::vector<std::size_t> wanted = wantedTitles();
  const bool noneAvailable =
      std::none_of(wanted.begin(), wanted.end(), [&](std::size_t index) { return first[index].available(); });
  if (named || noneAvailable) {
    // As for the only title, a disc named on the command line and refused
    // opens the setup window.
    if (named) refused.insert(refused.begin(), *named);
    switch (firstRun(wanted, refused)) {
      case FirstRunResult::kClosed:
        return psx::platform::Watchdog::exitStatus();
      case FirstRunResult::kFailed:
        return 2;
      case FirstRunResult::kProvided:
        break;
    }
  }
  for (;;) {
    const std::vector<TitleAvailability> availability = probe.probe();
    const std::string wantedText = psx::config::picker_titles();
    const std::vector<std::string_view> wanted = psx::config::splitList(wantedText, ", \t");
    const PickerContent content(availability, wanted);
    PickerSession selector(pickerRuntime, catalog_, content, process().services);
    PickerSession::Result result = selector.run();
    switch (result.outcome) {
      case PickerSession::kDrawFault:
        return endOnDrawFault();
      case PickerSession::kNoChoice:
        lastLine_ = selector.takeEndLine();
        return psx::platform::Watchdog::exitStatus();
      default:
        break;
    }
    if (!result.session) return 0;
    const TitleIdentity& title = result.session->title();
    quorin::info("host", "starting {} ({})", title.displayTitle, title.serial);
    const std::uint8_t endCode = runToEnd(*result.session);
    // A game that failed hands the player back the selector, as one that
    // ended does.
    if (endCode < TitleSession::kBudgetReached || endCode == TitleSession::kGuestFailed) continue;
    lastLine_ = result.session->takeEndLine();
    return statusAfter(endCode);
  }
}

int ProductHost::runExecutable(const std::filesystem::path& path) {
  SelectionResult selection = selectExecutableFile(path, catalog_.titles());
  if (selection.status != SelectionStatus::kSelected) {
    quorin::error("boot", "{}", selection.message);
    return 2;
  }
  sweepStateTemporaries();
  TitleAvailability availability;
  availability.title = selection.title;
  availability.index = selection.index;
  availability.executablePath = path;
  availability.bytes = std::move(selection.bytes);
  availability.status = AvailabilityStatus::kAvailable;
  TitleSession session(catalog_, availability, TitleSession::Role::kWindow, false, process().services);
  const int status = statusAfter(runToEnd(session));
  lastLine_ = session.takeEndLine();
  return status;
}

int ProductHost::runDisc(const std::filesystem::path& given) {
  const std::filesystem::path path = absolutePath(given);
  if (launch_.package && !enterUserData(launch_.package->root)) return 2;
  DiscVerdict verdict = identifyDisc(path, catalog_.titles());
  if (!verdict.identified()) {
    quorin::error("boot", "{} ({})", verdict.reason, verdict.detail);
    if (!psx::config::show_window()) return 2;
    // With a display the player can give another disc: the setup window
    // opens with this one's refusal.
    const OutsideDisc named{"the command line", path, std::move(verdict), nullptr};
    return catalog_.titles().size() == 1 ? runOnlyTitle(&named) : runSelector(&named);
  }
  const TitleIdentity& title = *verdict.title;
  const std::filesystem::path executable = title.defaultExecutable(catalog_.provisioningRoot());
  if (storeExecutable(title, executable, verdict.bytes, path.string()) == ProvisionOutcome::kMissing) return 2;
  // Remembered as the chooser would: the next run without an argument finds it.
  SavedDisc(title).save(path.string());
  return runExecutable(executable);
}

int ProductHost::statusAfter(std::uint8_t endCode) {
  if (endCode == TitleSession::kBootFailed) return 2;
  if (endCode == TitleSession::kDrawFault) return endOnDrawFault();
  if (endCode == TitleSession::kGuestFailed) return kGuestFailed;
  return psx::platform::Watchdog::exitStatus();
}

bool ProductHost::enterUserData(const std::filesystem::path& packageRoot) {
  // A refused disc on the command line goes on to the setup window from
  // inside the directory.
  if (enteredUserData_) return true;
  std::optional<std::filesystem::path> directory;
  if (const std::optional<std::filesystem::path> executable = quorin::platform::executable_path()) {
    directory = quorin::platform::user_data_directory(executable->stem().string());
  }
  std::string reason = "no user-data directory";
  if (!directory || !quorin::platform::ensure_user_data_directory(*directory, reason)) {
    quorin::error("host", "{} cannot keep its data: {}", catalog_.productName(), reason);
    return false;
  }
  std::error_code ec;
  std::filesystem::current_path(*directory, ec);
  if (ec) {
    quorin::error("host", "cannot enter {}: {}", directory->string(), ec.message());
    return false;
  }
  quorin::info("host", "packaged run from {}; data in {}", packageRoot.string(), directory->string());
  enteredUserData_ = true;
  return true;
}

std::vector<std::size_t> ProductHost::wantedTitles() const {
  const std::span<const TitleIdentity> titles = catalog_.titles();
  const std::string listed = psx::config::picker_titles();
  const std::vector<std::string_view> names = psx::config::splitList(listed, ", \t");
  std::vector<std::size_t> wanted;
  for (std::size_t index = 0; index < titles.size(); ++index) {
    if (names.empty() || std::find(names.begin(), names.end(), titles[index].slug) != names.end()) {
      wanted.push_back(index);
    }
  }
  if (wanted.empty()) {
    quorin::warn("host", "CORVANE_PICKER_TITLES names none of the titles ({}); every title is asked for", listed);
    for (std::size_t index = 0; index < titles.size(); ++index) wanted.push_back(index);
  }
  return wanted;
}

ProductHost::FirstRunResult ProductHost::firstRun(const std::vector<std::size_t>& wanted,
                                                  std::span<const OutsideDisc> refused) {
  const std::span<const TitleIdentity> titles = catalog_.titles();
  if (wanted.empty()) return FirstRunResult::kFailed;
  const std::filesystem::path root = catalog_.provisioningRoot();
  const TitleAvailabilityProbe probe(root, titles);
  FirstRunSetup setup(catalog_.productName(), titles, wanted, root, {refused.begin(), refused.end()});
  switch (setup.run(psx::config::show_window())) {
    case SetupOutcome::kFailed:
      return FirstRunResult::kFailed;
    case SetupOutcome::kClosed:
      lastLine_ = setup.takeEndLine();
      return FirstRunResult::kClosed;
    case SetupOutcome::kSkipped:
      // The player went on with nothing: the terminal says how to come back.
      quorin::info("setup", "{}", laterHelp(programName_));
      return FirstRunResult::kClosed;
    case SetupOutcome::kAccepted:
      break;
  }
  const std::vector<TitleAvailability> now = probe.probe();
  return std::any_of(wanted.begin(), wanted.end(), [&](std::size_t index) { return now[index].available(); })
             ? FirstRunResult::kProvided
             : FirstRunResult::kClosed;
}

int ProductHost::endOnDrawFault() {
  process().renderDevice.reportFaultToPlayer();
  return 3;
}

std::uint8_t ProductHost::runToEnd(TitleSession& session) {
  if (!session.boot()) {
    quorin::error("boot", "{} could not be started", session.title().displayTitle);
    return TitleSession::kBootFailed;
  }
  session.claimDebugEndpoint();
  while (session.endCode() == TitleSession::kRunning) session.step();
  return session.endCode();
}

}  // namespace psx::host
