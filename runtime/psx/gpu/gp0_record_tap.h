#pragma once
#include <cstdint>
#include <optional>

#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/ot_slot.h"
#include "runtime/psx/present/record_draw_state.h"

namespace psx::gpu {

struct DeviceProbe;
struct Gp0Origin;

// The GP0 recorder inside each GPU device: every word the core takes comes
// here with its origin and a probe of the core after it. Stand-in: it keeps
// the record in progress with its draw-entry field, slot marks and chain
// runs, records no entry, and logs each word with its origin on
// "record-tap".
class Gp0RecordTap {
 public:
  Gp0RecordTap();

  void onGp0(std::uint32_t word, const Gp0Origin& origin, const DeviceProbe& probe);
  void onDeviceStep(const DeviceProbe&) {}
  void onSoftReset(const DeviceProbe&) {}
  void onCommandReset(const DeviceProbe&) {}
  // The core's state was loaded: what the record holds no longer follows it.
  void onStateReplaced(const DeviceProbe&) { record_.markIncomplete(); }

  void noteDrawEntry(std::int32_t displayField) { record_.noteDrawEntryField(displayField); }
  void enterSlot(std::optional<psx::present::OtSlot> slot, bool descending, const psx::present::RecordDrawState& state);
  void beginChain(std::uint32_t head, const psx::present::RecordDrawState& state) { record_.beginChain(head, state); }
  void endChain() { record_.endChain(); }

  // Hands the record in progress out and starts the next one.
  void seal(psx::present::FrameRecord& record);
  bool hasPendingWork() const { return !record_.entries().empty() || !record_.complete(); }

 private:
  std::uint64_t nextSequence_ = 2;
  psx::present::FrameRecord record_;
  std::optional<psx::present::OtSlot> slot_;
};

}  // namespace psx::gpu
