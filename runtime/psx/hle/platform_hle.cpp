/*
 * Keeps a fixed table of up to 32 guest addresses, each paired with a native handler.
 * Stock-library records fill it through bindStock and bindVSync, and lookup scans it linearly
 * after a range check against the lowest and highest bound addresses. insert either replaces the
 * handler at an address already bound or appends a new pair, and it bumps the core's catalog
 * generation on every success. The VSync record is remembered so that its frame-boundary handler
 * cannot be swapped out, and requireNativeFrameLoopContract aborts unless one was bound.
 */
#include "runtime/psx/hle/platform_hle.h"

#include <algorithm>
#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/stock_libraries.h"

namespace {

// A plain function cannot carry the record, so it reaches the bound VSync through the game's
// platform table each time it is called.
void serveBoundVSync(Core& core) { core.requireGame().platform().vsync()->serve(core); }

}  // namespace

bool PlatformHle::insert(std::uint32_t address, Handler handler) {
  // A bound routine or counter elsewhere is a mistyped stock record: no
  // guest call could reach it, or it would read past RAM.
  if (!isRamWord(address)) {
    quorin::error("plat-hle", "refused binding at 0x{:08X}: not a word of guest RAM", address);
    return false;
  }
  const auto end = addresses_.begin() + count_;
  const auto bound = std::find(addresses_.begin(), end, address);
  if (bound != end) {
    Handler& current = handlers_[static_cast<std::size_t>(bound - addresses_.begin())];
    // Binding the VSync address again with the same handler, as a repeated bindVSync does, passes;
    // only a different handler is refused.
    if (vsync_ != nullptr && address == vsync_->address && handler != current) {
      quorin::error("plat-hle", "refused replacement of the VSync frame boundary at 0x{:08X}", address);
      return false;
    }
    current = handler;
  } else {
    if (count_ == kCapacity) {
      quorin::error("plat-hle", "hardware-service table is full while registering 0x{:08X}", address);
      return false;
    }
    addresses_[count_] = address;
    handlers_[count_] = handler;
    ++count_;
    // lowest_ starts at 0xFFFFFFFF and highest_ at 0, so the first insert sets both to its
    // address, and lookup's range check rejects every address while the table is empty.
    lowest_ = std::min(lowest_, address);
    highest_ = std::max(highest_, address);
  }
  // A replacement bumps this too; game must be set before any insert can succeed.
  ++game->core->catalogGeneration;
  return true;
}

void PlatformHle::bindStock(std::uint32_t address, Handler handler) {
  if (address == 0) return;
  if (!insert(address, handler)) std::abort();
}

void PlatformHle::bindVSync(const psx::hle::StockVSync& record) {
  if (record.address == 0) return;
  if (record.fieldCounter != 0 && !isRamWord(record.fieldCounter)) {
    quorin::error("plat-hle", "refused VSync query counter at 0x{:08X}: not a word of guest RAM", record.fieldCounter);
    std::abort();
  }
  const psx::hle::StockVSync* previous = vsync_;
  if (previous != nullptr) {
    // The top three bits are masked off, so one physical address reached through different
    // segments, such as 0x80010000 and 0xA0010000, counts as the same VSync.
    if ((previous->address & 0x1FFFFFFFu) != (record.address & 0x1FFFFFFFu)) {
      quorin::error("plat-hle", "conflicting VSync addresses 0x{:08X} and 0x{:08X}", previous->address, record.address);
      std::abort();
    }
    if (previous->fieldCounter != record.fieldCounter) {
      quorin::error("plat-hle", "conflicting VSync query counters 0x{:08X} and 0x{:08X}", previous->fieldCounter,
                    record.fieldCounter);
      std::abort();
    }
  }
  // Set before insert so that insert's replacement check already guards this record; on refusal it
  // is put back before aborting.
  vsync_ = &record;
  if (!insert(record.address, serveBoundVSync)) {
    vsync_ = previous;
    std::abort();
  }
}

std::uint32_t PlatformHle::vsyncAddress() const { return vsync_ != nullptr ? vsync_->address : 0; }

void PlatformHle::requireNativeFrameLoopContract() const {
  if (vsyncAddress() != 0) return;
  quorin::error("plat-hle", "no measured VSync address; refusing guest execution");
  std::abort();
}

// Answers 0 in register 2 (v0) and changes nothing else.
void PlatformHle::completeImmediately(Core& core) { core.gpr[2] = 0; }
