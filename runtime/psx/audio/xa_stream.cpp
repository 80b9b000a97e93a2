/*
 * Keeps a 65,536-frame ring of decoded CD-XA stereo frames and resamples it to 44,100 Hz for the
 * SPU's CD input, which reaches the bound stream through CDC_GetCDAudioSample. Frames enter
 * through pushAudioSector, which first drops the oldest queued frames to make room. Or, while
 * nothing has been pushed, pullSample calls decodeNextSector as the ring runs dry, and it reads
 * disc sectors from lba_ under the per-field scan budget. writeIndex_ and readPosition_ only grow;
 * their difference is the fill, and they are reduced modulo the ring size only to index it.
 * pushed_ is set by the first push and cleared only by reset, so from then on pulls never read the
 * disc themselves.
 */
#include "runtime/psx/audio/xa_stream.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quorin/log.h"
#include "runtime/psx/audio/xa_decoder.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/sector_layout.h"

namespace psx::audio {
namespace {

const quorin::Channel xaLog{"xa"};
const quorin::Channel sectorLog{"xasec"};

constexpr std::size_t kRawSector = psx::cd::sector::kRawBytes;
using psx::cd::sector::kSubmodeAudio;
using psx::cd::sector::kSubmodeEndOfFile;
constexpr double kOutputRate = 44'100.0;
// The pushed reader runs up to this much faster per 65,536 frames above the
// gate mark (slower below), so the ring neither drains nor overflows.
constexpr double kSpeedCorrection = 0.06;

// Side 0 is the low 16 bits (left), side 1 the high (right); the cast to int16_t gives the sign
// back, so 0xFFFF reads as -1.
std::int16_t channelOf(std::uint32_t frame, int side) {
  return static_cast<std::int16_t>(side == 0 ? frame & 0xFFFF : frame >> 16);
}

}  // namespace

XaStream::XaStream() = default;

// Releasing here keeps the static bound_ pointer, and so CDC_GetCDAudioSample, from reaching a
// destroyed stream; another bound stream is left alone.
XaStream::~XaStream() { releaseSamplePull(); }

void XaStream::reset() {
  // The source survives a reset: it is saved first and put back once every other field is cleared.
  psx::cd::Disc* disc = disc_;
  psx::cd::CdController* controller = controller_;
  // The ring alone is 256 KiB: cleared in place rather than rebuilt.
  active_ = pushed_ = loop_ = gateOpen_ = false;
  lba_ = clipEnd_ = clipStart_ = 0;
  clipChannel_ = 0;
  ring_.fill(0);
  writeIndex_ = pulls_ = sectorsDecoded_ = overflows_ = gatePulls_ = 0;
  scanBudget_ = kScanSectorsPerField;
  readPosition_ = 0;
  std::fill(&history_[0][0], &history_[0][0] + 4, std::int16_t{0});
  rate_ = 37'800;
  disc_ = disc;
  controller_ = controller;
}

void XaStream::attachSource(psx::cd::Disc* disc, psx::cd::CdController* controller) {
  disc_ = disc;
  controller_ = controller;
}

void XaStream::bindSamplePull() { bound_ = this; }

void XaStream::releaseSamplePull() {
  if (bound_ == this) bound_ = nullptr;
}

void XaStream::setLoc(std::int32_t lba) {
  lba_ = lba;
  quorin::debug(xaLog, "setloc LBA {}", lba);
}

void XaStream::clearRing() {
  writeIndex_ = 0;
  readPosition_ = 0;
  std::fill(&history_[0][0], &history_[0][0] + 4, std::int16_t{0});
  pulls_ = sectorsDecoded_ = 0;
  gateOpen_ = false;
  gatePulls_ = 0;
}

void XaStream::start() {
  const std::uint8_t mode = controller_ != nullptr ? controller_->mode() : 0;
  // With no XA playback bit the streamed read carries data, and nothing here changes; a null
  // controller counts as mode 0.
  if ((mode & psx::cd::CdController::kModeXaPlayback) == 0) {
    quorin::debug(xaLog, "ReadS without STRSND (mode={:02X}) is a data read", mode);
    return;
  }
  clearRing();
  clipEnd_ = 0;
  loop_ = false;
  active_ = true;
  quorin::debug(xaLog, "start @ LBA {} (mode={:02X})", lba_, mode);
}

void XaStream::stop() {
  if (active_) {
    quorin::debug(xaLog, "stop @ LBA {}: {} pull(s) from the SPU, {} audio sector(s) decoded", lba_, pulls_,
                  sectorsDecoded_);
  }
  active_ = false;
}

void XaStream::stopForMode(std::uint8_t mode) {
  if (!active_) return;
  active_ = false;
  quorin::debug(xaLog, "stop (STRSND cleared, mode={:02X})", mode);
}

void XaStream::play(std::uint8_t channel, std::int32_t first, std::int32_t last, bool loop) {
  clipStart_ = lba_ = first;
  clipEnd_ = last;
  clipChannel_ = channel;
  loop_ = loop;
  clearRing();
  active_ = true;
  quorin::debug(xaLog, "play clip chan={} [{}..{}] loop={}", channel, first, last, loop);
}

std::uint32_t XaStream::fill() const {
  // Unsigned 32-bit subtraction, so the fill stays right after writeIndex_ wraps past 2^32; for
  // example write 10 and read 4.7 give 6.
  return writeIndex_ - static_cast<std::uint32_t>(static_cast<std::uint64_t>(readPosition_));
}

void XaStream::storeSector(const std::uint8_t* sector, std::int32_t lba) {
  std::int16_t frames[2 * kXaMaxFrames];
  const XaFormat format = decodeXaSector(sector, frames, history_);
  rate_ = format.rate;
  for (std::uint32_t i = 0; i < format.frames; ++i) {
    ring_[(writeIndex_ + i) % kRingFrames] =
        static_cast<std::uint16_t>(frames[2 * i]) | std::uint32_t{static_cast<std::uint16_t>(frames[2 * i + 1])} << 16;
  }
  writeIndex_ += format.frames;
  ++sectorsDecoded_;
  active_ = true;
  quorin::debug(sectorLog, "LBA {} file={} chan={} submode={:02X} n={} freq={} (wr={} rd={})", lba, sector[16],
                sector[17], sector[18], format.frames, format.rate, writeIndex_, readPosition_);
}

void XaStream::pushAudioSector(const std::uint8_t* sector, std::int32_t lba) {
  pushed_ = true;
  const std::uint32_t queued = fill();
  // Trims the queue to kOverflowFill before storing, so a sector of at most kXaMaxFrames never
  // lands on unread frames: with 62,000 queued, 496 are dropped, leaving 61,504, and a 4,032-frame
  // sector brings it to 65,536.
  if (queued >= kOverflowFill) {
    const std::uint32_t dropped = queued - kOverflowFill;
    // Flooring also drops the fraction, so the next pull starts exactly on a frame.
    readPosition_ = std::floor(readPosition_) + dropped;
    ++overflows_;
    // Logs on the 1st, 2nd, 4th, 8th and later power-of-two overflow only; overflows_ is cleared
    // only by reset.
    if (std::has_single_bit(overflows_)) {
      quorin::warn("xa",
                   "ring overflow (wr={} rd={}): dropped {} oldest frames for audio sector LBA {} ({} consecutive); "
                   "the SPU is not draining CD audio",
                   writeIndex_, readPosition_, dropped, lba, overflows_);
    }
  }
  storeSector(sector, lba);
}

std::uint32_t XaStream::decodeNextSector() {
  const bool clip = clipEnd_ != 0;
  // A clipEnd_ of zero means no clip; a clip ends only once lba_ passes clipEnd_, so its last
  // sector is still read.
  if (clip && lba_ > clipEnd_) {
    if (!loop_) {
      quorin::debug(xaLog, "clip done @ LBA {} (end {})", lba_, clipEnd_);
      active_ = false;
      return 0;
    }
    quorin::debug(xaLog, "loop chan={} back to {} (passed end {})", clipChannel_, clipStart_, lba_);
    lba_ = clipStart_;
    // A loop restarts the ADPCM prediction from zero history, as play does at the clip's start.
    std::fill(&history_[0][0], &history_[0][0] + 4, std::int16_t{0});
  }
  std::uint8_t sector[kRawSector];
  // Every sector read costs one unit of the field's budget, through the loop's decrement when
  // skipped or the explicit one before returning when accepted. A spent budget returns 0 with the
  // stream still active, so the next field resumes at lba_.
  for (; scanBudget_ > 0; --scanBudget_) {
    // No disc, a failed read or a sector that is not mode 2 ends the stream.
    if (disc_ == nullptr || !disc_->readRaw(lba_, sector, kRawSector) || sector[psx::cd::sector::kMode] != 2) {
      active_ = false;
      return 0;
    }
    const std::int32_t lba = lba_++;
    const std::uint8_t file = sector[psx::cd::sector::kFile];
    const std::uint8_t channel = sector[psx::cd::sector::kChannel];
    const std::uint8_t submode = sector[psx::cd::sector::kSubmode];
    // A clip takes audio sectors of file 1 on its channel; a streamed read takes the sectors the
    // controller's sectorRoute gives 1.
    const bool accepted = clip ? (submode & kSubmodeAudio) != 0 && file == 1 && channel == clipChannel_
                               : controller_ != nullptr && controller_->sectorRoute(sector) == 1;
    if (!accepted) {
      if ((submode & kSubmodeEndOfFile) != 0) {
        quorin::debug(xaLog, "skipping non-matching EOF @ LBA {} (file={} chan={})", lba, file, channel);
      }
      continue;
    }
    --scanBudget_;
    const std::uint32_t before = writeIndex_;
    storeSector(sector, lba);
    // Only a streamed read stops at an end-of-file sector, after storing it; a clip plays on to
    // clipEnd_.
    if (!clip && (submode & kSubmodeEndOfFile) != 0) {
      quorin::debug(xaLog, "EOF @ LBA {}", lba);
      active_ = false;
    }
    return writeIndex_ - before;
  }
  return 0;
}

void XaStream::pullSample(std::int32_t frame[2]) {
  frame[0] = frame[1] = 0;
  if (!active_) return;
  ++pulls_;
  // A stretch of the disc without our audio costs the field's scan budget and
  // silence until the next field, never a scan of the whole disc.
  if (!pushed_ && fill() <= 1) decodeNextSector();
  // Decoding begins while one frame is still left, since interpolation wants the frame after the
  // current one; at most one sector is decoded per pull.
  const std::uint32_t queued = fill();
  // An empty ring closes the gate again, so a pushed stream that ran dry waits to refill before it
  // sounds.
  if (queued == 0) {
    gateOpen_ = false;
    gatePulls_ = 0;
    return;
  }
  // Ring frames used per output frame: 37,800/44,100 ≈ 0.857, or 18,900/44,100 ≈ 0.429.
  double step = rate_ / kOutputRate;
  if (pushed_) {
    if (!gateOpen_) {
      // The gate yields silence until either bound is reached; both last about 0.108 s (4,096
      // frames at 37,800 Hz, 4,778 pulls at 44,100 Hz).
      if (queued < kGateFrames && gatePulls_ < kGatePulls) {
        ++gatePulls_;
        return;
      }
      gateOpen_ = true;
    }
    // Speed follows the distance from the gate mark: 36,864 queued gives 1 + 32,768/65,536 × 0.06
    // = 1.03, while 2,048 queued slows it by 0.1875%.
    step *= 1.0 + (static_cast<double>(queued) - kGateFrames) / kRingFrames * kSpeedCorrection;
  }
  const double whole = std::floor(readPosition_);
  const double t = readPosition_ - whole;
  const auto i = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole));
  const std::uint32_t a = ring_[i % kRingFrames];
  // With one frame queued there is no next frame, so it is held rather than blended with a stale
  // slot.
  const std::uint32_t b = queued >= 2 ? ring_[(i + 1) % kRingFrames] : a;
  for (int side = 0; side < 2; ++side) {
    double v = (1.0 - t) * channelOf(a, side) + t * channelOf(b, side);
    // Rounds half away from zero ahead of the truncating cast: 124.5 gives 125 and -124.5 gives
    // -125.
    v += v >= 0 ? 0.5 : -0.5;
    frame[side] = static_cast<std::int32_t>(std::clamp(v, -32768.0, 32767.0));
  }
  readPosition_ += step;
}

}  // namespace psx::audio

void CDC_GetCDAudioSample(std::int32_t frame[2]) {
  psx::audio::XaStream* stream = psx::audio::XaStream::bound();
  if (stream == nullptr) {
    frame[0] = frame[1] = 0;
    return;
  }
  stream->pullSample(frame);
}
