/*
 * Tests how effect pools are blended between two drawn frames. pools::read takes a snapshot of
 * every pool, the chain table and the particle block into Records. pools::writeBetween then writes
 * values between the previous and the current snapshot at t into guest RAM inside a GuestRedraw,
 * answering how many records it saw and how many it left unpaired. The Pools harness fills the
 * whole region with a marker before each redraw, checks that no word was written besides those the
 * test reads back, and restores the game's words afterwards. The tests show which changes leave a
 * record unpaired: a new identity or kind, a rising life, a changed length, a new spawn.
 */
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "game/render/effect_pools.h"
#include "runtime/psx/present/guest_redraw.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

namespace pools = zolte::effect_pools;
using test_support::peek32;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;

// Every pool, the chain table and the particle block word lie inside Pools' region, so each write
// the redraw makes shows up against the marker.
constexpr pools::Facts kFacts{.pool20 = 0x80100000,
                              .pool16 = 0x80100200,
                              .pool48 = 0x80100400,
                              .ringPool = 0x80100800,
                              .ringRecordBytes = 48,
                              .ringRotation = 40,
                              .chainTable = 0x80101400,
                              .particleBlockWord = 0x80101500,
                              .particleAllocator = 0};
constexpr std::uint32_t kChainNodes = 0x80102000;
// Chain nodes and particles also lie in the region; Pools' constructor points the particle block
// word here.
constexpr std::uint32_t kParticles = 0x80104000;
// Words nobody writes hold this through the redraw.
constexpr std::uint32_t kUntouched = 0xA5A5A5A5u;

// Reinterprets a signed value as the word that holds it, so s(-100) is 0xFFFFFF9C.
std::uint32_t s(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Two snapshots of the pools (the earlier and the current drawn frame); the
// guest words are then overwritten, so that after the redraw a word shows
// whether it was written.
struct Pools {
  // Every pool, the chain nodes and the particle block.
  static constexpr std::uint32_t kFirst = 0x80100000;
  static constexpr std::uint32_t kEnd = 0x80108000;
  // 0x8000 bytes, or 8192 words, saved, overwritten and restored around each redraw.
  static constexpr std::size_t kWords = (kEnd - kFirst) / 4;

  render_test::Machine m;
  // Tests also read these directly: the chains, the particles and the spawned set of current.
  std::unique_ptr<pools::Records> previous = std::make_unique<pools::Records>();
  std::unique_ptr<pools::Records> current = std::make_unique<pools::Records>();

  Pools() {
    poke32(m.core, kFacts.particleBlockWord, kParticles);
    // A state byte of 0xFF at record 0 ends the particle block at once, so tests that place no
    // particles see the block empty.
    poke8(m.core, kParticles + 1, 0xFF);  // an empty block
  }
  void takePrevious() { pools::read(m.core, kFacts, *previous); }
  void takeCurrent() { pools::read(m.core, kFacts, *current); }

  struct Outcome {
    psx::present::MotionCount count;
    std::vector<std::uint32_t> words;
  };
  // Redraws at t and answers the guest words at each address.
  Outcome redraw(float t, const std::vector<std::uint32_t>& addresses) {
    // Saved before marking, so the marker never reaches a later snapshot.
    const std::vector<std::uint32_t> kept = test_support::peekWords(m.core, kFirst, kWords);
    for (std::uint32_t address = kFirst; address < kEnd; address += 4) {
      // The particle block word keeps pointing at kParticles and is left out of the written count
      // below.
      if (address != kFacts.particleBlockWord) poke32(m.core, address, kUntouched);
    }
    Outcome outcome;
    {
      psx::present::GuestRedraw sandbox(m.core);
      // writeBetween runs while the GuestRedraw is alive, and all words are read back inside the
      // same scope, before the sandbox ends.
      outcome.count = pools::writeBetween(sandbox, kFacts, *previous, *current, t);
      for (const std::uint32_t address : addresses) outcome.words.push_back(peek32(m.core, address));
      std::size_t written = 0;
      for (std::uint32_t address = kFirst; address < kEnd; address += 4) {
        written += peek32(m.core, address) != kUntouched && address != kFacts.particleBlockWord ? 1 : 0;
      }
      // Every word free of the marker must be one the test asked for, so a write anywhere else in
      // the region fails here; the addresses passed must therefore be distinct.
      EXPECT_EQ(written, countOf(outcome.words)) << "words written besides those looked at";
    }
    // Restoring the game's words lets a later redraw or snapshot start from them rather than from
    // the marker.
    test_support::pokeWords(m.core, kFirst, kept);
    return outcome;
  }
  static std::size_t countOf(const std::vector<std::uint32_t>& words) {
    std::size_t n = 0;
    for (const std::uint32_t w : words) n += w != kUntouched ? 1 : 0;
    return n;
  }
};

void place20(Core& core, unsigned i, std::int32_t x, std::uint32_t identity, std::uint8_t kind, std::uint8_t angle) {
  const std::uint32_t at = kFacts.pool20 + 20 * i;
  poke32(core, at, s(x));
  poke32(core, at + 4, s(-x));
  poke32(core, at + 8, 7);
  poke32(core, at + 12, identity);
  // The last word holds 0x11 in its top byte, the angle in the next byte, 0x22 below that and the
  // kind in the low byte; the words at 0 and 4 hold x and -x, the word at 8 a fixed 7 and the word
  // at 12 the identity.
  poke32(core, at + 16, 0x11000000u | std::uint32_t{angle} << 16 | 0x2200u | kind);
}

TEST(EffectPools, BlendsMatchingShortLivedRecords) {
  Pools p;
  place20(p.m.core, 0, 100, 9, 3, 250);
  // Record 1 keeps identity 9 here and becomes 10 in the current frame, so it is left unpaired.
  place20(p.m.core, 1, 0, 9, 3, 0);     // another effect in b: identity changes
  poke32(p.m.core, kFacts.pool16, 40);  // 16-byte particle, life 10, kind 4
  // The word at 12 holds kind 4 in its top byte and life 10 in its low byte; a life falling from
  // 10 to 6 keeps the pair, while the second record's life rising from 2 to 5 marks it as new.
  poke32(p.m.core, kFacts.pool16 + 12, 0x0400000A);
  poke32(p.m.core, kFacts.pool16 + 16, 40);  // life rising: a new particle
  poke32(p.m.core, kFacts.pool16 + 28, 0x04000002);
  const auto place48 = [&](std::uint32_t moved, std::uint32_t carried) {
    // The 48-byte record's words 0 to 5 hold 100 * w plus an offset that moves by 20 between
    // frames; words 8 to 11 carry values that change but are expected to stay as the game wrote
    // them.
    for (unsigned w = 0; w < 6; ++w) poke32(p.m.core, kFacts.pool48 + 4 * w, 100 * w + moved);
    poke32(p.m.core, kFacts.pool48 + 24, 77);  // identity
    poke32(p.m.core, kFacts.pool48 + 28, 5);   // kind
    for (unsigned w = 8; w < 12; ++w) poke32(p.m.core, kFacts.pool48 + 4 * w, carried + w);
  };
  place48(0, 1000);
  p.takePrevious();
  place20(p.m.core, 0, 200, 9, 3, 4);
  place20(p.m.core, 1, 50, 10, 3, 0);
  poke32(p.m.core, kFacts.pool16, 60);
  poke32(p.m.core, kFacts.pool16 + 12, 0x04000006);
  poke32(p.m.core, kFacts.pool16 + 16, 60);
  poke32(p.m.core, kFacts.pool16 + 28, 0x04000005);
  place48(20, 2000);
  p.takeCurrent();

  struct Case { float t; std::uint8_t angle; };
  for (const Case c : {Case{0.5f, 255}, Case{0.75f, 2}}) {
    SCOPED_TRACE(fmt::format("t {}", c.t));
    const auto x = [&](std::int32_t from, std::int32_t to) {
      // The expected blend rounds to nearest with std::nearbyint: x(10, 6) at 0.75 is 7 and x(100,
      // 200) at 0.5 is 150.
      return s(static_cast<std::int32_t>(std::nearbyint(from + (to - from) * double{c.t})));
    };
    const auto out = p.redraw(c.t, {kFacts.pool20, kFacts.pool20 + 4, kFacts.pool20 + 16, kFacts.pool20 + 20,
                                    kFacts.pool16, kFacts.pool16 + 12, kFacts.pool16 + 16, kFacts.pool48,
                                    kFacts.pool48 + 20, kFacts.pool48 + 24, kFacts.pool48 + 44, kFacts.pool48 + 4,
                                    kFacts.pool48 + 8, kFacts.pool48 + 12, kFacts.pool48 + 16});
    EXPECT_EQ(out.words[0], x(100, 200));
    EXPECT_EQ(out.words[1], x(-100, -200));
    // 250 to 4 goes forward through 255 and 0; the word's other bytes are b's.
    EXPECT_EQ(out.words[2], 0x11002203u | std::uint32_t{c.angle} << 16);
    EXPECT_EQ(out.words[3], kUntouched) << "another effect in the slot";
    EXPECT_EQ(out.words[4], x(40, 60));
    // Only the life byte is blended; kind 4 in the top byte is kept.
    EXPECT_EQ(out.words[5], 0x04000000u | x(10, 6));
    EXPECT_EQ(out.words[6], kUntouched) << "a life counter that rose";
    EXPECT_EQ(out.words[7], x(0, 20));
    EXPECT_EQ(out.words[8], x(500, 520));
    EXPECT_EQ(out.words[9], kUntouched) << "identity and carried words stay";
    EXPECT_EQ(out.words[10], kUntouched);
    // Words 1 to 4 sit at offsets 4 to 16 and follow word 11 in the read-back list.
    for (unsigned w = 1; w < 5; ++w) EXPECT_EQ(out.words[10 + w], x(100 * w, 100 * w + 20));
    // Five records are present in the current frame: two in each short pool and one 48-byte
    // record. The re-identified 20-byte record and the particle whose life rose are the two
    // unpaired.
    EXPECT_EQ(out.count.total, 5u);
    EXPECT_EQ(out.count.unpaired, 2u);
  }
  // At t 1 the count is unchanged, so t affects only the values written.
  const auto still = p.redraw(1.0f, {});
  EXPECT_EQ(still.count.total, 5u);
}

void placeRing(Core& core, std::uint32_t identity, std::uint8_t rotation, const std::vector<std::int16_t>& xs) {
  // The ring record at index 3 holds its identity at 0 and six-byte points from 4, each holding x,
  // -x and 1000 + x; the rotation byte is at 40 and the point count at 41.
  const std::uint32_t at = kFacts.ringPool + 48 * 3;
  poke32(core, at, identity);
  for (std::size_t k = 0; k < xs.size(); ++k) {
    poke16(core, at + 4 + 6 * k, static_cast<std::uint16_t>(xs[k]));
    poke16(core, at + 6 + 6 * k, static_cast<std::uint16_t>(-xs[k]));
    poke16(core, at + 8 + 6 * k, static_cast<std::uint16_t>(1000 + xs[k]));
  }
  poke8(core, at + 40, rotation);
  poke8(core, at + 41, static_cast<std::uint8_t>(xs.size()));
}

TEST(EffectPools, BlendsEachRingPointWithThePointThatStoodInItsPlace) {
  Pools p;
  placeRing(p.m.core, 0x51, 0, {10, 20, 30, 40});
  p.takePrevious();
  // Turned by one point: index k + 1 now holds what index k held, moved by 10.
  placeRing(p.m.core, 0x51, 1, {50, 20, 30, 40});
  p.takeCurrent();
  std::vector<std::uint32_t> words;
  for (std::uint32_t at = 0; at < 48; at += 4) words.push_back(kFacts.ringPool + 48 * 3 + at);
  const auto out = p.redraw(0.5f, words);
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(fmt::format("point {}", k));
    const auto halfAt = [&](std::size_t offset) {
      const std::uint32_t w = out.words[offset / 4];
      // An offset divisible by 4 is a word's low half and any other even offset is its high half:
      // offset 4 is the low half of word 1 and offset 6 its high half.
      return static_cast<std::int16_t>(offset % 4 == 0 ? w & 0xFFFF : w >> 16);
    };
    // Was 10 * ((k + 3) % 4 + 1), now 10 more: halfway is 5 more.
    const std::int16_t x = static_cast<std::int16_t>(10 * ((k + 3) % 4 + 1) + 5);
    EXPECT_EQ(halfAt(4 + 6 * k), x);
    EXPECT_EQ(halfAt(6 + 6 * k), -x);
    EXPECT_EQ(halfAt(8 + 6 * k), 1000 + x);
  }
  EXPECT_EQ(out.count.total, 1u);
  EXPECT_EQ(out.count.unpaired, 0u);

  // A ring whose point count changed, or whose points would reach the
  // rotation byte, is left as the game has it.
  placeRing(p.m.core, 0x51, 1, {50, 20, 30});
  p.takeCurrent();
  EXPECT_EQ(p.redraw(0.5f, {}).count.unpaired, 1u);
  placeRing(p.m.core, 0x51, 0, {1, 2, 3, 4, 5, 6, 7});  // 6 * 7 + 4 > 40
  // Both snapshots hold the same seven points, so the ring is unpaired for its size alone, not for
  // any change.
  p.takePrevious();
  p.takeCurrent();
  EXPECT_EQ(p.redraw(0.5f, {}).count.unpaired, 1u);
}

void placeChain(Core& core, unsigned entry, std::uint32_t head, const std::vector<std::uint32_t>& words) {
  // Chain table entries are 20 bytes apart and begin with the head node's address; the words
  // follow from the head and are ended by 0xFFFFFFFF.
  poke32(core, kFacts.chainTable + 20 * entry, head);
  for (std::size_t i = 0; i < words.size(); ++i) poke32(core, head + 4 * static_cast<std::uint32_t>(i), words[i]);
  poke32(core, head + 4 * static_cast<std::uint32_t>(words.size()), 0xFFFFFFFFu);
}

TEST(EffectPools, BlendsChainsOfTheSameLengthOnly) {
  Pools p;
  placeChain(p.m.core, 0, kChainNodes, {1, 100, 5, 2, 200, 5});
  placeChain(p.m.core, 1, kChainNodes + 0x100, {1, 100, 5});
  p.takePrevious();
  placeChain(p.m.core, 0, kChainNodes, {1, 120, 5, 2, 180, 5});
  placeChain(p.m.core, 1, kChainNodes + 0x100, {1, 120, 5, 2, 10, 5});  // gained a node
  p.takeCurrent();
  // The six words exclude the end mark.
  ASSERT_EQ(p.current->chains[0].words.size(), 6u);
  const auto out = p.redraw(0.5f, {kChainNodes + 4, kChainNodes + 16, kChainNodes + 0x104});
  // Chain 0's words at 4 and 16 blend from 100 to 120 and from 200 to 180, giving 110 and 190;
  // chain 1 changed length and keeps its word.
  EXPECT_EQ(out.words, (std::vector<std::uint32_t>{110, 190, kUntouched}));
  EXPECT_EQ(out.count.total, 2u);
  EXPECT_EQ(out.count.unpaired, 1u);
}

TEST(EffectPools, CutsAChainWithoutAnEndAtTheBound) {
  struct Case { const char* what; std::uint32_t head; std::size_t words; bool cut; };
  // Zeroed RAM has no end mark: the walk would run through RAM and its mirrors.
  const Case cases[] = {{"unterminated", 0x80180000, 3 * pools::kMaxChainNodes, true},
                        {"runs off the end of RAM's mirrors", 0x807FFFE8, 6, false}};
  // The unterminated chain is cut after 3 * kMaxChainNodes words and marked cut; the chain at
  // 0x807FFFE8 stops after the 24 bytes left below 0x80800000, which are six words, without being
  // cut.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pools p;
    poke32(p.m.core, kFacts.chainTable, c.head);
    p.takePrevious();
    p.takeCurrent();
    EXPECT_EQ(p.current->chains[0].words.size(), c.words);
    EXPECT_EQ(p.current->chains[0].cut, c.cut);
    // The capacity is exactly the bound even for the six-word chain.
    EXPECT_EQ(p.current->chains[0].words.capacity(), 3 * pools::kMaxChainNodes) << "grew past its bound";
    // A cut chain is not blended and counts as unpaired; the six-word chain is the same in both
    // snapshots and pairs.
    EXPECT_EQ(p.redraw(0.5f, {}).count.unpaired, c.cut ? 1u : 0u);
  }
}

struct Particle {
  // Fields in the order placeParticle lays them out: b10 and b11 are the bytes at offsets 10 and
  // 11, and h12 and h14 the halfwords at 12 and 14.
  std::uint8_t kind, state;
  std::uint16_t x, y, value;
  std::uint8_t b10, b11;
  std::uint16_t h12, h14;
};

void placeParticle(Core& core, unsigned i, const Particle& q) {
  // Particles are 32 bytes apart: kind and state in the first two bytes, x and y at 4, value, b10
  // and b11 at 8, h12 and h14 at 12, and a fixed 0x1234 at 16.
  const std::uint32_t at = kParticles + 32 * i;
  poke32(core, at, q.kind | std::uint32_t{q.state} << 8);
  poke32(core, at + 4, q.x | std::uint32_t{q.y} << 16);
  poke32(core, at + 8, q.value | std::uint32_t{q.b10} << 16 | std::uint32_t{q.b11} << 24);
  poke32(core, at + 12, q.h12 | std::uint32_t{q.h14} << 16);
  poke32(core, at + 16, 0x1234);
}

TEST(EffectPools, BlendsTheParticleBlockByMode) {
  Pools p;
  const Particle before[] = {
      {1, 0x00, 100, 200, 10, 10, 250, 1000, 50},  // mode 0: bytes 10, 11 and word 12 are b's
      {1, 0x01, 100, 200, 10, 0, 0, 1000, 50},     // mode 1: halfwords 10, 12, 14
      {1, 0x02, 100, 200, 10, 10, 250, 1000, 50},  // mode 2: byte 11 an angle
      {1, 0x03, 100, 200, 10, 10, 250, 1000, 50},  // mode 3: byte 11 a plain value
      {1, 0x02, 100, 200, 10, 10, 250, 1000, 50},  // spawned anew
      {1, 0x82, 0, 0, 0, 0, 0, 0, 0},              // dead
      {2, 0x02, 100, 200, 10, 10, 250, 1000, 50},  // another kind now
  };
  for (unsigned i = 0; i < 7; ++i) placeParticle(p.m.core, i, before[i]);
  // A state of 0xFF ends the block, so record 8 behind it is never read as a particle.
  placeParticle(p.m.core, 7, {0, 0xFF, 0, 0, 0, 0, 0, 0, 0});
  placeParticle(p.m.core, 8, {1, 0x02, 100, 200, 10, 10, 250, 1000, 50});  // past the end
  p.takePrevious();
  const Particle after[] = {
      {1, 0x00, 200, 100, 30, 30, 4, 3000, 70},  {1, 0x01, 200, 100, 30, 100, 0, 3000, 70},
      {1, 0x02, 200, 100, 30, 30, 4, 3000, 70},  {1, 0x03, 200, 100, 30, 30, 4, 3000, 70},
      {1, 0x02, 200, 100, 30, 30, 4, 3000, 70},  {1, 0x82, 9, 9, 9, 9, 9, 9, 9},
      {3, 0x02, 200, 100, 30, 30, 4, 3000, 70},
  };
  for (unsigned i = 0; i < 7; ++i) placeParticle(p.m.core, i, after[i]);
  placeParticle(p.m.core, 8, {1, 0x02, 200, 200, 10, 10, 250, 1000, 50});
  p.takeCurrent();
  // Record 4 matches its previous self in kind and state; only this spawned mark keeps it from
  // being blended.
  p.current->spawned.set(4);

  std::vector<std::uint32_t> words;
  for (unsigned i = 0; i < 9; ++i) {
    for (std::uint32_t at = 0; at < 32; at += 4) words.push_back(kParticles + 32 * i + at);
  }
  const auto out = p.redraw(0.5f, words);
  const auto at = [&](unsigned i, unsigned offset) { return out.words[8 * i + offset / 4]; };
  const std::uint32_t place = 150 | 150u << 16;
  // x goes from 100 to 200 and y from 200 to 100, so both are 150 at half.
  EXPECT_EQ(at(0, 4), place);
  // In mode 0 the value blends from 10 to 30 into 20, while b10 and b11 take the current frame's
  // 30 and 4.
  EXPECT_EQ(at(0, 8), 20u | 30u << 16 | 4u << 24);
  EXPECT_EQ(at(0, 12), kUntouched) << "b's word 12 stays as the game has it";
  // Mode 1 blends halfword 10 (0 to 100 into 50) and both halfwords at 12 (1000 to 3000, and 50 to
  // 70).
  EXPECT_EQ(at(1, 8), 20u | 50u << 16);
  EXPECT_EQ(at(1, 12), 2000u | 60u << 16);
  // Byte 10 blends to 20 in both modes. As an angle, 250 goes forward 10 steps through 0 to 4,
  // which is 255 at half; as a plain value it goes down 246 to 4, which is 127 at half.
  EXPECT_EQ(at(2, 8), 20u | 20u << 16 | 255u << 24) << "250 to 4 through 0";
  EXPECT_EQ(at(3, 8), 20u | 20u << 16 | 127u << 24) << "250 to 4 straight";
  EXPECT_EQ(at(3, 12), kUntouched);
  for (const unsigned i : {4u, 5u, 6u, 7u, 8u}) {
    for (unsigned offset = 0; offset < 32; offset += 4) EXPECT_EQ(at(i, offset), kUntouched) << i << "+" << offset;
  }
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(at(i, 0), kUntouched);
    EXPECT_EQ(at(i, 16), kUntouched);
  }
  // Seven records precede the end mark and the dead one is not counted, leaving 6; the spawned
  // record and the one of another kind are the 2 unpaired.
  EXPECT_EQ(out.count.total, 6u);
  EXPECT_EQ(out.count.unpaired, 2u);
}

TEST(EffectPools, AnUnmappedParticleBlockReadsEmpty) {
  Pools p;
  placeParticle(p.m.core, 0, {1, 0x02, 100, 200, 10, 10, 250, 1000, 50});
  p.takePrevious();
  poke32(p.m.core, kFacts.particleBlockWord, 0x1F000000);  // the expansion area: no storage
  p.takeCurrent();
  // Byte 1 is the first record's state, so the unmapped block reads as holding the end mark and no
  // particle; the previous frame's particle adds nothing to the count.
  EXPECT_EQ(p.current->particles[1], 0xFF);
  EXPECT_EQ(p.redraw(0.5f, {}).count.total, 0u);
}

}  // namespace
