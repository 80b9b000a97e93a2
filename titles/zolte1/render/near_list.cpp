/*
 * Appends {record, size} entries to the near list at a cursor that the caller holds, and refuses,
 * reporting once, when no entry fits.
 */
#include "titles/zolte1/render/near_list.h"

#include "quorin/log.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte1::actors::near_list {

// A whole entry must fit before kEnd: a cursor at kEnd - 8 still fits, one at kEnd does not.
bool hasRoom(std::uint32_t cursor) { return cursor >= kStart && cursor <= kEnd - kEntryBytes; }

std::uint32_t append(const psx::present::EmitMemory& emit, std::uint32_t cursor, std::uint32_t record,
                     std::uint32_t size) {
  if (!hasRoom(cursor)) {
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn("render", "near list: no room at 0x{:08X} for object 0x{:08X}; it casts no shadow this frame "
                   "(reported once)", cursor, record);
    }
    return cursor;
  }
  emit.mem_w32(cursor, record);
  emit.mem_w32(cursor + 4, size);
  return cursor + kEntryBytes;
}

}  // namespace zolte1::actors::near_list
