/*
 * Tests VertexPlaces, the per-word table that remembers where a written word came from on screen
 * (x, y, depth, site) and answers only while the word still holds the noted value. Tracking wraps
 * a Machine with tracking on and notes each word just after writing it, because any store forgets
 * the places of the words it touches. The tests cover how addresses fold onto slots, forgetting on
 * stores, lazy tables, places carried in registers, face sorts that lower depths, rollback, and
 * guest routines that copy, project and load placed words.
 */
#include "runtime/psx/cpu/vertex_places.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "tests/runtime/psx/cpu/cpu_machine.h"

namespace {

using cpu_test::Machine;
using cpu_test::setUpProjection;
using psx::cpu::NotedPlace;
using psx::cpu::VertexPlaces;

constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
// Register number of $t0 among the MIPS general registers.
constexpr std::uint32_t kT0 = 8;

// A machine tracking places, with a helper that writes a word through the
// machine and notes its place, as native renderers do.
struct Tracking : Machine {
  Tracking() { places.track(true); }
  // The write comes first: mem_w32 itself forgets the word's place, so a note made before it would
  // be lost at once.
  void placeWord(std::uint32_t address, std::uint32_t value, const NotedPlace& place) {
    core.mem_w32(address, value, kNative);
    places.note(address, value, place);
  }
  VertexPlaces& places = core.vertexPlaces();
};

TEST(VertexPlaces, FoldsEveryViewOfAWordOntoOneSlot) {
  struct Case {
    std::uint32_t address;
    std::uint32_t slot;
  };
  // Slots are word indexes, and the byte within a word is dropped. The RAM views fold onto one
  // range: 0x00100000, 0x80100000, 0xA0100000 and 0x80700003 all give 0x100000 / 4 = 0x40000, and
  // 0x801FFFFC gives 0x7FFFF. The scratchpad follows as slots 0x80000 to 0x800FF; 0x1F800400,
  // 0x1F801814, 0x80800000 and 0xBFC00000 have kNoSlot.
  const Case cases[] = {
      {0x00100000, 0x40000}, {0x80100000, 0x40000}, {0xA0100000, 0x40000}, {0x80700003, 0x40000},
      {0x801FFFFC, 0x7FFFF}, {0x1F800000, 0x80000}, {0x9F8003FC, 0x800FF}, {0x1F800400, VertexPlaces::kNoSlot},
      {0x1F801814, VertexPlaces::kNoSlot}, {0x80800000, VertexPlaces::kNoSlot}, {0xBFC00000, VertexPlaces::kNoSlot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X}", c.address));
    EXPECT_EQ(VertexPlaces::slot(c.address), c.slot);
  }
}

TEST(VertexPlaces, AnswersAPlaceOnlyWhileItsWordHoldsTheNotedValue) {
  Tracking m;
  const NotedPlace place{.x = 10.25f, .y = 20.5f, .depth = 3, .site = 0x80012345};
  m.placeWord(0x80001000, 0x00140010, place);
  EXPECT_EQ(m.places.at(0xA0001000, 0x00140010), place) << "through another view of RAM";
  EXPECT_EQ(m.places.at(0x80001000, 0x00140011), std::nullopt) << "another value is a stale place";

  m.core.mem_w32(0x80001000, 0x00140010, kNative);
  EXPECT_EQ(m.places.at(0x80001000, 0x00140010), std::nullopt) << "a store of the same value forgets the place";

  // Notes at addresses without a slot are dropped, so nothing is answered there.
  m.places.note(0x1F800400, 1, place);
  m.places.note(0x1F801810, 1, place);
  EXPECT_EQ(m.places.at(0x1F800400, 1), std::nullopt);
  EXPECT_EQ(m.places.at(0x1F801810, 1), std::nullopt);
}

TEST(VertexPlaces, StoresForgetThePlacesOfEveryWordTheyTouch) {
  struct Case {
    const char* name;
    std::uint32_t address;
    std::uint32_t size;
    std::array<bool, 5> kept;  // the words at 0x80002000 + 4i
  };
  // Every word sharing a byte with the store loses its place. Bytes 0x80002002 to 0x8000200D lie
  // in the words at offsets 0, 4, 8 and 12, while a halfword or a byte touches only its own word.
  const Case cases[] = {
      {"halfword inside a word", 0x80002006, 2, {true, false, true, true, true}},
      {"byte", 0x80002008, 1, {true, true, false, true, true}},
      {"12 bytes from offset 2 reach four words", 0x80002002, 12, {false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tracking m;
    for (std::uint32_t i = 0; i < 5; ++i) m.placeWord(0x80002000 + 4 * i, 0, {.x = 1});
    const std::vector<std::uint8_t> zeros(c.size);
    m.core.mem_write(c.address, zeros, kNative);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(m.places.at(0x80002000 + 4 * i, 0).has_value(), c.kept[i]) << i;
  }
}

TEST(VertexPlaces, SpanWrappingPastTheTopCoversNothing) {
  Tracking m;
  m.placeWord(0x00000000, 7, {.x = 1});
  // The span 0xFFFFFFFC plus 8 would wrap round to address 0; such a span forgets nothing.
  m.places.forgetSpan(0xFFFFFFFC, 8);
  EXPECT_TRUE(m.places.at(0, 7));
}

TEST(VertexPlaces, TrackingOffFreesTheTablesAndOnAllocatesNothing) {
  Tracking m;
  // Twenty rounds of on, note and off check two things: only the first note allocates the tables,
  // and each switch-off frees them.
  for (int round = 0; round < 20; ++round) {
    m.places.track(true);
    EXPECT_FALSE(m.places.tablesExist()) << "switching on allocates nothing";
    m.places.note(0x80003000, 1, {});
    EXPECT_TRUE(m.places.tablesExist());
    m.places.track(false);
    EXPECT_FALSE(m.places.tablesExist());
  }
  m.places.note(0x80003000, 1, {});
  EXPECT_FALSE(m.places.tablesExist()) << "nothing is noted while tracking is off";

  m.places.track(true);
  m.places.note(0x80003000, 1, {.x = 2});
  m.places.track(true);
  EXPECT_TRUE(m.places.at(0x80003000, 1)) << "switching on again keeps the places";
}

TEST(VertexPlaces, CarriesPlacesInRegistersButNeverInRegisterZero) {
  Tracking m;
  m.places.carry(0, 5, {.x = 1});
  EXPECT_FALSE(m.places.carries(0));
  m.places.loadedPlaced(kT0, NotedPlace{.x = 1}, 5);
  EXPECT_TRUE(m.places.carriedFromLoad(kT0));
  EXPECT_EQ(m.places.carried(kT0, 6), std::nullopt) << "the register now holds another value";
  m.places.carry(kT0, 5, {.x = 2});
  EXPECT_FALSE(m.places.carriedFromLoad(kT0)) << "a GTE place is not a loaded one";
  // A load with no place drops what the register carried.
  m.places.loadedPlaced(kT0, std::nullopt, 5);
  EXPECT_FALSE(m.places.carries(kT0));
}

// Takes the word's low byte as the number of face slots; loading 3 opens a face of 3.
std::int32_t sortWordSlots(std::uint32_t word) { return static_cast<std::int32_t>(word & 0xFF); }

TEST(VertexPlaces, FaceSortLowersTheDepthOfTheOpenFace) {
  Tracking m;
  // The third field adds to each face's lowering. Here it is 0, so each face lowers a place by its
  // own step.
  const psx::cpu::FaceSort first{0x80020000, 0x8C890004, 0, sortWordSlots};
  m.places.sortFaces(first);
  m.places.sortFaces({0x80020000, 0x8C8A0008, 9, sortWordSlots});
  EXPECT_TRUE(m.places.sortsFacesWith(first.instruction));
  // A load by an instruction not registered for the site opens no face.
  m.places.faceLoaded({0x80020000, 0x8C8A0008, 3});
  EXPECT_EQ(m.places.openFace().site, 0u) << "the second registration of a site is ignored";
  m.places.faceLoaded({0x80020000, first.instruction, 3});
  EXPECT_EQ(m.places.openFace().faces, 3);

  struct Case {
    float depth, step, depth2, step2;
  };
  // With 3 faces and step 2.5, the lowering is 3 × 2.5 = 7.5. Depth 20 becomes 12.5 and the step
  // grows by the same 7.5 to 10. Depth 5 stops at 0. A place at depth 0 is left as it is, step
  // included.
  const Case cases[] = {{0, 2.5f, 0, 2.5f}, {20, 2.5f, 12.5f, 10}, {5, 2.5f, 0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    const NotedPlace adjusted = m.places.inFace({.depth = c.depth, .step = c.step});
    EXPECT_FLOAT_EQ(adjusted.depth, c.depth2);
    EXPECT_FLOAT_EQ(adjusted.step, c.step2);
  }
  m.places.endFace();
  EXPECT_EQ(m.places.openFace().site, 0u);
}

TEST(VertexPlaces, RollBackRestoresPlacesExceptKeptSpans) {
  Tracking m;
  const NotedPlace before{.x = 1};
  const NotedPlace during{.x = 2};
  m.placeWord(0x80004000, 0x11, before);
  m.placeWord(0x80005000, 0x22, before);
  m.places.carry(kT0, 0x11, before);
  m.places.sortFaces({0x80020000, 0x8C890004, 0, sortWordSlots});

  // rollBack undoes everything done after arm: the forgotten and renoted place at 0x80004000, the
  // new place at 0x80006000, the carried register, the opened face and the zeroing store at
  // 0x80005000. Places inside the span given to keepStores survive.
  m.core.writeRollback.arm();
  m.core.mem_w32(0x80004000, 0x33, kNative);                          // forgets a place
  m.places.note(0x80004000, 0x33, during);                           // and notes another
  m.placeWord(0x80006000, 0x44, during);                             // a new place
  m.placeWord(0x80040000, 0x55, during);                             // a new place, kept
  m.core.keepStores({0x80040000, 4});
  m.places.carry(kT0, 0x33, during);
  m.places.faceLoaded({0x80020000, 0x8C890004, 2});
  m.core.mem_w32(0x80005000, 0, kNative);
  m.core.writeRollback.rollBack();

  EXPECT_EQ(m.places.at(0x80004000, 0x11), before);
  EXPECT_EQ(m.places.at(0x80005000, 0x22), before);
  EXPECT_EQ(m.places.at(0x80006000, 0x44), std::nullopt);
  EXPECT_EQ(m.places.at(0x80040000, 0x55), during) << "a kept span keeps its places";
  EXPECT_EQ(m.places.carried(kT0, 0x11), before);
  EXPECT_EQ(m.places.openFace().site, 0u);
}

TEST(VertexPlacesDeathTest, TrackingOffInsideARollbackRunIsFatal) {
  Tracking m;
  m.places.note(0x80003000, 1, {});
  m.core.writeRollback.arm();
  EXPECT_DEATH(m.places.track(false), "place tracking switched off inside a rollback run");
}

TEST(VertexPlacesInGuestCode, CopyLoopsCarryPlacesAndDropStaleOnes) {
  Tracking m;
  constexpr std::uint32_t kSource = 0x80100000;
  constexpr std::uint32_t kTarget = 0x1F800100;
  const NotedPlace a{.x = 1.5f, .site = 1};
  const NotedPlace c{.x = 3.5f, .site = 3};
  m.placeWord(kSource, 0x00100020, a);
  // Same value as the first word but no place: the copy follows the source word's own place, not
  // its value, so this target word gets none.
  m.core.mem_w32(kSource + 4, 0x00100020, kNative);  // the same word, without a place
  m.placeWord(kSource + 8, 0x00300040, c);
  m.core.mem_w32(kSource + 12, 0x00500060, kNative);
  m.places.note(kSource + 12, 0x00500061, c);  // stale: the word holds another value
  // Copies four words from RAM to scratchpad at 0x1F800100; each target word ends with the place
  // of its source word, when that place was still valid.
  ASSERT_TRUE(m.call(ROUTINE_COPY_WORDS, {kSource, kTarget, 4}).returned());

  const std::optional<NotedPlace> expected[] = {a, std::nullopt, c, std::nullopt};
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.places.at(kTarget + 4 * i, m.core.mem_r32(kTarget + 4 * i)), expected[i]);
  }
}

std::int32_t topByteSlots(std::uint32_t word) { return static_cast<std::int32_t>(word >> 24); }

TEST(VertexPlacesInGuestCode, ACopyLoopRegisteredAsAFaceSortLowersItsOwnVertices) {
  Tracking m;
  const std::uint32_t copy = m.routine(ROUTINE_COPY_WORDS);
  // The loop's LW loads each word; its top byte counts the face slots.
  m.places.sortFaces({copy, m.core.mem_r32(copy + 8), 1, topByteSlots});
  constexpr std::uint32_t kSource = 0x80100000;
  constexpr std::uint32_t kTarget = 0x80100100;
  // Only this word's site is the copy routine, so only it is lowered. Its top byte 0x02 gives 2
  // faces, each lowering by 1 + 0.5, so depth 10 becomes 7 and step 0.5 grows by 3 to 3.5.
  m.placeWord(kSource, 0x02100020, {.depth = 10, .step = 0.5f, .site = copy});
  m.placeWord(kSource + 4, 0x02300040, {.depth = 10, .step = 0.5f, .site = 0x80055550});
  ASSERT_TRUE(m.call(ROUTINE_COPY_WORDS, {kSource, kTarget, 2}).returned());

  const std::optional<NotedPlace> own = m.places.at(kTarget, 0x02100020);
  ASSERT_TRUE(own);
  EXPECT_FLOAT_EQ(own->depth, 7) << "two faces of 1 + 0.5 below its depth";
  EXPECT_FLOAT_EQ(own->step, 3.5f);
  const std::optional<NotedPlace> other = m.places.at(kTarget + 4, 0x02300040);
  ASSERT_TRUE(other);
  EXPECT_FLOAT_EQ(other->depth, 10) << "another routine's vertex keeps its depth";
}

TEST(VertexPlacesInGuestCode, ProjectedWordsCarryTheirPlaceThroughSwc2AndMfc2) {
  // Runs once with tracking on and once with it off. In both runs the stored words equal the
  // projected screen word, but they carry a place only when tracking is on.
  for (const bool tracking : {true, false}) {
    SCOPED_TRACE(tracking);
    Machine m;
    m.core.vertexPlaces().track(tracking);
    setUpProjection(m.core.gte());
    constexpr std::uint32_t kStored = 0x80100000;
    constexpr std::uint32_t kMoved = 0x80100010;
    // The routine projects, stores the result by SWC2 at kStored, and moves it through a register
    // by MFC2 to kMoved. Both copies must carry the vertex's x, y and depth, with the routine as
    // site.
    ASSERT_TRUE(m.call(ROUTINE_PROJECT_STORE, {0x0020FFC0, 0x100, kStored, kMoved}).returned());
    const psx::gte::ProjectedVertex vertex = m.core.gte().projected(2);
    ASSERT_EQ(m.core.mem_r32(kStored), vertex.screen);
    ASSERT_EQ(m.core.mem_r32(kMoved), vertex.screen);
    for (const std::uint32_t address : {kStored, kMoved}) {
      const std::optional<NotedPlace> place = m.core.vertexPlaces().at(address, vertex.screen);
      ASSERT_EQ(place.has_value(), tracking) << fmt::format("{:08X}", address);
      if (!place) continue;
      EXPECT_FLOAT_EQ(place->x, vertex.x);
      EXPECT_FLOAT_EQ(place->y, vertex.y);
      EXPECT_FLOAT_EQ(place->depth, vertex.depth);
      EXPECT_EQ(place->site, m.routine(ROUTINE_PROJECT_STORE)) << "the routine that produced the vertex";
    }
  }
}

TEST(VertexPlacesInGuestCode, TrzTransferLoadsTheAdjustmentsOfItsPlace) {
  struct Case {
    const char* name;
    bool tracking;
    std::uint32_t notedValue;
    bool adjusted;
  };
  const Case cases[] = {
      {"placed word", true, 0x1234, true},
      {"stale place", true, 0x1235, false},
      {"tracking off", false, 0x1234, false},
  };
  const NotedPlace place{.depthScale = 2, .depthBias = 3, .stepAdd = 4, .tagOverride = 0x80077000, .adjusts = 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tracking m;
    m.core.mem_w32(0x80100000, 0x1234, kNative);
    // The note is made before tracking is set, so in the tracking-off case a valid note exists and
    // is then switched off with the tables.
    m.places.note(0x80100000, c.notedValue, place);
    m.places.track(c.tracking);
    // Non-zero adjustments set beforehand show that a load without a valid place clears them to
    // zero rather than leaving them.
    m.core.gte().adjustment = {9, 9, 9, 9, 1};
    // A face is opened first so that every case can show the TRZ write closing it.
    m.places.sortFaces({0x80020000, 0x8C890004, 0, sortWordSlots});
    m.places.faceLoaded({0x80020000, 0x8C890004, 2});
    ASSERT_TRUE(m.call(ROUTINE_LOAD_TRZ, {0x80100000}).returned());
    const psx::cpu::GteAdjustment& adjustment = m.core.gte().adjustment;
    EXPECT_EQ(adjustment.adjusts, c.adjusted ? 1u : 0u);
    EXPECT_EQ(adjustment.tagOverride, c.adjusted ? place.tagOverride : 0u);
    EXPECT_FLOAT_EQ(adjustment.depthScale, c.adjusted ? 2 : 0);
    EXPECT_EQ(m.places.openFace().site, 0u) << "a TRZ write ends the face";
  }
}

}  // namespace
