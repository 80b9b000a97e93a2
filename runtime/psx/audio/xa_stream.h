#pragma once
#include <cstdint>

#include "quorin/log.h"

namespace psx::audio {

// The CD-XA audio ring the SPU's CD input pulls from. Stand-in: it decodes
// nothing; it counts the audio sectors the CD controller pushes, each of
// which makes the stream active, and a mode without XA playback stops it.
class XaStream {
 public:
  void reset() {
    active_ = false;
    sectorsDecoded_ = 0;
  }
  void stopForMode(std::uint8_t mode) {
    if (!active_) return;
    active_ = false;
    quorin::debug("xa", "stop (STRSND cleared, mode={:02X})", mode);
  }
  // The sector is the whole 2,352-byte raw sector.
  void pushAudioSector(const std::uint8_t* sector, std::int32_t lba) {
    active_ = true;
    ++sectorsDecoded_;
    quorin::debug("xasec", "LBA {} file={} chan={} submode={:02X}", lba, sector[16], sector[17], sector[18]);
  }
  bool isActive() const { return active_; }
  std::uint32_t sectorsDecoded() const { return sectorsDecoded_; }

 private:
  bool active_ = false;
  std::uint32_t sectorsDecoded_ = 0;
};

}  // namespace psx::audio
