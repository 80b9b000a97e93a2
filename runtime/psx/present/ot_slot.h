#pragma once
#include <cstdint>

namespace psx::present {

// The ordering-table position of a packet: which named table and bucket.
struct OtSlot {
  std::uint16_t table = 0;
  std::uint32_t bucket = 0;

  bool operator==(const OtSlot&) const = default;
};

}  // namespace psx::present
