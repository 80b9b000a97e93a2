/*
 * Tests intro_card::extend, which adds quads that carry a card mobile's bands out into the side
 * margins of a widened picture. Scene builds a draw list of a non-card entry, then a card entry,
 * then a zero word. Both entries share one six-vertex mesh of three band edges. Scene also sets
 * the state word, the primitive cursor and the first bin. Each test calls extend directly and
 * reads the six-word quads back from kPackets: when they appear, how many there are, which bin
 * chains them and where their outer vertices land.
 */
#include "game/render/field/intro_card.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "game/render/field/mobile_lists.h"
#include "game/render/guest_render_globals.h"
#include "tests/game/render/field/field_fixture.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

using render_test::Machine;
using test_support::peek32;
using test_support::poke16;
using test_support::poke32;
namespace card = zolte::intro_card;
namespace entry_field = zolte::guest_mobile::draw_entry;

constexpr std::uint32_t kCursorWord = 0x80070000;
constexpr std::uint32_t kFirstBinWord = 0x80070004;
constexpr std::uint32_t kStateWord = 0x80070008;
constexpr std::uint32_t kBins = 0x80071000;
constexpr std::uint32_t kPackets = 0x80072000;
constexpr std::uint32_t kList = 0x80074000;
constexpr std::uint32_t kCardMobile = 0x80076000;
constexpr std::uint32_t kOtherMobile = 0x80076100;
constexpr std::uint32_t kMesh = 0x80077000;
constexpr std::uint32_t kStream = 0x80078000;
constexpr std::uint32_t kIntroState = 11;
constexpr std::uint32_t kCardClass = 3;

constexpr zolte::guest_render_globals::Globals kGlobals{.primitiveCursor = kCursorWord, .firstBin = kFirstBinWord};
// Each row names the left and right mesh vertex of one band edge, matching the vertex pairs Scene
// places.
constexpr card::BandRow kRows[] = {{0, 1}, {2, 3}, {4, 5}};
constexpr card::Facts kFacts{
    .deltaTable = 0x80079000, .stateWord = kStateWord, .introState = kIntroState, .cardClass = kCardClass,
    .rows = kRows};

struct Point {
  std::int32_t x, y, z;  // x a multiple of 32 from 0 to 992, z even
};

// Each vertex absolute in the halfword stream.
void mesh(Core& core, const std::array<Point, 6>& points) {
  poke32(core, kMesh + 32, kStream);
  for (std::uint32_t i = 0; i < points.size(); ++i) {
    const Point& p = points[i];
    // The low two bits of y become 3, x / 32 fills the low five bits of the second halfword and z
    // the bits above. So (992, -96, 0) gives the halfwords 0x0FA3 and 31.
    poke16(core, kStream + 4 * i, static_cast<std::uint16_t>((p.y & 0xFFC) | 3));
    poke16(core, kStream + 4 * i + 2, static_cast<std::uint16_t>(p.z * 32 + p.x / 32));
  }
}

void entry(Core& core, std::uint32_t at, std::uint32_t mobile) {
  poke32(core, at + entry_field::kClass, 1);
  poke32(core, at + entry_field::kMeshA, kMesh);
  poke32(core, at + entry_field::kFrameA, 1u << 25);
  poke16(core, at + entry_field::kLevel, 5);
  // -496 centres the mesh's x range of 0 to 992 on the camera, so it runs from -496 to 496, 1000
  // units ahead.
  const std::uint32_t translation[] = {static_cast<std::uint32_t>(-496), 0, 1000};
  test_support::pokeWords(core, at + entry_field::kTranslation, translation);
  const std::uint32_t identity[] = {0x1000, 0, 0x1000, 0, 0x1000};
  test_support::pokeWords(core, at + entry_field::kRotation, identity);
  poke32(core, at + entry_field::kMobile, mobile);
}

// Sign-extends the low halfword of a packed screen word, its x.
std::int32_t screenX(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

// Two band edges across the whole picture, then a third row as the case
// puts it; a non-card mobile comes first in the list.
struct Scene {
  Machine m;

  Scene(bool wide, std::uint32_t state, const Point& thirdLeft, const Point& thirdRight) {
    field_test::present(m.core, wide);
    field_test::projectFromCentre(m.core, 512);
    poke32(m.core, kStateWord, state);
    poke32(m.core, kCursorWord, kPackets);
    poke32(m.core, kFirstBinWord, kBins);
    poke16(m.core, kCardMobile + 54, kCardClass);
    poke16(m.core, kOtherMobile + 54, kCardClass + 1);
    mesh(m.core, {{{0, -96, 0}, {992, -96, 0}, {0, 96, 0}, {992, 96, 0}, thirdLeft, thirdRight}});
    entry(m.core, kList, kOtherMobile);
    // Entries are 68 bytes apart, and the zero word at kList + 136 ends the list.
    entry(m.core, kList + 68, kCardMobile);
    poke32(m.core, kList + 136, 0);
  }
};

TEST(IntroCard, ExtendsOnlyBandPairsThatReachAMarginInFront) {
  struct Case {
    const char* name;
    bool wide;
    std::uint32_t state;
    Point thirdLeft, thirdRight;
    std::uint32_t quads;
  };
  // Each band pair that reaches both margins gives a left quad and a right quad. Three edges make
  // two pairs, so every edge across the picture gives four quads. A third edge inside the picture,
  // or at depth 0 (z of -1000 plus the translation's 1000), drops the second pair, leaving two.
  const Case cases[] = {
      {"4:3", false, kIntroState, {0, 200, 0}, {992, 200, 0}, 0},
      {"another state", true, kIntroState + 1, {0, 200, 0}, {992, 200, 0}, 0},
      {"every edge across", true, kIntroState, {0, 200, 0}, {992, 200, 0}, 4},
      {"third edge inside the picture", true, kIntroState, {416, 200, 0}, {576, 200, 0}, 2},
      {"third edge at depth 0", true, kIntroState, {0, 200, -1000}, {992, 200, -1000}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.wide, c.state, c.thirdLeft, c.thirdRight);
    Core& core = scene.m.core;
    card::extend(core, kFacts, kGlobals, kList);
    // Each quad is six words, so the cursor moves 24 bytes per quad.
    EXPECT_EQ(peek32(core, kCursorWord), kPackets + 24 * c.quads);
    if (c.quads == 0) {
      EXPECT_EQ(peek32(core, kBins + 8 * 4 + 4), 0u);
      continue;
    }
    EXPECT_EQ(peek32(core, kBins + 8 * 4 + 4), kPackets) << "the level's bin less one holds the first quad";
    // The bin's tail word holds the last quad written.
    EXPECT_EQ(peek32(core, kBins + 8 * 4), kPackets + 24 * (c.quads - 1));
    for (std::uint32_t q = 0; q < c.quads; ++q) {
      SCOPED_TRACE(q);
      const std::vector<std::uint32_t> quad = test_support::peekWords(core, kPackets + 24 * q, 6);
      EXPECT_EQ(quad[0] >> 24, 5u);
      EXPECT_EQ(quad[1], 0x28000000u);
      // Left quads come first in each pair: the band's end, then its
      // continuation further out, on two edges.
      const bool left = q % 2 == 0;
      for (const std::uint32_t end : {2u, 4u}) {
        if (left) {
          // Left ends lie at or left of column 0 and right ends at or past 320, and each
          // continuation lies further out.
          EXPECT_LT(screenX(quad[end]), 1);
          EXPECT_LT(screenX(quad[end + 1]), screenX(quad[end]));
        } else {
          EXPECT_GE(screenX(quad[end]), 320);
          EXPECT_GT(screenX(quad[end + 1]), screenX(quad[end]));
        }
      }
      EXPECT_LT(quad[2] >> 16, quad[4] >> 16) << "the second edge lies below the first";
    }
  }
}

TEST(IntroCard, StretchesTheWidestBandByTheWideningFactor) {
  Scene scene(true, kIntroState, {0, 200, 0}, {992, 200, 0});
  Core& core = scene.m.core;
  card::extend(core, kFacts, kGlobals, kList);
  // The widest band spans more than 320 columns, so the end moves out by
  // (426 / 320 - 1) / 2 of the band: lround(992 * 0.165625) = 164 units.
  field_test::projectFromCentre(core, 512);
  // Reprojects vertex (0, -96), the first edge's left end, with the translation moved 164 units
  // further left. The word at kPackets + 12, the first left quad's outer vertex on that edge, must
  // equal the result.
  const std::uint32_t translation[3] = {static_cast<std::uint32_t>(-496 - 164), 0, 1000};
  core.gte().loadTranslation(translation);
  core.gte().writeData(0, static_cast<std::uint32_t>(-96) << 16);
  core.gte().writeData(1, 0);
  core.gte().execute(0x4A180001);
  EXPECT_EQ(peek32(core, kPackets + 12), core.gte().projected(2).screen);
}

}  // namespace
