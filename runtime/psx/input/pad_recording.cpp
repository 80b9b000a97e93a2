/*
 * Holds a run's port-1 masks as phase segments of run-length runs and converts them to and from
 * the PSXPADPH file image. append grows the structure one field at a time. It reports whether it
 * extended a run, started a run or started a segment, which the streaming writer mirrors. encode
 * writes the header, then one phase record per segment and one run record per run, optionally cut
 * to a frame limit. decode validates every record and refuses any malformed input with a message.
 */
#include "runtime/psx/input/pad_recording.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "runtime/psx/platform/blob.h"

namespace psx::input {
namespace {

// All bits set: no button pressed.
constexpr std::uint16_t kNeutral = 0xFFFF;

DecodedPadRecording refused(std::string error) { return {std::nullopt, std::move(error)}; }

}  // namespace

std::string describePhase(std::uint64_t phase) {
  return phase == kUnkeyedPhase ? std::string("unkeyed") : fmt::format("{:#x}", phase);
}

std::uint64_t PadSegment::frames() const {
  std::uint64_t total = 0;
  for (const PadRun& run : runs) total += run.frames;
  return total;
}

// Walks the runs, subtracting each length. With runs {A,3},{B,2}, frame 4 becomes 1 in the second
// run and gives B; frame 5 falls past the end and gives neutral.
std::uint16_t PadSegment::maskAt(std::uint64_t frame) const {
  for (const PadRun& run : runs) {
    if (frame < run.frames) return run.mask;
    frame -= run.frames;
  }
  return kNeutral;
}

// With runs {0xFFFF,3},{0xBFFF,2} and frame 1, the neutral run contributes nothing and the second
// run adds 2. With frame 4, three frames are skipped in the first run and one in the second, so
// the result is 1.
std::uint64_t PadSegment::inputFramesFrom(std::uint64_t frame) const {
  std::uint64_t input = 0;
  for (const PadRun& run : runs) {
    const std::uint64_t skipped = std::min<std::uint64_t>(frame, run.frames);
    frame -= skipped;
    if (run.mask != kNeutral) input += run.frames - skipped;
  }
  return input;
}

PadAppend PadRecording::append(PadFrame frame) {
  PadAppend how = PadAppend::kExtendedRun;
  // Only the last segment is compared, so a phase sequence A, B, A gives three segments, not two.
  if (segments_.empty() || segments_.back().phase != frame.phase) {
    segments_.push_back({frame.phase, {}});
    how = PadAppend::kNewSegment;
  }
  std::vector<PadRun>& runs = segments_.back().runs;
  if (runs.empty() || runs.back().mask != frame.mask) {
    runs.push_back({frame.mask, 0});
    // A new segment also starts a run but still reports kNewSegment, the larger change, so the
    // writer emits both records.
    if (how == PadAppend::kExtendedRun) how = PadAppend::kNewRun;
  }
  // New runs start at 0 frames, so the first field counted gives 1 and no run stays at zero.
  ++runs.back().frames;
  ++totalFrames_;
  return how;
}

bool PadRecording::keyed() const {
  return std::any_of(segments_.begin(), segments_.end(),
                     [](const PadSegment& segment) { return segment.phase != kUnkeyedPhase; });
}

void encodePadHeader(psx::platform::BlobWriter& out, const CardIdentity& card) {
  out.bytes({reinterpret_cast<const std::uint8_t*>(PadRecording::kMagic.data()), PadRecording::kMagic.size()});
  out.u32(PadRecording::kVersion);
  out.u32(card.kind);
  // Only a SHA-256 identity writes its digest; every other kind writes 32 zero bytes. The header
  // is therefore 8 + 4 + 4 + 32 = 48 bytes, which equals kHeaderBytes.
  const std::array<std::uint8_t, 32> none{};
  out.bytes(card.kind == CardIdentity::kSha256 ? card.digest : none);
}

void encodePhaseRecord(psx::platform::BlobWriter& out, std::uint64_t phase) {
  out.u8(PadRecording::kPhaseTag);
  out.u64(phase);
}

void encodeRunRecord(psx::platform::BlobWriter& out, std::uint16_t mask, std::uint32_t frames) {
  out.u8(PadRecording::kRunTag);
  out.u16(mask);
  out.u32(frames);
}

std::vector<std::uint8_t> PadRecording::encode(std::uint64_t limit) const {
  psx::platform::BlobWriter out;
  encodePadHeader(out, card_);
  // Limit 5 over runs of 3 and 4 frames writes runs of 3 and 2 frames.
  std::uint64_t remaining = limit == 0 ? totalFrames_ : std::min(limit, totalFrames_);
  for (const PadSegment& segment : segments_) {
    // Stopping before the phase record keeps an empty segment out of the image, which decode would
    // refuse.
    if (remaining == 0) break;
    encodePhaseRecord(out, segment.phase);
    for (const PadRun& run : segment.runs) {
      if (remaining == 0) break;
      // The result is at most run.frames, which is already 32-bit, so the cast never truncates.
      const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(run.frames, remaining));
      encodeRunRecord(out, run.mask, frames);
      remaining -= frames;
    }
  }
  return out.take();
}

DecodedPadRecording PadRecording::decode(std::span<const std::uint8_t> bytes) {
  // The magic is checked before the length, so a short file without the magic gets the raw-format
  // message.
  if (bytes.size() < kMagic.size() || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    // An older raw form (one mask per field from boot) can still be turned
    // into one explicitly unkeyed segment by hand; replaying it as it is would
    // follow no phase and no card.
    return refused(
        "not a phase-keyed pad recording: the file does not start with the PSXPADPH magic. A pre-v1 raw recording "
        "(one uint16 per frame from boot) carries no phase keys and no card identity, so it is refused rather than "
        "replayed blind; convert it into one explicitly unkeyed, absolute segment or re-record it");
  }
  if (bytes.size() < kHeaderBytes) {
    return refused(fmt::format("truncated header: {} of {} bytes", bytes.size(), kHeaderBytes));
  }
  // Reads from just past the magic: version, kind and the 32-byte digest end exactly at
  // kHeaderBytes.
  psx::platform::BlobReader in(bytes.subspan(kMagic.size()));
  const std::uint32_t version = in.u32();
  if (version != kVersion) {
    return refused(fmt::format("pad recording format version {} is not supported; this build reads version {}", version,
                               kVersion));
  }
  const std::uint32_t kind = in.u32();
  // Any kind number above kSha256 is refused.
  if (kind > CardIdentity::kSha256) return refused(fmt::format("unknown card identity kind {} in the header", kind));
  CardIdentity card;
  card.kind = static_cast<std::uint8_t>(kind);
  in.bytes(card.digest);

  PadRecording recording(card);
  // Each record's fields are read from just past its tag byte, and only after left shows that the
  // whole record is present.
  for (std::size_t at = kHeaderBytes; at < bytes.size();) {
    const std::size_t left = bytes.size() - at;
    psx::platform::BlobReader record(bytes.subspan(at + 1));
    switch (bytes[at]) {
      case kRunTag: {
        // A run record is 7 bytes: the tag, the u16 mask and the u32 frame count.
        if (left < kRunRecordBytes) return refused(fmt::format("truncated run record at byte {}", at));
        if (recording.segments_.empty()) {
          return refused(fmt::format("run record at byte {} precedes any phase record", at));
        }
        const std::uint16_t mask = record.u16();
        const std::uint32_t frames = record.u32();
        // append never makes a zero-frame run, so one found here is refused.
        if (frames == 0) return refused(fmt::format("zero-length run record at byte {}", at));
        recording.segments_.back().runs.push_back({mask, frames});
        recording.totalFrames_ += frames;
        at += kRunRecordBytes;
        break;
      }
      case kPhaseTag:
        if (left < kPhaseRecordBytes) return refused(fmt::format("truncated phase record at byte {}", at));
        // A phase record is 9 bytes: the tag and the u64 phase. A segment with no runs is refused,
        // matching encode, which never writes one.
        if (!recording.segments_.empty() && recording.segments_.back().runs.empty()) {
          return refused(fmt::format("phase record at byte {} follows a phase that holds no frames", at));
        }
        recording.segments_.push_back({record.u64(), {}});
        at += kPhaseRecordBytes;
        break;
      default: return refused(fmt::format("unknown record tag {:#04x} at byte {}", bytes[at], at));
    }
  }
  // Catches both a file that ends right after its header and a final phase record with no runs.
  if (recording.segments_.empty() || recording.segments_.back().runs.empty()) {
    return refused("the recording holds no frames (or ends on a phase with none)");
  }
  return {std::move(recording), {}};
}

}  // namespace psx::input
