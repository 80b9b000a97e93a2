/*
 * Wraps an SDL audio stream on the default playback device, signed 16-bit little-endian stereo at
 * the asked rate, and counts open streams in a process-wide counter. Each successful open takes
 * one more reference on SDL's audio subsystem, and close gives it back, so subsystem references
 * match open streams. With no stream, every other Stream method does nothing or answers -1 or 1.0.
 */
#include "runtime/psx/audio/host_audio_output.h"

#include <SDL3/SDL.h>

#include "quorin/log.h"
#include "runtime/psx/config/host_knobs.h"

namespace psx::audio {
namespace {

constexpr const char* kChannel = "audio";
// Main thread only, as the streams' opening and closing are.
int g_openStreams = 0;

}  // namespace

bool HostAudioOutput::Stream::open(std::uint32_t rate) {
  // The same rate keeps the open stream and whatever it has queued; any other rate closes it
  // first.
  if (stream_ != nullptr && rate_ == rate) return true;
  close();
  if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    quorin::error(kChannel, "SDL_InitSubSystem(AUDIO) failed: {}; audio disabled", SDL_GetError());
    return false;
  }
  const SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, static_cast<int>(rate)};
  stream_ = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, nullptr, nullptr);
  if (stream_ == nullptr) {
    quorin::error(kChannel, "SDL_OpenAudioDeviceStream({} Hz) failed: {}; audio disabled", rate, SDL_GetError());
    // close() releases only for a stream that exists, so a failed open gives its reference back
    // here.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  rate_ = rate;
  ++g_openStreams;
  SDL_AudioSpec device{};
  int period = 0;
  // The device query only feeds the log line; its failure is not an error.
  if (SDL_GetAudioDeviceFormat(SDL_GetAudioStreamDevice(stream_), &device, &period)) {
    quorin::info(kChannel, "{} Hz stream on a {} Hz device, {} frames per period", rate, device.freq, period);
  }
  return true;
}

void HostAudioOutput::Stream::close() {
  if (stream_ == nullptr) return;
  SDL_DestroyAudioStream(stream_);
  stream_ = nullptr;
  rate_ = 0;
  --g_openStreams;
  // Each successful open took one reference on the subsystem.
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int HostAudioOutput::Stream::openCount() { return g_openStreams; }

void HostAudioOutput::Stream::put(const std::int16_t* frames, std::uint32_t count) {
  // Two 16-bit channels make 4 bytes a frame: 735 frames queue 2,940 bytes.
  if (stream_ != nullptr) SDL_PutAudioStreamData(stream_, frames, static_cast<int>(count * 4));
}

void HostAudioOutput::Stream::pause() {
  if (stream_ != nullptr) SDL_PauseAudioStreamDevice(stream_);
}

void HostAudioOutput::Stream::resume() {
  if (stream_ != nullptr) SDL_ResumeAudioStreamDevice(stream_);
}

void HostAudioOutput::Stream::clear() {
  if (stream_ != nullptr) SDL_ClearAudioStream(stream_);
}

int HostAudioOutput::Stream::queuedBytes() const { return stream_ != nullptr ? SDL_GetAudioStreamQueued(stream_) : -1; }

void HostAudioOutput::Stream::setConsumptionRatio(double ratio) {
  if (stream_ != nullptr) SDL_SetAudioStreamFrequencyRatio(stream_, static_cast<float>(ratio));
}

double HostAudioOutput::Stream::consumptionRatio() const {
  return stream_ != nullptr ? SDL_GetAudioStreamFrequencyRatio(stream_) : 1.0;
}

void HostAudioOutput::setClaimed(bool claimed) {
  if (claimed == claimed_) return;
  claimed_ = claimed;
  quorin::info(kChannel, "host output {} by this session", claimed ? "claimed" : "released");
}

// All three must hold: the session claimed, the no_audio knob unset, and the window shown.
bool HostAudioOutput::mayOpen(bool windowShown) const { return claimed_ && !psx::config::no_audio() && windowShown; }

}  // namespace psx::audio
