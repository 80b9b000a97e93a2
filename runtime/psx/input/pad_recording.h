#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/input/card_identity.h"

namespace psx::platform {
class BlobWriter;
}

// The port-1 input of a run, field by field, grouped by the title's input
// phase (the screen or mode the game is in) and tagged with the memory card
// the run started from; and its "PSXPADPH" file image.
namespace psx::input {

// The phase key of a title that declares no phases.
inline constexpr std::uint64_t kUnkeyedPhase = ~std::uint64_t{0};

// "unkeyed", or the key in hexadecimal with a 0x prefix.
std::string describePhase(std::uint64_t phase);

struct PadFrame {
  std::uint64_t phase = kUnkeyedPhase;
  std::uint16_t mask = 0xFFFF;
};

// One mask held for `frames` fields (at least 1).
struct PadRun {
  std::uint16_t mask = 0xFFFF;
  std::uint32_t frames = 0;
  bool operator==(const PadRun&) const = default;
};

// The runs recorded while the game stayed in one phase.
struct PadSegment {
  std::uint64_t phase = kUnkeyedPhase;
  std::vector<PadRun> runs;

  std::uint64_t frames() const;
  // 0xFFFF past the end.
  std::uint16_t maskAt(std::uint64_t frame) const;
  // The frames from `frame` on that hold a button.
  std::uint64_t inputFramesFrom(std::uint64_t frame) const;
  bool operator==(const PadSegment&) const = default;
};

// What PadRecording::append did to the recording's shape; the streaming
// writer repeats exactly that on disk.
enum class PadAppend : std::uint8_t { kExtendedRun = 0, kNewRun = 1, kNewSegment = 2 };

struct DecodedPadRecording;

class PadRecording {
 public:
  static constexpr std::string_view kMagic = "PSXPADPH";
  static constexpr std::size_t kHeaderBytes = 48;
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::uint8_t kPhaseTag = 'P';
  static constexpr std::uint8_t kRunTag = 'R';
  static constexpr std::size_t kPhaseRecordBytes = 9;
  static constexpr std::size_t kRunRecordBytes = 7;
  // Where a run record's frame count lies, from its tag.
  static constexpr std::size_t kRunCountOffset = 3;

  explicit PadRecording(const CardIdentity& card = {}) : card_(card) {}

  PadAppend append(PadFrame frame);
  // The file image of the first `limit` frames; 0 means all of them.
  std::vector<std::uint8_t> encode(std::uint64_t limit = 0) const;
  // Never throws: malformed input gives one error text naming what is wrong
  // and, for a record, the byte offset of its tag.
  static DecodedPadRecording decode(std::span<const std::uint8_t> bytes);

  // Any segment carries a phase key.
  bool keyed() const;
  const CardIdentity& card() const { return card_; }
  const std::vector<PadSegment>& segments() const { return segments_; }
  std::uint64_t totalFrames() const { return totalFrames_; }
  bool operator==(const PadRecording&) const = default;

 private:
  CardIdentity card_;
  std::vector<PadSegment> segments_;
  std::uint64_t totalFrames_ = 0;
};

struct DecodedPadRecording {
  std::optional<PadRecording> recording;
  std::string error;  // when there is no recording
};

// The record images, shared by the encoder and the streaming writer.
void encodePadHeader(psx::platform::BlobWriter& out, const CardIdentity& card);
void encodePhaseRecord(psx::platform::BlobWriter& out, std::uint64_t phase);
void encodeRunRecord(psx::platform::BlobWriter& out, std::uint16_t mask, std::uint32_t frames);

}  // namespace psx::input
