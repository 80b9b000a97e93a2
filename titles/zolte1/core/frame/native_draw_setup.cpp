/*
 * Native handlers for guest routines that set up lighting and draw pools. Light matrix rows come
 * from unit axes passed through guest camera calls. Fixed light terms and a rotating specular
 * direction are written straight to guest words, and a byte sum covers a fixed-size block. Draw
 * pools are carved below a top address and then passed to the guest fill routine. Handlers that
 * call into the guest stop at the first call that does not return.
 */
#include "titles/zolte1/core/frame/native_draw_setup.h"

#include <array>

#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kZero3 = 0x800176F0;
constexpr std::uint32_t kMvmvaCamera = 0x80017110;
constexpr std::uint32_t kStoreLightRow = 0x80017C68;
constexpr std::uint32_t kFill = 0x80016914;
constexpr std::uint32_t kLightRows = 0x800770E0;
constexpr std::uint32_t kLightTerms = 0x800770C8;
constexpr std::uint32_t kSpecularAngle = 0x800770F4;
constexpr std::uint32_t kPoolTop = 0x800785FC;

// The camera's view of each unit axis becomes a row of the light matrix.
void set_light_color_slots(Core& core) {
  constexpr std::string_view kLabel = "set_light_color_slots";
  // A 48-byte guest frame saves ra, s1 and s0, which the loop and the guest calls may change; all
  // three are restored after a normal exit and after an early one.
  const std::uint32_t sp = core.gpr[kSp] - 48;
  core.gpr[kSp] = sp;
  store32(core, sp + 40, core.gpr[kRa]);
  store32(core, sp + 36, core.gpr[kS1]);
  store32(core, sp + 32, core.gpr[kS0]);
  const std::uint32_t v = sp + 16;
  struct Axis {
    std::uint32_t offset;
    std::uint32_t value;
    std::uint32_t row;
  };
  // Each axis sets one component of v, with the z axis set to -4096, and stores its row 6 bytes
  // past the previous row.
  constexpr std::array<Axis, 3> kAxes = {{{0, 4096, kLightRows}, {4, 4096, kLightRows + 6}, {8, 0xFFFFF000, kLightRows + 12}}};
  // A call that does not return ends the rows there; the frame is left all the same.
  for (std::size_t i = 0; i < kAxes.size(); ++i) {
    if (!callGuest(core, kZero3, {v}, kLabel)) break;
    store32(core, v + kAxes[i].offset, kAxes[i].value);
    if (i == 0) core.gpr[kS1] = 4096;
    if (!callGuest(core, kMvmvaCamera, {v, v}, kLabel)) break;
    if (i == 0) core.gpr[kS0] = kLightRows;
    // Per axis the order is: kZero3 on v, the component store, kMvmvaCamera with v as both source
    // and destination, then the row store.
    if (!callGuest(core, kStoreLightRow, {kAxes[i].row, v}, kLabel)) break;
  }
  core.gpr[kRa] = core.mem_r32(sp + 40);
  core.gpr[kS1] = core.mem_r32(sp + 36);
  core.gpr[kS0] = core.mem_r32(sp + 32);
  core.gpr[kSp] = sp + 48;
}

void set_light_color_and_specular(Core& core) {
  constexpr std::array<std::int32_t, 6> kTerms = {-2517, -2458, -2848, -2517, -2458, -2848};
  for (std::uint32_t i = 0; i < kTerms.size(); ++i) {
    store32(core, kLightTerms + 4 * i, static_cast<std::uint32_t>(kTerms[i]));
  }
  core.gpr[kAt] = 0x80070000;
  core.gpr[kV0] = static_cast<std::uint32_t>(-2848);
  core.gpr[kV1] = static_cast<std::uint32_t>(-2458);
  core.gpr[kA0] = static_cast<std::uint32_t>(-2517);
}

void advance_specular_direction(Core& core) {
  // The angle wraps at 256 to match the 256-entry tables: 250 plus an a0 of 10 stores 4.
  const std::uint32_t angle = (core.mem_r32(kSpecularAngle) + core.gpr[kA0]) & 0xFF;
  store32(core, kSpecularAngle, angle);
  const std::int32_t c = loadSigned16(core, mobile::kCosineTable + 2 * angle);
  const std::int32_t s = loadSigned16(core, mobile::kSineTable + 2 * angle);
  // Fixed-point scaling by multiply and arithmetic shift: s 4096 gives y 6345, and c 4096 stores
  // 3966.
  const std::int32_t y = (s * 6345) >> 12;
  store32(core, kLightTerms, static_cast<std::uint32_t>((c * 1983) >> 11));
  store32(core, kLightTerms + 8, static_cast<std::uint32_t>(-1024));
  store32(core, kLightTerms + 4, static_cast<std::uint32_t>(y));
  core.gpr[kAt] = 0x80070000;
  core.gpr[kV0] = static_cast<std::uint32_t>(y);
  core.gpr[kV1] = static_cast<std::uint32_t>(s * 96);
  core.gpr[kA0] = static_cast<std::uint32_t>(s);
}

void block_byte_checksum(Core& core) {
  constexpr std::uint32_t kBlockBytes = 1420;
  const std::uint32_t block = core.gpr[kA0];
  std::uint32_t sum = 0;
  // Sums 1420 unsigned bytes starting at a0, with wraparound; a0 and a1 end one past the block.
  for (std::uint32_t i = 0; i < kBlockBytes; ++i) sum += core.mem_r8(block + i);
  core.gpr[kV0] = sum;
  core.gpr[kV1] = sum;
  core.gpr[kA0] = block + kBlockBytes;
  core.gpr[kA1] = block + kBlockBytes;
}

// Carves the draw pools downward from the top the shared models left.
void reset_draw_pools(Core& core) {
  const std::uint32_t top = core.mem_r32(kPoolTop);
  const std::uint32_t c = top - 24576;
  const std::uint32_t e = top - 24584;
  store32(core, 0x800785F8, top - 8192);
  store32(core, 0x800785F4, c);
  store32(core, 0x800785F0, e);
  // With top T, a nonzero a0 gives h = T-102408 and h+f = T-180232; an a0 of 0 moves both further
  // down.
  const std::uint32_t f = core.gpr[kA0] != 0 ? static_cast<std::uint32_t>(-77824) : static_cast<std::uint32_t>(-114688);
  const std::uint32_t h = top + f - 24584;
  store32(core, 0x800785EC, h);
  store32(core, 0x800785E8, h + f);
  constexpr std::array<std::uint32_t, 6> kCopies = {0x80076F50, 0x80076F54, 0x80076F58,
                                                    0x80076FD4, 0x80076FD8, 0x80076FDC};
  static_assert(allRamWords(kCopies));
  const std::array<std::uint32_t, 6> values = {h + f, c, e, h, c, e};
  for (std::size_t i = 0; i < kCopies.size(); ++i) store32(core, kCopies[i], values[i]);
  // e lies 8 bytes below c, which matches the first call's count of 8; if either call fails, the
  // result registers below are left unset.
  if (!callGuest(core, kFill, {e, 0, 8}, "reset_draw_pools")) return;
  if (!callGuest(core, kFill, {c, 0, 16384}, "reset_draw_pools")) return;
  core.gpr[kAt] = 0x80070000;
  core.gpr[kV0] = c;
  core.gpr[kV1] = h + f;
}

}  // namespace

void registerDrawSetupOverrides(Core& core) {
  installNative(core, 0x80058BD8, "set_light_color_slots", &set_light_color_slots);
  installNative(core, 0x80058C7C, "set_light_color_and_specular", &set_light_color_and_specular);
  installNative(core, 0x80058CC0, "advance_specular_direction", &advance_specular_direction);
  installNative(core, 0x8005956C, "block_byte_checksum", &block_byte_checksum);
  installNative(core, 0x8005B6F8, "reset_draw_pools", &reset_draw_pools);
}

}  // namespace zolte1::native
