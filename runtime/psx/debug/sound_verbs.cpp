#include "runtime/psx/debug/sound_verbs.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/audio/wav_capture.h"
#include "runtime/psx/audio/wav_writer.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/track_metadata.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/state/veruro_device_state.h"

namespace psx::debug::verbs {
namespace {

constexpr std::string_view kAudioFolder = "audio";
constexpr std::uint32_t kOutputRate = 44'100;
constexpr std::uint32_t kDefaultDumpSeconds = 3;
// The dump decodes on the game thread while the game waits, and holds every
// sample until the file is written: a minute is 10 MiB and a few seconds of
// decoding.
constexpr std::uint32_t kMaxDumpSeconds = 60;

// The disc's last sector that the image holds, or nothing without one.
std::optional<std::int32_t> lastSector(psx::cd::Disc& disc) {
  std::optional<std::int32_t> last;
  for (const psx::cd::DiscTrackInfo& track : disc.tracks()) {
    if (track.frames > 0) last = std::max(last.value_or(0), track.start + track.frames - 1);
  }
  return last;
}

}  // namespace

void spuWav(const Call& call) {
  if (call.args.count() < 2) return call.usage("usage: wav <name>");
  std::string error;
  const std::optional<std::string> path = DebugCommands::scratchFile(kAudioFolder, call.args.word(1), error);
  if (!path) return call.refuse(fmt::format("wav refused: {}", error));
  SpuAudio& audio = call.core.requireGame().spuAudio();
  audio.wavReopen(*path);
  // A file that cannot be started leaves no capture open, which the answer
  // must not hide.
  if (!audio.capture().isOpen()) return call.refuse(fmt::format("wav: cannot open {}", *path));
  call.reply(fmt::format("wav -> {}", *path));
}

void spuState(const Call& call) {
  if (call.args.count() < 2) return call.usage("usage: spu <name>");
  std::string error;
  const std::optional<std::string> path = DebugCommands::scratchFile("bin", call.args.word(1), error);
  if (!path) return call.refuse(fmt::format("spu REFUSED: {}", error));
  psx::state::VeruroDeviceState section;
  if (!section.save(call.core, psx::state::VeruroDevice::kSpu, error)) {
    return call.refuse(fmt::format("spu REFUSED: {}", error));
  }
  const std::span<const std::uint8_t> bytes = section.bytes();
  if (!Fs::writeFile(*path, bytes.data(), bytes.size(), error)) {
    return call.refuse(fmt::format("spu REFUSED: {}", error));
  }
  const SpuAudio& audio = call.core.requireGame().spuAudio();
  call.reply(fmt::format("spu -> {} bytes={} samples={} nonzero={} peak={}", *path, bytes.size(), audio.rendered(),
                         audio.nonzero(), audio.peak()));
}

void xaDump(const Call& call) {
  const std::optional<std::uint32_t> channel = call.args.number(1);
  const std::optional<std::uint32_t> first = call.args.number(2);
  if (!channel || !first || call.args.count() < 4) {
    return call.usage("usage: xadump <channel> <lba> <name> [seconds]");
  }
  const std::uint32_t seconds = call.args.number(4).value_or(0);
  if (seconds > kMaxDumpSeconds) {
    return call.usage(fmt::format("xadump refused: {} seconds is more than {}", seconds, kMaxDumpSeconds));
  }
  Game& game = call.core.requireGame();
  psx::cd::Disc& disc = game.disc();
  const std::optional<std::int32_t> last = disc.isOpen() ? lastSector(disc) : std::nullopt;
  if (!last) return call.refuse("xadump: no disc is open");
  if (*first > static_cast<std::uint32_t>(*last)) {
    return call.refuse(fmt::format("xadump refused: LBA {} is past the disc's last sector {}", *first, *last));
  }
  std::string error;
  const std::optional<std::string> path = DebugCommands::scratchFile(kAudioFolder, call.args.word(3), error);
  if (!path) return call.refuse(fmt::format("xadump refused: {}", error));

  // A stream of its own, so the game's XA playback and the SPU never see it.
  psx::audio::XaStream stream;
  stream.attachSource(&disc, nullptr);
  stream.play(static_cast<std::uint8_t>(*channel), static_cast<std::int32_t>(*first), *last, false);
  const std::uint32_t budget = (seconds == 0 ? kDefaultDumpSeconds : seconds) * kOutputRate;
  std::vector<std::int16_t> samples;
  samples.reserve(static_cast<std::size_t>(budget) * 2);
  for (std::uint32_t i = 0; i < budget && stream.isActive(); ++i) {
    // Each pull may look as far ahead for audio as a field's pulls may.
    stream.beginField();
    std::int32_t frame[2];
    stream.pullSample(frame);
    samples.push_back(static_cast<std::int16_t>(frame[0]));
    samples.push_back(static_cast<std::int16_t>(frame[1]));
  }

  const auto frames = static_cast<std::uint32_t>(samples.size() / 2);
  // Written under a name of its own and renamed once whole, so the answer's
  // file is never seen half written and a failed dump leaves none.
  const std::string partial = *path + ".part";
  bool written = false;
  {
    psx::audio::WavWriter writer(partial, kOutputRate);
    if (!writer.isOpen()) return call.refuse(fmt::format("xadump: cannot open {}", *path));
    written = writer.append(samples.data(), frames);
  }
  std::error_code ec;
  if (written) std::filesystem::rename(partial, *path, ec);
  if (!written || ec) {
    std::filesystem::remove(partial, ec);
    return call.refuse(fmt::format("xadump: cannot write {}", *path));
  }
  call.reply(fmt::format("xadump -> {} ({} frames @ {} Hz)", *path, frames, kOutputRate));
}

}  // namespace psx::debug::verbs
