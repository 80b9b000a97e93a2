/*
 * Owns at most one WavWriter and feeds it each field's frames. open replaces any earlier writer.
 * add appends, patches the header about once per second of sound, and once the data passes
 * limitBytes_ it syncs one last time and stops appending.
 */
#include "runtime/psx/audio/wav_capture.h"

#include "quorin/log.h"
#include "runtime/psx/audio/wav_writer.h"

namespace psx::audio {

WavCapture::WavCapture(std::uint32_t limitBytes) : limitBytes_(limitBytes) {}

WavCapture::~WavCapture() = default;

void WavCapture::open(const std::string& path, std::uint32_t rate) {
  // The old writer is destroyed, syncing and closing its file, before the new one replaces a file
  // that may share its path.
  writer_.reset();
  writer_ = std::make_unique<WavWriter>(path, rate);
  lastSync_ = 0;
  limitSaid_ = false;
  if (!writer_->isOpen()) {
    writer_.reset();
    return;
  }
  quorin::info("spu_wav", "capturing SPU output -> {}", path);
}

void WavCapture::close() { writer_.reset(); }

void WavCapture::add(const std::int16_t* frames, std::uint32_t count) {
  // Appends continue while the total is at most the limit, so the final append can carry it past
  // the limit by up to one call's frames.
  if (writer_ == nullptr || writer_->dataBytes() > limitBytes_) return;
  if (!writer_->append(frames, count)) {
    writer_.reset();
    return;
  }
  const std::uint32_t bytes = writer_->dataBytes();
  if (bytes > limitBytes_) {
    // Nothing more is appended, so nothing else would patch the header
    // before the close.
    writer_->syncSizes();
    lastSync_ = bytes;
    if (!limitSaid_) {
      limitSaid_ = true;
      quorin::warn("spu_wav", "{} reached its {} s limit; later sound is not captured", writer_->path(),
                   (limitBytes_ + 1) / (writer_->rate() * 4));
    }
  } else if (bytes - lastSync_ > kSyncBytes) {
    writer_->syncSizes();
    lastSync_ = bytes;
  }
}

}  // namespace psx::audio
