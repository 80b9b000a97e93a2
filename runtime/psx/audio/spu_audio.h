#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "runtime/psx/audio/host_audio_feed.h"
#include "runtime/psx/audio/host_audio_output.h"
#include "runtime/psx/audio/spu_field_cadence.h"
#include "runtime/psx/audio/wav_capture.h"

class Game;

// Turns the emulated SPU into host sound once per display field: finishes
// the field's SPU time, takes exactly the field's share of 44,100 Hz frames,
// appends them to an open WAV capture and queues them for the host. Main
// thread only.
class SpuAudio {
 public:
  // The largest field share plus 64.
  static constexpr std::uint32_t kBufferFrames = 951;

  explicit SpuAudio(Game& game);
  ~SpuAudio();
  SpuAudio(const SpuAudio&) = delete;
  SpuAudio& operator=(const SpuAudio&) = delete;

  // Once per session at boot: the CORVANE_WAV capture and, when this
  // session holds the claim, the host stream.
  void init();
  // Once per display field, after the field's emulated time.
  void frame();
  // Closes an open capture first; a file that does not open leaves none.
  void wavOpen(const std::string& path);
  void wavReopen(const std::string& path);
  // The run-end line on "playcheck".
  void reportQueue() const;
  void openHostDevice();
  // Closes the host stream; a later field opens it again while the session
  // holds the claim.
  void closeHostOutput() { stream_.close(); }

  psx::audio::HostAudioOutput& output() { return output_; }
  const psx::audio::HostAudioOutput::Stream& stream() const { return stream_; }
  const psx::audio::HostAudioFeed& feed() const { return feed_; }
  // 0 before init, 1 ready, -1 when host output is unavailable this session.
  int state() const { return state_; }
  const psx::audio::WavCapture& capture() const { return capture_; }
  // The last field's frames.
  std::uint32_t rendered() const { return rendered_; }
  std::uint32_t pcmHash() const { return pcmHash_; }
  std::uint32_t nonzero() const { return nonzero_; }
  std::uint32_t peak() const { return peak_; }

 private:
  bool openHostOutput();
  std::int32_t finishFieldTimed(std::int32_t ticks);
  void measure(std::uint32_t frames);
  // The XA stream's counters, as the "audiofield" line shows them.
  struct XaCounts {
    std::uint32_t write = 0;
    double read = 0;
    std::uint32_t pulls = 0;
    std::uint32_t sectors = 0;
  };
  XaCounts xaCounts() const;
  void logField(bool pal, SpuFieldCadence::Counts ended, std::int32_t renderResult, std::uint32_t frames,
                const XaCounts& atCallStart);

  Game& game_;
  psx::audio::HostAudioOutput output_;
  psx::audio::HostAudioOutput::Stream stream_;
  psx::audio::HostAudioFeed feed_;
  int state_ = 0;
  psx::audio::WavCapture capture_;
  SpuFieldCadence cadence_;
  SpuFieldCadence::Counts fieldCounts_;
  bool hasCounts_ = false;
  std::uint32_t rendered_ = 0;
  std::uint32_t pcmHash_ = 0x811C9DC5;
  std::uint32_t nonzero_ = 0;
  std::uint32_t peak_ = 0;
  std::array<std::int16_t, 2 * kBufferFrames> buffer_{};
  // "spuprof" sums and the "audiofield" line's field number.
  double finishMs_ = 0;
  double iterationMs_ = 0;
  std::uint32_t profiledFields_ = 0;
  std::chrono::steady_clock::time_point lastFinish_{};
  std::uint32_t fieldCounter_ = 0;
};
