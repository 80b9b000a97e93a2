/*
 * Helpers for natives that work on guest memory and call guest code. Stores mask the value to its
 * width and are booked with the executable-write source kMappedStore. Loads sign-extend bytes and
 * halfwords. call runs a guest routine with up to its return under the current turn's execution
 * budget. install puts a native function at a guest address as an override that returns a value.
 */
#include "titles/zolte1/core/execution/guest_frame.h"

#include <span>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"

namespace zolte1::guest {

namespace {
constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;
}

void store8(Core& core, std::uint32_t address, std::uint32_t value) { core.mem_w8(address, value & 0xFF, kStore); }
void store16(Core& core, std::uint32_t address, std::uint32_t value) { core.mem_w16(address, value & 0xFFFF, kStore); }
void store32(Core& core, std::uint32_t address, std::uint32_t value) { core.mem_w32(address, value, kStore); }

std::int32_t loadSigned8(Core& core, std::uint32_t address) { return static_cast<std::int8_t>(core.mem_r8(address)); }
std::int32_t loadSigned16(Core& core, std::uint32_t address) {
  return static_cast<std::int16_t>(core.mem_r16(address));
}

// The argument list is handed on as a span over its own storage, which lives until the dispatch
// returns.
void call(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments, std::string_view label) {
  psx::cpu::dispatchGuestWithArgumentsToReturn(core, entry, std::span(arguments.begin(), arguments.size()),
                                               psx::cpu::ExecutionBudget::currentTurn(core), label);
}

// NativeReturn::Value marks the override as one that returns to the caller with a value.
void install(Core& core, std::uint32_t address, std::string_view name, psx::cpu::NativeFunction function) {
  psx::cpu::installNativeOverride(core, address, name, function, psx::cpu::NativeReturn::Value);
}

}  // namespace zolte1::guest
