#pragma once
#include <cstdint>

// The lists the mobile walk leaves below the top of the renderers' work area
// for the routines that draw the mobiles: the draw list of 68-byte entries,
// the deferred list of 16-byte entries and the close list of 8-byte entries.
// A zero first word ends the draw and deferred lists; the close list ends at
// the address the walk stores in the title's close-list end word.
namespace zolte::guest_mobile {

// Each list's place, from c = the word at the work-area top.
struct Lists {
  std::uint32_t work = 0;         // c - 0x3000, left in GTE data register 2
  std::uint32_t draw = 0;         // first draw entry
  std::uint32_t drawEnd = 0;      // the cursor reaching it ends the walk
  std::uint32_t deferred = 0;     // first deferred entry
  std::uint32_t deferredEnd = 0;  // the slot a 64th deferred mobile lands in
  std::uint32_t close = 0;        // first close entry
  std::uint32_t closeEnd = 0;     // where the deferred list begins

  static constexpr Lists below(std::uint32_t workAreaTop) {
    return {workAreaTop - 0x3000, workAreaTop - 0x1000, workAreaTop - 0x10,  workAreaTop - 0x1400,
            workAreaTop - 0x1010, workAreaTop - 0x1C00, workAreaTop - 0x1400};
  }
  // The same lists from the work base the walk leaves in GTE data register 2.
  static constexpr Lists fromWork(std::uint32_t work) { return below(work + 0x3000); }
};

inline constexpr std::uint32_t kDrawEntryBytes = 68;
inline constexpr std::uint32_t kDrawListCapacity = 60;
inline constexpr std::uint32_t kDeferredEntryBytes = 16;
inline constexpr std::uint32_t kDeferredListCapacity = 63;
inline constexpr std::uint32_t kCloseEntryBytes = 8;
inline constexpr std::uint32_t kCloseListCapacity = 256;

// Byte offsets of the fields of one draw entry.
namespace draw_entry {
inline constexpr std::uint32_t kClass = 0;        // u8 (stored as a word): 1 edge tests, 2 none
inline constexpr std::uint32_t kWeight = 1;       // u8: blend weight of the two keyframes
inline constexpr std::uint32_t kDepthTerm = 2;    // u16: near-level byte * 256 - view depth
inline constexpr std::uint32_t kMeshA = 4;        // u32: mesh of slot A
inline constexpr std::uint32_t kMeshB = 8;        // u32: mesh of slot B (with a weight)
inline constexpr std::uint32_t kFrameA = 12;      // u32: frame word A, bits 26-31 set when the depth term < 0
inline constexpr std::uint32_t kFrameB = 16;      // u32: frame word B (with a weight)
inline constexpr std::uint32_t kModelData = 20;   // u32: frame A's model data (when frame word A >= 0)
inline constexpr std::uint32_t kLevel = 24;       // u16: depth level
inline constexpr std::uint32_t kLevelShift = 26;  // u8: level shift V
inline constexpr std::uint32_t kMeshShift = 27;   // u8: mesh A's coordinate byte + V
inline constexpr std::uint32_t kTranslation = 28;  // 3 x s32: view x, y, z after the mesh shift and scale
inline constexpr std::uint32_t kRotation = 40;    // 5 x u32: camera rotation x mobile rotation
inline constexpr std::uint32_t kNearDepth = 58;   // u16: (z + (-512 << V)) >> 1
inline constexpr std::uint32_t kFlags = 60;       // u32: the mobile's flags, or 0 (fractions, not mirrored)
inline constexpr std::uint32_t kMobile = 64;      // u32: the mobile record's address
}  // namespace draw_entry

// Byte offsets of the fields of one deferred entry.
namespace deferred_entry {
inline constexpr std::uint32_t kMobile = 0;    // 0 ends the list
inline constexpr std::uint32_t kPlace = 4;     // a << 16 | (b & 0xFFFF)
inline constexpr std::uint32_t kDepth = 8;     // (scratch << 16) + c
inline constexpr std::uint32_t kModelSlot = 12;  // the class's model word + 4 * slot A
}  // namespace deferred_entry

}  // namespace zolte::guest_mobile
