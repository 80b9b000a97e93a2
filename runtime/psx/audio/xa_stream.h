#pragma once
#include <array>
#include <cstdint>

namespace psx::cd {
class CdController;
class Disc;
}  // namespace psx::cd

namespace psx::audio {

// The CD-XA audio ring the SPU's CD input pulls from, one 44,100 Hz frame
// per output sample. Decoded frames enter it either pushed by the CD
// controller as it delivers XA audio sectors, or, during the native CD
// library's streamed reads (and debug clips), read from the disc by the
// stream itself as the ring runs dry. Main thread only.
class XaStream {
 public:
  static constexpr std::uint32_t kRingFrames = 65'536;
  // Room left for the largest sector: 61,504 + 4,032 = 65,536.
  static constexpr std::uint32_t kOverflowFill = 61'504;
  // The start gate of pushed audio: this much queued, or as many pulls as
  // it lasts at 37,800 Hz.
  static constexpr std::uint32_t kGateFrames = 4'096;
  static constexpr std::uint32_t kGatePulls = 4'778;
  // Disc sectors the pulls of one display field may read looking for audio:
  // the pulls run inside the SPU's per-sample loop, and a field's worth of
  // them over a stretch without our audio must not cost more than a field.
  // A streaming drive reads under three sectors a field.
  static constexpr std::int32_t kScanSectorsPerField = 64;

  XaStream();
  ~XaStream();
  XaStream(const XaStream&) = delete;
  XaStream& operator=(const XaStream&) = delete;

  // Clears everything but the source and sets the rate to 37,800 Hz.
  void reset();
  // Where disc-read mode reads and whose mode and filter it follows; either
  // may be null.
  void attachSource(psx::cd::Disc* disc, psx::cd::CdController* controller);
  psx::cd::Disc* sourceDisc() const { return disc_; }
  psx::cd::CdController* sourceController() const { return controller_; }
  // Makes this stream the one the SPU's CD input pulls from.
  void bindSamplePull();
  void releaseSamplePull();
  static XaStream* bound() { return bound_; }

  // The native CD library's streamed read: position, start, pause or stop.
  void setLoc(std::int32_t lba);
  void start();
  void stop();
  // The controller's mode lost XA playback.
  void stopForMode(std::uint8_t mode);
  // A clip of one channel of file 1 from `first` to `last`, for the debug
  // verb that dumps XA audio.
  void play(std::uint8_t channel, std::int32_t first, std::int32_t last, bool loop);
  bool isActive() const { return active_; }
  bool isLooping() const { return active_ && loop_; }

  // The CD controller's delivery of a sector routed for playback.
  void pushAudioSector(const std::uint8_t* sector, std::int32_t lba);
  // One output frame, left then right.
  void pullSample(std::int32_t frame[2]);
  // A new display field: disc-read mode may scan its sectors again.
  void beginField() { scanBudget_ = kScanSectorsPerField; }

  std::uint32_t writeIndex() const { return writeIndex_; }
  double readPosition() const { return readPosition_; }
  std::uint32_t pulls() const { return pulls_; }
  std::uint32_t sectorsDecoded() const { return sectorsDecoded_; }
  std::uint32_t overflows() const { return overflows_; }
  std::uint32_t rate() const { return rate_; }
  std::int32_t lba() const { return lba_; }
  bool pushed() const { return pushed_; }

 private:
  std::uint32_t fill() const;
  void clearRing();
  void storeSector(const std::uint8_t* sector, std::int32_t lba);
  std::uint32_t decodeNextSector();

  bool active_ = false;
  bool pushed_ = false;
  std::int32_t lba_ = 0;
  std::int32_t clipEnd_ = 0;
  std::int32_t clipStart_ = 0;
  std::uint8_t clipChannel_ = 0;
  bool loop_ = false;
  // Left in the low 16 bits, right in the high.
  std::array<std::uint32_t, kRingFrames> ring_{};
  // Frames ever written; the slot is its low 16 bits.
  std::uint32_t writeIndex_ = 0;
  double readPosition_ = 0;
  std::int16_t history_[2][2]{};
  std::uint32_t rate_ = 37'800;
  std::uint32_t pulls_ = 0;
  std::uint32_t sectorsDecoded_ = 0;
  std::uint32_t overflows_ = 0;
  std::int32_t scanBudget_ = kScanSectorsPerField;
  bool gateOpen_ = false;
  std::uint32_t gatePulls_ = 0;
  psx::cd::Disc* disc_ = nullptr;
  psx::cd::CdController* controller_ = nullptr;

  static inline XaStream* bound_ = nullptr;
};

}  // namespace psx::audio

// The SPU core's CD input: a frame from the bound stream, silence when none.
void CDC_GetCDAudioSample(std::int32_t frame[2]);
