#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace psx::host {

struct TitleIdentity;

enum class SetupOutcome : std::uint8_t {
  kAccepted = 0,  // a disc was accepted and remembered
  kClosed = 1,    // the player closed the screen without a disc
  kFailed = 2,    // no window, the screen did not open, or the path was not remembered
};

// Asks the player for a title's disc image when its boot executable is
// missing and no disc image supplies it: the setup screen with the title's
// wording, the system's open-file dialog, a check that the chosen image
// holds the title's executable, and the chosen path remembered for the
// title. Without a window there is nobody to ask: it says which variables
// to set and fails.
// One line telling a player without a window how to give the titles' disc
// images: their variables, a drop-in image, or a run with a display.
std::string discHelp(std::span<const TitleIdentity> titles);

class FirstRunSetup {
 public:
  explicit FirstRunSetup(const TitleIdentity& title) : title_(title) {}

  SetupOutcome run(bool showWindow);
  // Empty when the file is this title's disc, else why not.
  std::string judge(const std::string& path) const;

 private:
  const TitleIdentity& title_;
};

}  // namespace psx::host
