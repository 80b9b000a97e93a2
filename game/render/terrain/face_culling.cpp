/*
 * Runs backface tests on the GTE: screen points go into SXY0 to SXY2, NCLIP leaves the signed
 * winding in MAC0, and winding flips the sign for reversed polygons. A quad passes when its first
 * triangle faces the camera, or else when its second one does. The near variants let the detail
 * pass skip the test for overflowed points, yet still run NCLIP.
 */
#include "game/render/terrain/face_culling.h"

#include "runtime/psx/cpu/gte.h"

namespace zolte::guest_terrain {
namespace {

constexpr unsigned kSxy0 = 12;
constexpr unsigned kMac0 = 24;

void loadTriangle(psx::cpu::Gte& gte, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  gte.writeData(kSxy0, a);
  gte.writeData(kSxy0 + 1, b);
  gte.writeData(kSxy0 + 2, c);
}

// Negated in 32-bit two's complement: -2^31 stays negative.
std::int32_t winding(psx::cpu::Gte& gte, Sidedness sides) {
  std::uint32_t w = gte.readData(kMac0);
  // Negating for a reversed polygon lets one >= 0 test serve both windings.
  if ((sides & kReversed) != 0) w = 0u - w;
  return static_cast<std::int32_t>(w);
}

bool doubleSided(Sidedness sides) { return (sides & kDoubleSided) != 0; }

}  // namespace

bool triangleFacesCamera(psx::cpu::Gte& gte, std::span<const std::uint32_t, 3> triangle, Sidedness sides) {
  loadTriangle(gte, triangle[0], triangle[1], triangle[2]);
  gte.execute(kNclip);
  return doubleSided(sides) || winding(gte, sides) >= 0;
}

bool facesCamera(psx::cpu::Gte& gte, std::span<const std::uint32_t, 4> quad, Sidedness sides,
                 SecondTriangle second) {
  loadTriangle(gte, quad[0], quad[1], quad[2]);
  gte.execute(kNclip);
  if (doubleSided(sides) || winding(gte, sides) >= 0) return true;
  if (second == kReload) {
    loadTriangle(gte, quad[3], quad[2], quad[1]);
    gte.execute(kNclip);
    return winding(gte, sides) >= 0;
  }
  // Replacing only SXY0 leaves quad[3], quad[1], quad[2], a rotation of 1, 2, 3 whose sign is the
  // opposite of 3, 2, 1's, hence <= 0 here against >= 0 above.
  gte.writeData(kSxy0, quad[3]);
  gte.execute(kNclip);
  return winding(gte, sides) <= 0;
}

bool nearQuadFacesCamera(psx::cpu::Gte& gte, std::span<const std::uint32_t, 4> quad, Sidedness sides, bool skip) {
  loadTriangle(gte, quad[0], quad[1], quad[2]);
  gte.execute(kNclip);
  // Unlike facesCamera, the double-sided flag is checked only after the second NCLIP, so a
  // double-sided quad whose first triangle faces away still runs it but always passes.
  if (skip || winding(gte, sides) >= 0) return true;
  gte.writeData(kSxy0, quad[3]);
  gte.execute(kNclip);
  return doubleSided(sides) || winding(gte, sides) <= 0;
}

bool nearTriangleFacesCamera(psx::cpu::Gte& gte, std::span<const std::uint32_t, 3> triangle, Sidedness sides,
                             bool skip) {
  // skip still runs NCLIP but passes by treating the triangle as double-sided.
  return triangleFacesCamera(gte, triangle, skip ? kDoubleSided : sides);
}

}  // namespace zolte::guest_terrain
