#pragma once
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/present/owner_finding.h"

class Core;

namespace psx::present {

// Collects the ownership findings of a run by screen. Stand-in: it keeps
// nothing and logs every screen and finding it is given, and each flush, on
// "owners".
class OwnerJournal {
 public:
  void observeScreen(Core&, std::uint64_t key) { quorin::debug(channel(), "observeScreen {}", key); }
  void record(Core&, const OwnerFinding& finding, bool lost) {
    quorin::debug(channel(), "record {}/{} lost={}", ownerReasonName(finding.reason), heldCauseName(finding.cause),
                  lost ? 1 : 0);
  }
  // Writes the journal at run end; with nothing kept there is nothing to write.
  void flush(Core&) { quorin::debug(channel(), "flush"); }

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel owners{"owners"};
    return owners;
  }
};

}  // namespace psx::present
