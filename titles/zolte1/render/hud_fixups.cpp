/*
 * Three native hooks patch what the first title draws on a widened picture. The HUD quad hook runs
 * the game's quad routine, then, only for the two edge call sites, shifts the x of the quad's four
 * vertices by the anchor correction. The pause backdrop hook queues a GPU read-back of the hidden
 * buffer's rows before the game's backdrop routine runs. The inventory band hook is fed each
 * linked primitive and writes the guest width into the band's halfwords at 12 and 20. Before
 * writing, each patch checks that its bytes lie in guest memory and warns once if they do not.
 */
#include "titles/zolte1/render/hud_fixups.h"

#include <atomic>

#include "game/render/hud/ui_anchor.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/present/record_entry.h"
#include "runtime/psx/present/widescreen_projection.h"

namespace zolte1 {

namespace {

// Register 31 holds the return address, which tells the hooks which call site invoked the routine.
constexpr unsigned kRa = 31;
constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;

// True when the bytes lie in guest memory; a stale pointer is guest data,
// warned about once and the fix-up skipped.
bool mapped(Core& core, std::uint32_t address, std::uint32_t bytes, std::atomic<bool>& warned, const char* what) {
  // A null host pointer for the span means some of its bytes lie outside guest memory.
  if (core.host_ptr({address, bytes}) != nullptr) return true;
  // exchange sets the flag and returns its old value, so only the first failure per call site
  // warns, even across threads.
  if (!warned.exchange(true, std::memory_order_relaxed)) {
    quorin::warn("render", "{} at 0x{:08X} is not in guest memory; left as the game drew it (reported once)", what,
                 address);
  }
  return false;
}

}  // namespace

namespace hud_anchor {

namespace {

constexpr std::uint32_t kHudQuad = 0x8001919C;
constexpr std::uint32_t kPrimitiveCursor = 0x800757B0;
// The calls that draw the quads at the right and the left edge.
constexpr std::uint32_t kRightEdgeReturn = 0x800195CC;
constexpr std::uint32_t kLeftEdgeReturn = 0x80019664;
// The x halfwords of the quad's four vertices.
constexpr std::uint32_t kVertexX[] = {8, 16, 24, 32};

void drawQuad(Core& core) {
  // Both the cursor and the return address are captured before the call; the patch edits the 36
  // bytes at the cursor's value from entry.
  const std::uint32_t cursor = core.mem_r32(kPrimitiveCursor);
  const std::uint32_t ra = core.gpr[kRa];
  // A false result means the call is propagating out, so nothing is patched.
  if (!psx::cpu::callOriginalOrPropagate(core, kHudQuad)) return;
  // Quads drawn from any other call site are left as the game drew them.
  if (ra != kRightEdgeReturn && ra != kLeftEdgeReturn) return;
  const auto anchor = ra == kRightEdgeReturn ? zolte::ui_anchor::Anchor::kRightEdge : zolte::ui_anchor::Anchor::kLeftEdge;
  const std::int32_t shift = zolte::ui_anchor::correction(core, {"zolte1-hud-quad", ra}, anchor);
  // A zero shift leaves the quad untouched and also skips the memory check.
  if (shift == 0) return;
  static std::atomic<bool> warned{false};
  if (!mapped(core, cursor, 36, warned, "the HUD quad")) return;
  for (const std::uint32_t offset : kVertexX) {
    // The addition wraps in 16 bits: x 500 with shift -40 stores 460, and a negative result is
    // stored as its two's complement.
    const std::uint16_t x = core.mem_r16(cursor + offset);
    core.mem_w16(cursor + offset, static_cast<std::uint16_t>(x + shift), kStore);
  }
}

}  // namespace

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kHudQuad, "zolte1-hud-quad", drawQuad, psx::cpu::NativeReturn::Value);
}

}  // namespace hud_anchor

namespace pause_backdrop {

namespace {

constexpr std::uint32_t kGreyBackdrop = 0x80017E98;
// The display buffer being shown: the backdrop reads the other one's rows.
constexpr std::uint32_t kDisplayBufferWord = 0x80075888;
constexpr std::uint32_t kFirstBuffer = 0x80076EE0;

void greyBackdrop(Core& core) {
  // The first buffer on display selects source row 8; any other value selects row 248.
  const std::int32_t y = core.mem_r32(kDisplayBufferWord) == kFirstBuffer ? 8 : 248;
  // Queued before the original runs: a 512 by 224 area from that row is read back to x 512, at
  // half the width.
  core.gpu().appendReadBack({.sourceX = 0,
                             .sourceY = y,
                             .sourceWidth = 512,
                             .sourceHeight = 224,
                             .targetX = 512,
                             .targetY = 0,
                             .targetWidth = 256,
                             .targetHeight = 224,
                             .textureMode = 1,
                             .conversion = {4, 3, 1, 3}});
  // Its result is not checked, since nothing follows the call.
  psx::cpu::callOriginalOrPropagate(core, kGreyBackdrop);
}

}  // namespace

void registerOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kGreyBackdrop, "zolte1-pause-backdrop-grey", greyBackdrop,
                                  psx::cpu::NativeReturn::Value);
}

}  // namespace pause_backdrop

namespace inventory_band {

namespace {

// The link made by the routine that draws the band.
constexpr std::uint32_t kBandLinkReturn = 0x8001BEC8;
constexpr std::uint16_t kGuestWidth = 0x200;

}  // namespace

void linked(Core& core, std::uint32_t primitive) {
  // Only the band's own link call is touched, and only on a widened presentation.
  if (core.gpr[kRa] != kBandLinkReturn || !psx::present::widePresentation(core)) return;
  static std::atomic<bool> warned{false};
  if (!mapped(core, primitive, 24, warned, "the inventory band")) return;
  // Only a primitive whose signed halfword at 8 is zero is widened; any other is left alone.
  if (static_cast<std::int16_t>(core.mem_r16(primitive + 8)) != 0) return;
  // Both halfwords get 0x200, the guest width of 512.
  core.mem_w16(primitive + 12, kGuestWidth, kStore);
  core.mem_w16(primitive + 20, kGuestWidth, kStore);
}

}  // namespace inventory_band

}  // namespace zolte1
