#pragma once
#include <cstdint>

namespace psx::present {

// How a machine's frames reach the window: redrawn from the frame record, or
// shown from the console GPU device's own output.
enum class RenderPath : std::uint8_t { kRecord = 0, kDevice = 1 };

}  // namespace psx::present
