#pragma once
#include <cstdint>

namespace psx::present {

enum class RenderPath : std::uint8_t { kRecord = 0, kDevice = 1 };

}  // namespace psx::present
