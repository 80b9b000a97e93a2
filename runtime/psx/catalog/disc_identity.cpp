/*
 * Classifies a file a player offered as a disc image and, when it is a CHD holding one title's
 * supported executable, returns that executable's bytes. Judge runs the checks in a fixed order
 * and stops at the first definite answer: file status and the first bytes (fileVerdict), then
 * opening the image through psx::cd::Disc (refusedImage when that fails), then each title's boot
 * file on the disc (titleVerdict). Files that are not CHDs are told apart further as BIN/CUE, ISO
 * or other, from their extension and the position of the ISO 9660 volume tag. Every verdict pairs
 * a player-facing sentence naming the shortened file name with a log detail.
 */
#include "runtime/psx/catalog/disc_identity.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "quorin/regular_file.h"
#include "quorin/text.h"
#include "runtime/psx/catalog/executable_selection.h"
#include "runtime/psx/cd/chd_check.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/config/number_text.h"

namespace psx::host {
namespace {

namespace fs = std::filesystem;

// Bytes of a name kept on either side of the "…" of a shortened one.
constexpr std::size_t kShownNameSide = 22;
// Enough of a file to see a raw image's volume descriptor (sector 16 of
// 2,352-byte sectors).
constexpr std::size_t kHeadBytes = 40 * 1024;
// The ISO 9660 standard identifier, which follows the one-byte descriptor type at the start of the
// volume descriptor.
constexpr std::string_view kVolumeTag = "CD001";
// Where "CD001" lies in an ISO image, and in a raw image of Mode 1 or
// Mode 2 sectors.
constexpr std::size_t kIsoVolumeTag = 16 * 2048 + 1;
// A raw sector puts a 16-byte sync and header before Mode 1 user data, and 8 more subheader bytes
// before Mode 2 Form 1 data: 37,649 and 37,657, against 32,769 for an ISO, all inside the
// 40,960-byte head.
constexpr std::size_t kRawMode1VolumeTag = 16 * 2352 + 16 + 1;
constexpr std::size_t kRawMode2VolumeTag = 16 * 2352 + 24 + 1;
// The lines of SYSTEM.CNF read for its boot file.
constexpr std::size_t kMaxConfigLines = 64;

// A head shorter than at plus the tag length, as from a small file, never matches, so short files
// need no separate check.
bool tagAt(const std::string& head, std::size_t at, std::string_view tag) {
  return head.size() >= at + tag.size() && std::string_view(head).substr(at, tag.size()) == tag;
}

// A cue sheet names its BIN files and their tracks on lines of their own.
bool looksLikeCueSheet(const std::string& head) {
  // Both a FILE line and a TRACK line must be seen, on any of the lines; either alone does not
  // make a cue sheet.
  bool file = false;
  bool track = false;
  for (const std::string_view line : psx::config::splitList(head, "\r\n")) {
    const std::string_view word = quorin::text::trim(line);
    file = file || word.starts_with("FILE ");
    track = track || word.starts_with("TRACK ");
  }
  return file && track;
}

// What a file that is not a CHD is, from its name and its first bytes.
DiscKind otherImageKind(const fs::path& path, const std::string& head) {
  // The extension is compared in lower case, so ".CUE" and ".Bin" count. Raw tags are tried before
  // the ISO offset: a file named "x.iso" that holds a raw Mode 2 image is reported as BIN/CUE.
  const std::string extension = quorin::text::ascii_lower(path.extension().string());
  if (extension == ".cue" || looksLikeCueSheet(head)) return DiscKind::kBinCue;
  if (extension == ".bin" || extension == ".img" || tagAt(head, kRawMode1VolumeTag, kVolumeTag) ||
      tagAt(head, kRawMode2VolumeTag, kVolumeTag)) {
    return DiscKind::kBinCue;
  }
  if (extension == ".iso" || tagAt(head, kIsoVolumeTag, kVolumeTag)) return DiscKind::kIso;
  return DiscKind::kNotChd;
}

// The boot file SYSTEM.CNF names ("BOOT = cdrom:\SLUS_000.00;1" gives
// SLUS_000.00); empty when there is none.
std::string bootFileOf(psx::cd::Disc& disc) {
  std::vector<std::uint8_t> bytes;
  if (!psx::cd::readDiscFile(disc, "SYSTEM.CNF", bytes)) return {};
  const std::string text(bytes.begin(), bytes.end());
  std::size_t seen = 0;
  for (const std::string_view line : psx::config::splitList(text, "\r\n")) {
    // Only the first kMaxConfigLines lines are looked at, which bounds the work on a large or
    // unexpected SYSTEM.CNF.
    if (++seen > kMaxConfigLines) break;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || quorin::text::trim(line.substr(0, equals)) != "BOOT") continue;
    std::string_view value = quorin::text::trim(line.substr(equals + 1));
    // Keeps what follows the last ':', '\' or '/', then drops the version after ';':
    // "cdrom:\DATA\MAIN.EXE;1" gives "MAIN.EXE;1", then "MAIN.EXE". With no ';' find returns npos
    // and the whole value stays.
    const std::size_t cut = value.find_last_of(":\\/");
    if (cut != std::string_view::npos) value = value.substr(cut + 1);
    value = value.substr(0, value.find(';'));
    // Written to the log: printable ASCII only.
    if (value.empty() || value.size() > 32 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
      // A BOOT line whose value fails these checks ends the search; later BOOT lines are not
      // tried.
      return {};
    }
    return std::string(value);
  }
  return {};
}

// The text after "TYPE:" up to the next space: "... TYPE:MODE1 ..." gives "MODE1". With no space
// after it, find gives npos and the substring runs to the end.
std::string trackType(const std::string& metadata) {
  constexpr std::string_view kType = "TYPE:";
  const std::size_t at = metadata.find(kType);
  if (at == std::string::npos) return {};
  const std::size_t from = at + kType.size();
  return metadata.substr(from, metadata.find(' ', from) - from);
}

// Holds the path by reference, so a Judge must not outlive the path it was given; identifyDisc
// creates and runs one within a single expression.
class Judge {
 public:
  Judge(const fs::path& path, std::span<const TitleIdentity> titles)
      : path_(path), titles_(titles), name_(shownFileName(path)) {}

  DiscVerdict run();

 private:
  // The reason goes to the player as given; the detail gets the full path in front of it for the
  // log.
  DiscVerdict verdict(DiscKind kind, std::string reason, std::string detail) const {
    DiscVerdict result;
    result.kind = kind;
    result.reason = std::move(reason);
    result.detail = fmt::format("{}: {}", path_.string(), detail);
    return result;
  }
  DiscVerdict fileVerdict();
  DiscVerdict notAChd(const std::string& head) const;
  DiscVerdict refusedImage(const psx::cd::Disc& disc) const;
  DiscVerdict titleVerdict(psx::cd::Disc& disc) const;
  // "the disc of Synthetic 1" or "the disc of any of the three games".
  std::string whichDiscs() const;

  const fs::path& path_;
  std::span<const TitleIdentity> titles_;
  // The shortened file name, computed once and used in every reason.
  std::string name_;
};

DiscVerdict Judge::run() {
  DiscVerdict found = fileVerdict();
  // Only a CHD reaches the disc layer; every other answer from the file checks is returned as it
  // is.
  if (found.kind != DiscKind::kTitle) return found;
  psx::cd::Disc disc;
  if (!disc.openImage(path_.string())) return refusedImage(disc);
  return titleVerdict(disc);
}

// Everything that can be told before the disc layer opens the image. A
// kTitle answer means "a CHD worth opening".
DiscVerdict Judge::fileVerdict() {
  std::error_code ec;
  const fs::file_status status = fs::status(path_, ec);
  // A missing file also sets an error code; it is let through so that the exists check below
  // reports kNoFile rather than kUnreadable.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return verdict(DiscKind::kUnreadable, fmt::format("{} cannot be read: {}.", name_, ec.message()), ec.message());
  }
  if (!fs::exists(status)) {
    return verdict(DiscKind::kNoFile, fmt::format("{} was not found.", name_), "no such file");
  }
  if (fs::is_directory(status)) {
    return verdict(DiscKind::kFolder, fmt::format("{} is a folder: pick the .chd file inside it.", name_),
                   "a directory");
  }
  // A named pipe would hold the window until a writer came, and a device
  // may never end: the opening refuses both without waiting.
  quorin::platform::FileFailure failure;
  const std::optional<quorin::platform::RegularFile> file = quorin::platform::RegularFile::open(path_, failure);
  if (!file) {
    // Permission errors get their own sentence, since the player can fix them; the raw reason
    // stays in the detail.
    if (failure.code == EACCES || failure.code == EPERM) {
      return verdict(DiscKind::kUnreadable,
                     fmt::format("{} cannot be read: you have no permission to read it.", name_), failure.reason);
    }
    // A non-empty kind means the path names something that is not a regular file, which is
    // reported by that kind.
    if (!failure.kind.empty()) {
      return verdict(DiscKind::kNotAFile,
                     fmt::format("{} is {}, not a file: choose the disc image file itself.", name_, failure.kind),
                     failure.kind);
    }
    return verdict(DiscKind::kUnreadable, fmt::format("{} cannot be read ({}).", name_, failure.reason),
                   failure.reason);
  }
  // Sized up front and then shrunk to what was actually read, so a file shorter than 40 KiB gives
  // a shorter head.
  std::string head(kHeadBytes, '\0');
  head.resize(file->read_at(0, head.data(), head.size()));
  // A short read fails only when the file holds more than was read: a 1,000-byte file that yields
  // 1,000 bytes passes, while a 100,000-byte file that yields 8,192 does not.
  if (head.size() < kHeadBytes && head.size() < file->size()) {
    return verdict(DiscKind::kUnreadable, fmt::format("{} cannot be read: the read failed.", name_), "read failed");
  }
  if (!psx::cd::startsWithChdTag(head)) return notAChd(head);
  return verdict(DiscKind::kTitle, {}, "a CHD");
}

DiscVerdict Judge::notAChd(const std::string& head) const {
  // The same advice is shared by the BIN/CUE and ISO answers.
  const std::string convert = "convert it to a CHD with chdman createcd (from the disc's .cue file).";
  // otherImageKind only answers kBinCue, kIso or kNotChd, so the default case covers kNotChd.
  switch (otherImageKind(path_, head)) {
    case DiscKind::kBinCue:
      return verdict(DiscKind::kBinCue,
                     fmt::format("{} is part of a BIN/CUE image, which is not supported: {}", name_, convert),
                     "a BIN/CUE image");
    case DiscKind::kIso:
      return verdict(DiscKind::kIso, fmt::format("{} is an ISO image, which is not supported: {}", name_, convert),
                     "an ISO image");
    default:
      return verdict(DiscKind::kNotChd, fmt::format("{} is not a CHD disc image.", name_), "no CHD tag");
  }
}

DiscVerdict Judge::refusedImage(const psx::cd::Disc& disc) const {
  // The disc layer says why it refused; anything other than a non-CD medium or a wrong track kind
  // is treated as damage.
  switch (disc.refusal()) {
    case psx::cd::ImageRefusal::kNotCd:
      return verdict(DiscKind::kNotCd, fmt::format("{} is a CHD image, but not of a CD.", name_),
                     "a CHD of another medium");
    case psx::cd::ImageRefusal::kTrackKind: {
      const std::string type = trackType(disc.refusedTrack());
      // Any type beginning with MODE1 is named plainly as a MODE1 data track; an empty type is
      // called unknown, and any other type is named by itself.
      const std::string what = type.starts_with("MODE1") ? std::string("a MODE1 data track")
                               : type.empty()            ? std::string("a track of an unknown kind")
                                                         : fmt::format("a {} track", type);
      return verdict(DiscKind::kDataTrack,
                     fmt::format("{} holds {}, which a PlayStation disc does not have: make the CHD with chdman "
                                 "createcd from the disc's .cue file, not from an ISO.",
                                 name_, what),
                     fmt::format("track {}", disc.refusedTrack()));
    }
    default: {
      DiscVerdict damaged =
          verdict(DiscKind::kDamaged, fmt::format("{} is damaged or incomplete: copy or convert it again.", name_), {});
      damaged.detail = disc.failure();  // "<path>: <why>" already
      return damaged;
    }
  }
}

DiscVerdict Judge::titleVerdict(psx::cd::Disc& disc) const {
  // The volume descriptor: an image whose first sectors cannot be read is
  // damaged, whatever it holds.
  std::uint8_t sector[psx::cd::kSectorDataBytes];
  // Sector 16 is read first, so an image that opens but cannot be read is called damaged before
  // any title is looked for.
  if (!disc.readSector(16, sector)) {
    return verdict(DiscKind::kDamaged, fmt::format("{} is damaged or incomplete: copy or convert it again.", name_),
                   "its volume descriptor cannot be read");
  }
  // The first title whose boot file exists but fails selection is kept, and it is returned only if
  // no later title is selected, so a full match on any title wins over a near miss.
  std::optional<DiscVerdict> otherRelease;
  for (std::uint64_t index = 0; index < titles_.size(); ++index) {
    const TitleIdentity& title = titles_[index];
    const std::string name(title.discFileName);
    // A title without a disc file name cannot be matched on a disc and is skipped.
    if (name.empty()) continue;
    const std::optional<psx::cd::DiscFile> file = disc.findFile(name);
    if (!file) continue;
    std::vector<std::uint8_t> bytes;
    // Files of size zero or above kMaxDiscFileBytes are not read and leave the bytes empty; a
    // failed read of an in-range file means damage.
    if (file->size > 0 && file->size <= psx::cd::kMaxDiscFileBytes && !psx::cd::readDiscFile(disc, name.c_str(), bytes)) {
      return verdict(DiscKind::kDamaged, fmt::format("{} is damaged or incomplete: copy or convert it again.", name_),
                     fmt::format("{} cannot be read from it", name));
    }
    // Empty bytes, whether unread or read empty, become a size mismatch that reports the size from
    // the disc's directory, without calling selectExecutable.
    SelectionResult selection = bytes.empty()
                                    ? SelectionResult{SelectionStatus::kIdentityMismatch, &title,
                                                      fmt::format("{} identity mismatch: expected {} bytes, got {}",
                                                                  title.serial, title.executableSize, file->size),
                                                      0, {}}
                                    : selectExecutable(title.serial, bytes, std::span(&title, 1));
    if (selection.status == SelectionStatus::kSelected) {
      DiscVerdict found = verdict(DiscKind::kTitle, {}, fmt::format("{} of {}", title.serial, title.displayTitle));
      found.title = &title;
      found.index = index;
      // The executable's bytes move into the verdict, so a caller can run them without reading the
      // disc again.
      found.bytes = std::move(bytes);
      return found;
    }
    if (!otherRelease) {
      // The serial and the sizes mean nothing to a player: the log keeps them.
      otherRelease = verdict(DiscKind::kOtherRelease,
                             fmt::format("{} holds a different release of {} than the supported one.", name_,
                                         title.displayTitle),
                             selection.message);
      otherRelease->title = &title;
      otherRelease->index = index;
    }
  }
  if (otherRelease) return std::move(*otherRelease);
  // SYSTEM.CNF is read only when nothing matched, and only to tell the log what the disc boots
  // instead.
  const std::string boot = bootFileOf(disc);
  return verdict(DiscKind::kOtherDisc, fmt::format("{} is not {}.", name_, whichDiscs()),
                 boot.empty() ? std::string("no title's boot file and no SYSTEM.CNF boot line")
                              : fmt::format("no title's boot file; it boots {}", boot));
}

std::string Judge::whichDiscs() const {
  // One title is named; otherwise the count is given in words, so three titles give "a disc of any
  // of the three games".
  if (titles_.size() == 1) return fmt::format("the disc of {}", titles_.front().displayTitle);
  return fmt::format("a disc of any of the {} games", countInWords(titles_.size()));
}

}  // namespace

DiscVerdict identifyDisc(const fs::path& path, std::span<const TitleIdentity> titles) {
  // A fresh Judge for each call: the path, titles and shortened name live only for this call.
  return Judge(path, titles).run();
}

std::string shownFileName(const fs::path& path) {
  const std::string name = path.filename().string();
  // Names of at most 47 bytes are shown whole: 22 bytes on each side plus the three UTF-8 bytes of
  // the ellipsis.
  if (name.size() <= 2 * kShownNameSide + 3) return name;
  // UTF-8 continuation bytes stay with the character they belong to.
  const auto continuation = [&](std::size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
  // head moves left off continuation bytes so that the cut falls just before a lead byte, and tail
  // moves right past them so that it starts on one. A 60-byte ASCII name keeps bytes 0–21 and
  // 38–59.
  std::size_t head = kShownNameSide;
  while (head > 0 && continuation(head)) --head;
  std::size_t tail = name.size() - kShownNameSide;
  while (tail < name.size() && continuation(tail)) ++tail;
  return name.substr(0, head) + "\u2026" + name.substr(tail);
}

fs::path absolutePath(const fs::path& path) {
  std::error_code ec;
  // lexically_normal only rewrites the text, dropping "." and resolving "..", so "a/./b/../c"
  // becomes "a/c" without any filesystem access.
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal();
}

}  // namespace psx::host
