#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/config/config.h"
#include "runtime/psx/host/end_line.h"

namespace psx::host {

class TitleCatalog;
class TitleSession;
struct OutsideDisc;
struct SessionServices;

// Runs the product: decides the run mode from the command line, enters the
// product's user-data directory in a packaged run, provisions every title's
// boot executable, asks for a disc when no title can run, owns the process
// services every title session borrows, and turns a session's end code into
// the process's exit status. Main thread only.
class ProductHost {
 public:
  // The catalog is borrowed and outlives the host.
  explicit ProductHost(TitleCatalog& catalog);
  ~ProductHost();
  ProductHost(const ProductHost&) = delete;
  ProductHost& operator=(const ProductHost&) = delete;

  // The exit status.
  int run(int argc, const char* const* argv);

 private:
  struct Process;
  enum class FirstRunResult : std::uint8_t {
    kProvided,  // a wanted title has its executable now
    kClosed,    // the player closed the window, or went on without a disc
    kFailed,    // no window to ask in, the window failed, or a chosen disc was not kept
  };

  // Made on first need: the command line alone opens no window.
  Process& process();
  // On standard output: the player asked for it.
  void printUsage(std::string_view programName) const;
  // `named`: a disc named on the command line that was refused, for the
  // setup window to show.
  int runOnlyTitle(const OutsideDisc* named = nullptr);
  int runSelector(const OutsideDisc* named = nullptr);
  int runExecutable(const std::filesystem::path& path);
  // A disc image named on the command line: its title is identified, its
  // executable stored and the disc remembered as the chooser would, and the
  // title runs. A refused disc ends the run, or with a display opens the
  // setup window, which says why it was refused.
  int runDisc(const std::filesystem::path& path);
  // Once per process.
  bool enterUserData(const std::filesystem::path& packageRoot);
  // The catalog rows the selector shows: CORVANE_PICKER_TITLES, or all
  // when it names none of them.
  std::vector<std::size_t> wantedTitles() const;
  // Shows the setup window asking for a disc of any of the wanted titles,
  // with the discs named outside it that were refused. Closing it (or an
  // interrupt or a hangup there) is the player ending the program; discs
  // accepted before stay remembered. Going on without any disc says in the terminal
  // how to give one later.
  FirstRunResult firstRun(const std::vector<std::size_t>& wanted, std::span<const OutsideDisc> refused);
  int endOnDrawFault();
  std::uint8_t runToEnd(TitleSession& session);
  // The status of a session's end: an interrupt ends the process with 130,
  // a hangup with 129, once the run has been ended in order.
  int statusAfter(std::uint8_t endCode);

  TitleCatalog& catalog_;
  psx::config::Config launch_;
  std::unique_ptr<Process> process_;
  std::string programName_;  // as the command line gave it
  bool enteredUserData_ = false;
  // Why the program ends: the run's, the selector's or the setup window's
  // line, said once the process services are gone, as the log's last line.
  std::optional<EndLine> lastLine_;
};

// The allocator's policy for a process that makes and drops whole
// machines: blocks of 256 KiB and more are mapped for themselves and given
// back whole when freed. `ProductHost::run` applies it first.
void keepLargeBlocksReturnable();

}  // namespace psx::host
