#pragma once
#include <cstdint>
#include <string_view>

namespace psx::cpu {

// How many resumable guest calls needed more than one host turn, per Core.
class GuestCallCensus {
 public:
  void recordCompleted(std::uint32_t entry, std::uint32_t returnAddress, std::uint32_t turns, std::uint64_t cycles);
  void log(std::string_view heading) const;

  std::uint64_t completed() const { return completed_; }
  std::uint64_t resumed() const { return resumed_; }
  std::uint64_t resumedCycles() const { return resumedCycles_; }
  std::uint32_t deepestTurns() const { return deepestTurns_; }

 private:
  std::uint64_t completed_ = 0;
  std::uint64_t resumed_ = 0;
  std::uint64_t resumedCycles_ = 0;
  std::uint32_t deepestTurns_ = 0;
};

}  // namespace psx::cpu
