#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/host/title_identity.h"

namespace psx::host {

// What a file a player gave as a disc image turned out to be.
enum class DiscKind : std::uint8_t {
  kTitle = 0,         // a disc holding one title's supported executable
  kNoFile = 1,        // nothing at the path
  kFolder = 2,
  kUnreadable = 3,    // no permission, or another read error
  kBinCue = 4,        // a cue sheet or the BIN it names
  kIso = 5,           // an ISO image
  kNotChd = 6,        // any other file
  kDamaged = 7,       // a CHD that is damaged or cut short
  kNotCd = 8,         // a CHD of another medium
  kDataTrack = 9,     // a CD whose data track is not a PlayStation disc's (MODE1)
  kOtherRelease = 10, // a title's boot file, but not the supported executable
  kOtherDisc = 11,    // a readable disc of none of the titles
  kNotAFile = 12,     // a named pipe, a device or a socket
};

struct DiscVerdict {
  DiscKind kind = DiscKind::kNoFile;
  const TitleIdentity* title = nullptr;  // kTitle and kOtherRelease
  std::uint64_t index = 0;               // of the title in the span searched
  std::vector<std::uint8_t> bytes;       // kTitle: the identified executable
  // For the player: one or two sentences that name the file by its shown
  // name (shownFileName), and the game where there is one, and say what to
  // do. Serials, sizes and paths stay in the detail.
  std::string reason;
  // For the log: the whole path and what was found.
  std::string detail;

  bool identified() const { return kind == DiscKind::kTitle; }
};

// Which of the titles' discs the image at `path` is, or why it is none:
// every title's boot file is looked for, so a disc is recognised whichever
// title's disc was asked for.
DiscVerdict identifyDisc(const std::filesystem::path& path, std::span<const TitleIdentity> titles);

// The file name as a line of the setup screen shows it: a long one gives up
// its middle to "…", at a character boundary.
std::string shownFileName(const std::filesystem::path& path);

// The path a disc image is known by: absolute and normal, or as given when
// the working directory cannot be read.
std::filesystem::path absolutePath(const std::filesystem::path& path);

}  // namespace psx::host
