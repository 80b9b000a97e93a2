#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "runtime/psx/config/config.h"

namespace psx::host {

class TitleCatalog;
class TitleSession;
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
    kProvided,  // some title's executable came from a chosen disc
    kClosed,    // the player closed every screen without a disc
    kFailed,    // no window to ask in, a screen failed, or no chosen disc served
  };

  // Made on first need: the command line alone opens no window.
  Process& process();
  // On standard output: the player asked for it.
  void printUsage(std::string_view programName) const;
  int runOnlyTitle();
  int runSelector();
  int runExecutable(const std::filesystem::path& path);
  bool enterUserData(const std::filesystem::path& packageRoot);
  // Shows each title's disc chooser in turn. A closed chooser (or an
  // interrupt there) is the player ending the program, not a request for the
  // next title's chooser.
  FirstRunResult firstRun();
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
