#pragma once
#include <cstdint>

struct SDL_AudioStream;

namespace psx::audio {

// The host's sound: whether this session may sound at all, and the SDL
// audio stream it queues 16-bit stereo frames into. SDL's audio thread only
// drains the stream; everything else is the main thread's.
class HostAudioOutput {
 public:
  class Stream {
   public:
    Stream() = default;
    ~Stream() { close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // On the default playback device, paused until resume(); an open stream
    // at the same rate stays. Failures are said once on "audio".
    bool open(std::uint32_t rate);
    void close();
    bool isOpen() const { return stream_ != nullptr; }
    std::uint32_t rate() const { return rate_; }
    // Queues count × 4 bytes.
    void put(const std::int16_t* frames, std::uint32_t count);
    void pause();
    void resume();
    // Drops what is queued and not yet played.
    void clear();
    // -1 with no stream.
    int queuedBytes() const;
    // How much faster than its rate the device consumes the stream.
    void setConsumptionRatio(double ratio);
    double consumptionRatio() const;
    // The streams open in the process now.
    static int openCount();

   private:
    SDL_AudioStream* stream_ = nullptr;
    std::uint32_t rate_ = 0;
  };

  // A change is said on "audio".
  void setClaimed(bool claimed);
  bool claimed() const { return claimed_; }
  // Only a claimed session with its window shown sounds, and never with
  // CORVANE_NOAUDIO.
  bool mayOpen(bool windowShown) const;

 private:
  bool claimed_ = true;
};

}  // namespace psx::audio
