/*
 * Tests the terrain colour fades against the GTE registers they leave and against the guest
 * program's own fade routine. loadFarColour and fadeColour are checked one call at a time.
 * fadeColours over a run is run both natively and in the guest by compareWithGuest, with the same
 * four argument registers, for several run lengths and factors. Bound cases check that a run with
 * no reachable end, or with a destination that cannot hold it, returns the destination and leaves
 * guest state unchanged. fogColours is checked for loading the fog words into the far colour
 * registers and then fading.
 */
#include "game/render/terrain/colour_fades.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"
#include "tests/game/render/render_machine.h"
#include "tests/game/render/terrain/guest/terrain_guest.h"
#include "tests/support/native_harness.h"

namespace {

namespace terrain = zolte::guest_terrain;
using render_test::Machine;
using test_support::GteRegisters;
using Words = std::vector<std::uint32_t>;

// The source and destination are 0x10000 bytes apart, more than the 1,025-word run the largest
// test reads.
constexpr std::uint32_t kSource = 0x80100000;
constexpr std::uint32_t kDestination = 0x80110000;

// Adapts the native routine to the guest calling convention: arguments come from registers 4-7
// (a0-a3) and the result goes to register 2 (v0). compareWithGuest can then drive both the same
// way.
void fadeColours(Core& core) {
  core.gpr[2] = terrain::fadeColours({core}, core.gte(), core.gpr[4], core.gpr[5], core.gpr[6], core.gpr[7]);
}

// Writes far colour control registers 21-23 directly, in register form.
void farColour(Core& core, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  core.gte().writeControl(21, r);
  core.gte().writeControl(22, g);
  core.gte().writeControl(23, b);
}

TEST(ColourFades, FarColourTakesTheComponentsWithoutTheCodeByte) {
  Machine m;
  struct Case {
    std::uint32_t colour;
    std::uint32_t r, g, b;
  };
  // Each colour byte lands as byte << 4, red from the low byte: 0xAB123456 gives 0x560, 0x340 and
  // 0x120, and the top byte is dropped.
  const Case cases[] = {{0x00FFFFFF, 0xFF0, 0xFF0, 0xFF0}, {0xAB123456, 0x560, 0x340, 0x120}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("colour {:08X}", c.colour));
    terrain::loadFarColour(m.core.gte(), c.colour);
    EXPECT_EQ(m.core.gte().readControl(21), c.r);
    EXPECT_EQ(m.core.gte().readControl(22), c.g);
    EXPECT_EQ(m.core.gte().readControl(23), c.b);
  }
}

TEST(ColourFades, OneColourFadesWithTheFarColoursTopByteInBlue) {
  Machine m;
  struct Case {
    terrain::ColourFade fade;
    std::uint32_t bfc;
    std::uint32_t faded;
  };
  const Case cases[] = {
      {{0x00102030, 0x3C405060, 0}, 0x102, 0x3C405060},       // no fade keeps the colour and its code
      {{0x00102030, 0x3C405060, 4096}, 0x102, 0x3C102030},    // a whole fade is the far colour
      {{0xAB102030, 0x3C405060, 0}, 0xAB102, 0x3C405060},     // the top byte reaches BFC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("far {:08X} factor {}", c.fade.far, c.fade.factor));
    EXPECT_EQ(terrain::fadeColour(m.core.gte(), c.fade), c.faded);
    // The expected BFC equals the far colour shifted right by 12: 0x00102030 gives 0x102 and
    // 0xAB102030 gives 0xAB102.
    EXPECT_EQ(m.core.gte().readControl(23), c.bfc);
    // The colour is left in data register 6 and the factor in 8, the inputs a DPCS reads, as in
    // the reference loop in the detail pass test.
    EXPECT_EQ(m.core.gte().readData(6), c.fade.colour);
    EXPECT_EQ(m.core.gte().readData(8), c.fade.factor);
  }
}

// The run, the look-ahead word, the written colours and the GTE registers
// all as the game's loop leaves them.
TEST(ColourFades, ARunFadesAsTheGameLoop) {
  // Six words, so a five-word run still has a look-ahead word after it.
  const Words colours = {0x30102030, 0x30FF0080, 0x3000FF00, 0x30808080, 0x30000001, 0x3CABCDEF};
  for (const std::uint32_t words : {1u, 2u, 5u}) {
    // Factors cover no fade, a partial fade, a whole fade and a value above 4096.
    for (const std::uint32_t factor : {0u, 1000u, 4096u, 0xFFFFu}) {
      SCOPED_TRACE(fmt::format("{} words, factor {}", words, factor));
      Machine m;
      const std::uint32_t table = render_test::placeProgram(m.core, "game_render_terrain_guest.exe");
      ASSERT_NE(table, 0u);
      test_support::pokeWords(m.core, kSource, colours);
      // The destination is filled with a marker, so any word written past the run shows.
      test_support::pokeWords(m.core, kDestination, Words(8, 0xEEEEEEEE));
      farColour(m.core, 0x800, 0x100, 0xFF0);
      // An end of source + 4 × (N + 1) gives a run of N words, since the last word is only read
      // ahead.
      const std::uint32_t end = kSource + 4 * (words + 1);
      const std::uint32_t arguments[] = {kSource, end, factor, kDestination};
      // Runs the guest routine and fadeColours from the same start and reports any differing
      // state.
      const auto compared = test_support::compareWithGuest(
          m.core, render_test::routine(m.core, table, ROUTINE_FADE_COLOURS), &fadeColours, arguments);
      EXPECT_EQ(compared.differences, "");
      // v0 is the address just past the last faded word.
      EXPECT_EQ(compared.native.v0, kDestination + 4 * words);
      EXPECT_EQ(test_support::peek32(m.core, kDestination + 4 * words), 0xEEEEEEEEu) << "written past the run";
      EXPECT_EQ(m.core.gte().readData(6), colours[words]) << "the look-ahead word";
    }
  }
}

// A fogged sector whose colour count is 0 hands over a run of no words; an
// end the walk never meets must not run on through memory either.
TEST(ColourFades, ARunOfNoWordsOrAnUnreachableEndFadesNothing) {
  struct Case {
    std::string name;
    std::uint32_t end;
  };
  // kSource + 0x1008 asks for one word more than the 1,024-word run the next test fades into RAM.
  const Case cases[] = {
      {"no words", kSource + 4},
      {"end at the source", kSource},
      {"end before the source", kSource - 64},
      {"end off the word grid", kSource + 10},
      {"end beyond main RAM", kSource + 0x400000},
      {"more words than a sector's colours", kSource + 0x1008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    test_support::pokeWords(m.core, kSource, Words{0x30102030, 0x30405060, 0x30708090});
    // The whole guest state as captured must be unchanged after the call.
    const auto before = test_support::GuestState::capture(m.core);
    // Every case returns the destination as it was, which means nothing was written.
    EXPECT_EQ(terrain::fadeColours({m.core}, m.core.gte(), kSource, c.end, 2048, kDestination), kDestination);
    EXPECT_EQ(test_support::differences(before, test_support::GuestState::capture(m.core)), "");
  }
}

// The destination is the guest's word: faded words that would run past the
// end of RAM or of the scratchpad (on into device registers) are not
// written at all; a run that just fits is.
TEST(ColourFades, FadesOnlyIntoGuestMemoryThatHoldsTheWholeRun) {
  struct Case {
    std::string name;
    std::uint32_t destination;
    bool faded;
  };
  // 1,024 words is the room a sector's colours take, as the first case's name says.
  constexpr std::uint32_t kWords = 1024;
  // A destination 4 × 1,024 bytes below 0x80200000 ends exactly at the end of RAM; 4 bytes higher
  // runs one word past it.
  const Case cases[] = {
      {"the whole room a sector's colours take", kDestination, true},
      {"ending at the end of RAM", 0x80200000 - 4 * kWords, true},
      {"past the end of RAM", 0x80200000 - 4 * kWords + 4, false},
      {"past the end of the scratchpad", 0x1F800000, false},
      {"in the device registers", 0x1F801800, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // kWords + 1 source words give the run its look-ahead word.
    test_support::pokeWords(m.core, kSource, Words(kWords + 1, 0x30102030));
    const auto before = test_support::GuestState::capture(m.core);
    const std::uint32_t past =
        terrain::fadeColours({m.core}, m.core.gte(), kSource, kSource + 4 * (kWords + 1), 0, c.destination);
    // A refused run returns the destination itself.
    EXPECT_EQ(past, c.faded ? c.destination + 4 * kWords : c.destination);
    // Only refused runs can be checked for no change, since a faded run writes memory.
    if (!c.faded) {
      EXPECT_EQ(test_support::differences(before, test_support::GuestState::capture(m.core)), "");
    }
  }
}

TEST(ColourFades, FogLoadsTheRegisterFormWordsAndFadesIntoTheTitlesBuffer) {
  Machine m;
  constexpr std::uint32_t kFog = 0x80120000;
  // Fog words go straight into control registers 21-23, unlike loadFarColour's << 4 byte
  // expansion.
  test_support::pokeWords(m.core, kFog, Words{0x12345, 0x800, 0xFFF});
  test_support::pokeWords(m.core, kSource, Words{0x30102030, 0x30405060, 0x30708090});
  // Factor 0 keeps the colours; an end of source + 12 covers three words, so two are faded and the
  // third is read ahead.
  const std::uint32_t past =
      terrain::fogColours({m.core}, m.core.gte(), kFog, kDestination, kSource, kSource + 12, 0);
  EXPECT_EQ(past, kDestination + 8);
  EXPECT_EQ(m.core.gte().readControl(21), 0x12345u);
  EXPECT_EQ(m.core.gte().readControl(22), 0x800u);
  EXPECT_EQ(m.core.gte().readControl(23), 0xFFFu);
  EXPECT_EQ(test_support::peekWords(m.core, kDestination, 2), (Words{0x30102030, 0x30405060}));
}

}  // namespace
