/*
 * Tests the vegetation feature, which works in stages. place scans a level's sector table in
 * emulated memory, scatters tufts with a fixed hash over polygons whose texture the level lists as
 * grass, and counts the faces it skips. build re-places only when the level or sector array
 * changes, then projects tufts near the camera into blade packets tied to depth-bin nodes. link
 * moves built blades into the host packet pool. The helpers write a level, camera and sectors at
 * the fixed addresses that kFacts names, and Knob sets a console variable for one scope. The tests
 * check determinism, the rules that keep faces bare, the density, tuft and blade caps, reach and
 * bin choice, and pool exhaustion.
 */
#include "game/render/terrain/vegetation.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/cvar.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"

namespace {

using render_test::Machine;
using test_support::poke32;
using zolte::guest_terrain::Vegetation;
using zolte::guest_terrain::VegetationFacts;
using zolte::guest_terrain::VegetationLevel;
using zolte::guest_terrain::VegetationView;

// Sets a knob for the test's lifetime.
class Knob {
 public:
  // A name that is not found fails the test but leaves var_ null, so the destructor skips it.
  Knob(const char* name, const std::string& value) : var_(quorin::cvar::find(name)) {
    EXPECT_NE(var_, nullptr) << name;
    if (var_ != nullptr) {
      EXPECT_TRUE(var_->apply(value, quorin::cvar::Layer::kSet));
    }
  }
  // Clearing the kSet layer hands the variable back to its lower layers, so later tests do not see
  // this value.
  ~Knob() {
    if (var_ != nullptr) var_->clear(quorin::cvar::Layer::kSet);
  }
  // Copying is deleted so the layer can never be cleared twice.
  Knob(const Knob&) = delete;
  Knob& operator=(const Knob&) = delete;

 private:
  quorin::cvar::VarBase* var_;
};

constexpr std::uint32_t kLevelWord = 0x80100000;
constexpr std::uint32_t kSectorTableWord = 0x80100010;
constexpr std::uint32_t kTextureTableWord = 0x80100020;
constexpr std::uint32_t kSectorArray = 0x80101000;
constexpr std::uint32_t kTextures = 0x80102000;
constexpr std::uint8_t kGrass = 5;
constexpr std::uint8_t kPath = 9;
constexpr std::uint8_t kOther = 7;

constexpr std::array<std::uint8_t, 1> kGrows = {kGrass};
constexpr std::array<std::uint8_t, 1> kPaths = {kPath};
constexpr std::array<VegetationLevel, 1> kLevels = {{{11, kGrows, kPaths}}};
// Points the vegetation code at the three words above and at the level list, in which level 11
// grows on kGrass and treats kPath as a path.
constexpr VegetationFacts kFacts{kLevelWord, kSectorTableWord, kTextureTableWord, 16, 8, 3, 0x1FFC, 0, 140, kLevels};

struct Vertex {
  std::uint32_t x, y, z;  // x and z multiples of 4, y of 8, each below 8192
};
struct Polygon {
  // Vertex indices into the sector's own vertex list; an index past its end makes the face bad.
  std::array<std::uint8_t, 4> corners;
  std::uint8_t texture;
  std::uint8_t colour = 0;
};
struct SectorLayout {
  std::vector<Vertex> vertices;
  std::vector<Polygon> polygons;
  bool translucent = false;
};

// Lays out a level of sectors from 0x80110000 on, 0x4000 bytes apart, with
// one colour word per sector and grass texture words 0x7C0012340 / 0x00AB0000.
void layOutLevel(Core& core, const std::vector<SectorLayout>& sectors, std::uint32_t level = 11) {
  // The level id, then the sector table as an array pointer followed by a count.
  poke32(core, kLevelWord, level);
  poke32(core, kSectorTableWord, kSectorArray);
  poke32(core, kSectorTableWord + 4, static_cast<std::uint32_t>(sectors.size()));
  poke32(core, kTextureTableWord, kTextures);
  // Texture entries are 16 bytes each, and the grass entry's two texture words sit at +8 and +12.
  poke32(core, kTextures + kGrass * 16 + 8, 0x7C001234);
  poke32(core, kTextures + kGrass * 16 + 12, 0x00AB0000);
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    const SectorLayout& layout = sectors[s];
    // Sector s sits 0x4000 bytes after the previous one, so sector 1 is at 0x80114000.
    const auto v = static_cast<std::uint32_t>(0x80110000 + 0x4000 * s);
    poke32(core, kSectorArray + 4 * static_cast<std::uint32_t>(s), v);
    // Translucent sectors differ only by the 0x4000 bit in this word.
    poke32(core, v + 4, layout.translucent ? 0x5000 : 0x1000);
    poke32(core, v + 8, 0);
    poke32(core, v + 12, 0);
    const auto n = static_cast<std::uint32_t>(layout.vertices.size());
    // Packs the polygon count into the high half, a 1 at bit 8 and the vertex count into the low
    // byte. One polygon over four vertices gives 0x00010104.
    poke32(core, v + 20, static_cast<std::uint32_t>(layout.polygons.size()) << 16 | 1u << 8 | n);
    std::uint32_t at = v + 28;
    for (const Vertex& vertex : layout.vertices) {
      // z/4 goes at bit 21, x/4 at bit 10 and y/8 in the low bits, and the Vertex ranges keep the
      // fields from overlapping. (1000, 0, 0) packs to 250 << 10 = 0x3E800.
      poke32(core, at, (vertex.z / 4) << 21 | (vertex.x / 4) << 10 | vertex.y / 8);
      at += 4;
    }
    poke32(core, at, 0x00406080);  // the colour word
    // Steps over the colour word and one more word left unwritten.
    at += 8;
    for (const Polygon& p : layout.polygons) {
      // Each polygon is 16 bytes: corner bytes from first to last in the high to low bytes, the
      // colour byte at the top of +4, and the texture at +12.
      poke32(core, at, std::uint32_t{p.corners[0]} << 24 | p.corners[1] << 16 | p.corners[2] << 8 | p.corners[3]);
      poke32(core, at + 4, std::uint32_t{p.colour} << 24);
      poke32(core, at + 12, p.texture);
      at += 16;
    }
  }
}

// A 1000 x 1000 square, flat at height 0, from (x, z).
SectorLayout square(std::uint32_t x, std::uint32_t z, std::uint8_t texture) {
  return {{{x, 0, z}, {x + 1000, 0, z}, {x + 1000, 0, z + 1000}, {x, 0, z + 1000}}, {{{0, 1, 2, 3}, texture}}};
}

std::vector<std::string> onChannel(const test_support::LogCapture& log, std::string_view channel) {
  std::vector<std::string> lines;
  for (const std::string& body : log.bodies()) {
    // Matches both "[vegetation]" and tagged forms such as "[vegetation:warn]".
    if (body.starts_with(fmt::format("[{}]", channel)) || body.starts_with(fmt::format("[{}:", channel))) {
      lines.push_back(body);
    }
  }
  return lines;
}

// Every run must scatter the same tufts: the mixing is fixed, not seeded.
TEST(Vegetation, MixingIsFixedAcrossRuns) {
  struct Case {
    std::uint32_t v;
    std::uint32_t mixed;
  };
  // Pins the hash outputs; 0x61C88647 is the input that mixes to zero.
  const Case cases[] = {{0, 0x92CA2F0E}, {1, 0x96A0F96B}, {0x80110000, 0xAE283713}, {0xFFFFFFFF, 0x36DEB503},
                        {0x61C88647, 0}};
  for (const Case& c : cases) EXPECT_EQ(zolte::guest_terrain::mix(c.v), c.mixed) << fmt::format("0x{:08X}", c.v);
  // unit drops the low eight bits and scales the rest by 2^-24, so 0x100 maps to 2^-24 and results
  // stay below 1.
  EXPECT_EQ(zolte::guest_terrain::unit(0xFF), 0.0f);
  EXPECT_EQ(zolte::guest_terrain::unit(0x100), 0x1p-24f);
  EXPECT_EQ(zolte::guest_terrain::unit(0xFFFFFFFF), 1.0f - 0x1p-24f);
}

TEST(Vegetation, ALevelAlwaysGrowsTheSameTuftsInProportionToItsGrass) {
  Machine m;
  layOutLevel(m.core, {square(0, 0, kGrass), square(2000, 0, kGrass)});
  Vegetation first;
  Vegetation second;
  test_support::LogCapture log;
  // Two separate objects placed from the same memory must scatter identical tufts.
  first.place(m.core, kFacts, kLevels[0]);
  second.place(m.core, kFacts, kLevels[0]);
  EXPECT_EQ(first.tufts, second.tufts);
  // 48 tufts per 1,000,000 square units: 2 squares, each two halves of
  // 24 tufts and a chance of one more.
  EXPECT_GE(first.tuftCount, 96u);
  EXPECT_LE(first.tuftCount, 100u);
  EXPECT_EQ(first.faces, 2u);
  for (const Vegetation::Tuft& tuft : first.tufts) {
    // Every tuft lands inside one of the two squares, on the flat ground at height 0.
    EXPECT_TRUE((tuft.x >= 0 && tuft.x <= 1000) || (tuft.x >= 2000 && tuft.x <= 3000)) << tuft.x;
    EXPECT_TRUE(tuft.z >= 0 && tuft.z <= 1000) << tuft.z;
    EXPECT_EQ(tuft.y, 0);
    // Colour comes from the sector's colour word and the texture words from the grass entry.
    EXPECT_EQ(tuft.colour, 0x406080u);
    EXPECT_EQ(tuft.tex0, 0x7C001234u);
    EXPECT_EQ(tuft.tex1, 0x00AB0000u);
  }
  const auto lines = onChannel(log, "vegetation");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fmt::format("[vegetation] level 11: {} tufts on 2 faces; dropped 0 beside a path, 0 translucent",
                                  first.tuftCount));
}

TEST(Vegetation, PathsTranslucencyAndBadCornersKeepPolygonsBare) {
  struct Case {
    const char* name;
    std::vector<SectorLayout> sectors;
    std::uint32_t faces, besidePath, translucent;
  };
  // Shifted to x = 1000, this sector shares its edge with the path square at x = 0 to 1000.
  SectorLayout translucentGrass = square(1000, 0, kGrass);
  translucentGrass.translucent = true;
  SectorLayout badCorner = square(0, 0, kGrass);
  badCorner.polygons[0].corners[3] = 4;
  SectorLayout triangle = square(0, 0, kGrass);
  triangle.polygons[0].corners[3] = 2;
  // Squares at 0 and 1000 share the edge x = 1000, so the grass touches a path corner in the other
  // sector. At 3000 it does not. A translucent face is counted as translucent, not as beside a
  // path, even when it touches one.
  const Case cases[] = {
      {"grass touching a path corner in another sector", {square(0, 0, kGrass), square(1000, 0, kPath)}, 0, 1, 0},
      {"translucent grass touching a path", {translucentGrass, square(0, 0, kPath)}, 0, 0, 1},
      {"grass apart from the path", {square(0, 0, kGrass), square(3000, 0, kPath)}, 1, 0, 0},
      {"a corner past the vertices", {badCorner}, 0, 0, 0},
      {"another texture", {square(0, 0, kOther)}, 0, 0, 0},
      {"a triangle", {triangle}, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layOutLevel(m.core, c.sectors);
    Vegetation vegetation;
    vegetation.place(m.core, kFacts, kLevels[0]);
    EXPECT_EQ(vegetation.faces, c.faces);
    EXPECT_EQ(vegetation.besidePath, c.besidePath);
    EXPECT_EQ(vegetation.translucent, c.translucent);
    if (c.faces == 0) {
      EXPECT_TRUE(vegetation.tufts.empty());
    }
  }
  // A quad with i3 = i2 scatters over its first triangle only: x >= z.
  Machine m;
  layOutLevel(m.core, {triangle});
  Vegetation vegetation;
  vegetation.place(m.core, kFacts, kLevels[0]);
  // Half a square holds 24 tufts plus a chance of one more, so at most 25.
  EXPECT_LE(vegetation.tuftCount, 25u);
  for (const Vegetation::Tuft& tuft : vegetation.tufts) EXPECT_GE(tuft.x, tuft.z);
}

TEST(Vegetation, TheDensitySettingIsBounded) {
  struct Case {
    std::string density;
    std::size_t tufts;  // on one full-size sector of 40 quads; 0 checks none
    bool warned;
  };
  // Each quad holds about 67,000 tufts at the largest density: 40 of them
  // would pass the tuft cap.
  SectorLayout full{{{0, 0, 0}, {8188, 0, 0}, {8188, 0, 8188}, {0, 0, 8188}}, {}};
  full.polygons.assign(40, Polygon{{0, 1, 2, 3}, kGrass});
  const Case cases[] = {
      {"-5", 0, true},
      {"0", 0, false},
      {"1000000000", Vegetation::kMaxTufts, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.density);
    Machine m;
    layOutLevel(m.core, {full});
    Knob density("vegetation_density", c.density);
    test_support::LogCapture log;
    Vegetation vegetation;
    vegetation.place(m.core, kFacts, kLevels[0]);
    // Placing twice checks that each warning is logged once, not once per placement.
    vegetation.place(m.core, kFacts, kLevels[0]);
    EXPECT_EQ(vegetation.tufts.size(), c.tufts);
    EXPECT_EQ(vegetation.faces, 40u) << "the faces are still counted";
    const auto lines = onChannel(log, "vegetation");
    const auto warnings = std::count_if(lines.begin(), lines.end(),
                                        [](const std::string& line) { return line.starts_with("[vegetation:warn]"); });
    // A negative density warns once and yields no tufts, and zero is silent. A huge density warns
    // for the density bound and for the tuft cap.
    EXPECT_EQ(warnings, c.warned ? (c.tufts != 0 ? 2 : 1) : 0) << "each bound is reported once";
  }
}

// The camera looks along +z from the origin: screen x follows the negated
// horizontal offset, depth the z distance.
constexpr std::uint32_t kRotation = 0x80103000;
constexpr std::uint32_t kPosition = 0x80103100;
constexpr std::uint32_t kBins = 0x80104000;
constexpr std::uint32_t kDrawer = 0x80015550;

void layOutCamera(Machine& m) {
  // 0x1000 is 1.0 in the GTE's 4.12 fixed point, so the rotation is the identity.
  poke32(m.core, kRotation, 0x00001000);      // R11 1, R12 0
  poke32(m.core, kRotation + 4, 0);           // R13 0, R21 0
  poke32(m.core, kRotation + 8, 0x00001000);  // R22 1, R23 0
  poke32(m.core, kRotation + 12, 0);          // R31 0, R32 0
  poke32(m.core, kRotation + 16, 0x1000);     // R33 1
  for (std::uint32_t i = 0; i < 3; ++i) poke32(m.core, kPosition + 4 * i, 0);
  // GTE control registers 24 and 25 set the screen offset to (160, 120) in 16.16 format, and
  // register 26 sets the projection distance H to 256.
  m.core.gte().writeControl(24, 160u << 16);
  m.core.gte().writeControl(25, 120u << 16);
  m.core.gte().writeControl(26, 256);
}

// A level whose tufts are the test's: its id and sector word match.
void adopt(Machine& m, Vegetation& vegetation, std::vector<Vegetation::Tuft> tufts) {
  layOutLevel(m.core, {});
  vegetation.level = 11;
  vegetation.generation = kSectorArray;
  vegetation.tufts = std::move(tufts);
}

Vegetation::Tuft tuftAt(std::int32_t x, std::int32_t z, std::uint32_t seed = 1) {
  // A tuft on the ground at (x, z) with colour 0x204060 and the grass texture words.
  return {x, 0, z, seed, 0x204060, 0x7C001234, 0x00AB0000};
}

void build(Machine& m, Vegetation& vegetation) {
  const psx::present::EmitMemory emit{m.core};
  vegetation.build(VegetationView{m.core, emit, kBins, kDrawer, kRotation, kPosition}, kFacts);
}

TEST(Vegetation, BladesAreBuiltOnlyWhenEnabledOnAListedLevel) {
  struct Case {
    const char* name;
    std::string enabled;
    std::uint32_t level;
    bool built;
  };
  const Case cases[] = {{"off", "0", 11, false}, {"another level", "1", 12, false}, {"on", "1", 11, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layOutCamera(m);
    Knob enabled("more_vegetation", c.enabled);
    Vegetation vegetation;
    adopt(m, vegetation, {tuftAt(0, 1000)});
    poke32(m.core, kLevelWord, c.level);
    // Fills bin 40 so the blades have a node to follow.
    poke32(m.core, kBins + 8 * 40, 0x80120000);
    // Seeding one entry checks that a build which declines still empties built.
    vegetation.built.push_back({});
    build(m, vegetation);
    EXPECT_EQ(!vegetation.built.empty(), c.built);
    // The level-12 case also shows build stops before placing on an unlisted level.
    EXPECT_EQ(vegetation.tufts.size(), 1u) << "nothing placed again";
  }
}

TEST(Vegetation, PlacesAgainOnlyWhenTheLayoutChanges) {
  Machine m;
  layOutCamera(m);
  Knob enabled("more_vegetation", "1");
  layOutLevel(m.core, {square(0, 0, kGrass)});
  Vegetation vegetation;
  test_support::LogCapture log;
  build(m, vegetation);
  build(m, vegetation);
  EXPECT_EQ(onChannel(log, "vegetation").size(), 1u) << "one placement for one layout";
  EXPECT_EQ(vegetation.level, 11u);
  EXPECT_EQ(vegetation.generation, kSectorArray);
  // Moving the sector array to an empty one is a new layout. It must place again, and with no
  // sectors it leaves no tufts.
  poke32(m.core, kSectorTableWord, kSectorArray + 0x100);
  poke32(m.core, kSectorTableWord + 4, 0);
  build(m, vegetation);
  EXPECT_EQ(onChannel(log, "vegetation").size(), 2u) << "the same level at another sector array";
  EXPECT_TRUE(vegetation.tufts.empty());
}

TEST(Vegetation, BladesFollowTheCameraAndTheDepthBins) {
  Knob enabled("more_vegetation", "1");
  {
    SCOPED_TRACE("a near tuft: four blades after the nearest filled bin at or beyond their depth");
    Machine m;
    layOutCamera(m);
    Vegetation vegetation;
    adopt(m, vegetation, {tuftAt(0, 1000)});
    poke32(m.core, kBins + 8 * 20, 0x80120000);    // before the blades' bin (~31)
    poke32(m.core, kBins + 8 * 35, 0x80121000);    // the first filled one beyond
    // Bins are 8 bytes apart, and the far bin 1407 plays no part in this case.
    poke32(m.core, kBins + 8 * 1407, 0x80122000);
    build(m, vegetation);
    ASSERT_EQ(vegetation.built.size(), 4u);
    EXPECT_EQ(vegetation.owner, kDrawer);
    for (const Vegetation::Built& blade : vegetation.built) {
      EXPECT_EQ(blade.node, 0x80121000u);
      EXPECT_EQ(blade.words[0], 0x34204060u);
      EXPECT_EQ(blade.words[3], 0x204060u);
      // Each channel times 1.25: 0x20 becomes 0x28, 0x40 becomes 0x50 and 0x60 becomes 0x78.
      EXPECT_EQ(blade.words[6], 0x285078u) << "brightened by a quarter";
      // Recovers the per-blade texture step k from word 8, and words 2 and 5 must use the same k.
      const std::uint32_t k = (blade.words[8] & 0xFFFF) - 0x1234 - 0x0801;
      EXPECT_LT(k, 28u);
      EXPECT_EQ(blade.words[2], 0x7C000000u | (0x1234 + k + 0x1F00));
      EXPECT_EQ(blade.words[5], 0x00AB0000u | (0x1234 + k + 0x1F03));
      for (const int word : {1, 4, 7}) {
        ASSERT_TRUE(blade.places[word].has_value());
        const psx::cpu::GtePlace& place = *blade.places[word];
        // Screen words pack the rounded y in the high half and the rounded x in the low half.
        EXPECT_EQ(blade.words[word], (static_cast<std::uint32_t>(std::lround(place.y)) << 16) |
                                         (static_cast<std::uint32_t>(std::lround(place.x)) & 0xFFFF));
        EXPECT_GT(place.depth, 900.0f);
      }
      EXPECT_LT(blade.places[7]->y, blade.places[1]->y) << "the tip stands above its base on screen";
      // Only the three screen-position words carry places.
      for (const int word : {0, 2, 3, 5, 6, 8}) EXPECT_FALSE(blade.places[word].has_value());
    }
  }
  struct Case {
    const char* name;
    std::vector<Vegetation::Tuft> tufts;
    std::string distance;
    std::size_t blades;
  };
  // These cases show tufts past the reach or a shorter set reach, nearer than the near limit, or
  // far off to the side of the view, all give no blades.
  const Case cases[] = {
      {"out of reach", {tuftAt(0, 6000)}, "5120", 0},
      {"in a shorter reach", {tuftAt(0, 1000)}, "900", 0},
      {"nearer than the near limit", {tuftAt(0, 60)}, "5120", 0},
      {"far off to the side", {tuftAt(4000, 200)}, "5120", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layOutCamera(m);
    Knob distance("vegetation_distance", c.distance);
    Vegetation vegetation;
    adopt(m, vegetation, c.tufts);
    poke32(m.core, kBins + 8 * 1407, 0x80122000);
    build(m, vegetation);
    EXPECT_EQ(vegetation.built.size(), c.blades);
  }
  {
    SCOPED_TRACE("no filled bin at or beyond the depth");
    Machine m;
    layOutCamera(m);
    Vegetation vegetation;
    adopt(m, vegetation, {tuftAt(0, 1000)});
    // Only bin 5, before the blades' bin, is filled, so no node exists at or beyond their depth.
    poke32(m.core, kBins + 8 * 5, 0x80120000);
    build(m, vegetation);
    EXPECT_TRUE(vegetation.built.empty());
  }
}

TEST(Vegetation, ATerrainDrawLendsItsBinsCameraAndDrawer) {
  Knob enabled("more_vegetation", "1");
  Machine m;
  layOutCamera(m);
  Vegetation vegetation;
  adopt(m, vegetation, {tuftAt(0, 1000)});
  poke32(m.core, kBins + 8 * 1407, 0x80122000);
  zolte::guest_terrain::Facts facts;
  facts.drawerSite = kDrawer;
  facts.vegetation = kFacts;
  zolte::guest_render_globals::Globals globals;
  globals.cameraRotation = kRotation;
  globals.cameraPosition = kPosition;
  const psx::present::EmitMemory emit{m.core};
  // draw takes the bins from the frame, the camera from the globals and the drawer from
  // facts.drawerSite.
  zolte::guest_terrain::TerrainFrame frame{.core = m.core, .facts = facts, .globals = globals, .emit = emit};
  frame.bins = kBins;
  vegetation.draw(frame, facts.vegetation);
  ASSERT_EQ(vegetation.built.size(), 4u);
  // Bin 1407 is the only filled one, so it is the node chosen.
  EXPECT_EQ(vegetation.built[0].node, 0x80122000u);
  EXPECT_EQ(vegetation.owner, kDrawer);
}

TEST(Vegetation, FarTuftsGrowShorterBlades) {
  Knob enabled("more_vegetation", "1");
  const auto tipHeight = [](std::int32_t z) {
    Machine m;
    layOutCamera(m);
    Vegetation vegetation;
    adopt(m, vegetation, {tuftAt(0, z, 7)});
    poke32(m.core, kBins + 8 * 1407, 0x80122000);
    build(m, vegetation);
    EXPECT_FALSE(vegetation.built.empty());
    // On screen the height scales by 1 / depth; undo it.
    const Vegetation::Built& blade = vegetation.built.at(0);
    return (blade.places[1]->y - blade.places[7]->y) * blade.places[7]->depth / 256.0f;
  };
  const float near = tipHeight(1000);
  // Depth 2,560 keeps the near height, and 3,840 must give half of it, each within 2%.
  EXPECT_NEAR(tipHeight(2560), near, near * 0.02f) << "full height up to half the reach";
  EXPECT_NEAR(tipHeight(3840), near * 0.5f, near * 0.02f);
}

TEST(Vegetation, BuildingStopsAtTheBladeCap) {
  Knob enabled("more_vegetation", "1");
  Machine m;
  layOutCamera(m);
  Vegetation vegetation;
  // This is 400 blades more than the cap, and the build must stop exactly at kMaxBlades.
  std::vector<Vegetation::Tuft> tufts(Vegetation::kMaxBlades / 4 + 100, tuftAt(0, 1000));
  adopt(m, vegetation, tufts);
  poke32(m.core, kBins + 8 * 1407, 0x80122000);
  build(m, vegetation);
  EXPECT_EQ(vegetation.built.size(), Vegetation::kMaxBlades);
}

Vegetation::Built blade(std::uint32_t node, std::uint32_t id) {
  Vegetation::Built built;
  built.node = node;
  // Word 0 carries the id in its low bits so tests can tell blades apart.
  built.words = {0x34000000 | id, 1, 2, 3, 4, 5, 6, 7, 8};
  built.places[1] = psx::cpu::GtePlace{1.5f, 2.5f, 100, 0, 0};
  return built;
}

TEST(Vegetation, LinkReplacesOnlyItsOwnBlades) {
  constexpr std::uint32_t kTable = 0x80130000;
  Machine m;
  psx::gpu::HostPackets& packets = m.core.hostPackets();
  const std::uint32_t other[] = {0x02000000, 0, 0};
  // Another producer's packet, under a different owner, shares the table.
  packets.insertAfter(m.core, kTable, 0x80120000, {other, {}}, 0x80019990);
  Vegetation vegetation;
  vegetation.owner = kDrawer;
  vegetation.built = {blade(0x80120000, 1)};
  vegetation.link(m.core, kTable);
  // Linking with nothing built leaves the earlier blade in place: one blade plus the other packet.
  vegetation.link(m.core, kTable);
  EXPECT_EQ(test_support::heldPackets(m.core, kTable).size(), 2u) << "nothing built: nothing discarded";

  // A non-empty link first discards this owner's earlier blades, then adds the new ones and
  // empties built.
  vegetation.built = {blade(0x80120000, 2), blade(0x80121000, 3)};
  vegetation.link(m.core, kTable);
  EXPECT_TRUE(vegetation.built.empty());
  std::vector<std::uint32_t> heads;
  for (const test_support::HeldPacket& held : test_support::heldPackets(m.core, kTable)) {
    EXPECT_TRUE(held.after);
    heads.push_back(held.words.at(0));
  }
  EXPECT_EQ(heads, (std::vector<std::uint32_t>{0x02000000, 0x34000002, 0x34000003}))
      << "the other producer's packet stays, the earlier blade is gone";
  packets.select(kTable);
  const auto places = packets.places(packets.selectedPacket(1));
  ASSERT_EQ(places.size(), 9u);
  // The places travel with the packet: word 1 keeps its place and word 0 has none.
  EXPECT_EQ(places[1], (psx::cpu::GtePlace{1.5f, 2.5f, 100, 0, 0}));
  EXPECT_FALSE(places[0].has_value());
}

TEST(Vegetation, AFullPoolDropsTheRestOfTheFramesBlades) {
  constexpr std::uint32_t kTable = 0x80130000;
  Machine m;
  psx::gpu::HostPackets& packets = m.core.hostPackets();
  // Leaves 20 words free, room for two nine-word blades.
  const std::vector<std::uint32_t> big(psx::gpu::HostPackets::kWordCapacity - 20, 0);
  packets.insertAfter(m.core, 0x80140000, 0x80120000, {big, {}}, 0x80019990);
  Vegetation vegetation;
  vegetation.owner = kDrawer;
  test_support::LogCapture log;
  for (int frame = 0; frame < 2; ++frame) {
    vegetation.built.assign(5, blade(0x80120000, 1));
    vegetation.link(m.core, kTable);
    // Two blades held again in the second frame shows that link discarded the first frame's two
    // before adding more.
    EXPECT_EQ(test_support::heldPackets(m.core, kTable).size(), 2u) << "two blades of nine words fit";
    EXPECT_TRUE(vegetation.built.empty());
  }
  EXPECT_EQ(onChannel(log, "vegetation"),
            (std::vector<std::string>{
                "[vegetation:warn] the host-packet pools are full: 3 of 5 blades dropped (reported once)"}));
}

}  // namespace
