#include <gtest/gtest.h>

#include <string>

#include "runtime/psx/core/core.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effect_fixture.h"
#include "titles/zolte1/render/glow_overrides.h"
#include "titles/zolte1/render/particle_list.h"

namespace {

using namespace effect_test;
using test_support::poke32;

constexpr std::uint32_t kParticles = 0x800573C8;
constexpr std::uint32_t kGlows = 0x800580F4;
constexpr std::uint32_t kSparkles = 0x800584C4;

// The three guest routines as they behave on empty pools, so that the
// overrides have a code image to be installed in and a routine to match.
void placeRoutines(Core& core) {
  std::string error;
  const auto entry = test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_effect_guest.exe",
                                                      "effect_guest", error);
  ASSERT_TRUE(entry) << error;
  ASSERT_EQ(*entry, kParticles);
}

TEST(EffectOverrides, KeepTheRoutinesContractOnEmptyPools) {
  for (const std::uint32_t routine : {kParticles, kGlows, kSparkles}) {
    SCOPED_TRACE(testing::Message() << std::hex << routine);
    Machine m;
    placeRoutines(m.core);
    zolte1::glows::registerOverrides(m.core);
    zolte1::particles::registerOverrides(m.core);
    const std::uint32_t rotation[] = {0x00200FF0, 0xFFE00010, 0x0FF00030, 0x00400050, 0x0FC0};
    test_support::pokeWords(m.core, kCameraRotation, rotation);
    const std::uint32_t camera[] = {0x1234, 0xFFFF8000, 0x00054321};
    test_support::pokeWords(m.core, kCameraPosition, camera);
    // No particle, no glow; the sparkles' lives all run out, one with a
    // negative spin.
    poke32(m.core, 0x80075824, 0x80100000);
    poke32(m.core, 0x80100000, 0xFF00);
    for (std::uint32_t i = 0; i < 16; ++i) poke32(m.core, 0x80078800 + 36 * i, 0);
    for (std::uint32_t i = 0; i < 8; ++i) poke32(m.core, 0x80077108 + 24 * i + 12, i == 3 ? 0xFE000003 : i);
    const std::uint32_t ticks[] = {9};
    const auto report = test_support::checkNativeContract(m.core, {.address = routine, .arguments = ticks});
    EXPECT_EQ(report.faults, "");
  }
}

}  // namespace
