/*
 * Serves the BIOS memory-card calls from an in-memory image of a host card file, answering each
 * call at once and then raising the card events. init picks the path, takes the write lock and
 * loads, pads or formats the image; readFrame and writeFrame are the only ways into the image, and
 * each write rewrites the whole host file. Directory helpers decode entries 1 to 15 from frames
 * and manage runs of reserved blocks. Open card files live in files_ under numbers 3 to 10, and
 * directory scans share scanPattern_ and scanCursor_. dispatchBiosA0 and dispatchBiosB0 route
 * guest calls to these helpers and put the result in v0.
 */
#include "runtime/psx/hle/memcard.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "quorin/digest.h"
#include "quorin/log.h"
#include "quorin/user_data.h"
#include "runtime/psx/config/card_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/host_identity.h"
#include "runtime/psx/hle/card_lock.h"
#include "runtime/psx/hle/guest_pointer.h"
#include "runtime/psx/hle/guest_registers.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/psx/platform/fs.h"

using psx::hle::kA0;
using psx::hle::kA1;
using psx::hle::kA2;
using psx::hle::kV0;

namespace {

// Where every title kept one card, relative to the working directory.
constexpr const char* kSharedPath = "scratch/saves/card.mcr";
constexpr const char* kCardFileName = "card.mcr";
// Directory entry states: inUse counts only the three block states as taken, so kFree and any
// other byte count as free.
constexpr std::uint8_t kFree = 0xA0;
constexpr std::uint8_t kFirstBlock = 0x51;
constexpr std::uint8_t kMiddleBlock = 0x52;
constexpr std::uint8_t kLastBlock = 0x53;
constexpr std::uint16_t kNoLink = 0xFFFF;
// Directory frame layout: the name starts at byte 10 and may fill 117 bytes, ending just before
// the checksum at byte 127.
constexpr std::uint32_t kNameOffset = 10;
constexpr std::uint32_t kNameBytes = 117;
constexpr std::uint32_t kChecksum = 127;
constexpr std::uint32_t kEventClassCard = 0xF4000001;
constexpr std::uint32_t kEventClassCardHardware = 0xF0000011;
constexpr std::uint32_t kSpecComplete = 4;
constexpr std::uint32_t kSpecError = 0x8000;
// Card file numbers run from 3 to 10; 0 to 2 belong to the console and are handled apart in
// fileTransfer and dispatchBiosB0.
constexpr std::uint32_t kFirstCardFile = 3;
constexpr std::uint32_t kLastCardFile = 10;
// Bit in the open mode that asks for the file to be created when dirFind does not find it.
constexpr std::uint32_t kCreate = 0x200;
constexpr std::uint32_t kDirentBytes = 40;
constexpr std::uint32_t kDirentNameChars = 19;
constexpr std::uint32_t kOpenNameBytes = 256;
// One less than the 64-byte scanPattern_ array, so the stored pattern always keeps a terminating
// zero.
constexpr std::size_t kPatternChars = 63;
// A log line is cut there anyway.
constexpr std::uint32_t kConsoleLineBytes = 4096;
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

const quorin::Channel cardLog{"card"};

// XOR of bytes 0 to 126 of a frame; a valid frame stores this value at byte 127.
std::uint8_t checksum(std::span<const std::uint8_t> frame) {
  std::uint8_t x = 0;
  for (std::uint32_t i = 0; i < kChecksum; ++i) x ^= frame[i];
  return x;
}

bool inUse(std::uint8_t state) { return state == kFirstBlock || state == kMiddleBlock || state == kLastBlock; }

// Everything up to and including the first ':' names the device.
std::string_view withoutDevice(std::string_view name) {
  // Example: "dev:NAME" gives "NAME", "a:b:c" gives "b:c", and a name with no colon comes back
  // unchanged.
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// '?' matches one character, '*' any run; trailing '*' match the empty rest.
bool matches(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Each directory entry d owns frames from 64*d, and file data starts one frame in. Example: entry
// 2 at position 200 gives 128 + 1 + 1 = frame 130. Data runs on across frame boundaries, so
// position 63*128 in entry 1 lands on frame 128.
std::uint32_t dataFrame(int directory, std::uint32_t position) {
  return 64 * static_cast<std::uint32_t>(directory) + 1 + position / Memcard::kFrameBytes;
}

// Nothing when there is no title or its user-data directory cannot be found; resolvePath then
// falls back further.
std::optional<std::string> titleCardPath(const psx::host::TitleIdentity* title) {
  if (title == nullptr) return std::nullopt;
  const auto directory = quorin::platform::user_data_directory(title->slug);
  if (!directory) return std::nullopt;
  return (*directory / kCardFileName).string();
}

const psx::game::HostIdentity* declaredIdentity(const Game* game) {
  return game != nullptr ? game->core->runtime.hostIdentity() : nullptr;
}

const psx::host::TitleIdentity* titleOf(const Game* game) { return game != nullptr ? game->title : nullptr; }

// Why the bytes are not a card image, or nothing when they are one: the
// header frame ("MC" and its checksum) and the fifteen directory frames,
// each with its checksum. A file that merely starts with "MC" is someone
// else's, and writing a card over it would destroy what it holds.
std::optional<std::string> notACard(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'C') return "it does not start with \"MC\"";
  if (bytes.size() < Memcard::kFormattedBytes) {
    return fmt::format("it ends within the card's directory, after {} of its {} bytes", bytes.size(),
                       Memcard::kFormattedBytes);
  }
  for (std::uint32_t index = 0; index <= Memcard::kDirectoryEntries; ++index) {
    const std::span<const std::uint8_t> frame(bytes.data() + index * Memcard::kFrameBytes, Memcard::kFrameBytes);
    if (checksum(frame) == frame[kChecksum]) continue;
    if (index == 0) return "the checksum of its header frame does not hold";
    return fmt::format("the checksum of its directory frame {} does not hold", index);
  }
  return std::nullopt;
}

}  // namespace

// The first source that gives a path wins; an empty setting or an empty declared path counts as
// not given.
std::string Memcard::resolvePath(const psx::game::HostIdentity* identity, const psx::host::TitleIdentity* title) {
  if (std::string knob = psx::config::card_path(); !knob.empty()) return knob;
  if (identity != nullptr && !identity->cardPath.empty()) return identity->cardPath;
  if (std::optional<std::string> own = titleCardPath(title)) return *own;
  return kSharedPath;
}

// Frames 1 to 15 become free entries whose link bytes 8 and 9 read as kNoLink; each checksum is
// computed last, after the frame's other bytes are set.
std::array<std::uint8_t, Memcard::kFormattedBytes> Memcard::formattedDirectory() {
  std::array<std::uint8_t, kFormattedBytes> bytes{};
  bytes[0] = 'M';
  bytes[1] = 'C';
  bytes[kChecksum] = checksum(std::span(bytes).first(kFrameBytes));
  for (std::uint32_t index = 1; index <= kDirectoryEntries; ++index) {
    const std::span<std::uint8_t> frame = std::span(bytes).subspan(index * kFrameBytes, kFrameBytes);
    frame[0] = kFree;
    frame[8] = 0xFF;
    frame[9] = 0xFF;
    frame[kChecksum] = checksum(frame);
  }
  return bytes;
}

// attempted_ makes this run at most once, even when it fails, so a refused card is not retried or
// reported again on every frame access. Without the lock the card is still read, and lock_ stays
// null, which makes writeFrame refuse.
void Memcard::init() {
  if (open_ || attempted_) return;
  attempted_ = true;
  path_ = resolvePath(declaredIdentity(game), titleOf(game));
  Fs::ensureParentDirs(path_);
  std::string error;
  bool busy = false;
  lock_ = CardLock::acquire(path_, busy, error);
  if (lock_ == nullptr) {
    quorin::error("card", "{}: {}; this run reads the card but does not write it", path_,
                  busy ? "the memory card is in use by another running instance" : error);
  } else {
    quorin::platform::sweep_stale_temporaries(path_, quorin::platform::kStaleTemporaryAge);
    // Runs before the existence check below, so a shared card copied here is the one read next.
    if (titleCardPath(titleOf(game)) == path_) adoptSharedCard();
  }
  std::vector<std::uint8_t> bytes;
  if (Fs::exists(path_)) {
    auto read = Fs::readFile(path_, error);
    if (!read) {
      quorin::error("card", "FAILED to open/create card image: {}", path_);
      quorin::error("card", "{}", error);
      return;
    }
    bytes = std::move(*read);
  }
  bool changed = false;
  // A missing or empty file gets a blank formatted card; any other content must pass notACard.
  if (bytes.empty()) {
    bytes.resize(kImageBytes, 0);
    const auto formatted = formattedDirectory();
    std::copy(formatted.begin(), formatted.end(), bytes.begin());
    quorin::info("card", "formatted blank card image (MC header + 15 free dir entries)");
    changed = true;
  } else if (const std::optional<std::string> reason = notACard(bytes)) {
    // Someone else's file, or a card damaged in its header or directory:
    // either way, formatting it would destroy what it holds.
    quorin::error("card",
                  "{} is not a memory card image ({}); it is left untouched and this run has no memory card. Move it "
                  "away, or point CORVANE_CARD at a card image",
                  path_, *reason);
    // open_ stays false, so every later frame access fails and the file is never written.
    return;
  }
  // A valid but short image is padded with zeros to the full card size.
  if (bytes.size() < kImageBytes) {
    bytes.resize(kImageBytes, 0);
    changed = true;
  }
  // Only a new or padded image is written, and only under the lock; without it the formatted image
  // exists only in memory for this run.
  if (changed && lock_ != nullptr && !Fs::writeFile(path_, bytes.data(), bytes.size(), error)) {
    quorin::error("card", "FAILED to open/create card image: {}", path_);
    quorin::error("card", "{}", error);
    return;
  }
  image_ = std::move(bytes);
  open_ = true;
  quorin::info("card", "{} ({} frames / 128 KB)", path_, kFrames);
}

// Copies only when the title's own card is absent and the shared file exists and passes notACard;
// the shared file is left in place.
void Memcard::adoptSharedCard() {
  if (Fs::exists(path_) || !Fs::exists(kSharedPath)) return;
  std::string error;
  const auto bytes = Fs::readFile(kSharedPath, error);
  if (!bytes) {
    quorin::warn("card", "the shared card of earlier runs was not read: {}", error);
    return;
  }
  if (notACard(*bytes)) return;
  if (!Fs::writeFile(path_, bytes->data(), bytes->size(), error)) {
    quorin::error("card", "the shared card {} was not copied to {}: {}", kSharedPath, path_, error);
    return;
  }
  quorin::info("card", "copied the card all titles shared ({}) to this title's own {}; the shared one stays for the "
               "other titles", kSharedPath, path_);
}

// The buffer is zeroed first, so every failure hands back a zero frame. The range check comes
// before init, so a bad frame number never opens the card.
bool Memcard::readFrame(std::uint32_t frame, std::span<std::uint8_t, kFrameBytes> buffer) {
  std::fill(buffer.begin(), buffer.end(), 0);
  if (frame >= kFrames) {
    quorin::error("card", "read frame {} is past the end of a {}-frame card — refusing", frame, kFrames);
    return false;
  }
  init();
  if (!open_) {
    quorin::error("card", "read frame {}: no card image is open ({})", frame, path_);
    return false;
  }
  std::copy_n(image_.begin() + frame * kFrameBytes, kFrameBytes, buffer.begin());
  return true;
}

// The image is changed first and put back if the host write fails, so image_ keeps matching the
// file on disk. The refusal without a lock is logged only once per run.
bool Memcard::writeFrame(std::uint32_t frame, std::span<const std::uint8_t, kFrameBytes> bytes) {
  if (frame >= kFrames) {
    quorin::error("card", "write frame {} is past the end of a {}-frame card — refusing", frame, kFrames);
    return false;
  }
  init();
  if (!open_) {
    quorin::error("card", "write frame {}: no card image is open ({})", frame, path_);
    return false;
  }
  if (lock_ == nullptr) {
    if (!std::exchange(unwrittenSaid_, true)) {
      quorin::error("card", "write frame {}: {} is in use by another running instance; saves of this run are refused",
                    frame, path_);
    }
    return false;
  }
  const auto at = image_.begin() + frame * kFrameBytes;
  Frame previous;
  std::copy_n(at, kFrameBytes, previous.begin());
  std::copy(bytes.begin(), bytes.end(), at);
  std::string error;
  if (!Fs::writeFile(path_, image_.data(), image_.size(), error)) {
    std::copy(previous.begin(), previous.end(), at);
    quorin::error("card", "write frame {}: {}", frame, error);
    return false;
  }
  return true;
}

// Registers the "bu" device with the HLE layer.
void Memcard::install() { game->hle().deviceAdd("bu"); }

// Reads the card from disk rather than from image_, resolving the path without opening the card.
// When the card is not open and no file exists, the snapshot is a blank formatted card. Bytes past
// the card size are dropped before the SHA-256 digest is taken. On a read failure the snapshot is
// returned with no bytes and no digest.
psx::input::CardSnapshot Memcard::snapshot() {
  psx::input::CardSnapshot snapshot;
  if (path_.empty()) path_ = resolvePath(declaredIdentity(game), titleOf(game));
  if (!open_ && !Fs::exists(path_)) {
    snapshot.bytes.assign(kImageBytes, 0);
    const auto formatted = formattedDirectory();
    std::copy(formatted.begin(), formatted.end(), snapshot.bytes.begin());
  } else {
    std::string error;
    auto bytes = Fs::readFile(path_, error);
    if (!bytes) {
      quorin::error("card", "cannot read the card image {}", path_);
      return snapshot;
    }
    bytes->resize(std::min<std::size_t>(bytes->size(), kImageBytes));
    snapshot.bytes = std::move(*bytes);
  }
  snapshot.identity.kind = psx::input::CardIdentity::kSha256;
  snapshot.identity.digest = quorin::content::sha256(snapshot.bytes);
  return snapshot;
}

// dirScanBegin resets the cursor to 1, so the saved cursor has to be set after it.
void Memcard::restoreScanCursor(std::string_view pattern, std::uint32_t cursor) {
  dirScanBegin(pattern);
  scanCursor_ = cursor;
}

// Compares the state's image with the current one first; only a differing image needs the lock and
// a host write. image_, files_ and the scan are replaced only after that write succeeds.
bool Memcard::restoreState(std::span<const std::uint8_t, kImageBytes> image, const std::array<OpenFile, 11>& files,
                           std::string_view pattern, std::uint32_t cursor, std::string& error) {
  init();
  if (!open_) {
    error = fmt::format("the memory card is not open ({})", path_);
    return false;
  }
  // A state loaded again and again mostly carries the card as it is: the
  // file is only rewritten when its contents change.
  const bool same = std::equal(image.begin(), image.end(), image_.begin(), image_.end());
  if (!same && lock_ == nullptr) {
    error = fmt::format("the memory card {} is in use by another running instance; its image is not restored", path_);
    return false;
  }
  if (!same && !Fs::writeFile(path_, image.data(), image.size(), error)) return false;
  image_.assign(image.begin(), image.end());
  files_ = files;
  restoreScanCursor(pattern, cursor);
  return true;
}

// Entry layout: state at byte 0, size at bytes 4 to 7, link at bytes 8 and 9, copied in host byte
// order. The name ends at the first zero byte or after 117 bytes.
bool Memcard::readDirectory(int index, Directory& entry) {
  Frame frame;
  if (!readFrame(static_cast<std::uint32_t>(index), frame)) return false;
  entry.state = frame[0];
  std::memcpy(&entry.size, &frame[4], 4);
  std::memcpy(&entry.link, &frame[8], 2);
  const auto* name = reinterpret_cast<const char*>(&frame[kNameOffset]);
  entry.name.assign(name, strnlen(name, kNameBytes));
  return true;
}

// The frame starts zeroed, so the bytes between the fields and after a short name are cleared; a
// name longer than 117 bytes is cut.
bool Memcard::writeDirectory(int index, const Directory& entry) {
  Frame frame{};
  frame[0] = entry.state;
  std::memcpy(&frame[4], &entry.size, 4);
  std::memcpy(&frame[8], &entry.link, 2);
  std::memcpy(&frame[kNameOffset], entry.name.data(), std::min<std::size_t>(entry.name.size(), kNameBytes));
  frame[kChecksum] = checksum(frame);
  return writeFrame(static_cast<std::uint32_t>(index), frame);
}

// Only first-block entries are compared, so continuation entries and unreadable entries never
// match.
int Memcard::dirFind(std::string_view name) {
  for (int index = 1; index <= kDirectoryEntries; ++index) {
    Directory entry;
    if (readDirectory(index, entry) && entry.state == kFirstBlock && entry.name == name) return index;
  }
  return -1;
}

// Blocks are the size rounded up to 8064-byte blocks, with at least one; for example, 10000 bytes
// gives 2 blocks. The first run of enough free entries is taken. Entries are written from last to
// first, so a failed write leaves no first-block entry and dirFind never sees a partly made file.
int Memcard::dirCreate(std::string_view name, std::uint32_t size) {
  const int blocks = std::max<int>(1, static_cast<int>((size + kBlockBytes - 1) / kBlockBytes));
  std::array<bool, kDirectoryEntries + 1> free{};
  for (int index = 1; index <= kDirectoryEntries; ++index) {
    Directory entry;
    free[index] = readDirectory(index, entry) && !inUse(entry.state);
  }
  for (int first = 1; first + blocks - 1 <= kDirectoryEntries; ++first) {
    if (!std::all_of(free.begin() + first, free.begin() + first + blocks, [](bool f) { return f; })) continue;
    // The name is stored without its device prefix and cut to 117 bytes.
    const std::string stored(withoutDevice(name).substr(0, kNameBytes));
    for (int i = blocks - 1; i >= 0; --i) {
      Directory entry;
      entry.state = i == 0 ? kFirstBlock : (i == blocks - 1 ? kLastBlock : kMiddleBlock);
      // Example with 3 blocks at entry 4: entry 6 is last with kNoLink, entry 5 is middle with
      // link 5, and entry 4 is first with link 4, the size and the name.
      entry.link = i == blocks - 1 ? kNoLink : static_cast<std::uint16_t>(first + i);
      if (i == 0) {
        entry.size = size;
        entry.name = stored;
      }
      if (!writeDirectory(first + i, entry)) return -1;
    }
    return first;
  }
  return -1;
}

// Counts on while each entry's link equals its own index and the next entry is middle or last. For
// the 3-block file at entry 4: link 4 adds entry 5, link 5 adds entry 6, and kNoLink stops at 3.
// Returns 0 when the first entry cannot be read.
int Memcard::reservedBlocks(int index) {
  Directory entry;
  if (!readDirectory(index, entry)) return 0;
  int blocks = 1;
  while (entry.link != kNoLink && entry.link == index + blocks - 1 && index + blocks <= kDirectoryEntries) {
    if (!readDirectory(index + blocks, entry) || (entry.state != kMiddleBlock && entry.state != kLastBlock)) break;
    ++blocks;
  }
  return blocks;
}

// The pattern is cut to 63 characters and the rest of the array zeroed, so scanPattern() ends
// where the pattern does; scanning restarts at entry 1.
void Memcard::dirScanBegin(std::string_view pattern) {
  scanPattern_.fill(0);
  const std::string_view kept = pattern.substr(0, kPatternChars);
  std::copy(kept.begin(), kept.end(), scanPattern_.begin());
  scanCursor_ = 1;
}

// A zero record address just returns false. The 40-byte record is checked as a whole before any
// write. The cursor moves past each match so the next call continues from there; once it passes
// 15, every call returns false until a new dirScanBegin.
bool Memcard::dirScanNext(Core& core, std::uint32_t dirent) {
  if (dirent == 0) return false;
  if (!psx::hle::reachable({dirent, kDirentBytes})) {
    psx::hle::reportRefusal(core, "card directory scan", {dirent, kDirentBytes});
    return false;
  }
  const std::string_view pattern = scanPattern();
  for (; scanCursor_ >= 1 && scanCursor_ <= kDirectoryEntries; ++scanCursor_) {
    Directory entry;
    const int index = static_cast<int>(scanCursor_);
    if (!readDirectory(index, entry) || entry.state != kFirstBlock || !matches(pattern, entry.name)) continue;
    // Clears the whole record, so a name shorter than 19 characters stays zero-terminated.
    for (std::uint32_t i = 0; i < kDirentBytes; i += 4) core.mem_w32(dirent + i, 0, kNative);
    const std::string_view shown = std::string_view(entry.name).substr(0, kDirentNameChars);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      core.mem_w8(dirent + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(shown[i]), kNative);
    }
    // The size goes at byte 24 and the entry index at byte 32.
    core.mem_w32(dirent + 24, entry.size, kNative);
    core.mem_w32(dirent + 32, scanCursor_, kNative);
    quorin::debug(cardLog, "dir scan '{}' -> '{}' (block {}, {} bytes)", pattern, entry.name, index, entry.size);
    ++scanCursor_;
    return true;
  }
  quorin::debug(cardLog, "dir scan '{}' -> no (further) match; {} directory block(s) examined", pattern,
                kDirectoryEntries);
  return false;
}

// Takes the lowest closed number from 3 to 10, so at most eight card files are open at once. The
// file size is capped at its reserved blocks; for example, a stored size of 10000 with one block
// gives 8064. This keeps transfers inside the file's own frames.
int Memcard::fdAlloc(int index) {
  Directory entry;
  if (!readDirectory(index, entry)) return -1;
  const std::uint32_t extent = static_cast<std::uint32_t>(reservedBlocks(index)) * kBlockBytes;
  for (std::uint32_t number = kFirstCardFile; number <= kLastCardFile; ++number) {
    if (files_[number].open != 0) continue;
    files_[number] = OpenFile{1, index, 0, std::min(entry.size, extent)};
    return static_cast<int>(number);
  }
  return -1;
}

// Both event classes get the same spec, first the card class and then the hardware class.
void Memcard::deliverComplete(Core& core) {
  Hle& hle = core.requireGame().hle();
  hle.deliverEvent(kEventClassCard, kSpecComplete);
  hle.deliverEvent(kEventClassCardHardware, kSpecComplete);
}

void Memcard::deliverError(Core& core) {
  Hle& hle = core.requireGame().hle();
  hle.deliverEvent(kEventClassCard, kSpecError);
  hle.deliverEvent(kEventClassCardHardware, kSpecError);
}

void Memcard::deliver(Core& core, bool ok) {
  if (ok) {
    deliverComplete(core);
  } else {
    deliverError(core);
  }
}

bool Memcard::openCardFile(std::uint32_t number) const {
  return number >= kFirstCardFile && number <= kLastCardFile && files_[number].open != 0;
}

// Only calls 0xAB and 0xAC are served; they complete at once with v0 = 1. Every call, served or
// not, is recorded in syscallLog under table 0.
bool Memcard::dispatchBiosA0(std::uint32_t number, Core& core) {
  const bool served = number == 0xAB || number == 0xAC;
  if (served) {
    quorin::debug(cardLog, "A0:0x{:02X}(a0={:X} a1={:X} a2={:X})", number, core.gpr[kA0], core.gpr[kA1],
                  core.gpr[kA2]);
    deliverComplete(core);
    core.gpr[kV0] = 1;
  }
  syscallLog.record(0, number, served);
  return served;
}

// A name that cannot be read from guest memory answers -1.
void Memcard::open(Core& core) {
  const std::optional<std::string> read = psx::hle::readGuestString(core, "card open", core.gpr[kA0], kOpenNameBytes);
  if (!read) {
    core.gpr[kV0] = 0xFFFFFFFF;
    return;
  }
  const std::string& name = *read;
  const std::uint32_t mode = core.gpr[kA1];
  const std::string_view file = withoutDevice(name);
  int index = dirFind(file);
  // The block count comes from the mode's upper 16 bits and is at least 1. Example: mode 0x30200
  // creates a 3-block file of 24192 bytes, and mode 0x200 creates 1 block.
  if (index < 0 && (mode & kCreate) != 0) index = dirCreate(file, (std::max(mode, 0x10000u) >> 16) * kBlockBytes);
  const int number = index < 0 ? -1 : fdAlloc(index);
  if (number < 0) {
    core.gpr[kV0] = 0xFFFFFFFF;
    quorin::debug(cardLog, "open '{}' mode={:X} -> FAIL", name, mode);
    return;
  }
  core.gpr[kV0] = static_cast<std::uint32_t>(number);
  quorin::debug(cardLog, "open '{}' mode={:X} -> fd={} block={}", name, mode, number, index);
}

// Each frame is read, patched and written back, so a partial frame keeps its other bytes. Example:
// at position 100 with length 100, 28 bytes fill the rest of the first frame and 72 go to the
// next. The position moves by the bytes actually moved, even when the call stops early.
bool Memcard::transfer(Core& core, OpenFile& file, std::uint32_t guest, std::uint32_t length, bool toCard) {
  const std::uint32_t available = file.position < file.size ? file.size - file.position : 0;
  const std::uint32_t count = std::min(length, available);
  bool ok = count == length;
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t position = file.position + done;
    const std::uint32_t frame = dataFrame(file.directory, position);
    const std::uint32_t offset = position % kFrameBytes;
    const std::uint32_t piece = std::min(count - done, kFrameBytes - offset);
    Frame bytes;
    if (!readFrame(frame, bytes)) {
      ok = false;
      break;
    }
    for (std::uint32_t i = 0; i < piece; ++i) {
      if (toCard) {
        bytes[offset + i] = core.mem_r8(guest + done + i);
      } else {
        core.mem_w8(guest + done + i, bytes[offset + i], kNative);
      }
    }
    if (toCard && !writeFrame(frame, bytes)) {
      ok = false;
      break;
    }
    done += piece;
  }
  file.position += done;
  return ok;
}

// Writes to numbers 1 and 2 go to the log, and at most 4096 bytes are shown while v0 still reports
// the full length. Reads from numbers 0 to 2 return 0. For card files v0 is 0 and the outcome
// comes as a complete or error event.
void Memcard::fileTransfer(Core& core, bool toCard) {
  const std::uint32_t number = core.gpr[kA0];
  const std::uint32_t guest = core.gpr[kA1];
  const std::uint32_t length = core.gpr[kA2];
  if (toCard && (number == 1 || number == 2)) {
    const std::uint32_t shown = std::min(length, kConsoleLineBytes);
    if (!psx::hle::reachable({guest, shown})) {
      psx::hle::reportRefusal(core, "console write", {guest, shown});
      core.gpr[kV0] = 0xFFFFFFFF;
      return;
    }
    std::string text(shown, '\0');
    for (std::uint32_t i = 0; i < shown; ++i) text[i] = static_cast<char>(core.mem_r8(guest + i));
    if (number == 1) {
      quorin::info("guest-stdout", "{}", text);
    } else {
      quorin::error("guest-stderr", "{}", text);
    }
    core.gpr[kV0] = length;
    return;
  }
  if (!toCard && number <= 2) {
    core.gpr[kV0] = 0;
    return;
  }
  if (!openCardFile(number)) {
    if (toCard) {
      quorin::error("card", "write on fd {}, not an open card file: -1", number);
    } else {
      quorin::debug(cardLog, "read on fd {}, not an open card file: -1", number);
    }
    core.gpr[kV0] = 0xFFFFFFFF;
    return;
  }
  OpenFile& file = files_[number];
  // Only the bytes the file holds move; those must all be guest memory
  // before the first one does.
  const GuestSpan moved{guest, std::min(length, file.position < file.size ? file.size - file.position : 0)};
  if (!psx::hle::reachable(moved)) {
    psx::hle::reportRefusal(core, toCard ? "card write" : "card read", moved);
    core.gpr[kV0] = 0xFFFFFFFF;
    return;
  }
  const bool ok = transfer(core, file, guest, length, toCard);
  core.gpr[kV0] = 0;
  if (toCard) {
    quorin::debug(cardLog, "write fd={} <- 0x{:08X} len={} (pos now {}) {}", number, guest, length, file.position,
                  ok ? "-> IOEND" : "-> ERROR");
  } else {
    quorin::debug(cardLog, "read  fd={} -> 0x{:08X} len={} (pos now {}) {}", number, guest, length, file.position,
                  ok ? "-> IOEND" : "-> ERROR");
  }
  deliver(core, ok);
}

// v0 is 1 when every reserved entry was freed and 0 when any step fails, including a name that
// cannot be read.
void Memcard::erase(Core& core) {
  const std::optional<std::string> read = psx::hle::readGuestString(core, "card delete", core.gpr[kA0], kOpenNameBytes);
  if (!read) {
    core.gpr[kV0] = 0;
    return;
  }
  const std::string& name = *read;
  const int index = dirFind(withoutDevice(name));
  if (index < 0) {
    core.gpr[kV0] = 0;
    quorin::debug(cardLog, "erase '{}' -> not found", name);
    return;
  }
  const int blocks = reservedBlocks(index);
  Directory freed;
  freed.state = kFree;
  freed.link = kNoLink;
  bool ok = true;
  // The write comes before "&& ok", so the remaining entries are still freed after one write
  // fails.
  for (int i = 0; i < blocks; ++i) ok = writeDirectory(index + i, freed) && ok;
  core.gpr[kV0] = ok ? 1 : 0;
  quorin::debug(cardLog, "erase '{}' (block {}) -> {}", name, index, ok ? "ok" : "FAILED");
}

// Every call is recorded in syscallLog under table 1; calls not listed in the switch are left
// unserved.
bool Memcard::dispatchBiosB0(std::uint32_t number, Core& core) {
  std::uint32_t& v0 = core.gpr[kV0];
  const std::uint32_t a0 = core.gpr[kA0];
  const std::uint32_t a1 = core.gpr[kA1];
  const std::uint32_t a2 = core.gpr[kA2];
  if (number == 0x4C || number == 0x4E || number == 0x4F || number == 0x50 || number == 0x5C) {
    quorin::debug(cardLog, "B0:0x{:02X}(a0={:X} a1={:X} a2={:X})", number, a0, a1, a2);
  }
  bool served = true;
  switch (number) {
    case 0x32:
      open(core);
      break;
    case 0x33:
      if (a0 <= 2) {
        v0 = 0;
      } else if (openCardFile(a0)) {
        OpenFile& file = files_[a0];
        // whence 1 is relative to the position and 2 to the size, and any other value sets the
        // position outright. The position is not bounded; past the size, later transfers move
        // nothing.
        const std::uint32_t base = a2 == 1 ? file.position : (a2 == 2 ? file.size : 0);
        file.position = a1 + base;
        v0 = file.position;
        quorin::debug(cardLog, "lseek fd={} off={} whence={} -> pos={}", a0, a1, a2, file.position);
      } else {
        v0 = 0xFFFFFFFF;
      }
      break;
    case 0x34:
      fileTransfer(core, false);
      break;
    case 0x35:
      fileTransfer(core, true);
      break;
    case 0x36:
      if (a0 <= 2) {
        v0 = a0;
        break;
      }
      if (openCardFile(a0)) {
        files_[a0].open = 0;
        v0 = a0;
      } else {
        v0 = 0xFFFFFFFF;
      }
      quorin::debug(cardLog, "close fd={}", a0);
      break;
    case 0x42: {
      // An unreadable pattern finds nothing, as a pattern that matches no file.
      const std::optional<std::string> pattern = psx::hle::readGuestString(core, "card firstfile", a0, kOpenNameBytes);
      if (pattern) {
        dirScanBegin(withoutDevice(*pattern));
        // The scan starts and the "bu" device is unhooked only when the pattern could be read.
        game->hle().deviceUnhook(game->hle().deviceFind("bu"));
      }
      v0 = pattern && dirScanNext(core, a1) ? a1 : 0;
      deliverComplete(core);
      quorin::debug(cardLog, "firstfile '{}' dirent=0x{:08X} -> 0x{:08X}", scanPattern(), a1, v0);
      break;
    }
    case 0x43:
      v0 = dirScanNext(core, a0) ? a0 : 0;
      deliverComplete(core);
      quorin::debug(cardLog, "nextfile dirent=0x{:08X} -> 0x{:08X}", a0, v0);
      break;
    case 0x45:
      erase(core);
      break;
    case 0x4C:
      deliverComplete(core);
      v0 = 1;
      break;
    case 0x4E: {
      bool ok = true;
      // A zero source address counts as a successful probe and writes nothing.
      if (a2 == 0) {
        quorin::debug(cardLog, "write frame {} <- (probe, no source)", a1);
      } else if (!psx::hle::reachable({a2, kFrameBytes})) {
        psx::hle::reportRefusal(core, "card write frame", {a2, kFrameBytes});
        ok = false;
      } else {
        Frame bytes;
        for (std::uint32_t i = 0; i < kFrameBytes; ++i) bytes[i] = core.mem_r8(a2 + i);
        ok = writeFrame(a1, bytes);
        quorin::debug(cardLog, "write frame {} <- 0x{:08X}{}", a1, a2, ok ? "" : " — FAILED on the host");
      }
      // The frame calls always answer v0 = 1 and report the outcome through the events.
      v0 = 1;
      deliver(core, ok);
      break;
    }
    case 0x4F: {
      Frame bytes;
      const bool read = readFrame(a1, bytes);
      // The guest write is attempted even after a failed read, so the guest then gets the zero
      // frame; success needs both steps.
      const bool ok = psx::hle::writeGuestBytes(core, "card read frame", a2,
                                                std::string_view(reinterpret_cast<const char*>(bytes.data()), kFrameBytes)) &&
                      read;
      quorin::debug(cardLog, "read  frame {} -> 0x{:08X}{}", a1, a2, ok ? "" : " — FAILED on the host");
      v0 = 1;
      deliver(core, ok);
      break;
    }
    case 0x50:
      v0 = 0;
      break;
    case 0x5C:
      v0 = 1;
      break;
    default:
      served = false;
      break;
  }
  syscallLog.record(1, number, served);
  return served;
}
