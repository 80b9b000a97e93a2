#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/catalog/disc_identity.h"

namespace psx::host {

struct TitleIdentity;

// A disc image named outside the setup window, and what it turned out to be.
struct OutsideDisc {
  // Where it came from, in a player's words: "CORVANE_DISC", "CORVANE_DISC
  // in .env", "the working directory", "the disc remembered for <title>".
  std::string origin;
  std::filesystem::path path;
  DiscVerdict verdict;
  // The title whose own variable or remembered path named it; null for
  // CORVANE_DISC and the working directory, which serve every title.
  const TitleIdentity* owner = nullptr;
};

// Looks at every disc image named outside the setup window for the titles
// whose executable under `root` is still missing: each title's variable,
// CORVANE_DISC (the environment, then ".env"), each title's remembered path,
// and the disc images in the working directory. A disc of any title is
// stored for its own title, and remembered for it where only this look
// would find it again; a file that is no title's disc is returned with why,
// and logged. Images of titles already present are left alone, and so is
// `judged`, an image refused already (one named on the command line, which
// may lie in the working directory too).
std::vector<OutsideDisc> takeOutsideDiscs(std::span<const TitleIdentity> titles, const std::filesystem::path& root,
                                          const std::filesystem::path& judged = {});

// "From CORVANE_DISC: <why>": a refused disc as one line of the setup
// screen, or of the terminal.
std::string describeRefusal(const OutsideDisc& disc);

}  // namespace psx::host
