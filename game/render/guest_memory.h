#pragma once
#include <cstdint>

namespace psx::present {
struct EmitMemory;
}

namespace zolte::guest_memory {

// Points the packet tag at `address` to `link` (24 bits): the tag's top byte,
// the packet's word count, is left as it was.
void linkAfter(const psx::present::EmitMemory& memory, std::uint32_t address, std::uint32_t link);

}  // namespace zolte::guest_memory
