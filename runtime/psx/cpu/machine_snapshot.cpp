/*
 * Copies a Core's registers, COP0, GTE state, RAM and scratchpad into a snapshot and writes them
 * back. capture copies everything whole. restoreInto copies registers whole but memory only where
 * it differs from the live bytes, reporting each rewritten run as a savestate executable write.
 * differingRanges uses the same byte scan to list changed runs between two snapshots.
 */
#include "runtime/psx/cpu/machine_snapshot.h"

#include <cstring>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"

namespace psx::cpu {
namespace {

constexpr std::uint32_t kBlock = 64;

// Calls found(begin, end) for each maximal run of differing bytes; equal
// 64-byte blocks are passed over whole, so few changes cost one fast pass.
template <typename Found>
void forEachDifference(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t length, Found found) {
  std::uint32_t i = 0;
  while (i < length) {
    // A block is compared only when all 64 bytes fit; for length 100, bytes 64 to 99 are checked
    // one at a time.
    if (i + kBlock <= length && std::memcmp(a + i, b + i, kBlock) == 0) {
      i += kBlock;
    } else if (a[i] == b[i]) {
      ++i;
    } else {
      // The run ends at the first equal byte or at length: a={1,2,3}, b={1,9,9} gives found(1,3).
      std::uint32_t j = i + 1;
      while (j < length && a[j] != b[j]) ++j;
      found(i, j);
      i = j;
    }
  }
}

}  // namespace

MachineSnapshot::MachineSnapshot()
    : ram(std::make_unique<std::uint8_t[]>(Core::kRamBytes)),
      scratchpad(std::make_unique<std::uint8_t[]>(Core::kScratchpadBytes)) {}

void MachineSnapshot::capture(Core& core) {
  registers.gpr = core.gpr;
  registers.hi = core.hi;
  registers.lo = core.lo;
  registers.pc = core.pc;
  cop0 = core.cop0;
  gte = core.gte().saveRaw();
  std::memcpy(ram.get(), core.ram.data(), Core::kRamBytes);
  std::memcpy(scratchpad.get(), core.scratchpad.data(), Core::kScratchpadBytes);
}

MachineSnapshot::Restored MachineSnapshot::restoreInto(Core& core) const {
  core.gpr = registers.gpr;
  // Register 0 is forced to zero whatever the snapshot holds.
  core.gpr[0] = 0;
  core.hi = registers.hi;
  core.lo = registers.lo;
  core.pc = registers.pc;
  core.cop0 = cop0;
  core.gte().restoreRaw(gte);
  Restored restored;
  const auto restore = [&](std::uint8_t* live, const std::uint8_t* saved, std::uint32_t length, std::uint32_t base) {
    forEachDifference(saved, live, length, [&](std::uint32_t begin, std::uint32_t end) {
      // The bytes are copied before the write is notified, so the notification sees the restored
      // memory.
      std::memcpy(live + begin, saved + begin, end - begin);
      notifyExecutableWrite(core, {base + begin, base + end}, ExecutableWriteSource::kSavestate);
      ++restored.ranges;
      restored.bytes += end - begin;
    });
  };
  restore(core.ram.data(), ram.get(), Core::kRamBytes, 0);
  restore(core.scratchpad.data(), scratchpad.get(), Core::kScratchpadBytes, Core::kScratchpadBase);
  return restored;
}

std::vector<GuestAddressRange> MachineSnapshot::differingRanges(const MachineSnapshot& a, const MachineSnapshot& b) {
  std::vector<GuestAddressRange> ranges;
  const auto collect = [&](std::uint32_t base) {
    // base is captured by value because collect's parameter ends when collect returns.
    return [&ranges, base](std::uint32_t begin, std::uint32_t end) { ranges.push_back({base + begin, base + end}); };
  };
  forEachDifference(a.ram.get(), b.ram.get(), Core::kRamBytes, collect(0));
  forEachDifference(a.scratchpad.get(), b.scratchpad.get(), Core::kScratchpadBytes, collect(Core::kScratchpadBase));
  return ranges;
}

}  // namespace psx::cpu
