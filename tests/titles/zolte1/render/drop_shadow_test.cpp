#include "titles/zolte1/render/drop_shadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/drop_shadow_scene.h"
#include "tests/titles/zolte1/render/emitter_fixture.h"

namespace {

using emitter_test::Machine;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using Words = std::vector<std::uint32_t>;
using zolte1::shadow::DropShadow;
using namespace shadow_test;

void placeRoutine(Core& core) {
  std::string error;
  const auto entry = test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_shadow_guest.exe",
                                                      "shadow_guest", error);
  ASSERT_TRUE(entry) << error;
  ASSERT_EQ(*entry, kRoutine);
}

std::uint32_t screenWord(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint32_t>(y) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF);
}

std::vector<std::int8_t> bytesAt(Core& core, std::uint32_t address, unsigned count) {
  std::vector<std::int8_t> bytes;
  for (unsigned i = 0; i < count; ++i) bytes.push_back(static_cast<std::int8_t>(test_support::peek8(core, address + i)));
  return bytes;
}

TEST(DropShadow, KeepsTheRoutinesContractWhenSwitchedOff) {
  Machine m;
  placeRoutine(m.core);
  zolte1::shadow::registerOverrides(m.core);
  placeShadow(m.core, {});
  poke32(m.core, 0x8007AA34, 1);
  const auto report = test_support::checkNativeContract(m.core, {.address = kRoutine});
  EXPECT_EQ(report.faults, "");
  EXPECT_EQ(report.v0, 0xFFFFFFECu);
  EXPECT_EQ(report.v1, 0u);
  EXPECT_EQ(peek32(m.core, 0x800757B0), kPackets);
}

// The sixteen ring radii and heights: the eight of the frame (blended by
// sixteenths toward the next frame) with the mean of each pair between
// them, the eighth pair closing on the first.
TEST(DropShadow, StagesTheRingFromTheFrameAndTheHeights) {
  struct Case {
    const char* name;
    std::uint32_t weight;
    bool shrink;
    std::vector<std::int8_t> radii;  // as bytes
    std::vector<std::int8_t> heights;
  };
  const Case cases[] = {
      {"current frame", 0, false,
       {10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 45},
       {0, 2, 4, 0, -4, 48, 100, 0, -100, 13, 127, -1, -128, -63, 2, 1}},
      {"a quarter toward the next frame", 4, false,
       {30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100, 65},
       {0, 2, 4, 0, -4, 48, 100, 0, -100, 13, 127, -1, -128, -63, 2, 1}},
      {"shrunk", 0, true,
       {7, 11, 15, 18, 22, 26, 30, 33, 37, 41, 45, 48, 52, 56, 60, 33},
       {0, 1, 3, 0, -3, 36, 75, 0, -75, 10, 95, -1, -96, -48, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ShadowSetup setup;
    setup.weight = c.weight;
    setup.shrink = c.shrink;
    setup.radii = {10, 20, 30, 40, 50, 60, 70, 80};
    // 12 x 10 + 4 x 91 = 484: the blend truncates to 30.
    setup.nextRadii = {91, 100, 110, 120, 130, 140, 150, 160};
    setup.heights = {0, 4, -4, 100, -100, 127, -128, 2};
    placeShadow(m.core, setup);
    DropShadow shadow(m.core, m.emit);
    shadow.stageRadii();
    shadow.stageRing();
    EXPECT_EQ(bytesAt(m.core, DropShadow::kRingRadii, 16), c.radii);
    EXPECT_EQ(bytesAt(m.core, DropShadow::kRingHeights, 16), c.heights);
  }
}

TEST(DropShadow, DrawsTheRingAsSixteenSubtractiveTrianglesInOneBin) {
  Machine m;
  placeRoutine(m.core);
  zolte1::shadow::registerOverrides(m.core);
  placeShadow(m.core, {});
  m.core.vertexPlaces().track(true);
  const auto call = test_support::callGuest(m.core, kRoutine);
  ASSERT_TRUE(call.result.returned());
  EXPECT_EQ(call.v0, DropShadow::kClosingPoint);
  EXPECT_EQ(call.v1, screenWord(20, 10));

  // Ring point n lies 64 / 1,024 of its direction out from the centre.
  for (std::uint32_t n = 0; n <= 16; ++n) {
    SCOPED_TRACE(n);
    const double angle = std::numbers::pi * (n % 16) / 8;
    const auto x = static_cast<std::int32_t>(std::lround(4096 * std::cos(angle)));
    const auto z = static_cast<std::int32_t>(std::lround(4096 * std::sin(angle)));
    EXPECT_EQ(peekWords(m.core, DropShadow::kRingPoints + 8 * n, 2),
              (Words{screenWord(20 + ((x * 64) >> 10), 10 + ((z * 64) >> 10)), 1024}));
  }
  // Every segment lands in bin ((2,048 + 1,024 + 1,024) >> 9) - 3 = 5,
  // chained in ring order.
  const std::uint32_t last = kPackets + 15 * 40;
  EXPECT_EQ(peek32(m.core, 0x800757B0), kPackets + 16 * 40);
  EXPECT_EQ(peekWords(m.core, kBins + 8 * 5, 2), (Words{last + 12, kPackets}));
  EXPECT_EQ(peekWords(m.core, kBins + 8 * 4, 2), (Words{0, 0}));
  EXPECT_EQ(peekWords(m.core, kPackets, 10),
            (Words{0x0212000C, 0xE1000640, 0, 0x06120028, 0x32608080, screenWord(20, 10), 0, screenWord(276, 10), 0,
                   screenWord(256, 107)}));
  // The last segment closes the ring on point 0 and ends the chain.
  EXPECT_EQ(peekWords(m.core, last, 10),
            (Words{(last ^ 0x82000000) + 12, 0xE1000640, 0, 0x06000000, 0x32608080, screenWord(20, 10), 0,
                   screenWord(256, 10 - 98), 0, screenWord(276, 10)}));
  // Every screen word of the packets keeps its place.
  for (const std::uint32_t offset : {20u, 28u, 36u}) {
    const std::uint32_t at = last + offset;
    const auto place = m.core.vertexPlaces().at(at, peek32(m.core, at));
    ASSERT_TRUE(place) << offset;
    EXPECT_EQ(place->x, static_cast<float>(static_cast<std::int16_t>(peek32(m.core, at))));
  }
}

TEST(DropShadow, TurnsTheRingWithThePlayersYaw) {
  Machine m;
  ShadowSetup setup;
  setup.yaw = 64;
  placeShadow(m.core, setup);
  DropShadow shadow(m.core, m.emit);
  shadow.draw();
  // A quarter turn: direction (1, 0) goes down the screen, (0, 1) to the left.
  EXPECT_EQ(peek32(m.core, DropShadow::kRingPoints), screenWord(20, 10 + 256));
  EXPECT_EQ(peek32(m.core, DropShadow::kRingPoints + 8 * 4), screenWord(20 - 256, 10));
  EXPECT_EQ(peek32(m.core, DropShadow::kRingPoints + 8 * 8), screenWord(20, 10 - 256));
}

TEST(DropShadow, DropsSegmentsOfNegativeBinsAndReusesTheirBytes) {
  Machine m;
  ShadowSetup setup;
  // Point 0 lies 4 x 127 deeper, its neighbours half that: segments 0 and
  // 15 land in bin 10 - 9, the others in 8 - 9 and are dropped.
  setup.heights = {127, 0, 0, 0, 0, 0, 0, 0};
  setup.binOffset = 9;
  placeShadow(m.core, setup);
  DropShadow shadow(m.core, m.emit);
  shadow.draw();
  EXPECT_EQ(peek32(m.core, 0x800757B0), kPackets + 80);
  EXPECT_EQ(peekWords(m.core, kBins, 4), (Words{0, 0, kPackets + 40 + 12, kPackets}));
  const std::uint32_t point15 = peek32(m.core, DropShadow::kRingPoints + 8 * 15);
  const std::uint32_t point0 = peek32(m.core, DropShadow::kRingPoints);
  EXPECT_EQ(peekWords(m.core, kPackets + 40, 10)[7], point15);
  EXPECT_EQ(peekWords(m.core, kPackets + 40, 10)[9], point0);
  EXPECT_EQ(peek32(m.core, kPackets + 12), 0x06000000u | ((kPackets + 40) & 0xFFFFFF));
}

// The offset word is the game's: bins past the 1,408 of the table are dropped
// as negative ones are, never linked beyond it. The default ring lies at
// depth bin 8 before the offset.
TEST(DropShadow, KeepsEveryBinInsideTheTable) {
  struct Case {
    const char* name;
    std::int32_t binOffset;
    std::optional<std::uint32_t> bin;  // where all sixteen segments land
  };
  const Case cases[] = {
      {"the table's last bin", 8 - 1407, 1407},
      {"one past it", 8 - 1408, std::nullopt},
      {"a large negative offset", -0x7FFFFFF0, std::nullopt},
      {"a large positive offset", 0x7FFFFFF0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ShadowSetup setup;
    setup.binOffset = c.binOffset;
    placeShadow(m.core, setup);
    // A sentinel just past the table shows a link beyond it.
    poke32(m.core, kBins + 8 * 1408, 0xA5A5A5A5);
    DropShadow shadow(m.core, m.emit);
    shadow.draw();
    EXPECT_EQ(peek32(m.core, kBins + 8 * 1408), 0xA5A5A5A5u);
    if (c.bin) {
      EXPECT_EQ(peek32(m.core, 0x800757B0), kPackets + 16 * 40);
      EXPECT_EQ(peekWords(m.core, kBins + 8 * *c.bin, 2), (Words{kPackets + 15 * 40 + 12, kPackets}));
    } else {
      EXPECT_EQ(peek32(m.core, 0x800757B0), kPackets) << "no segment is drawn";
    }
  }
}

}  // namespace
