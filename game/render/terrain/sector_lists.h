#pragma once
#include <cstdint>

namespace psx::present {
struct EmitMemory;
}

namespace zolte::guest_terrain {

// One of the classification's sector lists, words ending with 0. The list is
// guest data: one whose end word was overwritten stops after more words than
// any title's list area holds, with one log line, instead of running on
// through memory.
class SectorList {
 public:
  static constexpr std::uint32_t kLongest = 1024;

  SectorList(const psx::present::EmitMemory& emit, std::uint32_t start, const char* name)
      : emit_(emit), cursor_(start), name_(name) {}
  // The next sector word, or 0 at the list's end (or its bound).
  std::uint32_t next();

 private:
  const psx::present::EmitMemory& emit_;
  std::uint32_t cursor_;
  std::uint32_t taken_ = 0;
  bool ended_ = false;
  const char* name_;
};

}  // namespace zolte::guest_terrain
