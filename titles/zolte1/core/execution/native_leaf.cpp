#include "titles/zolte1/core/execution/native_leaf.h"

#include <array>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/native_state.h"
#include "titles/zolte1/render/drawn_records.h"

namespace zolte1 {

namespace {

using namespace guest;

// Main RAM's size: no caller clears or copies more, and a count beyond it is
// a runaway value.
constexpr std::uint32_t kLargestCount = 0x200000;

// The guest loops subtract 4 until the count is exactly zero, so a count of
// zero, one that is not whole words or a runaway one would sweep the whole
// address space.
bool countIsWholeWords(std::uint32_t count, std::atomic<bool>& logged, std::string_view name) {
  if (count != 0 && count % 4 == 0 && count <= kLargestCount) return true;
  guestDataFault(logged, "{}: byte count {} is not whole words of guest RAM; nothing copied", name, count);
  return false;
}

void copy3(Core& core) {
  const std::uint32_t destination = core.gpr[kA0];
  const std::uint32_t source = core.gpr[kA1];
  const std::array<std::uint32_t, 3> words = {core.mem_r32(source), core.mem_r32(source + 4),
                                              core.mem_r32(source + 8)};
  for (std::uint32_t i = 0; i < 3; ++i) store32(core, destination + 4 * i, words[i]);
  core.gpr[kAt] = words[0];
  core.gpr[kV0] = words[1];
  core.gpr[kV1] = words[2];
}

void zero3(Core& core) {
  for (std::uint32_t i = 0; i < 3; ++i) store32(core, core.gpr[kA0] + 4 * i, 0);
}

void fill(Core& core) {
  static std::atomic<bool> logged{false};
  const std::uint32_t destination = core.gpr[kA0];
  const std::uint32_t value = core.gpr[kA1];
  const std::uint32_t count = core.gpr[kA2];
  // The game builds its HUD and text records with this fill; naming each
  // lets an in-between redraw pair it with its copy from the frame draw.
  nativeState(core).drawnRecords.filled(core, {destination, count, core.gpr[kRa]});
  if (!countIsWholeWords(count, logged, "fill")) return;
  for (std::uint32_t offset = 0; offset < count; offset += 4) store32(core, destination + offset, value);
  core.gpr[kA0] = destination + count;
  core.gpr[kA2] = destination + count - 4;
}

// Groups of four words are read before any is written, so an overlapping
// copy moves data exactly as the guest's unrolled loop does.
void copyw(Core& core) {
  static std::atomic<bool> logged{false};
  const std::uint32_t destination = core.gpr[kA0];
  const std::uint32_t source = core.gpr[kA1];
  const std::uint32_t count = core.gpr[kA2];
  if (!countIsWholeWords(count, logged, "copyw")) return;
  std::array<std::uint32_t, 4> group{};
  std::uint32_t offset = 0;
  std::uint32_t written = 0;
  for (;; offset += 16) {
    for (std::uint32_t i = 0; i < 4; ++i) group[i] = core.mem_r32(source + offset + 4 * i);
    for (std::uint32_t i = 0; i < 4 && written < count; ++i, written += 4) {
      store32(core, destination + offset + 4 * i, group[i]);
    }
    if (written == count) break;
  }
  core.gpr[kA0] = destination + count;
  core.gpr[kA1] = source + offset + 16;
  core.gpr[kA2] = destination + count - 4;
  core.gpr[kT2] = group[0];
  core.gpr[kT3] = group[1];
  core.gpr[kT4] = group[2];
  core.gpr[kT5] = group[3];
}

}  // namespace

void registerNativeLeaves(Core& core) {
  installNative(core, 0x80017700, "copy3", &copy3);
  installNative(core, 0x800176F0, "zero3", &zero3);
  installNative(core, 0x80016914, "fill", &fill);
  installNative(core, 0x80016958, "copyw", &copyw);
}

}  // namespace zolte1
