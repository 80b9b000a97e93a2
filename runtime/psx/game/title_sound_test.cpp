/*
 * Adds a Sound Test section to the title debug menu: two verbs that key SPU voices on or off by
 * writing the key-on and key-off registers, and three readouts of the sounding voices, the last
 * rendered field's audio and the CD audio stream. The spu:: reads and writes reach whichever block
 * is bound, so both verbs take notRunning as their refusal and the voice readout checks the same
 * binding. The other two readouts only need a game and read its own audio objects.
 */
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "runtime/psx/audio/spu.h"
#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_debug_menu.h"

namespace psx::game {
namespace {

// Voice registers lie kVoiceBytes apart from the window start, so voice v's envelope level is read
// at kSpuWindow + v * 16 + 0xC; for voice 3 that is kSpuWindow + 0x3C.
constexpr std::uint32_t kSpuWindow = 0x1F801C00;
constexpr std::uint32_t kVoices = 24;
constexpr std::uint32_t kVoiceBytes = 16;
constexpr std::uint32_t kEnvelopeLevel = 0xC;
// Key-on and key-off each span two 16-bit registers: Low holds one bit for each of voices 0-15,
// High one bit for each of voices 16-23.
constexpr std::uint32_t kKeyOnLow = 0x188;
constexpr std::uint32_t kKeyOnHigh = 0x18A;
constexpr std::uint32_t kKeyOffLow = 0x18C;
constexpr std::uint32_t kKeyOffHigh = 0x18E;

// The SPU services work on the bound block, which is another machine's while
// this one is not the running one.
bool spuBound(const Core& core) { return core.game != nullptr && SpuDevice::current() == &core.game->spu(); }

// Empty while this machine's SPU is bound, otherwise the reason text.
std::string notRunning(Core& core) { return spuBound(core) ? std::string{} : "this machine's SPU is not running"; }

// A voice counts as sounding when its envelope level reads nonzero; voices 2 and 5 give "2 of 24:
// 2 5".
std::string soundingVoices(Core& core) {
  if (!spuBound(core)) return "not running";
  std::string voices;
  int count = 0;
  for (std::uint32_t v = 0; v < kVoices; ++v) {
    if (psx::audio::spu::read(kSpuWindow + v * kVoiceBytes + kEnvelopeLevel) == 0) continue;
    ++count;
    voices += fmt::format(" {}", v);
  }
  return count == 0 ? "none" : fmt::format("{} of {}:{}", count, kVoices, voices);
}

std::string lastField(Core& core) {
  // Needs only a game, not the binding, because it reads the SpuAudio counters rather than SPU
  // registers.
  if (core.game == nullptr) return "no machine";
  const SpuAudio& audio = core.game->spuAudio();
  return fmt::format("{} frames, {} nonzero samples, peak {}", audio.rendered(), audio.nonzero(), audio.peak());
}

std::string cdAudio(Core& core) {
  if (core.game == nullptr) return "no machine";
  const psx::audio::XaStream& xa = core.game->xa();
  if (!xa.isActive()) return "idle";
  return fmt::format("LBA {}, {} Hz, {} sector(s) decoded", xa.lba(), xa.rate(), xa.sectorsDecoded());
}

}  // namespace

void TitleDebugMenu::soundTest() {
  section("Sound Test");
  // The voice keeps the sample, pitch, envelope and volume the game last
  // wrote, so keying it on again replays the game's own sound.
  verb(DebugVerb{.name = "voiceon",
                 .about = "Key a voice on again: it plays what the game last set it to",
                 .params = {DebugParam::integer("voice", 0, std::int64_t{kVoices} - 1)},
                 .handler =
                     [](DebugCall& call) {
                       // The parameter is declared as 0 to 23, so the shift fits in 16 bits: voice
                       // 20 writes 1 << 4 to the high register.
                       const auto voice = static_cast<std::uint32_t>(call.slots[0].value);
                       if (voice < 16) {
                         psx::audio::spu::write(kSpuWindow + kKeyOnLow, static_cast<std::uint16_t>(1u << voice));
                       } else {
                         psx::audio::spu::write(kSpuWindow + kKeyOnHigh,
                                                static_cast<std::uint16_t>(1u << (voice - 16)));
                       }
                       call.reply = fmt::format("ok: voice {} keyed on", voice);
                     },
                 .refusal = notRunning,
                 .listed = true});
  verb(DebugVerb{.name = "voicesoff",
                 .about = "Key every voice off",
                 .params = {},
                 .handler =
                     [](DebugCall& call) {
                       // 0xFFFF covers voices 0-15 and 0x00FF covers voices 16-23, which together
                       // make all 24 voices.
                       psx::audio::spu::write(kSpuWindow + kKeyOffLow, 0xFFFF);
                       psx::audio::spu::write(kSpuWindow + kKeyOffHigh, 0x00FF);
                       call.reply = "ok: every voice keyed off";
                     },
                 .refusal = notRunning,
                 .listed = true});
  readout("Sounding voices", soundingVoices);
  readout("Last field", lastField);
  readout("CD audio", cdAudio);
}

}  // namespace psx::game
