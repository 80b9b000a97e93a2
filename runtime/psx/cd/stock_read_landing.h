#pragma once
#include <cstdint>

namespace psx::cd {

// A read of the native CD library that has landed in guest RAM.
struct StockReadLanding {
  std::int32_t lba = 0;
  std::uint32_t sectors = 0;
  std::uint32_t address = 0;
  std::uint32_t bytes = 0;
};

}  // namespace psx::cd
