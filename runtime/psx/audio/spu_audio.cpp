/*
 * Produces each display field's host sound from the emulated SPU. frame() closes the field just
 * ended with finishField and opens the next with beginField. It then renders the ended field's
 * frame share into buffer_ and hands the same samples, in this order, to the game's audio
 * listener, the statistics, the WAV capture and the host queue. init() must run before host output
 * is fed, since frame() only feeds while state_ is 1.
 */
#include "runtime/psx/audio/spu_audio.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "quorin/log.h"
#include "runtime/psx/audio/spu.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/config/capture_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/pace_gate.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/audio_listener.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/render/render_device.h"

namespace {

const quorin::Channel profileLog{"spuprof"};
const quorin::Channel fieldLog{"audiofield"};

double millisecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

SpuAudio::SpuAudio(Game& game) : game_(game) {}

SpuAudio::~SpuAudio() = default;

bool SpuAudio::openHostOutput() {
  return output_.mayOpen(game_.renderDevice.shown()) && stream_.open(SpuFieldCadence::kSampleRateHz);
}

void SpuAudio::init() {
  // A second call does nothing, so the capture path is read only once.
  if (state_ != 0) return;
  const std::string path = psx::config::wav_capture_path();
  if (!path.empty() && !capture_.isOpen()) wavOpen(path);
  state_ = 1;
  // Without the claim, state_ stays 1 and no stream is opened.
  if (output_.claimed() && !openHostOutput()) state_ = -1;
}

void SpuAudio::openHostDevice() {
  if (!openHostOutput()) state_ = -1;
}

void SpuAudio::wavOpen(const std::string& path) { capture_.open(path, SpuFieldCadence::kSampleRateHz); }

void SpuAudio::wavReopen(const std::string& path) {
  capture_.close();
  wavOpen(path);
}

void SpuAudio::reportQueue() const {
  quorin::info("playcheck", "audio: reprimes={} drops={}", feed_.reprimes(), feed_.drops());
}

std::int32_t SpuAudio::finishFieldTimed(std::int32_t ticks) {
  if (!profileLog.enabled()) return psx::audio::spu::finishField(ticks);
  const auto begin = std::chrono::steady_clock::now();
  const std::int32_t overshoot = psx::audio::spu::finishField(ticks);
  const auto end = std::chrono::steady_clock::now();
  finishMs_ += millisecondsBetween(begin, end);
  // A default time point means no field has been timed yet, so the first call adds no iteration
  // time.
  if (lastFinish_ != std::chrono::steady_clock::time_point{}) iterationMs_ += millisecondsBetween(lastFinish_, begin);
  lastFinish_ = begin;
  // Averages over 60 fields. For example, a finish time of 0.5 ms and an iteration time of 16.7 ms
  // per field give an spu share of 3.0%.
  if (++profiledFields_ == 60) {
    quorin::info("spu_prof", "spu::finishField {:.4f} ms | full frame iter {:.4f} ms | spu share {:.1f}%",
                 finishMs_ / 60, iterationMs_ / 60, iterationMs_ > 0 ? finishMs_ * 100 / iterationMs_ : 0.0);
    finishMs_ = iterationMs_ = 0;
    profiledFields_ = 0;
  }
  return overshoot;
}

void SpuAudio::measure(std::uint32_t frames) {
  rendered_ = frames;
  pcmHash_ = 0x811C9DC5;
  nonzero_ = peak_ = 0;
  // There are two interleaved samples per frame. Each sample is hashed FNV-1a style, low byte then
  // high byte, and nonzero counts samples, not frames.
  for (std::uint32_t i = 0; i < 2 * frames; ++i) {
    const std::int16_t sample = buffer_[i];
    const auto bits = static_cast<std::uint16_t>(sample);
    for (const std::uint8_t byte : {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)}) {
      pcmHash_ = (pcmHash_ ^ byte) * 16'777'619u;
    }
    if (sample != 0) ++nonzero_;
    // Widening to int32 before abs lets -32768 become 32768 without overflow.
    peak_ = std::max<std::uint32_t>(peak_, static_cast<std::uint32_t>(std::abs(std::int32_t{sample})));
  }
}

SpuAudio::XaCounts SpuAudio::xaCounts() const {
  const psx::audio::XaStream& xa = game_.xa();
  return {xa.writeIndex(), xa.readPosition(), xa.pulls(), xa.sectorsDecoded()};
}

void SpuAudio::logField(bool pal, SpuFieldCadence::Counts ended, std::int32_t renderResult, std::uint32_t frames,
                        const XaCounts& atCallStart) {
  const XaCounts now = xaCounts();
  quorin::debug(fieldLog,
                "field={} pal={} expected_samples={} expected_clocks={} rendered_samples={} queued_samples={} "
                "pcm_hash={:08X} pcm_nonzero={} pcm_peak={} xa_wr={} xa_rd={:.3f} xa_pulls={} xa_sectors={} "
                "delta_wr={} delta_rd={:.3f} delta_pulls={} delta_sectors={}",
                fieldCounter_, pal ? 1 : 0, ended.frames, ended.ticks, renderResult, frames, pcmHash_, nonzero_, peak_,
                now.write, now.read, now.pulls, now.sectors, now.write - atCallStart.write,
                now.read - atCallStart.read, now.pulls - atCallStart.pulls, now.sectors - atCallStart.sectors);
}

void SpuAudio::frame() {
  // The "audiofield" line's changes are this call's own, made by the SPU's
  // pulls as it finishes and renders the field; the sectors the drive pushed
  // while the guest ran are not.
  const XaCounts atCallStart = xaCounts();
  ++fieldCounter_;
  // Reopens the stream after closeHostOutput. A failed reopen sets state_ to -1, and no later
  // field tries again.
  if (state_ == 1 && output_.claimed() && !stream_.isOpen() && !openHostOutput()) state_ = -1;
  const bool pal = game_.core->gpu().displayArea().pal;
  // The counts stored by the previous call belong to the field just ended. Only the first call has
  // none and takes a fresh step for it.
  const SpuFieldCadence::Counts ended = hasCounts_ ? fieldCounts_ : cadence_.step(pal);
  // Must come before beginField: finishField runs the core to the end of the old field and keeps
  // any overshoot for the next one.
  finishFieldTimed(static_cast<std::int32_t>(ended.ticks));
  fieldCounts_ = cadence_.step(pal);
  hasCounts_ = true;
  // The next field starts at the current emulated CPU tick. beginField keeps its own chained start
  // when the two differ by no more than one field length.
  psx::audio::spu::beginField(game_.timing().emulatedCpuTicks(), static_cast<std::int32_t>(fieldCounts_.ticks));
  game_.xa().beginField();
  const std::int32_t renderResult =
      psx::audio::spu::render(buffer_.data(), static_cast<std::int32_t>(std::min(ended.frames + 64, kBufferFrames)));
  std::uint32_t frames = static_cast<std::uint32_t>(renderResult);
  if (renderResult <= 0) {
    // Silence keeps the capture and the host queue continuous.
    frames = ended.frames;
    std::fill_n(buffer_.begin(), 2 * frames, std::int16_t{0});
  }
  if (psx::game::AudioListener* listener = game_.runtime().audio(*game_.core)) {
    listener->field(std::span<const std::int16_t>(buffer_.data(), 2 * std::size_t{frames}),
                    static_cast<std::int32_t>(frames));
  }
  measure(frames);
  if (fieldLog.enabled()) logField(pal, ended, renderResult, frames, atCallStart);
  capture_.add(buffer_.data(), frames);
  // The host queue gets frames only with the claim, a ready state and an open stream. The capture
  // above is fed whether or not host output runs.
  if (output_.claimed() && state_ == 1 && stream_.isOpen()) {
    feed_.feed(stream_, buffer_.data(), frames, psx::frame::pacingSuspended(game_.paceGate));
  }
}
