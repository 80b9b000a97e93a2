/*
 * Logs one line per display field with a hash of main RAM, the emulated clock, the interrupt
 * status and mask, and the port-one pad mask. Two runs can then be compared field by field. The
 * per-field counter always advances, but the hashing and logging happen only while the channel is
 * enabled.
 */
#include "runtime/psx/debug/field_digest.h"

#include <cstring>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/input/pad.h"

namespace psx::diag {
namespace {

const quorin::Channel digestLog{"fielddigest"};

}  // namespace

std::uint64_t FieldDigest::hashWords(std::span<const std::uint8_t> bytes) {
  // Each full 8-byte word is XORed in and then multiplied. Copying through memcpy reads words at
  // any alignment in the host's byte order.
  std::uint64_t h = 0x14650FB0739D0383ull;
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, 8);
    h = (h ^ word) * 0x100000001B3ull;
  }
  return h;
}

void FieldDigest::recordField(Game& game) {
  // The counter advances even while logging is off, so field numbers stay true to the run when the
  // channel is turned on partway through.
  const std::uint64_t field = fields_++;
  if (!digestLog.enabled()) return;
  const Core& core = *game.core;
  quorin::info("fielddigest", "field={} ticks={} boundary={} ram={:016x} i_stat={:x} i_mask={:x} pad={:04x}", field,
               game.timing().emulatedCpuTicks(), game.timing().displayBoundaryTicks(), hashWords(core.ram), game.iStat,
               game.iMask, game.pad().portOneMask());
}

}  // namespace psx::diag
