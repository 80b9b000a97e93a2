#pragma once
#include <chrono>
#include <cstdint>

#include "runtime/psx/audio/host_audio_output.h"

namespace psx::audio {

// Keeps the host queue near 90 ms while the emulation, paced by the display
// rather than the sound card, hands it one field of frames at a time: it
// primes before playing, drops a field when the queue is too full, re-primes
// when it ran empty, and nudges the device's consumption rate by up to 0.5 %
// toward the mark.
class HostAudioFeed {
 public:
  static constexpr int kPrimeBytes = 15'876;  // 90 ms of 44,100 Hz stereo
  static constexpr int kDropBytes = 31'752;   // 180 ms

  // Queues the frames unless the queue is too full or `muted` (a pad resume
  // fast-forwarding).
  void feed(HostAudioOutput::Stream& stream, const std::int16_t* frames, std::uint32_t count, bool muted);
  // The consumption ratio for a smoothed queue level in bytes.
  static double ratioFor(double level);

  bool playing() const { return playing_; }
  double level() const { return level_; }
  std::uint64_t reprimes() const { return reprimes_; }
  std::uint64_t drops() const { return drops_; }

 private:
  void reportRate(const HostAudioOutput::Stream& stream, std::uint32_t count, int queued);

  bool playing_ = false;
  double level_ = kPrimeBytes;
  std::uint64_t reprimes_ = 0;
  std::uint64_t drops_ = 0;
  // The "audiorate" report's window.
  std::chrono::steady_clock::time_point windowStart_{};
  std::uint64_t windowFrames_ = 0;
  std::uint32_t windowCalls_ = 0;
  std::uint32_t windowDrops_ = 0;
};

}  // namespace psx::audio
