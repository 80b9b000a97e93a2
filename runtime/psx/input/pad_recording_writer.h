#pragma once
#include <cstdint>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "runtime/psx/input/pad_recording.h"

namespace psx::input {

// Streams a pad recording to disk so that after every appended field the
// file is the valid encoding of everything appended so far: a run that goes
// on has its frame count rewritten in place, and every write is flushed at
// once. A failure is logged once and leaves the file as it was before the
// failed write (a record cut short is cut off); the writer then accepts
// nothing more.
class PadRecordingWriter {
 public:
  // Creates missing parent directories and replaces the file with the
  // header, so that it never exists without one.
  static std::unique_ptr<PadRecordingWriter> open(const std::string& path, const CardIdentity& card,
                                                  std::string& error);

  // `how` is what PadRecording::append answered for the same frame.
  bool append(PadFrame frame, PadAppend how);
  bool write(std::span<const std::uint8_t> bytes);
  bool failed() const { return failed_; }

 private:
  PadRecordingWriter(std::string path, std::ofstream out, std::uint64_t length)
      : path_(std::move(path)), out_(std::move(out)), length_(length) {}
  bool fail(std::string_view step);

  std::string path_;
  std::ofstream out_;
  // The bytes known to be on disk.
  std::uint64_t length_ = 0;
  bool failed_ = false;
  std::uint32_t runFrames_ = 0;
  // The file position of the current run's frame count; -1 before any run.
  std::int64_t runCountAt_ = -1;
};

}  // namespace psx::input
