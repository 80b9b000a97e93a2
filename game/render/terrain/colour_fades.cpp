#include "game/render/terrain/colour_fades.h"

#include "quorin/log.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

constexpr unsigned kRgbc = 6;
constexpr unsigned kIr0 = 8;
constexpr unsigned kRgb2 = 22;
constexpr unsigned kRfc = 21;
constexpr unsigned kGfc = 22;
constexpr unsigned kBfc = 23;
// A sector's polygons reach its colours by offsets of at most twelve bits,
// so a run of more than those 1,024 words and the look-ahead is no sector's.
constexpr std::uint32_t kLongestRun = 0x1000 + 4;

}  // namespace

void loadFarColour(psx::cpu::Gte& gte, std::uint32_t colour) {
  gte.writeControl(kRfc, (colour & 0xFF) << 4);
  gte.writeControl(kGfc, (colour >> 4) & 0xFF0);
  gte.writeControl(kBfc, (colour >> 12) & 0xFF0);
}

void loadFogColour(const psx::present::EmitMemory& emit, psx::cpu::Gte& gte, std::uint32_t fogColour) {
  gte.writeControl(kRfc, emit.mem_r32(fogColour));
  gte.writeControl(kGfc, emit.mem_r32(fogColour + 4));
  gte.writeControl(kBfc, emit.mem_r32(fogColour + 8));
}

std::uint32_t fadeColours(const psx::present::EmitMemory& emit, psx::cpu::Gte& gte, std::uint32_t source,
                          std::uint32_t end, std::uint32_t factor, std::uint32_t destination) {
  const std::uint32_t span = end - source;
  if (span == 4) return destination;
  if (span < 8 || span % 4 != 0 || span > kLongestRun) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn("render", "colour fade: the run 0x{:08X} .. 0x{:08X} is no list of colour words; nothing is "
                   "faded (reported once)", source, end);
    }
    return destination;
  }
  // The faded words land where the destination says, as the game's loop
  // writes them; a run that would pass the end of RAM or of the scratchpad
  // (into device registers, or round to address 0) is not faded.
  if (emit.core.host_ptr({destination, span - 4}) == nullptr) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn("render", "colour fade: {} faded words from 0x{:08X} would pass the end of guest memory; nothing "
                   "is faded (reported once)", span / 4 - 1, destination);
    }
    return destination;
  }
  gte.writeData(kIr0, factor);
  gte.writeData(kRgbc, emit.mem_r32(source));
  source += 4;
  do {
    gte.execute(kDpcs);
    const std::uint32_t next = emit.mem_r32(source);
    const std::uint32_t faded = gte.readData(kRgb2);
    gte.writeData(kRgbc, next);
    emit.mem_w32(destination, faded);
    destination += 4;
    source += 4;
  } while (source != end);
  return destination;
}

std::uint32_t fogColours(const psx::present::EmitMemory& emit, psx::cpu::Gte& gte, std::uint32_t fogColour,
                         std::uint32_t fadedColours, std::uint32_t source, std::uint32_t end, std::uint32_t factor) {
  loadFogColour(emit, gte, fogColour);
  return fadeColours(emit, gte, source, end, factor, fadedColours);
}

std::uint32_t fadeColour(psx::cpu::Gte& gte, const ColourFade& fade) {
  gte.writeControl(kRfc, (fade.far & 0xFF) << 4);
  gte.writeControl(kGfc, (fade.far >> 4) & 0xFF0);
  gte.writeControl(kBfc, fade.far >> 12);
  gte.writeData(kRgbc, fade.colour);
  gte.writeData(kIr0, fade.factor);
  gte.execute(kDpcs);
  return gte.readData(kRgb2);
}

}  // namespace zolte::guest_terrain
