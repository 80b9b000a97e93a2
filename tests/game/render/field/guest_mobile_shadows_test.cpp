/*
 * Checks the mobile shadow drawer, shadows::draw. For a mobile on the close list that the shadow
 * record's end word includes and that has ground under it, the drawer writes a fan of four
 * textured triangles at the primitive cursor and links them into the frame's depth bins. Scene
 * builds one mobile, an identity camera and a projection centred as in the games, in a retail or a
 * wide picture. Each case calls the drawer through callNative at its site. It then reads back the
 * cursor, the GTE's TRZ, the packets and, through binned(), the packets the bins reach.
 */
#include "game/render/field/guest_mobile_shadows.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "game/render/guest_render_globals.h"
#include "game/render/terrain/terrain_facts.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/game/render/field/field_fixture.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

using render_test::Machine;
using test_support::peek32;
using test_support::poke32;
using test_support::poke8;
namespace shadows = zolte::guest_mobile_shadows;

constexpr std::uint32_t kCursorWord = 0x80070000;
constexpr std::uint32_t kFirstBinWord = 0x80070004;
constexpr std::uint32_t kRotationWords = 0x80070010;
constexpr std::uint32_t kCameraWords = 0x80070030;
constexpr std::uint32_t kShadowRecord = 0x80070040;
constexpr std::uint32_t kAngleTable = 0x80060000;
constexpr std::uint32_t kBins = 0x80071000;
constexpr std::uint32_t kBinCount = 256;
constexpr std::uint32_t kPackets = 0x80074000;
constexpr std::uint32_t kWork = 0x80080000;
constexpr std::uint32_t kClose = kWork + 0x1400;
constexpr std::uint32_t kMobile = 0x80090000;
constexpr std::uint32_t kTextureA = 0x12340000;
constexpr std::uint32_t kTextureB = 0x56782000;

constexpr zolte::guest_render_globals::Globals kGlobals{.primitiveCursor = kCursorWord,
                                                         .firstBin = kFirstBinWord,
                                                         .cameraRotation = kRotationWords,
                                                         .cameraPosition = kCameraWords,
                                                         .angleTable = kAngleTable};
constexpr shadows::Facts kFacts{.site = 0x800499D4, .name = "zolte2-mobile-shadows", .shadowRecord = kShadowRecord};
const zolte::guest_terrain::Facts kTerrain{.screenRight = 319, .top = 0x00080000, .bottom = 0x00E80000};
const shadows::Image kImage{kFacts, kTerrain, kGlobals};

void drawShadows(Core& core) { shadows::draw(core, kImage); }

// Every primitive reachable from the bins.
std::set<std::uint32_t> binned(Core& core) {
  std::set<std::uint32_t> found;
  for (std::uint32_t bin = 0; bin < kBinCount; ++bin) {
    const std::uint32_t last = peek32(core, kBins + 8 * bin);
    std::uint32_t node = peek32(core, kBins + 8 * bin + 4);
    for (int steps = 0; node != 0 && steps < 64; ++steps) {
      found.insert(node);
      if (node == last) break;
      node = (peek32(core, node) & 0xFFFFFF) | 0x80000000u;
    }
  }
  return found;
}

struct Shadow {
  std::int32_t across = 0;  // view x
  std::uint32_t depth = 2000;
  std::uint32_t ground = 0x8000FF00;  // view y 256
  std::int8_t bias = 0;
};

// One mobile on the close list, seen by a camera at the origin looking
// down the mobile's x axis.
struct Scene {
  Machine m;

  Scene(bool wide, const Shadow& shadow, bool listed = true) {
    Core& core = m.core;
    field_test::present(core, wide);
    // The projection distance is 256 about the centre 160, 120.
    field_test::projectFromCentre(core, 256);
    // Data register 2 carries the work area, as the walk leaves it.
    core.gte().writeData(2, kWork);
    const std::uint32_t identity[] = {0x1000, 0, 0x1000, 0, 0x1000};
    test_support::pokeWords(core, kRotationWords, identity);
    poke32(core, kCursorWord, kPackets);
    poke32(core, kFirstBinWord, kBins);
    // The shadow record holds both texture words and the close list's end word: one pair (mobile,
    // 16) when listed, none otherwise.
    poke32(core, kShadowRecord, kTextureA);
    poke32(core, kShadowRecord + 4, kTextureB);
    poke32(core, kShadowRecord + 8, listed ? kClose + 8 : kClose);
    poke32(core, kClose, kMobile);
    poke32(core, kClose + 4, 16);
    // The depth at mobile + 12 is four times the view depth. The mobile's +16 and the camera's +4
    // differ by four times across, with both based at 40000.
    poke32(core, kMobile + 12, 4 * shadow.depth);
    // Positions are quartered as unsigned words, so both stay positive.
    poke32(core, kCameraWords + 4, 40000);
    poke32(core, kMobile + 16, static_cast<std::uint32_t>(40000 - 4 * shadow.across));
    poke32(core, kMobile + 28, shadow.ground);
    poke8(core, kMobile + 71, static_cast<std::uint8_t>(shadow.bias));
  }
};

TEST(MobileShadows, DrawsAFanOfFourUnderEachCloseMobileInThePresentedView) {
  struct Case {
    const char* name;
    bool wide;
    Shadow shadow;
    std::uint32_t written;  // triangles at the cursor
    bool linked;
    std::uint32_t colour;
  };
  // Each fan is four 32-byte packets. At depth 3080 the colour drops from 0x80 to 0x7F per
  // channel. A bias of 127 writes one triangle but neither moves the cursor nor links it.
  const Case cases[] = {
      {"in view", false, {}, 4, true, 0x26808080},
      {"darker further away", false, {.depth = 3080}, 4, true, 0x267F7F7F},
      {"no ground under it", false, {.ground = 0x80000000}, 0, false, 0},
      {"centre 4096 deep", false, {.depth = 4096}, 0, false, 0},
      {"right of the 4:3 picture", false, {.across = 1328}, 0, false, 0},
      {"in the right margin", true, {.across = 1328}, 4, true, 0x26808080},
      {"left of the 4:3 picture", false, {.across = -1328}, 0, false, 0},
      {"in the left margin", true, {.across = -1328}, 4, true, 0x26808080},
      {"biased in front of every bin", false, {.bias = 127}, 1, false, 0x26808080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.wide, c.shadow);
    Core& core = scene.m.core;
    const auto call = test_support::callNative(core, kFacts.site, &drawShadows);
    ASSERT_TRUE(call.result.returned());
    // The centre's depth stays as the GTE's translation z, as the game's
    // routine leaves it, even for a shadow too deep to draw.
    const bool grounded = (c.shadow.ground & 0xFFFF) != 0;
    EXPECT_EQ(core.gte().readControl(7), grounded ? c.shadow.depth : 0u);
    const std::uint32_t advanced = c.linked ? 4 : 0;
    // A linked fan moves the cursor by four 32-byte packets; an unlinked one leaves the cursor
    // where it was, even if a triangle was written.
    EXPECT_EQ(peek32(core, kCursorWord), kPackets + 32 * advanced);
    const std::set<std::uint32_t> inBins = binned(core);
    EXPECT_EQ(inBins.size(), advanced);
    if (c.written == 0) {
      EXPECT_EQ(peek32(core, kPackets), 0u);
      continue;
    }
    std::vector<std::vector<std::uint32_t>> fan;
    for (std::uint32_t i = 0; i < 4; ++i) {
      fan.push_back(test_support::peekWords(core, kPackets + 32 * i, 8));
      if (c.linked) {
        EXPECT_TRUE(inBins.contains(kPackets + 32 * i)) << i;
      }
    }
    for (std::uint32_t i = 0; i < c.written; ++i) {
      SCOPED_TRACE(i);
      const auto& t = fan[i];
      // A tag top byte of 7 means seven words follow: the colour, then three pairs of screen word
      // and texture word.
      EXPECT_EQ(t[0] >> 24, 7u);
      EXPECT_EQ(t[1], c.colour);
      EXPECT_EQ(t[2], fan[0][2]) << "every triangle starts at the centre";
      // The centre corner takes texture A unchanged, while the other two take B and A offset by
      // 0x1F00.
      EXPECT_EQ(t[3], kTextureA);
      EXPECT_EQ(t[5], kTextureB - 0x1F00);
      EXPECT_EQ(t[7], kTextureA + 0x1F00);
      if (c.written == 4) {
        // Each triangle's third corner is the next triangle's second, wrapping from triangle 3
        // back to 0.
        EXPECT_EQ(t[6], fan[(i + 1) % 4][4]) << "the fan closes";
      }
    }
  }
}

// With the record's end word at the list's start nothing is drawn, and v0 and v1 keep their
// values.
TEST(MobileShadows, AnEmptyCloseListLeavesTheResultRegisters) {
  Scene scene(false, {}, false);
  Core& core = scene.m.core;
  core.gpr[2] = 0x1111;
  core.gpr[3] = 0x2222;
  const auto call = test_support::callNative(core, kFacts.site, &drawShadows);
  EXPECT_EQ(call.v0, 0x1111u);
  EXPECT_EQ(call.v1, 0x2222u);
  EXPECT_EQ(peek32(core, kCursorWord), kPackets);
}

}  // namespace
