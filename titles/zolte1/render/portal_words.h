#pragma once
#include <cstdint>

// Guest addresses of the first title's portal pass: the game's own words and
// tables, which the native pass reads and leaves as the game would.
namespace zolte1::portals {


inline constexpr std::uint32_t kOutlineTable = 0x80078DD8;  // screen x, y, depth per point
inline constexpr std::uint32_t kOutlineBytes = 12;
inline constexpr std::uint32_t kEdgeTable = 0x80077EA0;  // ended by an entry whose first word is 0
inline constexpr std::uint32_t kEdgeBytes = 24;
inline constexpr std::uint32_t kWindow = 0x8007AA00;       // top, bottom, right, left, each << 16
inline constexpr std::uint32_t kPortalDepth = 0x80075934;  // depth sum, then the bin index
inline constexpr std::uint32_t kPendingTop = 0x80075798;
inline constexpr std::uint32_t kPendingArea = 0x800704F4;
// The faded-colour buffer of a portal sky follows the pending area.
inline constexpr std::uint32_t kPendingAreaEnd = 0x800724F4;
inline constexpr std::uint32_t kBlendFactor = 0x8007575C;
inline constexpr std::uint32_t kBlendedColour = 0x800757D4;
inline constexpr std::uint32_t kScreenTriangles = 0x8006CB8C;  // two triangles of three vertex words
inline constexpr std::uint32_t kPacketCursor = 0x800757B0;
inline constexpr std::uint32_t kBinBase = 0x80075820;
inline constexpr std::uint32_t kCameraPosition = 0x80076DF8;
inline constexpr std::uint32_t kCameraAngles = 0x80076E1C;  // three halfwords
inline constexpr std::uint32_t kSineTable = 0x8006CBF8;
inline constexpr std::uint32_t kSkySpin = 0x80075858;
inline constexpr std::uint32_t kSkyTilt = 0x800758FC;

// Closer than this a portal fill or sky takes the unblended base colour.
inline constexpr std::uint32_t kUnblendedDistance = 0x3000;
inline constexpr std::uint32_t kNearDistance = 0x3FFF;

}  // namespace zolte1::portals
