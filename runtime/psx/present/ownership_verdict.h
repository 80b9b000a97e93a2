#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/psx/present/owner_finding.h"
#include "runtime/psx/present/owner_ledger.h"

namespace psx::present {

class FrameRecord;

// Says whether anything the game drew changed between two records, and
// whose drawing it was: primitives are grouped by writer and ordering table,
// each group digesting everything that decides how its primitives look
// (relative to the drawing offset, so a scrolled screen is still). A member
// of the frame presenter; main thread only.
class OwnershipVerdict {
 public:
  struct Group {
    WriterKind kind = WriterKind::kGuest;
    // The writer's function, or its block pc when the function is unknown.
    std::uint32_t function = 0;
    std::uint32_t dispatched = 0;
    std::uint16_t table = 0xFFFF;
    std::uint64_t digest = 0;
    std::uint32_t primitives = 0;
    std::uint32_t bucketMin = 0xFFFFFFFF;
    std::uint32_t bucketMax = 0;
    std::uint32_t writer = 0;
    std::uint32_t samplePacket = 0;
    std::uint8_t gp0Command = 0;
  };

  // True ("still") when no group differs; the findings stay readable until
  // the next judge. Judging (A, B) then (B, C) groups B once.
  bool judge(const FrameRecord& previous, const FrameRecord& current, const OwnerLedger& ledger);
  std::span<const OwnerFinding> findings() const { return findings_; }

  static void collect(const FrameRecord& record, const OwnerLedger& ledger, std::vector<Group>& groups);

 private:
  std::vector<Group> previous_;
  std::vector<Group> current_;
  std::uint64_t heldSequence_ = 0;
  bool held_ = false;
  std::vector<OwnerFinding> findings_;
};

}  // namespace psx::present
