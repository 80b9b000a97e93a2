#pragma once
#include <cstdint>

namespace psx::present {
struct EmitMemory;
}

// The first title's list of objects near enough to cast a shadow: 8-byte
// entries {object record address, shadow size as a word} from kStart, the
// next free entry kept in the guest word kCursorWord. The object list build
// and the sprite queue append to it during a frame; the object shadows
// draw it.
namespace zolte1::actors::near_list {

inline constexpr std::uint32_t kStart = 0x800724F4;
inline constexpr std::uint32_t kCursorWord = 0x80075F00;
inline constexpr std::uint32_t kEntryBytes = 8;
// The emitters' near-patch save area follows the list: 64 entries.
inline constexpr std::uint32_t kEnd = 0x800726F4;

// Whether an entry fits at the cursor (a cursor outside the list has none).
bool hasRoom(std::uint32_t cursor);
// Writes the entry at the cursor and answers the cursor past it; a full
// list is a guest-data fault, reported once, and keeps the cursor.
std::uint32_t append(const psx::present::EmitMemory& emit, std::uint32_t cursor, std::uint32_t record,
                     std::uint32_t size);

}  // namespace zolte1::actors::near_list
