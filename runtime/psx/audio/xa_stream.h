#pragma once
#include <cstdint>

#include "quorin/log.h"

namespace psx::audio {

// The CD-XA audio ring the SPU's CD input pulls from. Stand-in: it decodes
// nothing; it counts the audio sectors the CD controller pushes, each of
// which makes the stream active, a mode without XA playback stops it, and
// the native CD library's Setloc, ReadN and Pause only log.
class XaStream {
 public:
  void setLoc(std::int32_t lba) {
    loc_ = lba;
    quorin::debug("xa", "setloc LBA {}", lba);
  }
  void start() { quorin::debug("xa", "start at LBA {}", loc_); }
  void stop() {
    if (active_) quorin::debug("xa", "stop after {} sector(s)", sectorsDecoded_);
    active_ = false;
  }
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
  std::int32_t loc_ = 0;
  std::uint32_t sectorsDecoded_ = 0;
};

}  // namespace psx::audio
