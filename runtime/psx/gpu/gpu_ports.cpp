/*
 * Connects the machine's GPU port accesses to its GpuDevice. GP1 writes carry the game's emulated
 * CPU ticks. Block DMA on channel 2 moves words one at a time between RAM and GP0 or GPUREAD.
 * Linked-list DMA goes to the ordering-table walker, optionally after a scene dump.
 */
#include "runtime/psx/gpu/gpu_ports.h"

#include "runtime/psx/config/capture_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/debug/scene.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/ordering_table.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/present/owner_ledger.h"

namespace psx::gpu {

void gp1Write(Core& core, std::uint32_t word) { core.gpu().gp1(word, core.requireGame().timing().emulatedCpuTicks()); }

void dma2Block(Core& core, GuestSpan span, std::uint32_t showEvery, bool toGpu) {
  Game& game = core.requireGame();
  GpuDevice& device = core.gpu();
  // The size is in bytes; trailing bytes short of a word are dropped, and each address wraps
  // inside RAM.
  const std::uint32_t words = span.size / 4;
  const std::uint32_t start = span.address & Core::kRamWordMask;
  std::uint32_t writer = 0;
  if (toGpu) {
    writer = core.ownerLedger().port(psx::present::WriterKind::kBlockDma);
    // Only transfers to the GPU get a writer and stamp the record in progress with the display
    // field.
    device.noteDrawEntry(game.timing().displayField().field);
  }
  for (std::uint32_t i = 0; i < words; ++i) {
    // With showEvery nonzero, the presenter is asked at word 0 and every showEvery words after.
    if (showEvery != 0 && i % showEvery == 0) game.displayPresenter().showIfDue();
    const std::uint32_t address = (start + 4 * i) & Core::kRamWordMask;
    if (toGpu) {
      device.gp0(core.mem_r32(address), {.wordAddress = address | Core::kKseg0, .writer = writer});
    } else {
      core.mem_w32(address, device.read(), psx::cpu::ExecutableWriteSource::kMappedStore);
    }
  }
}

void dma2LinkedList(Core& core, std::uint32_t head) {
  core.lastDrawListHead = head & Core::kRamWordMask;
  const std::int64_t dumpFrame = psx::config::gpu_scene_dump_frame();
  // A negative setting disables the dump; otherwise the dump happens when the setting equals the
  // presenter's built count.
  if (dumpFrame >= 0 && static_cast<std::uint64_t>(dumpFrame) == core.requireGame().displayPresenter().builtCount()) {
    psx::debug::logScene(core, head);
  }
  submitOrderingTable(core, core.gpu(), head);
}

}  // namespace psx::gpu
