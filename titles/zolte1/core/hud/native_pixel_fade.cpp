#include "titles/zolte1/core/hud/native_pixel_fade.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

// A list is read once through main RAM at most; one that never ends in a
// negative header is bad data, not a longer picture.
constexpr std::uint32_t kMostWordsRead = 2 * 1024 * 1024 / 4;

// Each byte moved by d and floored at 0, summed back into the word: a byte
// pushed past 255 carries into the one above, as the guest's additions do.
std::uint32_t faded(std::uint32_t pixel, std::int32_t d) {
  std::uint32_t out = 0;
  for (unsigned shift = 24;; shift -= 8) {
    const std::int32_t value = static_cast<std::int32_t>((pixel >> shift) & 0xFF) + d;
    out += static_cast<std::uint32_t>(std::max(value, 0)) << shift;
    if (shift == 0) break;
  }
  return out;
}

void fade_pixel_runs(Core& core) {
  static std::atomic<bool> emptyLogged{false};
  static std::atomic<bool> endlessLogged{false};
  std::uint32_t source = core.gpr[kA0];
  std::uint32_t destination = core.gpr[kA1];
  const auto d = static_cast<std::int32_t>(core.gpr[kA2]);
  std::uint32_t reads = 0;
  const auto next = [&] {
    const std::uint32_t value = core.mem_r32(source);
    source += 4;
    ++reads;
    return value;
  };
  std::uint32_t header = next();
  std::uint32_t pixel = next();
  while (static_cast<std::int32_t>(header) >= 0) {
    destination += 4 * (header & 0x1FFFF);
    const std::uint32_t count = (header >> 17) & 0x3FFF;
    if (count == 0) {
      guestDataFault(emptyLogged, "fade_pixel_runs: a run of no pixels at 0x{:08X}; list left", source - 8);
      break;
    }
    if (reads + count > kMostWordsRead) {
      guestDataFault(endlessLogged, "fade_pixel_runs: the run list from 0x{:08X} never ends", core.gpr[kA0]);
      break;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      store32(core, destination, faded(pixel, d));
      destination += 4;
      pixel = next();
    }
    header = pixel;
    pixel = next();
  }
  core.gpr[kV0] = pixel;
  core.gpr[kV1] = header << 15;
}

}  // namespace

void registerPixelFadeOverrides(Core& core) { installNative(core, 0x80017F24, "fade_pixel_runs", &fade_pixel_runs); }

}  // namespace zolte1::native
