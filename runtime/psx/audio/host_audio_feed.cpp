/*
 * Hands one field of frames per call to the host stream. The stream stays paused until kPrimeBytes
 * are queued, a field is skipped while kDropBytes or more are queued, and play pauses to prime
 * again when the queue empties. While playing, level_ follows the queue as a moving average, and
 * ratioFor turns it into the stream's consumption ratio. reportRate runs only with the "audiorate"
 * channel enabled and logs counts over two-second windows.
 */
#include "runtime/psx/audio/host_audio_feed.h"

#include <algorithm>

#include "quorin/log.h"

namespace psx::audio {
namespace {

const quorin::Channel audioLog{"audio"};
const quorin::Channel rateLog{"audiorate"};
// The queue level follows the queue over about a second of fields.
constexpr double kLevelSmoothing = 60.0;
constexpr double kMaxCorrection = 0.005;

}  // namespace

double HostAudioFeed::ratioFor(double level) {
  // x is the level's distance from kPrimeBytes, measured in units of kPrimeBytes. 23,814 bytes
  // gives 0.5 and a ratio of 1.0025; from 31,752 up the ratio stays 1.005, and at 0 or below it is
  // 0.995.
  const double x = (level - kPrimeBytes) / kPrimeBytes;
  if (x < -1) return 1.0 - kMaxCorrection;
  return 1.0 + kMaxCorrection * std::min(x, 1.0);
}

void HostAudioFeed::reportRate(const HostAudioOutput::Stream& stream, std::uint32_t count, int queued) {
  const auto now = std::chrono::steady_clock::now();
  if (windowStart_ == std::chrono::steady_clock::time_point{}) windowStart_ = now;
  windowFrames_ += count;
  ++windowCalls_;
  if (queued >= kDropBytes) ++windowDrops_;
  const double seconds = std::chrono::duration<double>(now - windowStart_).count();
  if (seconds < 2.0) return;
  quorin::info("audio_rate",
               "{:.0f} samples/s (want {}), {} calls/{:.1f}s, drops={}, backlog={}, level={:.0f}, ratio={:.5f}, run "
               "reprimes={} drops={}",
               static_cast<double>(windowFrames_) / seconds, 44'100, windowCalls_, seconds, windowDrops_, queued,
               level_, stream.consumptionRatio(), reprimes_, drops_);
  windowStart_ = now;
  windowFrames_ = 0;
  windowCalls_ = windowDrops_ = 0;
}

void HostAudioFeed::feed(HostAudioOutput::Stream& stream, const std::int16_t* frames, std::uint32_t count,
                         bool muted) {
  int queued = stream.queuedBytes();
  if (rateLog.enabled()) reportRate(stream, count, queued);
  if (queued == 0 && playing_) {
    stream.pause();
    playing_ = false;
    ++reprimes_;
    quorin::debug(audioLog, "[spu_audio] queue ran empty: re-priming");
  } else if (queued >= kDropBytes) {
    ++drops_;
    return;
  }
  if (muted) return;
  stream.put(frames, count);
  queued = stream.queuedBytes();
  if (playing_) {
    // Each field moves the level a sixtieth of the way toward the queue: 15,876 with 21,876 queued
    // becomes 15,976.
    level_ += (queued - level_) / kLevelSmoothing;
    stream.setConsumptionRatio(ratioFor(level_));
  } else if (queued >= kPrimeBytes) {
    level_ = queued;
    stream.setConsumptionRatio(1.0);
    stream.resume();
    playing_ = true;
  }
  quorin::debug(audioLog, "[spu_audio] rendered {} frames, queued={} bytes", count, queued);
}

}  // namespace psx::audio
