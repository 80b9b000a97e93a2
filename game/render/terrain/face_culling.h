#pragma once
#include <cstdint>
#include <span>

namespace psx::cpu {
class Gte;
}

// Culling of terrain polygons by their screen winding, measured with the
// GTE's NCLIP as the games' terrain routines do: the SXY registers, MAC0 and
// the number of NCLIPs run stay visible to the guest. A winding of exactly 0
// faces the camera.
namespace zolte::guest_terrain {

inline constexpr std::uint32_t kNclip = 0x4B400006;

// Bit 0: drawn from both sides. Bit 8: the facing winding is reversed.
using Sidedness = std::uint32_t;
inline constexpr Sidedness kDoubleSided = 0x001;
inline constexpr Sidedness kReversed = 0x100;

// How facesCamera tests a quad's second triangle: kReload loads the fourth,
// third and second points; any other value replaces the first point alone.
using SecondTriangle = std::uint32_t;
inline constexpr SecondTriangle kReload = 1;

// Points are packed screen words (x low, y high), three or four in the
// polygon's order.
bool facesCamera(psx::cpu::Gte& gte, std::span<const std::uint32_t, 4> quad, Sidedness sides,
                 SecondTriangle second);
bool triangleFacesCamera(psx::cpu::Gte& gte, std::span<const std::uint32_t, 3> triangle, Sidedness sides);
// The detail passes' quad test: `skip` accepts the quad after the first
// NCLIP, and the double-sided bit is looked at only after a first winding
// that faces away.
bool nearQuadFacesCamera(psx::cpu::Gte& gte, std::span<const std::uint32_t, 4> quad, Sidedness sides, bool skip);
bool nearTriangleFacesCamera(psx::cpu::Gte& gte, std::span<const std::uint32_t, 3> triangle, Sidedness sides,
                             bool skip);

}  // namespace zolte::guest_terrain
