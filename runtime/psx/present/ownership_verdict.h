#pragma once
#include <span>

#include "quorin/log.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/owner_finding.h"
#include "runtime/psx/present/owner_ledger.h"

namespace psx::present {

// Says whether anything the game drew changed between two records. Stand-in:
// every interval is still, with no findings; each judgement is logged on
// "verdict".
class OwnershipVerdict {
 public:
  bool judge(const FrameRecord& previous, const FrameRecord& current, const OwnerLedger&) {
    quorin::debug(channel(), "judge {}->{}", previous.sequence(), current.sequence());
    return true;
  }
  // Valid until the next judge.
  std::span<const OwnerFinding> findings() const { return {}; }

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel verdict{"verdict"};
    return verdict;
  }
};

}  // namespace psx::present
