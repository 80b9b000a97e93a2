/*
 * Natives here mimic the guest routines they replace. Sub-calls run to completion under the
 * current turn's budget. GuestFrame copies s0-s7, sp, fp and ra when built and writes them back
 * when destroyed, so every exit from a native, including an early return after a failed call,
 * leaves those registers as they were at entry.
 */
#include "titles/zolte1/core/native_contract.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"

namespace zolte1 {
namespace {

constexpr unsigned kSp = 29;
constexpr unsigned kRa = 31;

}  // namespace

void installNative(Core& core, std::uint32_t address, std::string_view name, psx::cpu::NativeFunction function) {
  psx::cpu::installNativeOverride(core, address, name, function, psx::cpu::NativeReturn::Value);
}

std::uint32_t argument(Core& core, unsigned index) {
  // a0-a3 are gpr 4 to 7. Index 5 reads the word at sp+20, past the 16-byte area O32 reserves for
  // the register arguments.
  if (index < 4) return core.gpr[4 + index];
  return core.mem_r32(core.gpr[kSp] + 16 + 4 * (index - 4));
}

bool callGuest(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments,
               std::string_view label) {
  // Only a0-a3 are filled from the list, so a longer list is a programming error and ends the
  // process.
  if (arguments.size() > 4) {
    quorin::error("native-dispatch", "FATAL: {} passes {} register arguments to 0x{:08X}; O32 has four", label,
                  arguments.size(), entry);
    std::abort();
  }
  const std::vector<std::uint32_t> words(arguments);
  return psx::cpu::completeOrFail(
      core,
      psx::cpu::dispatchGuestWithArguments(core, entry, words, psx::cpu::ExecutionBudget::currentTurn(core)),
      label);
}

bool callGuestFrom(Core& core, std::uint32_t callSite, std::uint32_t entry,
                   std::initializer_list<std::uint32_t> arguments, std::string_view label) {
  // The +8 skips the jal and its delay slot, so the callee sees the return address the guest's
  // call would give.
  core.gpr[kRa] = callSite + 8;
  return callGuest(core, entry, arguments, label);
}

GuestFrame::GuestFrame(Core& core, std::uint32_t size) : core_(core) {
  // The registers are copied before sp is lowered, so entry_ holds sp's entry value for the
  // destructor.
  std::transform(kKept.begin(), kKept.end(), entry_.begin(), [&](unsigned reg) { return core.gpr[reg]; });
  sp_ = core.gpr[kSp] - size;
  core.gpr[kSp] = sp_;
}

GuestFrame::~GuestFrame() {
  for (std::size_t i = 0; i < kKept.size(); ++i) core_.gpr[kKept[i]] = entry_[i];
}

void GuestFrame::storeSaved(unsigned reg, std::uint32_t offset) {
  const auto kept = std::find(kKept.begin(), kKept.end(), reg);
  if (kept == kKept.end()) {
    quorin::error("native-dispatch", "FATAL: register {} is not one a frame keeps", reg);
    std::abort();
  }
  // Stores the entry copy, not the live register, so the caller's value is saved even after the
  // native has used the register.
  core_.mem_w32(at(offset), entry_[static_cast<std::size_t>(kept - kKept.begin())], kMappedStore);
}

}  // namespace zolte1
