#include "titles/zolte1/render/rescue_star.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/psx/core/core.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effects_scene.h"
#include "tests/titles/zolte1/render/rescue_star_scene.h"

namespace {

using namespace effects_test;
using namespace rescue_star_test;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using test_support::poke8;

constexpr std::uint32_t kPoints = 0x1F800000;
constexpr std::uint32_t kResult = 0x1F800044;

// The star scene over the effects view, with the star's override.
struct Scene : Machine {
  Scene() {
    placeRoutines(core);
    zolte1::rescue_star::registerOverrides(core);
    placeStar(core, kOverlayPair);
  }

  void run() {
    const auto call = test_support::callGuest(core, kRoutine);
    ASSERT_TRUE(call.result.returned());
    v0 = call.v0;
    v1 = call.v1;
  }

  std::uint32_t v0 = 0;
  std::uint32_t v1 = 0;
};

TEST(RescueStar, AppendsSeventeenPacketsToTheOverlayBin) {
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty overlay bin" : "overlay bin holding one packet");
    Scene s;
    constexpr std::uint32_t kEarlier = 0x80110000;
    if (!empty) {
      poke32(s.core, kEarlier, 0x03000000);
      test_support::pokeWords(s.core, kOverlayPair, Words{kEarlier, kEarlier});
    }
    s.run();
    Words expected;
    if (!empty) expected.push_back(kEarlier);
    expected.push_back(kPackets);
    for (std::uint32_t k = 0; k < 8; ++k) {
      expected.push_back(kPackets + 12 + 40 * k);
      expected.push_back(kPackets + 32 + 40 * k);
    }
    // Walk the chain from the pair's first entry through the 24-bit links.
    Words walked;
    std::uint32_t p = peek32(s.core, kOverlayPair + 4);
    for (std::size_t n = 0; n < expected.size() && p != 0; ++n) {
      walked.push_back(p);
      p = (peek32(s.core, p) & 0xFFFFFF) == 0 ? 0 : 0x80000000 | (peek32(s.core, p) & 0xFFFFFF);
    }
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(peek32(s.core, kOverlayPair), kPackets + 312) << "the last body triangle ends the bin";
    EXPECT_EQ(peek32(s.core, kPackets + 312) >> 24, 0x04u);
    EXPECT_EQ(peekWords(s.core, kPackets + 4, 2), (Words{0xE1000620, 0}));
    EXPECT_EQ(peek32(s.core, kPackets) >> 24, 0x02u);
    for (std::uint32_t k = 0; k < 16; ++k) EXPECT_EQ(peek32(s.core, kPackets + 16 + 20 * k), 0x22404040u) << k;
    EXPECT_EQ(peek32(s.core, kCursorWord), kPackets + 332);
    EXPECT_EQ(s.v0, kResult);
    EXPECT_EQ(s.v1, kResult);
  }
}

TEST(RescueStar, CollapsesAStarOfRadiusZeroOntoItsCentre) {
  Scene s;
  poke32(s.core, kRadius, 0);
  s.run();
  EXPECT_EQ(peekWords(s.core, kPoints, 17), Words(17, screen(0, 0)));
  for (std::uint32_t k = 0; k < 16; ++k) {
    EXPECT_EQ(peekWords(s.core, kPackets + 20 + 20 * k, 3), Words(3, screen(0, 0))) << k;
  }
}

// The body points lie at radius r from angle 224 down to 0 (a copy of the
// angle-0 point first), the spikes at 4r from 240 down to 16. A matrix that
// turns the star's plane to face the camera and keeps every point at the
// centre's depth shows them as two circles on the screen.
TEST(RescueStar, PlacesBodyAndSpikePointsOnTheStarsCircles) {
  Scene s;
  test_support::pokeWords(s.core, kRotation, rotationWords({{4096, 0, 0}, {0, 0, -4096}, {0, 0, 0}}));
  s.run();
  // From the game's table: the cosine is the sine a quarter turn on.
  const auto point = [&s](std::uint32_t angle, std::int32_t radius) {
    const std::int32_t sine = static_cast<std::int16_t>(test_support::peek16(s.core, kSine + 2 * angle));
    const std::int32_t cosine = static_cast<std::int16_t>(test_support::peek16(s.core, kSine + 2 * (angle + 64)));
    return project((sine * radius) >> 12, -((cosine * radius) >> 12), 1000);
  };
  Words body = {point(0, 100)};
  for (std::uint32_t k = 0; k < 8; ++k) body.push_back(point(224 - 32 * k, 100));
  Words spikes;
  for (std::uint32_t k = 0; k < 8; ++k) spikes.push_back(point(240 - 32 * k, 400));
  EXPECT_EQ(peekWords(s.core, kPoints, 9), body);
  EXPECT_EQ(peekWords(s.core, kPoints + 36, 8), spikes);
  // The first pair: the angle-0 copy, the angle-224 point, and the spike at
  // 240 between them, then the centre.
  EXPECT_EQ(peekWords(s.core, kPackets + 20, 3), (Words{body[0], body[1], spikes[0]}));
  EXPECT_EQ(peekWords(s.core, kPackets + 40, 3), (Words{body[0], body[1], screen(0, 0)}));
  EXPECT_EQ(peekWords(s.core, kPackets + 300, 3), (Words{body[7], body[8], spikes[7]}));
}

TEST(RescueStar, KeepsTheRoutinesContract) {
  Scene s;
  test_support::pokeWords(s.core, kCentre, Words{1500, static_cast<std::uint32_t>(-40), 30});
  test_support::pokeWords(s.core, kRotation, rotationWords({{4096, 0, 0}, {0, 2896, -2896}, {0, 2896, 2896}}));
  poke32(s.core, kRadius, 0x12345);
  poke8(s.core, kBrightness, 0x9C);
  test_support::pokeWords(s.core, kOverlayPair, Words{0x80110000, 0x80110000});
  const std::int32_t loose[] = {-4, -8, -12, -16, -20, -24, -28, -32, -36, -40, -44, -48, -52, -56};
  const auto report = test_support::checkNativeContract(s.core, {.address = kRoutine, .looseStackOffsets = loose});
  EXPECT_EQ(report.faults, "");
  EXPECT_EQ(report.v0, kResult);
  EXPECT_EQ(report.v1, kResult);
}

}  // namespace
