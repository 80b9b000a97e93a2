/*
 * Appends the recording's records to a file as they are made. open writes the header through
 * start_streamed_file, then reopens the file for in-place update, positioned at its end. append
 * either rewrites the current run's 4-byte count at runCountAt_ or appends new records, recording
 * where the next count lies. write flushes each piece. On a failed write it shrinks the file back
 * to length_ and stops accepting writes.
 */
#include "runtime/psx/input/pad_recording_writer.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <filesystem>
#include <system_error>

#include "quorin/log.h"
#include "quorin/user_data.h"
#include "runtime/psx/platform/blob.h"

namespace psx::input {

std::unique_ptr<PadRecordingWriter> PadRecordingWriter::open(const std::string& path, const CardIdentity& card,
                                                             std::string& error) {
  psx::platform::BlobWriter header;
  encodePadHeader(header, card);
  const std::vector<std::uint8_t> bytes = header.take();
  std::string reason;
  const int fd = quorin::platform::start_streamed_file(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), reason);
  if (fd < 0) {
    error = "cannot start " + path + ": " + reason;
    return nullptr;
  }
  ::close(fd);
  // The header is in place; the stream only ever adds to it.
  std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!out || !out.seekp(0, std::ios::end)) {
    error = "cannot reopen " + path + " after its header";
    return nullptr;
  }
  return std::unique_ptr<PadRecordingWriter>(new PadRecordingWriter(path, std::move(out), bytes.size()));
}

bool PadRecordingWriter::fail(std::string_view step) {
  failed_ = true;
  quorin::error("padrec", "recording sink {} FAILED; frames after this point are not in the file", step);
  return false;
}

bool PadRecordingWriter::write(std::span<const std::uint8_t> bytes) {
  if (failed_) return false;
  // The position taken before writing lets length_ grow only to the furthest byte written, so
  // rewriting a count mid-file leaves it unchanged.
  const std::streamoff at = out_.tellp();
  if (at < 0) return fail("position query");
  if (!out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
      !out_.flush()) {
    // A full disk can take part of a record, and a record cut short would
    // make the decoder refuse the whole file.
    std::error_code ignored;
    // Shrinks the file back to the last length known to be complete; a resize error is ignored
    // because the writer stops either way.
    std::filesystem::resize_file(path_, length_, ignored);
    return fail("write");
  }
  length_ = std::max<std::uint64_t>(length_, static_cast<std::uint64_t>(at) + bytes.size());
  return true;
}

bool PadRecordingWriter::append(PadFrame frame, PadAppend how) {
  if (failed_) return false;
  if (how == PadAppend::kExtendedRun) {
    // Rewrites only the count of the run already on disk, then returns to the end so the next
    // record lands after it.
    const std::uint32_t frames = runFrames_ + 1;
    psx::platform::BlobWriter count;
    count.u32(frames);
    const std::vector<std::uint8_t> bytes = count.take();
    if (!out_.seekp(runCountAt_)) return fail("seek");
    if (!write(bytes)) return false;
    if (!out_.seekp(0, std::ios::end)) return fail("seek");
    runFrames_ = frames;
    return true;
  }
  // Every write but a count's rewrite lands at the end of the file.
  psx::platform::BlobWriter records;
  // The count lies 3 bytes past a run's tag. With length_ 48 and a new segment, the phase record
  // takes 48 to 56, the run tag sits at 57 and the count at 60.
  auto countAt = static_cast<std::int64_t>(length_ + PadRecording::kRunCountOffset);
  if (how == PadAppend::kNewSegment) {
    encodePhaseRecord(records, frame.phase);
    countAt += static_cast<std::int64_t>(PadRecording::kPhaseRecordBytes);
  }
  encodeRunRecord(records, frame.mask, 1);
  if (!write(records.take())) return false;
  // Matches the count of 1 just written, so the next extension writes 2.
  runFrames_ = 1;
  runCountAt_ = countAt;
  return true;
}

}  // namespace psx::input
