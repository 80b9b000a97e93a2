#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/psx/config/config.h"

namespace psx::host {

class TitleCatalog;
class TitleSession;
struct SessionServices;
struct SetupRun;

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
    kClosed,    // the player closed a screen, or skipped every title without a disc
    kFailed,    // no window to ask in, a screen failed, or a chosen disc was not kept
  };

  // Made on first need: the command line alone opens no window.
  Process& process();
  // On standard output: the player asked for it.
  void printUsage(std::string_view programName) const;
  int runOnlyTitle();
  int runSelector();
  int runExecutable(const std::filesystem::path& path);
  // A disc image named on the command line: its title is identified, its
  // executable stored and the disc remembered as the chooser would, and the
  // title runs.
  int runDisc(const std::filesystem::path& path);
  bool enterUserData(const std::filesystem::path& packageRoot);
  // The catalog rows the selector shows: CORVANE_PICKER_TITLES, or all
  // when it names none of them.
  std::vector<std::size_t> wantedTitles() const;
  // Shows the disc chooser of each wanted title still without its
  // executable, in turn; a player may skip a title. A closed chooser (or an
  // interrupt there) is the player ending the program, not a request for
  // the next title's chooser; discs accepted before it stay remembered.
  FirstRunResult firstRun(std::span<const std::size_t> wanted, SetupRun& run);
  int endOnDrawFault();
  std::uint8_t runToEnd(TitleSession& session);
  // The status of a session's end: an interrupt ends the process with 130
  // once the run has been ended in order.
  int statusAfter(std::uint8_t endCode);

  TitleCatalog& catalog_;
  psx::config::Config launch_;
  std::unique_ptr<Process> process_;
};

}  // namespace psx::host
