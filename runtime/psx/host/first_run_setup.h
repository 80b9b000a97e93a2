#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/boot/outside_discs.h"
#include "runtime/psx/catalog/disc_identity.h"

namespace psx::host {

struct TitleIdentity;

enum class SetupOutcome : std::uint8_t {
  kAccepted = 0,  // the title's disc was accepted and remembered
  kClosed = 1,    // the player closed the screen, or the program was interrupted
  kFailed = 2,    // no window, the screen did not open, or the path was not remembered
  kSkipped = 3,   // the player goes on without this title for now
};

// What the setup screens of one run share.
struct SetupRun {
  // Discs named outside the window that were refused: the screens say so.
  std::vector<OutsideDisc> refused;
  // The system's open-file dialog failed once: it is not offered again.
  bool noFileChooser = false;
};

// One line telling a player without a window how to give the titles' disc
// images: the variables not set yet (or that what they name was refused),
// a drop-in image, or a run with a display.
std::string discHelp(std::span<const TitleIdentity> titles, std::span<const OutsideDisc> refused);

// Asks the player for a title's disc image when its boot executable is
// missing and no disc image supplies it: the setup screen with the title's
// wording, the system's open-file dialog, a typed, pasted or dropped path,
// and a check of the chosen image. A disc of any title of the catalog is
// taken: the title's own ends the screen, another title's is stored and
// remembered for that title while the screen goes on asking. Without a
// window there is nobody to ask: it says which variables to set and fails.
class FirstRunSetup {
 public:
  // `titles` is the catalog, `index` this screen's title in it; executables
  // are stored under `root`.
  FirstRunSetup(std::span<const TitleIdentity> titles, std::size_t index, std::filesystem::path root, SetupRun& run)
      : titles_(titles), index_(index), root_(std::move(root)), run_(run) {}

  SetupOutcome run(bool showWindow);
  // Which title's disc the file is, or why it is none.
  DiscVerdict judge(const std::string& path) const;

 private:
  const TitleIdentity& title() const { return titles_[index_]; }
  // Stores the disc's executable for its title and remembers the disc for
  // it; false when either failed (the log says why).
  bool keep(const DiscVerdict& verdict, const std::string& path) const;

  std::span<const TitleIdentity> titles_;
  std::size_t index_;
  std::filesystem::path root_;
  SetupRun& run_;
};

}  // namespace psx::host
