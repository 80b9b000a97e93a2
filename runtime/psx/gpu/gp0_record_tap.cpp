#include "runtime/psx/gpu/gp0_record_tap.h"

#include <utility>

#include "quorin/log.h"
#include "runtime/psx/gpu/device_probe.h"
#include "runtime/psx/gpu/gp0_origin.h"

namespace psx::gpu {
namespace {

const quorin::Channel tapLog{"record-tap"};

}  // namespace

Gp0RecordTap::Gp0RecordTap() { record_.reset(1, true); }

void Gp0RecordTap::onGp0(std::uint32_t word, const Gp0Origin& origin, const DeviceProbe&) {
  if (!tapLog.enabled()) return;
  if (origin.place) {
    quorin::debug(tapLog, "gp0 {:08X} word 0x{:08X} node 0x{:08X} writer {} place ({}, {}) site 0x{:08X}", word,
                  origin.wordAddress, origin.node, origin.writer, origin.place->x, origin.place->y,
                  origin.place->site);
  } else {
    quorin::debug(tapLog, "gp0 {:08X} word 0x{:08X} node 0x{:08X} writer {}", word, origin.wordAddress, origin.node,
                  origin.writer);
  }
}

void Gp0RecordTap::enterSlot(std::optional<psx::present::OtSlot> slot, bool descending,
                             const psx::present::RecordDrawState& state) {
  if (slot == slot_) return;
  if (slot_ && (!slot || slot->table != slot_->table)) record_.exitTable(slot_->table, state);
  slot_ = slot;
  if (slot_) record_.beginSlot(*slot_, descending, state);
}

void Gp0RecordTap::seal(psx::present::FrameRecord& record) {
  std::swap(record, record_);
  record_.reset(nextSequence_++, true);
}

}  // namespace psx::gpu
