#include "runtime/psx/present/guest_redraw.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/guest_call.h"

namespace psx::present {

namespace {
// Two display fields of guest time: a redraw that needs more never returns.
constexpr psx::cpu::ExecutionBudget kRedrawBudget{33'868'800, 33'868'800};
constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;
}  // namespace

GuestRedraw::GuestRedraw(Core& core) : core_(core), gpr_(core.gpr), hi_(core.hi), lo_(core.lo), pc_(core.pc) {
  core.writeRollback.arm();
}

GuestRedraw::~GuestRedraw() {
  core_.writeRollback.rollBack();
  core_.gpr = gpr_;
  core_.hi = hi_;
  core_.lo = lo_;
  core_.pc = pc_;
}

bool GuestRedraw::dispatch(std::uint32_t entry, std::span<const std::uint32_t> arguments) {
  return psx::cpu::dispatchGuestWithArguments(core_, entry, arguments, kRedrawBudget).returned();
}

void GuestRedraw::writeWord(std::uint32_t address, std::uint32_t value) { core_.mem_w32(address, value, kStore); }
void GuestRedraw::writeHalf(std::uint32_t address, std::uint16_t value) { core_.mem_w16(address, value, kStore); }
void GuestRedraw::writeByte(std::uint32_t address, std::uint8_t value) { core_.mem_w8(address, value, kStore); }

}  // namespace psx::present
