/*
 * Tallies BIOS card calls per vector and call number, counting unhandled calls separately. Each
 * call is logged as it happens, and report summarises both tables.
 */
#include "runtime/psx/platform/card_syscall_log.h"

#include <string>

#include "quorin/log.h"

namespace psx::platform::card {
namespace {

constexpr const char* kVectorNames[] = {"A0", "B0"};

// Lists nonzero counts as vector:number=count, A0 before B0 and numbers ascending, or "none" when
// all are zero.
std::string countList(const std::array<std::array<std::uint32_t, 256>, 2>& counts) {
  std::string list;
  for (int vector = 0; vector < 2; ++vector) {
    for (std::uint32_t number = 0; number < 256; ++number) {
      if (counts[vector][number] == 0) continue;
      if (!list.empty()) list += ", ";
      list += quorin::detail::format("{}:0x{:02X}={}", kVectorNames[vector], number, counts[vector][number]);
    }
  }
  return list.empty() ? "none" : list;
}

}  // namespace

void SyscallLog::record(int vector, std::uint32_t number, bool handled) {
  // Out-of-range vectors or numbers are dropped without counting or logging, which keeps the table
  // indices in bounds.
  if (number > 255 || vector < 0 || vector > 1) return;
  ++calls_[vector][number];
  ++total_;
  if (!handled) {
    ++unhandled_[vector][number];
    ++totalUnhandled_;
  }
  quorin::debug("card", "{}:0x{:02X} {}", kVectorNames[vector], number,
                handled ? "handled" : "NOT HANDLED — the guest is being told this call was not taken");
}

void SyscallLog::report(std::string_view label) const {
  quorin::info("card", "BIOS card syscalls ({}): {} call(s), {} unhandled. called: {}. unhandled: {}", label, total_,
               totalUnhandled_, countList(calls_), countList(unhandled_));
}

}  // namespace psx::platform::card
