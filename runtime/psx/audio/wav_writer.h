#pragma once
#include <cstdint>
#include <string>

namespace psx::audio {

// 16-bit stereo PCM written to a RIFF/WAVE file while it is produced. The
// size fields are patched whenever the caller syncs and at the close, so a
// capture cut short by a crash is still playable up to the last sync. Every
// append goes straight to the file: a failed write is known at once, and the
// header never counts bytes the file does not hold.
class WavWriter {
 public:
  // Replaces the file with the header (both sizes 0), creating missing
  // folders; the file never exists without its header. A file that cannot
  // be started is said once on "wav" with the reason, and the writer stays
  // closed, doing nothing.
  WavWriter(std::string path, std::uint32_t rate);
  // Syncs the sizes and says what was written.
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  // Frames are interleaved left, right. A failed write (a full disk, say) is
  // said once on "wav" and ends the capture: the header is patched to the
  // bytes that reached the file and the file is closed. False then, or when
  // not open.
  bool append(const std::int16_t* frames, std::uint32_t count);
  // Writes data bytes + 36 at offset 4 and data bytes at offset 40.
  bool syncSizes();

  std::uint32_t dataBytes() const { return dataBytes_; }
  std::uint32_t rate() const { return rate_; }
  const std::string& path() const { return path_; }

 private:
  void close();

  std::string path_;
  std::uint32_t rate_;
  std::uint32_t dataBytes_ = 0;
  int fd_ = -1;
};

}  // namespace psx::audio
