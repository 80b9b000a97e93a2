/*
 * Saves, checks and restores the memory card: its full image, the open-file descriptor table, and
 * the directory-scan pattern and cursor. writeCardSection reads every frame from the card, so a
 * card that is not open or fails a frame read makes the save fail with a message. readCardSection
 * checks the image size, the descriptor count, each open file's directory frame and the pattern
 * length. applyCardSection then passes everything to Memcard::restoreState and prefixes any error
 * it returns.
 */
#include <cstring>

#include <fmt/format.h>

#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/state/machine_sections.h"

namespace psx::state {

namespace {

constexpr std::uint8_t kCardLayout = 8;
// The descriptor table's fixed length; a state that declares any other count is refused.
constexpr std::uint32_t kDescriptors = 11;
// Bytes held for the scan pattern. A written pattern of n characters takes n + 1 of them, counting
// its terminating zero.
constexpr std::uint32_t kPatternSlot = 64;

}  // namespace

bool writeCardSection(Game& game, BlobWriter& writer, std::string& error) {
  Memcard& card = game.memcard();
  writer.u8(kCardLayout);
  // init is called before isOpen is asked, and the layout byte is already written even when the
  // save then fails.
  card.init();
  if (!card.isOpen()) {
    error = fmt::format("the memory card is not open ({}), so this run has no card state to save", card.path());
    return false;
  }
  std::vector<std::uint8_t> image(Memcard::kImageBytes);
  // Frames are read in order into one contiguous image, frame f landing at byte f * kFrameBytes.
  for (std::uint32_t frame = 0; frame < Memcard::kFrames; ++frame) {
    const auto at = std::span<std::uint8_t, Memcard::kFrameBytes>(image.data() + frame * Memcard::kFrameBytes,
                                                                  Memcard::kFrameBytes);
    if (!card.readFrame(frame, at)) {
      error = fmt::format("memory card frame {} of 1024 could not be read from {}", frame, card.path());
      return false;
    }
  }
  writer.blob(image);
  writer.u32(kDescriptors);
  for (std::uint32_t number = 0; number < kDescriptors; ++number) {
    const Memcard::OpenFile& file = card.file(static_cast<int>(number));
    writer.boolean(file.open != 0);
    writer.i32(file.directory);
    writer.u32(file.position);
    writer.u32(file.size);
  }
  const std::string_view pattern = card.scanPattern();
  // The length counts the terminating zero: a three-character pattern is sent as length 4, its
  // three bytes, then 0.
  writer.u32(static_cast<std::uint32_t>(pattern.size() + 1));
  writer.bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size()));
  writer.u8(0);
  writer.u32(card.scanCursor());
  return true;
}

bool readCardSection(BlobReader& reader, CardSection& out, std::string& error) {
  if (!reader.expectLayout("card", kCardLayout, error)) return false;
  out.image = reader.blob();
  if (!reader.ok() || out.image.size() != Memcard::kImageBytes) {
    error = fmt::format("the card section carries {} bytes of card image; 131072 were needed", out.image.size());
    return false;
  }
  const std::uint32_t count = reader.u32();
  if (!reader.ok() || count != kDescriptors) {
    error = fmt::format("the card section declares {} descriptors; this build has 11", count);
    return false;
  }
  for (Memcard::OpenFile& file : out.files) {
    file.open = reader.boolean() ? 1 : 0;
    file.directory = reader.i32();
    file.position = reader.u32();
    file.size = reader.u32();
  }
  if (!reader.ok()) {
    error = "the card section's descriptor table did not decode";
    return false;
  }
  // An open file's directory frame (1 to 15) locates its data frames.
  for (std::uint32_t number = 0; number < kDescriptors; ++number) {
    const Memcard::OpenFile& file = out.files[number];
    if (file.open != 0 && (file.directory < 1 || file.directory > Memcard::kDirectoryEntries)) {
      error = fmt::format("the card section's descriptor {} names directory frame {}, outside 1..{}", number,
                          file.directory, Memcard::kDirectoryEntries);
      return false;
    }
  }
  const std::uint32_t length = reader.u32();
  // The length must cover at least the terminating zero and fit the slot.
  if (!reader.ok() || length < 1 || length > kPatternSlot) {
    error = fmt::format("the card section's enumeration cursor names a {}-byte pattern; this build's slot is 64",
                        length);
    return false;
  }
  // The slot is zero-filled, so strnlen stops at the first zero in the read bytes or at the slot's
  // end, and anything after a zero is dropped.
  std::array<std::uint8_t, kPatternSlot> pattern{};
  reader.bytes(std::span<std::uint8_t>(pattern.data(), length));
  if (!reader.ok()) {
    error = "the card section's enumeration pattern did not decode";
    return false;
  }
  out.pattern.assign(reinterpret_cast<const char*>(pattern.data()),
                     strnlen(reinterpret_cast<const char*>(pattern.data()), kPatternSlot));
  out.cursor = reader.u32();
  if (!reader.ok()) {
    error = "the card section did not decode to its end";
    return false;
  }
  return true;
}

bool applyCardSection(Game& game, const CardSection& in, std::string& error) {
  // readCardSection already refused any image whose size is not kImageBytes, so in.image holds
  // exactly that many bytes.
  const auto image = std::span<const std::uint8_t, Memcard::kImageBytes>(in.image.data(), Memcard::kImageBytes);
  if (!game.memcard().restoreState(image, in.files, in.pattern, in.cursor, error)) {
    error = fmt::format("the memory card file could not be rewritten: {}", error);
    return false;
  }
  return true;
}

}  // namespace psx::state
