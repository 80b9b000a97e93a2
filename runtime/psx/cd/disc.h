#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/cd/iso9660.h"
#include "runtime/psx/cd/sector_layout.h"
#include "runtime/psx/cd/track_metadata.h"

namespace psx::cd {

class ChdHandle;
class HunkReader;
class ImageFile;

// A CD frame as a CHD holds it: the raw sector, then 96 bytes of subchannel.
inline constexpr std::uint32_t kFrameBytes = 2448;
inline constexpr std::uint32_t kRawSectorBytes = psx::cd::sector::kRawBytes;
inline constexpr std::uint32_t kSectorDataBytes = 2048;
inline constexpr std::size_t kMaxTracks = 99;
inline constexpr std::uint32_t kMaxDiscFileBytes = 2 * 1024 * 1024;

// Why openImage refused the last image it was given, as far as the image
// tells: a player is told which of these it was.
enum class ImageRefusal : std::uint8_t {
  kNone = 0,
  kUnopened = 1,   // missing, unreadable, not a CHD, or a CHD whose structure does not hold together
  kNotCd = 2,      // a CHD of another medium than a CD
  kTrackKind = 3,  // a CD with a track this drive does not hold (a MODE1 data track, ...)
  kCutShort = 4,   // its tracks describe more frames than the image holds
};

// A place the disc search found an image named, and the place in a
// player's words ("CORVANE_DISC in .env", "the working directory").
struct DiscCandidate {
  std::string path;
  std::string origin;
};

// Whether the search may open a candidate; one refused is passed over, the
// check having said why, and the search goes on.
using DiscCandidateCheck = std::function<bool(const DiscCandidate&)>;

struct DiscReadStats {
  std::uint64_t lookups = 0;
  std::uint64_t hits = 0;   // answered from a decoded hunk
  std::uint64_t fills = 0;  // waited for a hunk to be decoded
  std::uint64_t fillWaitNs = 0;
  std::uint64_t worstFillNs = 0;
};

// The player's disc image as the drive sees it: a CD-type CHD opened
// read-only. Reads open it on demand; a failed open is remembered until a new
// place to look is bound, so a drive without media does not search again on
// every read. One thread reads; the hunk reader's workers stay inside it.
class Disc {
 public:
  Disc();
  ~Disc();
  Disc(const Disc&) = delete;
  Disc& operator=(const Disc&) = delete;

  // The title's disc variable, looked up before CORVANE_DISC; none when null.
  void setDiscEnvVar(const char* name);
  // The disc the player chose at first run; empty for none.
  void setSavedPath(std::string path);
  // Asked about each candidate before it is opened; none takes the first.
  void setCandidateCheck(DiscCandidateCheck check);

  // Searches the title's variable and CORVANE_DISC (environment, then .env),
  // the saved path and the *.chd files of the working directory, and opens
  // the first the check takes.
  bool open();
  bool openImage(const std::string& path);
  void close();
  bool isOpen() const { return chd_ != nullptr; }
  // Why the last openImage failed, and the track's metadata text for a
  // track this drive does not hold; kNone after an open that worked, and
  // after a search that found no image to try.
  ImageRefusal refusal() const { return refusal_; }
  const std::string& refusedTrack() const { return refusedTrack_; }
  // Why the last open or search failed, naming the image or the places
  // searched; empty after one that worked. Nothing is logged here: the
  // caller knows whether a missing disc is a fault.
  const std::string& failure() const { return failure_; }

  // The 2,048 user-data bytes of a sector.
  bool readSector(std::int32_t lba, std::uint8_t* out);
  // The first min(length, 2,352) bytes of the raw sector.
  bool readRaw(std::int32_t lba, std::uint8_t* out, std::size_t length);
  // Track, index, relative and absolute time of the sector, in BCD; past
  // the last track, the lead-out's (track AA). False before the first
  // track's pregap and past 99:59:74.
  bool subqPosition(std::int32_t lba, std::uint8_t* out8);
  std::optional<DiscFile> findFile(std::string_view path);

  std::span<const DiscTrackInfo> tracks() const { return {tracks_.data(), trackCount_}; }
  std::uint32_t hunkFrames() const { return hunkFrames_; }
  const DiscReadStats& stats() const { return stats_; }
  void readReport(std::string_view label) const;

 private:
  struct ImageFrame {
    std::uint32_t hunk;
    std::uint32_t offset;  // of the frame within the hunk
    const DiscTrackInfo* track;
  };
  bool openBound();
  std::vector<DiscCandidate> candidates() const;
  std::optional<ImageFrame> imageFrame(std::int32_t lba) const;
  const std::uint8_t* residentFrame(const ImageFrame& frame, std::int32_t lba, const char* purpose);

  // Declared in the order they depend on each other: the reader's workers
  // read the image through handles of their own, the handle reads it too.
  std::unique_ptr<ImageFile> image_;
  std::unique_ptr<ChdHandle> chd_;
  std::string path_;
  std::uint32_t hunkFrames_ = 0;
  std::uint32_t hunkCount_ = 0;
  std::uint32_t hunkBytes_ = 0;
  std::unique_ptr<HunkReader> reader_;
  DiscReadStats stats_;
  const char* discEnvVar_ = nullptr;
  std::string savedPath_;
  DiscCandidateCheck check_;
  bool openFailed_ = false;
  bool readFailureLogged_ = false;
  std::array<DiscTrackInfo, kMaxTracks> tracks_{};
  std::uint8_t trackCount_ = 0;
  ImageRefusal refusal_ = ImageRefusal::kNone;
  std::string refusedTrack_;
  std::string failure_;
};

// A whole file of the disc, at most 2 MiB; false (and `out` empty) for no
// path, a missing or empty file or a failed read.
bool readDiscFile(Disc& disc, const char* path, std::vector<std::uint8_t>& out);

// The *.chd files of the working directory, in name order; a directory of
// many gives its first few.
std::vector<std::string> findDropinImages();

}  // namespace psx::cd
