#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "runtime/psx/cpu/image_catalog.h"

namespace psx::cpu {

// Records which guest entries the executor dispatched, by the code image
// holding them, and writes them as a report: which routines of which image
// still run as guest code.
class FunctionReach {
 public:
  FunctionReach(const ImageCatalog& catalog, std::string reportPath);
  ~FunctionReach();
  FunctionReach(const FunctionReach&) = delete;
  FunctionReach& operator=(const FunctionReach&) = delete;

  // At every reported block boundary: a bit test unless the pc is new.
  void observe(std::uint32_t pc) {
    const std::uint32_t physical = pc & 0x1FFFFFFF;
    if (catalogChanged() || physical > kRamEnd || !seenBefore(physical)) observeSlow(pc);
  }
  void flush();
  bool writeReport(bool complete) const;
  std::string reportJson(bool complete) const;

  std::uint64_t unowned() const { return unowned_; }

 private:
  static constexpr std::uint32_t kRamEnd = 0x1FFFFF;
  static constexpr std::uint64_t kPcsPerWrite = 64;

  bool catalogChanged() const { return catalog_.revision() != catalogRevision_; }
  bool seenBefore(std::uint32_t physical) const {
    return (seen_[physical >> 8] >> ((physical >> 2) & 63)) & 1;
  }
  void observeSlow(std::uint32_t pc);

  const ImageCatalog& catalog_;
  std::string reportPath_;
  std::array<std::uint64_t, 8192> seen_{};
  std::uint64_t catalogRevision_ = 0;
  // (image name, content value) to the entry pcs seen in it.
  std::map<std::pair<std::string, std::uint64_t>, std::set<std::uint32_t>> images_;
  std::uint64_t unowned_ = 0;
  std::uint64_t pending_ = 0;
};

}  // namespace psx::cpu
