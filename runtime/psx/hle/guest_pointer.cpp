/*
 * Checks guest address spans against the bus map before a BIOS service touches them, and reads or
 * writes guest bytes only where that check passes. reachable walks a span region by region.
 * CheckedReader passes every read through reachable and remembers the first refusal.
 * readGuestString and writeGuestBytes build on these two and hand each failure to reportRefusal.
 * reportRefusal counts refusals on the game's HLE state and warns only at powers of two.
 */
#include "runtime/psx/hle/guest_pointer.h"

#include <algorithm>
#include <bit>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/hle.h"

namespace psx::hle {
namespace {

constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
// RAM answers four times over in the first 8 MiB of every segment.
constexpr std::uint32_t kRamMirrorsEnd = 4 * Core::kRamBytes;
// From here on the I/O bus answers every address, devices or not.
constexpr std::uint32_t kHardwareRegion = 0x1F000000;

}  // namespace

bool reachable(GuestSpan span) {
  std::uint32_t address = span.address;
  std::uint64_t left = span.size;
  while (left > 0) {
    // Masking off the top three bits makes the KUSEG, KSEG0 and KSEG1 views of an address land on
    // one physical address.
    const std::uint32_t physical = address & kPhysicalMask;
    if (physical >= kRamMirrorsEnd && physical < kHardwareRegion) return false;
    // Each step stops at the end of the RAM mirrors or at the end of the 512 MiB physical space,
    // so a span that crosses into the gap is caught. For example, 0x007FFFFE with size 4 covers 2
    // bytes in RAM, then reaches 0x00800000, which lies in the gap, so the result is false.
    const std::uint64_t regionEnd = physical < kRamMirrorsEnd ? kRamMirrorsEnd : std::uint64_t{kPhysicalMask} + 1;
    // The remaining count is held in 64 bits, so a size near 4 GiB cannot wrap. The address itself
    // may wrap past 0xFFFFFFFF into the next segment.
    const std::uint64_t run = std::min<std::uint64_t>(left, regionEnd - physical);
    left -= run;
    address += static_cast<std::uint32_t>(run);
  }
  return true;
}

bool CheckedReader::admit(GuestSpan span) {
  // The start of the reader's first read is kept so a later refusal can report the whole span
  // walked so far.
  if (!started_) {
    started_ = true;
    first_ = span.address;
  }
  if (reachable(span)) return true;
  // Only the first refusal is recorded. Its span runs from the first read to the end of the
  // failing read: a walk starting at A that fails on the byte at A + 5 records {A, 6}.
  if (!refused_) {
    refused_ = true;
    refusal_ = {first_, span.address + span.size - first_};
  }
  return false;
}

// A refused byte returns 0 without any bus access. The refused flag is what tells it apart from a
// real zero.
std::uint8_t CheckedReader::byte(std::uint32_t address) { return admit({address, 1}) ? core_.mem_r8(address) : 0; }

std::uint32_t CheckedReader::word(std::uint32_t address) { return admit({address, 4}) ? core_.mem_r32(address) : 0; }

std::optional<std::string> readGuestString(Core& core, std::string_view call, std::uint32_t address,
                                           std::uint32_t limit) {
  CheckedReader in(core);
  std::string text;
  // With kNoLimit the loop ends only at a terminator, or at a refused byte, which reads as 0.
  for (std::uint32_t i = 0; i < limit; ++i) {
    const std::uint8_t c = in.byte(address + i);
    if (c == 0) break;
    text.push_back(static_cast<char>(c));
  }
  // A refusal has already ended the loop, because the refused byte read as 0. The partial text is
  // dropped.
  if (!in.refused()) return text;
  reportRefusal(core, call, in.refusal());
  return std::nullopt;
}

bool writeGuestBytes(Core& core, std::string_view call, std::uint32_t address, std::string_view bytes) {
  // The whole span is checked before the first write, so a refused call writes nothing at all.
  const GuestSpan span{address, static_cast<std::uint32_t>(bytes.size())};
  if (!reachable(span)) {
    reportRefusal(core, call, span);
    return false;
  }
  for (std::uint32_t i = 0; i < span.size; ++i) {
    core.mem_w8(address + i, static_cast<std::uint8_t>(bytes[i]), psx::cpu::ExecutableWriteSource::kNative);
  }
  return true;
}

void reportRefusal(Core& core, std::string_view call, GuestSpan span) {
  std::uint32_t count = 1;
  // Without a game the count stays at 1, so every such refusal warns. With a game, refusals 1, 2,
  // 4, 8 and so on warn, and 3, 5, 6 and 7 are silent.
  if (core.game != nullptr) count = ++core.game->hle().pointerRefusals;
  if (!std::has_single_bit(count)) return;
  quorin::warn("hle", "{} refused: the {} byte(s) at 0x{:08X} reach unmapped memory (refusal #{})", call, span.size,
               span.address, count);
}

}  // namespace psx::hle
