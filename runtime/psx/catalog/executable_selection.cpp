/*
 * Decides whether some bytes, a file or a disc's boot file are exactly one title's supported
 * executable. selectExecutable is the core: it finds the title by serial, then checks the size,
 * six PS-X EXE header words and the SHA-256, in that order, and stops at the first disagreement.
 * The file and disc entry points read the bytes, call it, and attach the bytes to the result only
 * on selection. Refusals come back as SelectionResult values with messages. The one side effect is
 * a single info log per title whose digest is not pinned, guarded by a process-wide mutex and set.
 */
#include "runtime/psx/catalog/executable_selection.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "quorin/digest.h"
#include "quorin/log.h"
#include "quorin/regular_file.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/game/psx_exe.h"

namespace psx::host {
namespace {

// Refusals name the title and its index but never carry bytes.
SelectionResult refusal(SelectionStatus status, const TitleIdentity& title, std::uint64_t index, std::string message) {
  return {status, &title, std::move(message), index, {}};
}

SelectionResult mismatch(const TitleIdentity& title, std::uint64_t index, std::string_view detail) {
  return refusal(SelectionStatus::kIdentityMismatch, title, index,
                 fmt::format("{} identity mismatch: {}", title.serial, detail));
}

// A linear search for an exact match; if two titles share a serial, the first one wins.
std::optional<std::uint64_t> findTitle(std::string_view serial, std::span<const TitleIdentity> titles) {
  for (std::uint64_t index = 0; index < titles.size(); ++index) {
    if (titles[index].serial == serial) return index;
  }
  return std::nullopt;
}

SelectionResult unsupported(std::string_view serial) {
  // Neither a title nor an index applies, so title is null and index is 0.
  return {SelectionStatus::kUnsupportedSerial, nullptr, fmt::format("unsupported executable serial {}", serial), 0, {}};
}

SelectionResult untitled(SelectionStatus status, std::string message) {
  return {status, nullptr, std::move(message), 0, {}};
}

// "not one of the three titles' executables (A, B, C)": the serials are the
// names the player's file would need.
std::string notATitlesExecutable(std::span<const TitleIdentity> titles) {
  std::vector<std::string_view> serials;
  for (const TitleIdentity& title : titles) serials.push_back(title.serial);
  // A single title drops the count and names its one serial.
  if (titles.size() == 1) return fmt::format("not the title's executable ({})", serials.front());
  return fmt::format("not one of the {} titles' executables ({})", countInWords(titles.size()),
                     fmt::join(serials, ", "));
}

// A file named for no title: a player who gave the wrong file learns what it
// is rather than that its name is unknown.
SelectionResult unknownFile(const std::filesystem::path& path, std::span<const TitleIdentity> titles) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // A status error and a missing file are both reported as no such file.
  if (ec || !std::filesystem::exists(status)) {
    return untitled(SelectionStatus::kUnreadable, fmt::format("no such file: {}", path.string()));
  }
  if (std::filesystem::is_directory(status)) {
    return untitled(SelectionStatus::kNotPsxExe, fmt::format("{} is a directory, not a PS-X EXE", path.string()));
  }
  constexpr std::string_view kMagic = "PS-X EXE";
  quorin::platform::FileFailure failure;
  // Only as many bytes as the magic holds are read, enough to compare it.
  const std::optional<std::string> head = quorin::platform::read_regular_head(path, kMagic.size(), failure);
  if (!head) {
    return untitled(SelectionStatus::kUnreadable, fmt::format("{}: {}", path.string(), failure.reason));
  }
  if (*head != kMagic) {
    return untitled(SelectionStatus::kNotPsxExe, fmt::format("{} is not a PS-X EXE", path.string()));
  }
  // A genuine PS-X EXE whose name matches no serial: the message lists the names it would need.
  return untitled(SelectionStatus::kUnsupportedSerial,
                  fmt::format("unsupported executable serial {}: a PS-X EXE, but {}", path.filename().string(),
                              notATitlesExecutable(titles)));
}

// A title whose digest is not pinned yet still has to pass every other check;
// the computed digest is told once so that it can be pinned.
void noteUnpinnedDigest(const TitleIdentity& title, std::string_view digest) {
  // Function-local statics live for the whole process; the mutex makes the look-up-and-insert a
  // single step.
  static std::mutex mutex;
  static std::set<std::string, std::less<>> told;
  {
    std::lock_guard lock(mutex);
    // emplace returns false for a serial already told, so each title's digest is logged at most
    // once; the log call itself runs after the lock is released.
    if (!told.emplace(title.serial).second) return;
  }
  quorin::info("catalog", "{} ({}) has no pinned SHA-256; identified by serial, size and header words, its digest is {}",
               title.displayTitle, title.serial, digest);
}

// "0x0" for zero: no leading zeros, upper-case digits.
std::string headerWordText(std::uint32_t value) { return fmt::format("0x{:X}", value); }

}  // namespace

std::string countInWords(std::size_t count) {
  static constexpr std::string_view kWords[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight",
                                                "nine"};
  // Below ten the count is a word: 0 gives "no" and 3 gives "three", while 12 gives "12".
  return count < std::size(kWords) ? std::string(kWords[count]) : std::to_string(count);
}

SelectionResult selectExecutable(std::string_view serial, std::span<const std::uint8_t> bytes,
                                 std::span<const TitleIdentity> titles) {
  const std::optional<std::uint64_t> found = findTitle(serial, titles);
  if (!found) return unsupported(serial);
  const std::uint64_t index = *found;
  const TitleIdentity& title = titles[index];
  // The size is checked before parsing, so bytes of the wrong length are refused before any header
  // is read.
  if (bytes.size() != title.executableSize) {
    return mismatch(title, index, fmt::format("expected {} bytes, got {}", title.executableSize, bytes.size()));
  }
  const psx::cpu::PsxExeParseResult parsed = psx::cpu::parsePsxExeImage(bytes);
  if (!parsed.image) {
    return refusal(SelectionStatus::kNotPsxExe, title, index,
                   fmt::format("{} is not a PS-X EXE: {}", title.serial, parsed.error));
  }
  const psx::cpu::PsxExeImage& image = *parsed.image;
  struct Word {
    const char* name;
    std::uint32_t expected;
    std::uint32_t found;
  };
  // The six words are compared in this order and only the first difference is reported, for
  // example "text size expected 0x800, got 0x0".
  const Word words[] = {
      {"entry", title.entry, image.entry},
      {"global pointer", title.globalPointer, image.gp},
      {"text address", title.textAddress, image.textAddress},
      {"text size", title.textSize, image.textSize},
      {"stack address", title.stackAddress, image.stackBase},
      {"stack offset", title.stackOffset, image.stackOffset},
  };
  for (const Word& word : words) {
    if (word.expected != word.found) {
      return mismatch(title, index,
                      fmt::format("{} expected {}, got {}", word.name, headerWordText(word.expected),
                                  headerWordText(word.found)));
    }
  }
  // The digest is computed whether or not one is pinned, since an unpinned title still logs it.
  const std::string digest = quorin::content::sha256_hex(quorin::content::sha256(bytes));
  // An empty pinned digest means unpinned: the executable is accepted on the earlier checks alone
  // and its digest is logged once.
  if (title.expectedDigest.empty()) {
    noteUnpinnedDigest(title, digest);
  } else if (digest != title.expectedDigest) {
    return mismatch(title, index, fmt::format("SHA-256 expected {}, got {}", title.expectedDigest, digest));
  }
  // The bytes stay empty here; the file and disc variants attach them.
  return {SelectionStatus::kSelected, &title, fmt::format("{} selected {}", title.serial, title.displayTitle), index,
          {}};
}

SelectionResult selectExecutableFile(const std::filesystem::path& path, std::span<const TitleIdentity> titles) {
  const std::string serial = path.filename().string();
  const std::optional<std::uint64_t> found = findTitle(serial, titles);
  // A name that matches no serial goes to unknownFile, which never sets a title.
  if (!found) return unknownFile(path, titles);
  const std::uint64_t index = *found;
  const TitleIdentity& title = titles[index];
  quorin::platform::FileFailure failure;
  const std::optional<quorin::platform::RegularFile> file = quorin::platform::RegularFile::open(path, failure);
  if (!file) {
    return refusal(SelectionStatus::kUnreadable, title, index,
                   fmt::format("{}: {}", path.string(), failure.reason));
  }
  // The size is checked from the open file before any read, so a file of the wrong size is never
  // loaded into memory.
  if (file->size() != title.executableSize) {
    return mismatch(title, index, fmt::format("expected {} bytes, got {}", title.executableSize, file->size()));
  }
  // The buffer is exactly the expected size; a short read counts as unreadable rather than as a
  // mismatch.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file->size()));
  if (file->read_at(0, bytes.data(), bytes.size()) != bytes.size()) {
    return refusal(SelectionStatus::kUnreadable, title, index, fmt::format("cannot read {}", path.string()));
  }
  // The same serial and titles are passed, so the lookup inside finds the same title and index
  // again.
  SelectionResult result = selectExecutable(serial, bytes, titles);
  // On a refusal the bytes read are dropped with the local vector.
  if (result.status == SelectionStatus::kSelected) result.bytes = std::move(bytes);
  return result;
}

SelectionResult selectDiscExecutable(psx::cd::Disc& disc, const TitleIdentity& title) {
  std::vector<std::uint8_t> bytes;
  const std::string name(title.discFileName);
  // An empty disc file name is refused without touching the disc, and the message then shows ''.
  if (name.empty() || !psx::cd::readDiscFile(disc, name.c_str(), bytes)) {
    return refusal(SelectionStatus::kUnreadable, title, 0, fmt::format("cannot read '{}' from the disc", name));
  }
  // With a one-title span every result carries index 0, matching the refusal above.
  SelectionResult result = selectExecutable(title.serial, bytes, std::span(&title, 1));
  if (result.status == SelectionStatus::kSelected) result.bytes = std::move(bytes);
  return result;
}

}  // namespace psx::host
