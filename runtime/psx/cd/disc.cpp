/*
 * Finds the player's disc image, checks that it is a CD-type CHD whose tracks fit inside it, and
 * serves sectors, raw frames, subchannel positions and ISO files from it. open() walks
 * candidates() in order and hands the first one the check accepts to openImage(). openImage()
 * commits the handle, the tracks and the HunkReader only once every test has passed. Each read
 * maps an LBA to a hunk and an offset through imageFrame(), then fetches that hunk through
 * residentFrame(), which counts hits and fills. A failed search is latched in openFailed_ until a
 * setter or a successful openImage clears it.
 */
#include "runtime/psx/cd/disc.h"

#include <fmt/format.h>
#include <libchdr/chd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "quorin/log.h"
#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/chd_check.h"
#include "runtime/psx/cd/hunk_reader.h"
#include "runtime/psx/cd/image_file.h"
#include "runtime/psx/config/launch_setting.h"
#include "runtime/psx/platform/fs.h"

namespace psx::cd {
namespace {

// Room for one metadata string; the text buffer holds one byte more, so it stays zero-terminated
// even when all 256 bytes are filled.
constexpr std::size_t kMetadataBytes = 256;
// The last absolute time a disc can name, counted from the start of the lead-in: 99 × 60 × 75 + 59
// × 75 + 74 = 449,999.
constexpr std::int32_t kLastAbsoluteFrame = 449'999;  // 99:59:74
// Byte 15 of a raw sector is the header's mode byte, after 12 sync bytes and three address bytes.
constexpr std::uint32_t kModeByte = 15;
// Caps how many *.chd files of the working directory become candidates.
constexpr std::size_t kMaxDropIns = 16;

std::uint64_t nanosecondsSince(std::chrono::steady_clock::time_point begin) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
}

// Tries the CHT2 tag before the older track tag for the index-th track, and reports through
// cht2Form which one answered, so the parser reads the right form. The length is clamped to the
// buffer and strnlen stops at the first zero, so a reported length longer than the text neither
// over-reads nor keeps padding.
std::optional<std::string> trackMetadata(chd_file* chd, std::uint32_t index, bool& cht2Form) {
  char text[kMetadataBytes + 1] = {};
  std::uint32_t length = 0;
  std::uint32_t tag = 0;
  std::uint8_t flags = 0;
  for (const std::uint32_t wanted : {CDROM_TRACK_METADATA2_TAG, CDROM_TRACK_METADATA_TAG}) {
    if (chd_get_metadata(chd, wanted, index, text, kMetadataBytes, &length, &tag, &flags) == CHDERR_NONE) {
      cht2Form = wanted == CDROM_TRACK_METADATA2_TAG;
      return std::string(text, strnlen(text, std::min<std::size_t>(length, kMetadataBytes)));
    }
  }
  return std::nullopt;
}

}  // namespace

Disc::Disc() = default;
Disc::~Disc() { close(); }

// Each setter clears the latched failure, so the next open() searches again with the new place to
// look.
void Disc::setDiscEnvVar(const char* name) {
  discEnvVar_ = name;
  openFailed_ = false;
}

void Disc::setSavedPath(std::string path) {
  savedPath_ = std::move(path);
  openFailed_ = false;
}

void Disc::setCandidateCheck(DiscCandidateCheck check) {
  check_ = std::move(check);
  openFailed_ = false;
}

// An open image answers at once, and a latched failure answers false without searching, so a drive
// with no media costs one search rather than one per read.
bool Disc::open() {
  if (chd_) return true;
  if (openFailed_) return false;
  openFailed_ = !openBound();
  return !openFailed_;
}

// Only the first candidate the check accepts is opened, and its result is the answer; refused
// candidates are skipped. With none accepted, refusal_ is kNone because no image was tried, and
// failure_ names the places searched.
bool Disc::openBound() {
  for (const DiscCandidate& candidate : candidates()) {
    if (!check_ || check_(candidate)) return openImage(candidate.path);
  }
  refusal_ = ImageRefusal::kNone;
  failure_ = fmt::format(
      "no disc image: tried {}, CORVANE_DISC (env and ./.env), the first-run choice and a *.chd drop-in in the "
      "working directory",
      discEnvVar_ ? discEnvVar_ : "<no TitleIdentity::discEnvVar>");
  return false;
}

// Candidates come in search order: the launch values for the title's variable and CORVANE_DISC,
// then the saved path, then the drop-ins. Empty paths are dropped, and a repeated path keeps its
// first origin.
std::vector<DiscCandidate> Disc::candidates() const {
  std::vector<DiscCandidate> found;
  const auto add = [&](std::string path, std::string origin) {
    if (path.empty()) return;
    // One file named twice is judged once.
    for (const DiscCandidate& earlier : found) {
      if (earlier.path == path) return;
    }
    found.push_back({std::move(path), std::move(origin)});
  };
  for (psx::config::LaunchValue& value : psx::config::launch_values({discEnvVar_, "CORVANE_DISC"})) {
    std::string from = psx::config::origin(value);
    add(std::move(value.value), std::move(from));
  }
  add(savedPath_, "the remembered disc path");
  for (std::string& path : findDropinImages()) add(std::move(path), "the working directory");
  return found;
}

// Closes any open image first, so a refusal always leaves the disc closed; refuse() closes again
// to drop what this attempt built, records the kind and prefixes the reason with the path.
bool Disc::openImage(const std::string& path) {
  close();
  refusal_ = ImageRefusal::kUnopened;
  refusedTrack_.clear();
  const auto begin = std::chrono::steady_clock::now();
  const auto refuse = [&](ImageRefusal why, std::string reason) {
    close();
    refusal_ = why;
    failure_ = fmt::format("{}: {}", path, reason);
    return false;
  };
  // The player picks the file: a damaged one must be refused before the
  // library trusts its sizes and links. The library then reads the very file
  // that was checked, through the same descriptor.
  std::string reason;
  std::unique_ptr<ImageFile> image = ImageFile::open(path, reason);
  auto chd = std::make_unique<ChdHandle>();
  // Every step writes into the same reason string, so the refusal carries whichever step failed.
  if (!image || !checkChdStructure(*image, reason) || !chd->open(*image, reason)) {
    return refuse(ImageRefusal::kUnopened, std::move(reason));
  }
  const chd_header* header = chd_get_header(chd->get());
  // A CD image's hunks hold whole frames; anything else is another kind of CHD.
  if (header->hunkbytes < kFrameBytes || header->hunkbytes % kFrameBytes != 0) {
    return refuse(ImageRefusal::kNotCd, fmt::format("invalid CHD hunk geometry: {}", header->hunkbytes));
  }
  hunkBytes_ = header->hunkbytes;
  // For example, 19,584 hunk bytes give 8 frames per hunk.
  hunkFrames_ = hunkBytes_ / kFrameBytes;
  hunkCount_ = header->totalhunks;

  TrackLayout layout;
  // Reads track metadata by index until the chain ends or 99 tracks are held. The same layout goes
  // to every parseTrackMetadata call, so each parse can build on the tracks before it.
  for (std::uint32_t index = 0; trackCount_ < kMaxTracks; ++index) {
    bool cht2Form = false;
    const auto text = trackMetadata(chd->get(), index, cht2Form);
    if (!text && index == 0) return refuse(ImageRefusal::kNotCd, "CHD contains no CD track metadata");
    if (!text) break;
    const auto track = parseTrackMetadata(*text, cht2Form, layout);
    if (!track) {
      refuse(ImageRefusal::kTrackKind, fmt::format("invalid or unsupported CHD track metadata {}: {}", index, *text));
      // Set after refuse(), which leaves it untouched, so the caller can show the unsupported
      // track's text.
      refusedTrack_ = *text;
      return false;
    }
    tracks_[trackCount_++] = *track;
  }
  // At least one track exists here, since a missing first entry was refused above.
  const DiscTrackInfo& last = tracks_[trackCount_ - 1];
  // The frames the tracks need are set against the frames the image stores. With the last track at
  // image frame 1,000, 150 stored pregap frames and 5,000 track frames, 6,150 are needed; 700
  // hunks of 8 frames hold only 5,600, so the image is refused.
  const std::uint64_t described = std::uint64_t{last.imageFrame} + last.pregapInFile + last.frames;
  const std::uint64_t held = std::uint64_t{hunkCount_} * hunkFrames_;
  if (described > held) {
    return refuse(ImageRefusal::kCutShort,
                  fmt::format("CHD track metadata describes {} frames but the image holds {}: truncated or not a CD",
                              described, held));
  }

  // Members change only after every check has passed; the reader is built last because it keeps
  // the raw handle and a reference to the image.
  image_ = std::move(image);
  chd_ = std::move(chd);
  path_ = path;
  refusal_ = ImageRefusal::kNone;
  failure_.clear();
  openFailed_ = false;
  // Reset so each newly opened image may log one read failure.
  readFailureLogged_ = false;
  reader_ = std::make_unique<HunkReader>(chd_->get(), *image_, hunkBytes_, hunkCount_);
  quorin::info("disc", "opened {} ({} hunks, {} frames/hunk) in {} us", path, hunkCount_, hunkFrames_,
               nanosecondsSince(begin) / 1000);
  return true;
}

// The reader goes first: its workers read the image and it reads through chd_, so both must still
// exist while it stops. refusal_, failure_ and stats_ survive a close.
void Disc::close() {
  reader_.reset();
  chd_.reset();
  image_.reset();
  path_.clear();
  hunkFrames_ = hunkCount_ = hunkBytes_ = 0;
  tracks_ = {};
  trackCount_ = 0;
  openFailed_ = false;
}

// Only the sectors the image holds have frames: a pregap or postgap the
// image leaves out, and the padding between tracks, have none.
std::optional<Disc::ImageFrame> Disc::imageFrame(std::int32_t lba) const {
  // Looks for the track whose stored span, from start minus pregapInFile up to start plus frames,
  // holds lba. Example: start 1,000, pregapInFile 150, imageFrame 0 and 8 frames per hunk put LBA
  // 900 at frame 50, which is hunk 6 at offset 2 × 2,448 bytes. A hunk past the image's count
  // gives nothing.
  for (const DiscTrackInfo& track : tracks()) {
    const std::int64_t first = std::int64_t{track.start} - track.pregapInFile;
    if (lba < first || lba >= std::int64_t{track.start} + track.frames) continue;
    const std::uint64_t frame = track.imageFrame + static_cast<std::uint64_t>(lba - first);
    const std::uint64_t hunk = frame / hunkFrames_;
    if (hunk >= hunkCount_) return std::nullopt;
    return ImageFrame{static_cast<std::uint32_t>(hunk), static_cast<std::uint32_t>(frame % hunkFrames_) * kFrameBytes,
                      &track};
  }
  return std::nullopt;
}

// Fetches the frame's hunk through the reader and times the lookup. Any lookup not found decoded
// counts as a fill, whether it waited on a worker or decoded here. The returned pointer lasts only
// until the next lookup.
const std::uint8_t* Disc::residentFrame(const ImageFrame& frame, std::int32_t lba, const char* purpose) {
  static const quorin::Channel hunkLog{"dischunk"};
  const auto begin = std::chrono::steady_clock::now();
  const HunkReader::Lookup found = reader_->hunk(frame.hunk);
  ++stats_.lookups;
  if (found.hit) {
    ++stats_.hits;
  } else {
    const std::uint64_t waited = nanosecondsSince(begin);
    ++stats_.fills;
    stats_.fillWaitNs += waited;
    stats_.worstFillNs = std::max(stats_.worstFillNs, waited);
    quorin::debug(hunkLog, "fill hunk={} lba={} by={} us={} lookups={} fills={}", frame.hunk, lba, purpose,
                  waited / 1000, stats_.lookups, stats_.fills);
  }
  if (!found.buffer) {
    // A damaged image fails the same read again and again; once says it.
    if (!readFailureLogged_) {
      quorin::error("disc", "hunk {} of {} unreadable ({}); later failures are not logged", frame.hunk, path_,
                    found.failure);
      readFailureLogged_ = true;
    }
    return nullptr;
  }
  return found.buffer + frame.offset;
}

bool Disc::readSector(std::int32_t lba, std::uint8_t* out) {
  if (!open()) return false;
  const auto frame = imageFrame(lba);
  if (!frame) {
    quorin::info("disc", "LBA {} out of range", lba);
    return false;
  }
  const std::uint8_t* raw = residentFrame(*frame, lba, "sector");
  if (!raw) return false;
  // A mode 2 sector has an 8-byte subheader after the 16-byte sync and header, so its user data
  // starts at 24; any other mode byte is read from 16.
  std::memcpy(out, raw + (raw[kModeByte] == 2 ? 24 : 16), kSectorDataBytes);
  return true;
}

bool Disc::readRaw(std::int32_t lba, std::uint8_t* out, std::size_t length) {
  if (!open()) return false;
  const auto frame = imageFrame(lba);
  if (!frame) return false;
  const std::uint8_t* raw = residentFrame(*frame, lba, "raw");
  if (!raw) return false;
  // Capped at the raw sector, so the 96 subchannel bytes that follow it in the frame are never
  // copied.
  const std::size_t count = std::min<std::size_t>(length, kRawSectorBytes);
  if (!frame->track->audio) {
    std::memcpy(out, raw, count);
    return true;
  }
  // Images hold audio samples big-endian; the disc's are little-endian.
  for (std::size_t i = 0; i < count; ++i) out[i] = raw[i ^ 1];
  return true;
}

bool Disc::subqPosition(std::int32_t lba, std::uint8_t* out8) {
  if (!out8 || !open()) return false;
  // Absolute time includes the 150-frame lead-in, so LBA 0 is 00:02:00 and LBA −150 is the
  // earliest accepted.
  const std::int64_t absolute = std::int64_t{lba} + 150;
  if (absolute < 0 || absolute > kLastAbsoluteFrame) return false;
  const auto answer = [&](std::uint8_t track, std::uint8_t index, std::int64_t relativeFrames) {
    const Msf relative = msfOf(static_cast<std::uint32_t>(relativeFrames));
    const Msf absoluteTime = msfOf(static_cast<std::uint32_t>(absolute));
    const std::uint8_t position[8] = {track,          index,               relative.minute,     relative.second,
                                      relative.frame, absoluteTime.minute, absoluteTime.second, absoluteTime.frame};
    std::memcpy(out8, position, sizeof position);
    return true;
  };
  for (const DiscTrackInfo& track : tracks()) {
    // A track's span reaches back over both its pregaps, stored or not, and runs up to
    // track.end(). Before start, the index is 0 and the relative time counts down to the start, so
    // 30 frames early reads 00:00:30. From start on, the index is 1 and the time counts up.
    const std::int64_t first = std::int64_t{track.start} - track.pregapInFile - track.pregap;
    if (lba < first || lba >= track.end()) continue;
    return answer(toBcd(track.number), lba >= track.start ? 1 : 0, std::abs(std::int64_t{lba} - track.start));
  }
  // The image holds none of the lead-out and does not say how long it runs:
  // every place past the last track is the lead-out's, timed from its start.
  if (tracks().empty()) return false;
  const std::int64_t leadOut = tracks().back().end();
  // An LBA before the lead-out that no track covered, such as one before the first track's pregap,
  // has no position.
  if (lba < leadOut) return false;
  return answer(kLeadOutTrack, 1, lba - leadOut);
}

std::optional<DiscFile> Disc::findFile(std::string_view path) {
  if (!open()) return std::nullopt;
  // The volume lies in the track that holds its descriptor, and ends with it.
  std::uint32_t volumeEnd = 0;
  for (const DiscTrackInfo& track : tracks()) {
    const std::int64_t end = std::int64_t{track.start} + track.frames;
    if (kIsoDescriptorLba >= std::int64_t{track.start} - track.pregapInFile && kIsoDescriptorLba < end) {
      volumeEnd = static_cast<std::uint32_t>(end);
    }
  }
  // Sectors are read through readSector, so directory walks share the hunk cache and its
  // statistics.
  return findIsoFile([this](std::int32_t lba, std::uint8_t* out) { return readSector(lba, out); }, path,
                     volumeEnd);
}

void Disc::readReport(std::string_view label) const {
  // No lookups gives 0% rather than a division by zero; 200 lookups with 30 fills report 15.0%.
  const double miss = stats_.lookups ? static_cast<double>(stats_.fills) * 100.0 / stats_.lookups : 0.0;
  quorin::info("disc",
               "{}: {} hunk lookup(s), {} hit(s), {} fill(s) ({:.1f}% miss), {:.1f} ms waiting on fills, worst fill "
               "{:.1f} ms",
               label, stats_.lookups, stats_.hits, stats_.fills, miss, stats_.fillWaitNs / 1e6,
               stats_.worstFillNs / 1e6);
}

// Reads the file's sectors one after another from its first LBA, and the last sector copies only
// what remains. A 5,000-byte file takes three sectors, the third giving 904 bytes. The 2 MiB cap
// bounds the allocation.
bool readDiscFile(Disc& disc, const char* path, std::vector<std::uint8_t>& out) {
  out.clear();
  if (!path) return false;
  const auto file = disc.findFile(path);
  if (!file || file->size == 0 || file->size > kMaxDiscFileBytes) return false;
  out.resize(file->size);
  std::uint8_t sector[kSectorDataBytes];
  for (std::uint32_t done = 0, lba = 0; done < file->size; done += kSectorDataBytes, ++lba) {
    if (!disc.readSector(file->lba + static_cast<std::int32_t>(lba), sector)) {
      out.clear();
      return false;
    }
    std::memcpy(out.data() + done, sector, std::min(file->size - done, kSectorDataBytes));
  }
  return true;
}

// At most kMaxDropIns names, taken from the current directory.
std::vector<std::string> findDropinImages() { return Fs::findWithExtension(".", ".chd", kMaxDropIns); }

}  // namespace psx::cd
