/*
 * Writes a packet tag's 24-bit link as a halfword and then one byte, so the tag's top byte is
 * never written.
 */
#include "game/render/guest_memory.h"

#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_memory {

void linkAfter(const psx::present::EmitMemory& memory, std::uint32_t address, std::uint32_t link) {
  memory.mem_w16(address, static_cast<std::uint16_t>(link));
  memory.mem_w8(address + 2, static_cast<std::uint8_t>(link >> 16));
}

}  // namespace zolte::guest_memory
