#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace psx::audio {

class WavWriter;

// The SPU output's WAV capture: appends each field's frames, patches the
// header about once a second, and stops growing at a size limit (600 s of
// 44,100 Hz stereo for the running program), which it says once.
class WavCapture {
 public:
  static constexpr std::uint32_t kLimitBytes = 105'839'999;
  // About a second of sound between header syncs.
  static constexpr std::uint32_t kSyncBytes = 176'399;

  explicit WavCapture(std::uint32_t limitBytes = kLimitBytes);
  ~WavCapture();
  WavCapture(const WavCapture&) = delete;
  WavCapture& operator=(const WavCapture&) = delete;

  // Closes an open capture first; a file that does not open leaves none
  // (the writer has said why).
  void open(const std::string& path, std::uint32_t rate);
  void close();
  bool isOpen() const { return writer_ != nullptr; }
  // A failed write ends the capture (the writer has said why and patched
  // the header to what reached the file).
  void add(const std::int16_t* frames, std::uint32_t count);
  const WavWriter* writer() const { return writer_.get(); }

 private:
  std::uint32_t limitBytes_;
  std::unique_ptr<WavWriter> writer_;
  std::uint32_t lastSync_ = 0;
  bool limitSaid_ = false;
};

}  // namespace psx::audio
