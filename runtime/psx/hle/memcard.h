#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/input/card_identity.h"
#include "runtime/psx/platform/card_syscall_log.h"

class CardLock;
class Core;
class Game;

namespace psx::game {
struct HostIdentity;
}
namespace psx::host {
struct TitleIdentity;
}

// The memory card in slot 1: a host file holding a raw card image, reached
// by the game only through the BIOS card calls, which are answered here at
// once and signalled with the card events the game waits for. The image is
// kept in memory; every frame written replaces the host file whole (through
// a sibling file), so the file is always current and never half-written.
//
// Each title has its own card in its user-data directory. A file there that
// is not a card image is refused and left as it is; while another running
// program writes the card, this one reads it but does not write it.
//
// A file created with n blocks reserves n consecutive directory entries, the
// first in use and the others marked as its continuation, so that its data
// (which runs on through the following blocks' frames) never reaches another
// file's blocks or the end of the card.
class Memcard {
 public:
  static constexpr std::uint32_t kFrames = 1024;
  static constexpr std::uint32_t kFrameBytes = 128;
  static constexpr std::uint32_t kImageBytes = kFrames * kFrameBytes;
  static constexpr int kDirectoryEntries = 15;
  static constexpr std::uint32_t kBlockBytes = 63 * kFrameBytes;
  static constexpr std::uint32_t kFormattedBytes = 16 * kFrameBytes;
  using Frame = std::array<std::uint8_t, kFrameBytes>;

  struct OpenFile {
    std::uint32_t open = 0;
    std::int32_t directory = 0;
    std::uint32_t position = 0;
    std::uint32_t size = 0;
  };

  // CORVANE_CARD, else the path the title declares, else "card.mcr" in the
  // title's user-data directory; the card all titles once shared in the
  // working directory only when there is no title or no such directory.
  static std::string resolvePath(const psx::game::HostIdentity* identity, const psx::host::TitleIdentity* title);
  // Opens the card once: reads it, creates a blank one where none is, and
  // takes the right to write it.
  void init();
  bool readFrame(std::uint32_t frame, std::span<std::uint8_t, kFrameBytes> buffer);
  bool writeFrame(std::uint32_t frame, std::span<const std::uint8_t, kFrameBytes> bytes);
  void install();
  bool dispatchBiosA0(std::uint32_t number, Core& core);
  bool dispatchBiosB0(std::uint32_t number, Core& core);
  psx::input::CardSnapshot snapshot();
  void restoreScanCursor(std::string_view pattern, std::uint32_t cursor);
  // A loaded save state's card: the host file is rewritten once, atomically
  // (not at all when the image is the card's own), and only then does the
  // card take the image, descriptors and cursor; a failed write changes
  // nothing.
  bool restoreState(std::span<const std::uint8_t, kImageBytes> image, const std::array<OpenFile, 11>& files,
                    std::string_view pattern, std::uint32_t cursor, std::string& error);

  // The directory entry 1 to 15 of the file with that name, or -1.
  int dirFind(std::string_view name);
  // Reserves the blocks of a new file; its directory entry, or -1 when no
  // run of free entries is long enough.
  int dirCreate(std::string_view name, std::uint32_t size);
  void dirScanBegin(std::string_view pattern);
  // Fills the 40-byte directory record at `dirent` with the next match;
  // false when there is none.
  bool dirScanNext(Core& core, std::uint32_t dirent);
  // The file number 3 to 10 opened on the entry, or -1.
  int fdAlloc(int index);
  static std::array<std::uint8_t, kFormattedBytes> formattedDirectory();
  void deliverComplete(Core& core);
  void deliverError(Core& core);

  bool isOpen() const { return open_; }
  // False while another running program holds the card (or its lock could
  // not be taken): frame writes then fail.
  bool isWritable() const { return lock_ != nullptr; }
  const std::string& path() const { return path_; }
  const OpenFile& file(int number) const { return files_[number]; }
  std::string_view scanPattern() const { return scanPattern_.data(); }
  std::uint32_t scanCursor() const { return scanCursor_; }

  Game* game = nullptr;
  psx::platform::card::SyscallLog syscallLog;

 private:
  struct Directory {
    std::uint8_t state = 0;
    std::uint32_t size = 0;
    std::uint16_t link = 0;
    std::string name;
  };
  // The title's own card does not exist yet: a card left at the shared
  // place of earlier runs is copied to it, and kept for the other titles.
  void adoptSharedCard();
  bool readDirectory(int index, Directory& entry);
  bool writeDirectory(int index, const Directory& entry);
  // The blocks reserved for the file whose first entry is `index`.
  int reservedBlocks(int index);
  bool openCardFile(std::uint32_t number) const;
  void open(Core& core);
  // B0:34 (from the card) and B0:35 (to the card, or to the log for the
  // console's file numbers 1 and 2).
  void fileTransfer(Core& core, bool toCard);
  void erase(Core& core);
  void deliver(Core& core, bool ok);
  // Moves file bytes between the card and guest memory; false when a frame
  // failed on the host or the file ended first.
  bool transfer(Core& core, OpenFile& file, std::uint32_t guest, std::uint32_t length, bool toCard);

  bool open_ = false;
  // The card is opened once; a refused or unreadable card is said once.
  bool attempted_ = false;
  bool unwrittenSaid_ = false;
  std::shared_ptr<CardLock> lock_;
  std::vector<std::uint8_t> image_;
  std::string path_;
  std::array<OpenFile, 11> files_{};
  std::array<char, 64> scanPattern_{};
  std::uint32_t scanCursor_ = 0;
};
