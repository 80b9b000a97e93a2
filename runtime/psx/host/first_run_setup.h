#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/boot/outside_discs.h"
#include "runtime/psx/catalog/disc_identity.h"
#include "runtime/psx/host/end_line.h"

namespace psx::host {

struct TitleIdentity;

enum class SetupOutcome : std::uint8_t {
  kAccepted = 0,  // a game asked for is set up, and the player went on
  kClosed = 1,    // the player closed the screen, or the program was interrupted or hung up
  kFailed = 2,    // no window, the screen did not open, or an accepted disc was not kept
  kSkipped = 3,   // the player went on before any game asked for was set up
};

// One line telling a player without a window how to give the titles' disc
// images: the variables not set yet (or that what they name was refused),
// a drop-in image, or a run with a display.
std::string discHelp(std::span<const TitleIdentity> titles, std::span<const OutsideDisc> refused);

// One line for a player who went on without any game: the ways to give a
// disc at a later start of `program`.
std::string laterHelp(std::string_view program);

// How long an accepted disc's word stays before the screen moves on by
// itself, unless the player presses on first. Tests that press on set it
// to wait for them.
void setReadyHold(std::uint32_t milliseconds);

// Asks the player, in one setup window, for the disc image of any of the
// games asked for, when none of them has its boot executable and no disc
// image supplies it: the system's open-file dialog, a typed, pasted or
// dropped path, and a check of the chosen image. The window lists the games
// asked for and which of them are set up. A disc of any game of the catalog
// is kept for its own game: its executable stored and the disc remembered;
// the window says the game is ready, then goes on asking while a game asked
// for has no disc. Without a window there is nobody to ask: it says which
// variables to set and fails.
class FirstRunSetup {
 public:
  // `titles` is the catalog and `wanted` the indexes of the games asked
  // for; executables are stored under `root`. `refused` are the discs named
  // outside the window that were refused: the window says so.
  FirstRunSetup(std::string_view product, std::span<const TitleIdentity> titles, std::vector<std::size_t> wanted,
                std::filesystem::path root, std::vector<OutsideDisc> refused)
      : product_(product),
        titles_(titles),
        wanted_(std::move(wanted)),
        root_(std::move(root)),
        refused_(std::move(refused)) {}

  SetupOutcome run(bool showWindow);
  // A closed window ends the program: the line that says so, said by the
  // host as the log's last.
  std::optional<EndLine> takeEndLine();
  // Which title's disc the file is, or why it is none.
  DiscVerdict judge(const std::string& path) const;

 private:
  // Stores the disc's executable for its title and remembers the disc for
  // it; false when either failed (the log says why).
  bool keep(const DiscVerdict& verdict, const std::string& path) const;

  std::string product_;
  std::span<const TitleIdentity> titles_;
  std::vector<std::size_t> wanted_;
  std::filesystem::path root_;
  std::vector<OutsideDisc> refused_;
  std::optional<EndLine> endLine_;
};

}  // namespace psx::host
