#pragma once
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/core/guest_types.h"

class Core;

namespace psx::present {

enum class WriterKind : std::uint8_t { kGuest = 0, kBlockDma = 1, kMmioGp0 = 2, kLoadImage = 3 };

// The writer of every guest RAM word. Stand-in: it interns nothing, answers
// a port's kind as its writer id and logs every noted store on "owners".
class OwnerLedger {
 public:
  explicit OwnerLedger(Core&) {}
  void noteStore(GuestSpan span) {
    static const quorin::Channel owners{"owners"};
    quorin::debug(owners, "noteStore {:08X}+{}", span.address, span.size);
  }
  std::uint32_t port(WriterKind kind) const { return static_cast<std::uint32_t>(kind); }
};

}  // namespace psx::present
