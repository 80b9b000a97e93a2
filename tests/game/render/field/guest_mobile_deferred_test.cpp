/*
 * Checks the deferred mobile drawer, deferred::draw, against a guest scene. DeferredScene extends
 * the shared mobile scene with a mesh record that has near and far levels, their colours and
 * faces, a fog colour, a zeroed work area and GTE registers as the walk leaves them. Each test
 * places mobile records and lists them with entry() in index order. It then calls run() for the
 * game or margin pass and reads back the packets at kPackets, the frame's depth bins, the
 * primitive cursor, v0 and v1, the close list, byte 77 of each record and scratchpad words.
 * projected() rebuilds what the GTE makes of one vertex so that expected packets need no
 * hand-computed screen words. The last test drives the same code through the override entry points
 * that the executor calls.
 */
#include "game/render/field/guest_mobile_deferred.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "game/render/field/mobile_overrides.h"
#include "game/render/terrain/terrain_facts.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/game/render/field/mobile_scene.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"

namespace {

namespace deferred = zolte::guest_mobile_deferred;
using namespace mobile_test;
using test_support::peek32;
using test_support::peek8;
using test_support::poke32;
using test_support::poke8;

constexpr std::uint32_t kTintTable = 0x80095000;
constexpr std::uint32_t kFogColourWord = 0x80095100;
constexpr std::uint32_t kModelSlot = 0x800C0100;  // the entry's model word + 4 * slot
constexpr std::uint32_t kMeshRecord = 0x800C0200;
constexpr std::uint32_t kData = 0x800C1000;
constexpr std::uint32_t kNearFaces = kData + 0x100;
constexpr std::uint32_t kFarFaces = kData + 0x200;
constexpr std::uint32_t kNearColours = kData + 0x300;
constexpr std::uint32_t kFarColours = kData + 0x340;
// The tests read the drawer's screen words from the start of the scratchpad, its depths from 0x1E0
// and its variables from 0x3C0 up.
constexpr std::uint32_t kScratchpad = 0x1F800000;

// The site is where the drawer is entered and is also the address handed to callNative; the tint
// table and the fog colour word are read from the two addresses below.
constexpr deferred::Facts kDeferredFacts{
    .site = 0x80046FD8, .name = "zolte2-mobile-deferred", .tintTable = kTintTable, .fogColour = kFogColourWord};
constexpr zolte::guest_terrain::Facts kTerrain{.screenRight = 512, .top = 0x000D0000, .bottom = 0x00E40000};

// The four fact sets are bundled as one structural literal type, so that kRenderFacts can be a
// template argument of kDeferredImage and of the override entry points.
struct RenderFacts {
  zolte::guest_mobile::Facts mobileWalk;
  deferred::Facts mobileDeferred;
  zolte::guest_terrain::Facts terrain;
  zolte::guest_render_globals::Globals globals;
};
constexpr RenderFacts kRenderFacts{kFacts, kDeferredFacts, kTerrain, kGlobals};

// A vertex word: x even and y small and positive keep the fields apart.
std::uint32_t vertex(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint32_t>(x) << 11 | (static_cast<std::uint32_t>(y) & 0x7FF);
}

// Colour indices of corners 0 to 3 in a Gouraud face word 1.
std::uint32_t gouraud(unsigned c0, unsigned c1, unsigned c2, unsigned c3 = 0) {
  // These are four 7-bit colour indices at bits 24, 17, 10 and 3. The tests OR 1 into the low bits
  // of Gouraud faces, while the flat-face test puts the word 2 in this place.
  return c0 << 24 | c1 << 17 | c2 << 10 | c3 << 3;
}
std::uint32_t corners(unsigned v0, unsigned v1, unsigned v2, unsigned v3) {
  // These are four 7-bit vertex indices with vertex 0 highest at bit 21, so an index is at most
  // 127. Bits 28 and up are left free, and the merge test sets them.
  return v0 << 21 | v1 << 14 | v2 << 7 | v3;
}

struct DeferredScene : Scene {
  DeferredScene() {
    psx::cpu::Gte& gte = core.gte();
    // OFX and OFY in the GTE's 16.16 form place the centre at 256, 120; projected() writes the
    // same pair again.
    gte.writeControl(24, 0x1000000);
    gte.writeControl(25, 0x780000);
    gte.writeControl(26, 340);  // the 4:3 view: 256 across at 340 ahead
    // Data registers 2 and 3 hold what the walk leaves there: the work-area address, and a word
    // that must be non-zero for fog to apply (see the "no fog without the walk's word" case).
    gte.writeData(2, kLists.work);
    gte.writeData(3, 0x123);
    // The end word points at the list's start, so the close list begins empty.
    poke32(core, kCloseListEndWord, kLists.close);
    poke32(core, kModelSlot + 20, kMeshRecord);
    // Three colours, three vertices on each level; every culling margin 16
    // and 48.
    poke32(core, kMeshRecord, kData);
    // Byte 0 counts colours and byte 1 counts near vertices. The skip cases (0x01030300 and
    // 0x01030003) and the 130-vertex test (0x82) rely on this.
    poke32(core, kMeshRecord + 4, 0x01030303);
    // For each level the high half is the colour offset and the low half the face offset, both
    // from kData. Near is 0x300 and 0x100, far is 0x340 and 0x200, matching kNearColours,
    // kNearFaces, kFarColours and kFarFaces.
    poke32(core, kData + 8, 0x03000100);
    poke32(core, kData + 12, 0x03400200);
    const std::uint32_t vertices[] = {vertex(-100, 0), vertex(100, 0), vertex(0, 80), vertex(40, 40)};
    test_support::pokeWords(core, kData + 16, vertices);
    const std::uint32_t nearColours[] = {0x00102030, 0x00405060, 0x00708090};
    const std::uint32_t farColours[] = {0x00A0B0C0, 0x00D0E0F0, 0x00112233};
    test_support::pokeWords(core, kNearColours, nearColours);
    test_support::pokeWords(core, kFarColours, farColours);
    // The far face lists its colours in reverse, so a draw from the far level puts far colour 2,
    // 0x00112233, first.
    faces(kNearFaces, {corners(0, 1, 2, 2), gouraud(0, 1, 2) | 1});
    faces(kFarFaces, {corners(0, 1, 2, 2), gouraud(2, 1, 0) | 1});
    poke32(core, kFogColourWord, 0x00204060);
    // This zeroes the 3072 bytes of local bins named in the deep-faces warning and 0x400 above
    // them, so any bin the merge leaves linked reads non-zero.
    for (std::uint32_t a = kLists.work; a < kLists.work + 0xC00 + 0x400; a += 4) poke32(core, a, 0);
  }

  void faces(std::uint32_t list, std::initializer_list<std::uint32_t> words) {
    // The list starts with a byte count of the words that follow, four bytes per word.
    poke32(core, list, static_cast<std::uint32_t>(4 * words.size()));
    std::uint32_t at = list + 4;
    for (const std::uint32_t word : words) {
      poke32(core, at, word);
      at += 4;
    }
  }

  // A deferred entry as the walk lists a deferred-kind model.
  void entry(unsigned index, std::uint32_t m, std::int32_t dx, std::int32_t dy, std::int32_t dz,
             std::uint32_t distance = 0x1000) {
    // Entries are 16 bytes apart. The zero written at +16 ends the list until the next entry()
    // overwrites it, so entries must be added in ascending index.
    const std::uint32_t at = kLists.deferred + 16 * index;
    poke32(core, at, m);
    // dx goes in the high half and dy in the low half. dz takes the high half of the next word
    // with the distance below it.
    poke32(core, at + 4, static_cast<std::uint32_t>(dx) << 16 | (static_cast<std::uint32_t>(dy) & 0xFFFF));
    poke32(core, at + 8, (static_cast<std::uint32_t>(dz) << 16) + distance);
    poke32(core, at + 12, kModelSlot);
    poke32(core, at + 16, 0);
  }

  void run(deferred::Selection selection = deferred::Selection::kGamePass) {
    deferred::draw(core, zolte::engine_render::kDeferredImage<kRenderFacts>, selection);
  }

  // What the GTE makes of a mesh vertex with the identity rotation and the
  // translation (0, 0, z): its screen word and depth.
  std::pair<std::uint32_t, std::uint32_t> projected(std::uint32_t word, std::int32_t z) {
    // This overwrites the GTE's rotation, translation and screen offset, so the tests call it only
    // after run() and after any checks of the GTE state the drawer left.
    psx::cpu::Gte& gte = core.gte();
    const std::uint32_t identity[] = {0x1000, 0, 0x1000, 0, 0x1000};
    const std::uint32_t translation[] = {0, 0, static_cast<std::uint32_t>(z)};
    gte.loadRotation(identity);
    gte.loadTranslation(translation);
    gte.writeControl(24, 0x1000000);
    gte.writeControl(25, 0x780000);
    const auto v = static_cast<std::int32_t>(word);
    // The word is unpacked as follows: y comes from bits 0 to 11, sign-extended from bit 11, into
    // VXY0's high half; x comes from bits 11 to 21 into its low half; bits 21 up become VZ0. Bit
    // 11 is also x's lowest bit, which is why vertex() needs x even.
    gte.writeData(0, static_cast<std::uint32_t>(((v << 20) >> 4) + ((v << 10) >> 21)));
    gte.writeData(1, static_cast<std::uint32_t>(v >> 21));
    // RTPS projects vector 0. The screen word is read from projection slot 2 and the depth from
    // SZ3, data register 19.
    gte.execute(0x4A180001);
    return {gte.projected(2).screen, gte.readData(19)};
  }
};

// The mobile 500 ahead, inside the view: translation (0, 0, 1000), depth
// level 15, and with near byte 8 the near level's colours unfaded.
Mobile nearMobile() { return {.nearScale = 8, .closeFlag = 0x80000000u}; }

// With nothing listed, the drawer still returns the unchanged cursor in v0 and the angle table in
// v1. It also records the work area and work + 0x1600 at scratchpad 0x3E4 and 0x3E8; the fade test
// reads the faded colours at work + 0x1600.
TEST(MobileDeferred, EmptyListDrawsNothing) {
  DeferredScene s;
  s.run();
  EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets);
  EXPECT_EQ(s.core.gpr[2], kPackets);
  EXPECT_EQ(s.core.gpr[3], kAngleTable);
  EXPECT_EQ(s.core.gte().readControl(16), 0xF407F884u);
  EXPECT_EQ(peek32(s.core, 0x1F8003E4), kLists.work);
  EXPECT_EQ(peek32(s.core, 0x1F8003E8), kLists.work + 0x1600);
}

TEST(MobileDeferred, DrawsAGouraudTriangleIntoTheFramesBins) {
  DeferredScene s;
  placeMobile(s.core, 0, nearMobile());
  s.entry(0, record(0), 500, 0, 0);
  s.run();

  const auto [s0, d0] = s.projected(vertex(-100, 0), 1000);
  const auto [s1, d1] = s.projected(vertex(100, 0), 1000);
  const auto [s2, d2] = s.projected(vertex(0, 80), 1000);
  // The packet is a tag word counting six words, then a colour and a screen word for each corner.
  // The first colour word carries GP0's shaded-triangle code 0x30 in its top byte, and near
  // colours 0, 1 and 2 appear unfaded.
  EXPECT_EQ(test_support::peekWords(s.core, kPackets, 7),
            (std::vector<std::uint32_t>{0x06000000, 0x30102030, s0, 0x00405060, s1, 0x00708090, s2}));
  // Local bins start 24 bytes up (the mesh is nearer than 1024); the sum
  // d0 + 2 d1 + d2 - 1 falls in local bin (sum >> 2) & ~7, which merges
  // into frame bin 15 - 1.
  const std::uint32_t sum = d0 + 2 * d1 + d2 - 1;
  // After the merge the local bin is empty again.
  EXPECT_EQ(peek32(s.core, kLists.work + 24 + ((sum >> 2) & ~7u)), 0u);
  // Frame bins are (last, first) pairs 8 bytes apart, so bin 14 sits at kBins + 112. A single
  // packet makes both of its words kPackets.
  EXPECT_EQ(test_support::peekWords(s.core, kBins + 8 * 14, 2), (std::vector<std::uint32_t>{kPackets, kPackets}));
  // The one 28-byte packet moves the cursor and v0 by the same amount.
  EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets + 28);
  EXPECT_EQ(s.core.gpr[2], kPackets + 28);
  // The drawer marks the record visible with 1, appends the pair (record, 0x80) to the close list
  // and moves the list's end word on by 8 bytes.
  EXPECT_EQ(peek8(s.core, record(0) + 77), 1u);
  EXPECT_EQ(test_support::peekWords(s.core, kLists.close, 2), (std::vector<std::uint32_t>{record(0), 0x80}));
  EXPECT_EQ(peek32(s.core, kCloseListEndWord), kLists.close + 8);
  EXPECT_EQ(s.core.gte().readControl(24), 0x1000000u);
  // TRZ (control 7) is left at 1000, the translation the mobile 500 ahead receives.
  EXPECT_EQ(s.core.gte().readControl(7), 1000u);
  // Scratchpad 0x3EC keeps the frame-bin byte offset of depth level 15: 15 bins of 8 bytes each.
  EXPECT_EQ(peek32(s.core, 0x1F8003EC), 15u * 8);
}

TEST(MobileDeferred, TintedMobileDrawsBehindADrawModeHeader) {
  DeferredScene s;
  Mobile mobile = nearMobile();
  // Setting flags to 1 tints the mobile.
  mobile.flags = 1;
  placeMobile(s.core, 0, mobile);
  const std::uint32_t tint[] = {0x11, 0x22, 0x33, 0x44};
  test_support::pokeWords(s.core, kTintTable + 16, tint);
  s.entry(0, record(0), 500, 0, 0);
  s.run();
  // The header follows the triangle in memory but comes first in bin 15. Its tag is length 2 with
  // a link to kPackets, which is what XOR with 0x82000000 yields from kPackets' top byte of 0x80.
  const std::uint32_t header = kPackets + 28;
  EXPECT_EQ(test_support::peekWords(s.core, header, 3),
            (std::vector<std::uint32_t>{kPackets ^ 0x82000000u, 0xE1000620, 0}));
  EXPECT_EQ(test_support::peekWords(s.core, kBins + 8 * 15, 2), (std::vector<std::uint32_t>{kPackets, header}));
  EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), header + 12);
  EXPECT_EQ(s.core.gpr[3], kPackets);
  // The tint words poked at table + 16 are copied to scratchpad 0x3F0 and up.
  EXPECT_EQ(test_support::peekWords(s.core, 0x1F8003F0, 4), (std::vector<std::uint32_t>{0x11, 0x22, 0x33, 0x44}));
}

TEST(MobileDeferred, DetailLevelAndFadeFollowTheNearValue) {
  struct Case {
    std::string name;
    std::uint8_t nearByte;
    std::int32_t ahead;  // the mobile's depth; its translation is twice it
    std::uint32_t gteWord;
    std::uint32_t colour0;  // 0: the faded first colour
    bool fogged;
  };
  const Case cases[] = {
      {"near colours as they are", 8, 500, 0x123, 0x00102030, false},
      {"near value 0 takes the far level", 2, 512, 0x123, 0x00112233, false},
      {"near colours fade towards the alternative", 2, 500, 0x123, 0, false},
      {"far level in fog", 0, 3000, 0x123, 0, true},
      {"no fog without the walk's word", 0, 3000, 0, 0x00112233, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeferredScene s;
    s.core.gte().writeData(3, c.gteWord);
    Mobile mobile = nearMobile();
    mobile.nearScale = c.nearByte;
    placeMobile(s.core, 0, mobile);
    s.entry(0, record(0), c.ahead, 0, 0, 0x7FFF);
    s.run();
    const std::uint32_t first = peek32(s.core, kPackets + 4) & 0xFFFFFF;
    if (c.colour0 != 0) {
      EXPECT_EQ(first, c.colour0);
      continue;
    }
    // The faded list, as the GTE's depth cue makes it.
    const std::int32_t near = c.nearByte * 1024 - 4 * c.ahead;
    psx::cpu::Gte& gte = s.core.gte();
    const std::uint32_t source = c.fogged ? 0x00112233 : 0x00102030;
    const std::uint32_t far = c.fogged ? 0x00204060 : 0x00A0B0C0;
    // IR0 is the interpolation factor. FC (controls 21 to 23) takes each byte of the far colour
    // times 16, and RGBC holds the source colour. DPCS, function 0x10, then leaves the result in
    // RGB2, data register 22.
    gte.writeData(8, static_cast<std::uint32_t>(c.fogged ? (-8192 - near) >> 1 : 4096 - near));
    gte.writeControl(21, (far & 0xFF) * 16);
    gte.writeControl(22, ((far >> 8) & 0xFF) * 16);
    gte.writeControl(23, ((far >> 16) & 0xFF) * 16);
    gte.writeData(6, source);
    gte.execute(0x4A780010);
    const std::uint32_t faded = gte.readData(22);
    // The drawer keeps the faded colour at work + 0x1600, or 8 bytes further on when fogged.
    EXPECT_EQ(peek32(s.core, kLists.work + 0x1600 + (c.fogged ? 8 : 0)), faded);
    EXPECT_EQ(first, faded & 0xFFFFFF);
  }
}

TEST(MobileDeferred, FlatFaceTakesItsColourFromTheTint) {
  struct Case {
    std::uint32_t face;
    std::uint32_t command;  // 0: nothing drawn
  };
  // Swapping corners 0 and 1 reverses the winding, so the second case is a back face.
  const Case cases[] = {{corners(0, 1, 2, 2), 0x20302010}, {corners(1, 0, 2, 2), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("face {:08X}", c.face));
    DeferredScene s;
    // With the word 2 in place of a Gouraud word the face is drawn flat, taking its colour from
    // scratchpad 0x3F8, part of the tint area.
    s.faces(kNearFaces, {c.face, 0x2});
    placeMobile(s.core, 0, nearMobile());
    poke32(s.core, 0x1F8003F8, 0x00302010);
    poke32(s.core, 0x1F8003FC, 0);
    s.entry(0, record(0), 500, 0, 0);
    s.run();
    if (c.command == 0) {
      EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets) << "a back face in front of the camera";
      continue;
    }
    // The flat triangle packet is a tag counting four words, GP0 code 0x20 with the colour, then
    // three screen words: 20 bytes in all.
    EXPECT_EQ(peek32(s.core, kPackets), 0x04000000u);
    EXPECT_EQ(peek32(s.core, kPackets + 4), c.command);
    EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets + 20);
  }
}

TEST(MobileDeferred, MarginPassDrawsOnlyTheWidenedMargins) {
  struct Case {
    std::string name;
    std::int32_t across;
    std::uint32_t distanceWord;
    bool gamePass;
    bool marginPass;
  };
  const Case cases[] = {
      {"inside the retail view", 0, 0x1000, true, false},
      {"in the margin", 440, 0x1000, false, true},
      {"screen-placed", 0, 0x00C8FFFF, true, false},
  };
  for (const Case& c : cases) {
    for (const auto selection : {deferred::Selection::kGamePass, deferred::Selection::kMarginPass}) {
      const bool margin = selection == deferred::Selection::kMarginPass;
      SCOPED_TRACE(fmt::format("{}, {} pass", c.name, margin ? "margin" : "game"));
      DeferredScene s;
      s.presentWide();
      placeMobile(s.core, 0, nearMobile());
      // A dy of −440 puts the mobile in the widened margin, outside the retail view; 0 keeps it
      // inside.
      s.entry(0, record(0), 500, -c.across, 0);
      // Bit 15 of the distance word marks the screen-placed case, which also rewrites the entry's
      // position word.
      if ((c.distanceWord & 0x8000) != 0) {
        poke32(s.core, kLists.deferred + 4, 0x00A00050);
        poke32(s.core, kLists.deferred + 8, c.distanceWord);
      }
      s.run(selection);
      const bool drawn = peek32(s.core, kPrimitiveCursorWord) != kPackets;
      EXPECT_EQ(drawn, margin ? c.marginPass : c.gamePass);
      // Only the game pass marks the record visible; the margin pass leaves byte 77 at 0.
      EXPECT_EQ(peek8(s.core, record(0) + 77), !margin && c.gamePass ? 1u : 0u);
    }
  }
}

TEST(MobileDeferred, MeshBeyondEveryEdgeIsNotMerged) {
  DeferredScene s;
  // Three vertices far below the view, with the edge tests on (the mesh's
  // sphere reaches the view's bottom edge).
  const std::uint32_t vertices[] = {vertex(-100, 900), vertex(100, 900), vertex(0, 980)};
  test_support::pokeWords(s.core, kData + 16, vertices);
  placeMobile(s.core, 0, nearMobile());
  // With dz at −120 and vertices 900 to 980 down, every corner lies beyond the bottom edge.
  s.entry(0, record(0), 500, 0, -120);
  s.run();
  EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets);
  for (unsigned bin = 0; bin < 32; ++bin) EXPECT_EQ(peek32(s.core, kBins + 8 * bin), 0u) << bin;
  // OFX is back at 256 afterwards, as in the drawing test.
  EXPECT_EQ(s.core.gte().readControl(24), 0x1000000u);
}

// A camera that stretches depth eightfold puts the mesh's corners deeper
// than the local bins reach: the face is not linked (one warning), where the
// game would link it past the bins its merge walks.
TEST(MobileDeferred, FacesDeeperThanTheLocalBinsAreNotLinked) {
  DeferredScene s;
  // The fifth rotation word, RT33, at 0x7FFF is nearly eight times the identity's 0x1000.
  poke32(s.core, kCameraRotation + 16, 0x7FFF);
  // Model depth 512 in the top bits of each word (x kept small and positive).
  const std::uint32_t deep = 512u << 21;
  const std::uint32_t vertices[] = {vertex(0, 0) + deep, vertex(100, 0) + deep, vertex(0, 80) + deep};
  test_support::pokeWords(s.core, kData + 16, vertices);
  placeMobile(s.core, 0, nearMobile());
  s.entry(0, record(0), 62, 0, 0);
  const test_support::LogCapture log;
  s.run();
  EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets) << "with nothing linked the merge keeps the cursor";
  for (unsigned bin = 0; bin < 64; ++bin) EXPECT_EQ(peek32(s.core, kBins + 8 * bin), 0u) << bin;
  std::size_t warnings = 0;
  for (const std::string& line : log.bodies()) {
    // This counts the log lines that carry the drawer's warning text.
    warnings += line.find("bytes into local bins of 3072") != std::string::npos;
  }
  EXPECT_EQ(warnings, 1u);
}

TEST(MobileDeferred, DeepMeshDrawsNothingButStoresItsBinOffset) {
  DeferredScene s;
  placeMobile(s.core, 0, nearMobile());
  s.entry(0, record(0), 15000, 0, 0, 0x7FFF);
  s.run();
  EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets);
  // At 15000 ahead nothing is drawn, but the frame-bin offset for level 468 + 32 is still stored
  // and the record still counts as visible.
  EXPECT_EQ(peek32(s.core, 0x1F8003EC), (468u + 32) * 8);
  EXPECT_EQ(peek8(s.core, record(0) + 77), 1u);
}

// Faults in the level's data skip the mobile; the next one is drawn.
TEST(MobileDeferred, SkipsMeshesThatCannotBeDrawn) {
  struct Case {
    std::string name;
    std::uint32_t meshWord;
    std::uint8_t nearByte;
  };
  const Case cases[] = {{"no vertices on the near level", 0x01030003, 8},
                        {"a fade without colours", 0x01030300, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeferredScene s;
    // A second slot and mesh record carry the broken mesh word; entry 0 is pointed at them below.
    constexpr std::uint32_t kBrokenSlot = 0x800C0180;
    constexpr std::uint32_t kBrokenRecord = 0x800C0280;
    poke32(s.core, kBrokenSlot + 20, kBrokenRecord);
    poke32(s.core, kBrokenRecord, kData);
    poke32(s.core, kBrokenRecord + 4, c.meshWord);
    Mobile mobile = nearMobile();
    mobile.nearScale = c.nearByte;
    placeMobile(s.core, 0, mobile);
    placeMobile(s.core, 1, nearMobile());
    // What an earlier mesh left in the scratchpad, which a skipped mesh
    // must not draw.
    const std::uint32_t stale[] = {0x00100010, 0x00100100, 0x01000080};
    // These are screen words at scratchpad 0 and three depths of 1000 at 0x1E0, which would make a
    // drawable triangle if the skipped mesh reused them.
    test_support::pokeWords(s.core, kScratchpad, stale);
    for (std::uint32_t i = 0; i < 3; ++i) poke32(s.core, kScratchpad + 0x1E0 + 4 * i, 1000);
    s.entry(0, record(0), 500, 0, 0);
    // Entry 0's model slot word now names the broken slot instead of kModelSlot.
    poke32(s.core, kLists.deferred + 12, kBrokenSlot);
    s.entry(1, record(1), 500, 0, 0);
    s.run();
    // Only mobile 1's triangle is drawn: one 28-byte packet starting with near colour 0.
    EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets + 28);
    EXPECT_EQ(peek32(s.core, kPackets + 4), 0x30102030u);
  }
}

// A face reaching vertex 120 would read vertex 0's depth as its screen word
// and the camera copy as its depth: a drawable triangle.
TEST(MobileDeferred, MoreThanAHundredTwentyVerticesKeepTheScratchpadVariables) {
  DeferredScene s;
  poke32(s.core, kMeshRecord + 4, 0x01038203);  // 130 near vertices
  // Vertices 3 to 130 all sit at (0, 40), so any face that reaches them lies on screen.
  for (std::uint32_t i = 3; i <= 130; ++i) poke32(s.core, kData + 16 + 4 * i, vertex(0, 40));
  s.faces(kNearFaces, {corners(0, 1, 2, 2), gouraud(0, 1, 2) | 1, corners(0, 1, 120, 120), gouraud(0, 1, 2) | 1});
  placeMobile(s.core, 0, nearMobile());
  s.entry(0, record(0), 500, 0, 0);
  s.run();
  // Screen words start at scratchpad 0 and depths at 0x1E0, 120 words later. Vertex 120's screen
  // word would therefore be vertex 0's depth, and its depth slot would be 0x3C0, where the camera
  // copy is kept. Only the first face is drawn, with one 28-byte packet.
  EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets + 28) << "only the face within 120 vertices";
  // The camera rotation copy at scratchpad 0x3C0 is still the identity.
  EXPECT_EQ(test_support::peekWords(s.core, 0x1F8003C0, 5),
            (std::vector<std::uint32_t>{0x1000, 0, 0x1000, 0, 0x1000}));
}

// The local bins go to the frame's bins eight at a time, each group one
// frame bin nearer than the one above it.
TEST(MobileDeferred, MergeMovesEachGroupOfLocalBinsOneFrameBinNearer) {
  DeferredScene s;
  // The second face repeats the first except that bits 28 and up of its corners word are set to
  // 15. The check below expects the first face's packet alone in bin 15 and the second's alone in
  // bin 16.
  s.faces(kNearFaces, {corners(0, 1, 2, 2), gouraud(0, 1, 2) | 1, corners(0, 1, 2, 2) | 15u << 28,
                       gouraud(0, 1, 2) | 1});
  placeMobile(s.core, 0, nearMobile());
  s.entry(0, record(0), 500, 0, 0);
  s.run();
  EXPECT_EQ(test_support::peekWords(s.core, kBins + 8 * 15, 4),
            (std::vector<std::uint32_t>{kPackets, kPackets, kPackets + 28, kPackets + 28}));
  // Two 28-byte packets move the cursor by 56 bytes.
  EXPECT_EQ(peek32(s.core, kPrimitiveCursorWord), kPackets + 56);
}

TEST(MobileDeferred, ListEndsAfterSixtyThreeEntries) {
  DeferredScene s;
  // At 15000 ahead each mobile draws nothing but is still marked visible when processed.
  for (unsigned i = 0; i < 66; ++i) {
    placeMobile(s.core, i, nearMobile());
    s.entry(i, record(i), 15000, 0, 0, 0x7FFF);
  }
  // This replaces the zero after entry 65, so only the entry count can stop the list.
  poke32(s.core, kLists.deferred + 16 * 66, record(66));
  s.run();
  // Records 0 to 62, 63 entries, are processed; record 63 is not.
  EXPECT_EQ(peek8(s.core, record(62) + 77), 1u);
  EXPECT_EQ(peek8(s.core, record(63) + 77), 0u);
}

TEST(MobileDeferred, CloseListStopsAtTheDeferredList) {
  DeferredScene s;
  // The end word starts 8 bytes short of the list's end, leaving room for a single pair.
  poke32(s.core, kCloseListEndWord, kLists.closeEnd - 8);
  for (unsigned i = 0; i < 2; ++i) {
    placeMobile(s.core, i, nearMobile());
    s.entry(i, record(i), 1000, 0, 0, 0x7FFF);
  }
  s.run();
  // The first mobile's pair fills the list and the second is not added.
  EXPECT_EQ(peek32(s.core, kCloseListEndWord), kLists.closeEnd);
  EXPECT_EQ(peek32(s.core, kLists.deferred), record(0)) << "the deferred list is not overwritten";
}

}  // namespace

namespace {

// The overrides as the executor calls them: the walk, then the deferred
// drawer over what it listed, each spilling the borrowed registers.
TEST(MobileOverrides, ForwardTheTitlesFactsAsTheExecutorCallsThem) {
  DeferredScene s;
  Mobile mobile = nearMobile();
  mobile.mobileClass = 1;
  mobile.x = 2000;
  placeMobile(s.core, 0, mobile);
  poke32(s.core, kModelTable + 4, kModelSlot & 0x7FFFFFFF);  // positive: the deferred kind
  // s0 holds a marker that each override must spill to kSaveArea.
  s.core.gpr[16] = 0x5151;
  const auto walked = test_support::callNative(s.core, kFacts.site, &zolte::engine_render::walkMobiles<kRenderFacts>);
  ASSERT_TRUE(walked.result.returned());
  EXPECT_EQ(walked.v0, kV0Value);
  EXPECT_EQ(peek32(s.core, kSaveArea), 0x5151u);
  // Class 1's positive model word puts mobile 0 on the deferred list.
  EXPECT_EQ(peek32(s.core, kLists.deferred), record(0));

  // Clearing the save area means the next check sees the drawer's own spill.
  poke32(s.core, kSaveArea, 0);
  const auto drawn =
      test_support::callNative(s.core, kDeferredFacts.site, &zolte::engine_render::drawDeferredMobiles<kRenderFacts>);
  ASSERT_TRUE(drawn.result.returned());
  // The drawer returns the cursor after one 28-byte packet.
  EXPECT_EQ(drawn.v0, kPackets + 28);
  EXPECT_EQ(peek32(s.core, kSaveArea), 0x5151u);
  EXPECT_EQ(peek8(s.core, record(0) + 77), 1u);

  // The cursor is moved on so the margin pass can be seen to return it untouched; this picture is
  // not wide.
  poke32(s.core, kPrimitiveCursorWord, kPackets + 0x100);
  const auto margin = test_support::callNative(s.core, kDeferredFacts.site,
                                               &zolte::engine_render::drawMarginDeferredMobiles<kRenderFacts>);
  ASSERT_TRUE(margin.result.returned());
  EXPECT_EQ(margin.v0, kPackets + 0x100) << "a retail view has no margins";
}

}  // namespace
