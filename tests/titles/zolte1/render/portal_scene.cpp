/*
 * Builds the guest-memory scenes that the portal tests run against. A Scene turns on vertex-place
 * tracking and fills the guest words the Portals methods read: packet cursor, bin base, portal
 * depth, pending top and a sine table. It then takes outline points, edges or a record from the
 * tests and reads bins and words back out. The free functions write the world frame, square roots
 * and portal records for full-pass tests, and pack screen words in the game's borrowing form or in
 * separate halves.
 */
#include "tests/titles/zolte1/render/portal_scene.h"

#include <cmath>

#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/sky_scene.h"
#include "titles/zolte1/render/portal_words.h"

namespace portal_test {

namespace portals = zolte1::portals;
using test_support::peek32;
using test_support::poke32;

Scene::Scene() {
  // Tracking has to be on before any drawing, so that tests can look up where a written word came
  // from through vertexPlaces().at.
  core.vertexPlaces().track(true);
  poke32(core, portals::kPacketCursor, kPackets);
  poke32(core, portals::kBinBase, kGameBins);
  poke32(core, portals::kPortalDepth, kPortalBin);
  poke32(core, portals::kPendingTop, portals::kPendingArea);
  // The game's sine table, 256 entries a turn; its cosine reads a quarter
  // turn on, and interpolation one entry past that.
  for (std::uint32_t i = 0; i <= 320; ++i) {
    const double s = std::sin(2 * 3.14159265358979 * i / 256.0);
    test_support::poke16(core, portals::kSineTable + 2 * i, static_cast<std::uint16_t>(std::lround(4096 * s)));
  }
}

void Scene::outline(const std::vector<OutlinePoint>& points) {
  for (std::uint32_t i = 0; i < points.size(); ++i) {
    const OutlinePoint& p = points[i];
    const std::uint32_t entry = portals::kOutlineTable + portals::kOutlineBytes * i;
    poke32(core, entry, static_cast<std::uint32_t>(p.x));
    poke32(core, entry + 4, static_cast<std::uint32_t>(p.y));
    poke32(core, entry + 8, static_cast<std::uint32_t>(p.depth));
    // The float corner's x is the integer x plus 0.25, the offset the tests expect back, as in
    // 60.25.
    portals.corners[i] = {static_cast<float>(p.x) + 0.25f, static_cast<float>(p.y), static_cast<float>(p.depth), 0,
                          0};
  }
}

std::uint32_t Scene::edges(std::uint32_t count) {
  std::uint32_t appended = 0;
  // Edges run from each point to the next and close back to point 0; with a count of 0 the loop
  // does not run, so no modulo by zero occurs.
  for (std::uint32_t j = 0; j < count; ++j) portals.appendEdge(j, (j + 1) % count, appended);
  // The zero after the last appended edge ends the table.
  poke32(core, portals::kEdgeTable + portals::kEdgeBytes * appended, 0);
  return appended;
}

void Scene::record(std::uint32_t count) {
  poke32(core, kRecord, kSkyRecord);
  poke32(core, kRecord + 4, count);
  // Offset 20 is where placePortals writes the switch index, and -1 there is drawn without a
  // switch.
  poke32(core, kRecord + 20, 0xFFFFFFFF);
  poke32(core, kSkyRecord + 16, 0x00406080);
}

std::vector<std::uint32_t> Scene::words(std::uint32_t address, std::size_t count) {
  return test_support::peekWords(core, address, count);
}

std::vector<std::array<std::uint32_t, 5>> Scene::binTriangles() {
  std::vector<std::array<std::uint32_t, 5>> triangles;
  // Each bin is a pair of words: the last node at +0 and the first node at +4.
  const std::uint32_t pair = kGameBins + 8 * kPortalBin;
  std::uint32_t node = peek32(core, pair + 4);
  const std::uint32_t last = peek32(core, pair);
  // Bounded: a test chain is never longer than the packet area.
  for (int guard = 0; node != 0 && guard < 1000; ++guard) {
    std::array<std::uint32_t, 5> t;
    for (std::uint32_t k = 0; k < 5; ++k) t[k] = peek32(core, node + 4 * k);
    triangles.push_back(t);
    if (node == last) break;
    // A node links to the next one through the low 24 bits of its first word, with the high bit
    // set back on.
    node = 0x80000000 | (t[0] & 0xFFFFFF);
  }
  return triangles;
}

PortalRecord facingPortal(std::int32_t depth) {
  PortalRecord portal;
  // For example, a depth of 1024 gives sides of 64.
  const std::int32_t side = depth / 16;
  portal.points = {{depth, 0, 0}, {depth, -side, 0}, {depth, 0, -side}};
  return portal;
}

void placeWorld(Core& core) {
  constexpr std::uint32_t kCameraRotation = 0x80076DD0;
  constexpr std::uint32_t kSquareRoots = 0x80074B84;
  sky_test::placeFrame(core);
  // 0x1000 is 1.0 in the GTE's fixed point, so the camera rotation is the identity.
  const std::uint32_t rotation[] = {0x1000, 0, 0x1000, 0, 0x1000};
  test_support::pokeWords(core, kCameraRotation, rotation);
  for (std::uint32_t n = 64; n < 256; ++n) {
    // Each entry is round(512 * sqrt(n)) for n from 64 to 255; n = 64 gives 4096.
    const auto root = static_cast<std::uint16_t>(std::lround(512.0 * std::sqrt(n)));
    test_support::poke16(core, kSquareRoots + 2 * (n - 64), root);
  }
  // The colour sits in the fifth word of the record that every portal head points at.
  const std::uint32_t beyond[] = {0, 0, 0, 0, kBaseColour};
  test_support::pokeWords(core, kBeyond, beyond);
}

void placePortals(Core& core, const std::vector<PortalRecord>& portals) {
  constexpr std::uint32_t kPortalCount = 0x800758BC;
  constexpr std::uint32_t kPortalTable = 0x80078640;
  poke32(core, kPortalCount, static_cast<std::uint32_t>(portals.size()));
  for (std::uint32_t i = 0; i < portals.size(); ++i) {
    const PortalRecord& p = portals[i];
    // Records are 0x400 bytes apart, with points starting at byte 32, 12 bytes each.
    const std::uint32_t record = kWorldRecords + 0x400 * i;
    poke32(core, kPortalTable + 4 * i, record);
    // The point count is written from pointCount rather than from the size of the points vector,
    // so a test can set the two apart.
    const std::uint32_t head[] = {kBeyond,
                                  static_cast<std::uint32_t>(p.pointCount),
                                  static_cast<std::uint32_t>(p.normal.x),
                                  static_cast<std::uint32_t>(p.normal.y),
                                  static_cast<std::uint32_t>(p.normal.z),
                                  static_cast<std::uint32_t>(p.switchIndex)};
    test_support::pokeWords(core, record, head);
    for (std::uint32_t j = 0; j < p.points.size(); ++j) {
      const std::uint32_t at = record + 32 + 12 * j;
      poke32(core, at, static_cast<std::uint32_t>(p.points[j].x));
      poke32(core, at + 4, static_cast<std::uint32_t>(p.points[j].y));
      poke32(core, at + 8, static_cast<std::uint32_t>(p.points[j].z));
    }
  }
}

void placeScreenTriangles(Core& core) {
  // The game's screen triangle words keep x and y apart, with no borrow.
  const auto halves = [](std::int32_t x, std::int32_t y) {
    return static_cast<std::uint32_t>(y) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF);
  };
  // Two triangles cover x from -1 to 1 and y from 0 to 240.
  const std::uint32_t screen[] = {halves(-1, 0), halves(1, 0),   halves(-1, 240),
                                  halves(1, 0),  halves(1, 240), halves(-1, 240)};
  test_support::pokeWords(core, portals::kScreenTriangles, screen);
}

psx::gte::ProjectedVertex vertexAt(std::int32_t x, std::int32_t y) {
  return {packed(x, y), static_cast<float>(x), static_cast<float>(y), 0, 0, 0};
}

std::uint32_t packed(std::int32_t x, std::int32_t y) {
  // The halves are added, not ORed, so a negative x borrows from y: packed(-5, 10) is 0x0009FFFB.
  return (static_cast<std::uint32_t>(y) << 16) + static_cast<std::uint32_t>(x);
}

std::int64_t doubledArea(const std::array<std::uint32_t, 5>& triangle) {
  std::int64_t x[3], y[3];
  for (int k = 0; k < 3; ++k) {
    // Words 2 to 4 of a node are the corners, read as signed 16-bit x and y halves.
    x[k] = static_cast<std::int16_t>(triangle[2 + k]);
    y[k] = static_cast<std::int16_t>(triangle[2 + k] >> 16);
  }
  // The cross product is twice the signed area, so its sign gives the winding.
  return (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
}

}  // namespace portal_test
