/*
 * Tests for the camera overrides of the first title, run on a natives Machine. Each test pokes
 * guest words at fixed addresses, then either calls a routine's guest address through callSeeded
 * (after installCamera registers the overrides) or calls a native function directly with a stick
 * input. The guest routines the camera code calls out to are replaced by recorders, which give
 * fixed or scripted answers and log each call. Tests then check the words written, the registers
 * changed, each recorded call's arguments, return address and stack pointer, and that sp and the
 * saved registers come back unchanged.
 */
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "game/core/right_stick_camera.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"
#include "titles/zolte1/core/camera/native_camera.h"
#include "titles/zolte1/core/camera/native_camera_input.h"

namespace {

using natives_test::Machine;
using test_support::peek32;
using test_support::peekWords;
using test_support::poke32;
using test_support::pokeWords;

// MIPS register numbers used to index gpr and name changed registers; the tests also use 16 to 23
// (s0 to s7), 29 (sp) and 31 (ra).
constexpr unsigned kAt = 1;
constexpr unsigned kV0 = 2;
constexpr unsigned kV1 = 3;
constexpr unsigned kA0 = 4;

// Entry addresses of the camera routines the tests call by address through callSeeded; each test
// registers the overrides first.
constexpr std::uint32_t kShoulderInput = 0x80035F58;
constexpr std::uint32_t kTargetFromMode = 0x80034198;
constexpr std::uint32_t kRotationFromSphere = 0x800342F8;
constexpr std::uint32_t kToCartesian = 0x80034204;
constexpr std::uint32_t kRay = 0x80033E40;
constexpr std::uint32_t kCollisionUpdate = 0x80034480;
constexpr std::uint32_t kSphericalFollow = 0x80033F08;
constexpr std::uint32_t kPresetReset = 0x80034358;

// Guest routines the camera code calls out to. Tests place recorders here to script their answers
// and to read back each call's registers.
constexpr std::uint32_t kAlongVector = 0x8001729C;
constexpr std::uint32_t kAngleOf = 0x80016AB4;
constexpr std::uint32_t kWallContact = 0x8004BE4C;
constexpr std::uint32_t kStepBlocked = 0x8004AE38;
constexpr std::uint32_t kScreenPosition = 0x80017AA4;

// Guest words the tests seed and read back: the points P and Q, the rotation, mode, target,
// spherical and follow records, the counters and flags, the player, and the preset and row tables.
constexpr std::uint32_t kP = 0x80076DF8;
constexpr std::uint32_t kQ = 0x80076E04;
constexpr std::uint32_t kRotation = 0x80076E1C;
constexpr std::uint32_t kMode = 0x80076E28;
constexpr std::uint32_t kTarget = 0x80076E30;
constexpr std::uint32_t kSpherical = 0x80076E48;
constexpr std::uint32_t kFollow = 0x80076E60;
constexpr std::uint32_t kCountdown = 0x80076E94;
constexpr std::uint32_t kBlind = 0x80076E98;
constexpr std::uint32_t kMovedFreely = 0x80076E9C;
constexpr std::uint32_t kFlipped = 0x80076EB8;
constexpr std::uint32_t kFollowedPointer = 0x80076EA0;
constexpr std::uint32_t kYawBase = 0x80076EA4;
constexpr std::uint32_t kModeRecord = 0x80076EA8;
constexpr std::uint32_t kManualYaw = 0x80075924;
constexpr std::uint32_t kPlayer = 0x80078A58;
constexpr std::uint32_t kLock = 0x80078C4C;
constexpr std::uint32_t kHeld = 0x80077380;
constexpr std::uint32_t kPushedPoint = 0x80076B80;
constexpr std::uint32_t kPresets = 0x8006CAB4;
constexpr std::uint32_t kRows = 0x8006C82C;

// Free addresses where tests lay the followed point and a mode record, reached through
// kFollowedPointer and kModeRecord.
constexpr std::uint32_t kFollowedPoint = 0x80094100;
constexpr std::uint32_t kModeRecordAt = 0x80094000;

// Gives the 32-bit word the guest stores for a signed value, so expectations read like the test's
// numbers; for example u(-1024) is 0xFFFFFC00.
std::uint32_t u(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// Registers both override sets; every test that calls a routine by guest address needs it first.
void installCamera(Machine& m) {
  zolte1::native::registerCameraOverrides(m.core);
  zolte1::native::registerCameraInputOverrides(m.core);
}

// Writes x, y and z as consecutive words at address, address + 4 and address + 8.
void pokeVector(Machine& m, std::uint32_t address, std::int32_t x, std::int32_t y, std::int32_t z) {
  const std::uint32_t words[] = {u(x), u(y), u(z)};
  pokeWords(m.core, address, words);
}

// Reads the three words back unsigned, so negative components must be written through u() in
// expectations.
std::vector<std::uint32_t> vectorAt(Machine& m, std::uint32_t address) { return peekWords(m.core, address, 3); }

// With the camera locked, by the lock bit or by updates without a view,
// nothing turns it; otherwise the right shoulder wins over the left, and
// the stick turns it only while no shoulder is held.
TEST(CameraShoulderRotationInput, TurnsByTheShouldersUnlessLocked) {
  // lock, blind and held are poked into kLock, kBlind and kHeld; registers lists the exact
  // register changes expected, and yaw is the expected kManualYaw. The cases show the lock is bit
  // 0x1000 (0x1001 locks, 0xEFFF does not), bit 0 of held turns by +1024 and bit 1 by -1024, and
  // bit 1 wins when both are set.
  struct Case {
    const char* name;
    std::uint32_t lock, blind, held;
    std::vector<std::pair<unsigned, std::uint32_t>> registers;
    std::uint32_t yaw;
  };
  const Case cases[] = {
      {"locked by the bit", 0x1001, 0, 2, {{kV0, 0x1000}}, 0},
      {"locked while the player is out of view", 0, 3, 2, {{kV0, 3}}, 0},
      {"both shoulders", 0xEFFF, 0, 3, {{kV0, u(-1024)}, {kV1, 3}}, u(-1024)},
      {"the left shoulder", 0, 0, 1, {{kV0, 1024}, {kV1, 1}}, 1024},
      {"nothing held", 0, 0, 0xFFFC, {{kV0, 1024}, {kV1, 0xFFFC}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    installCamera(m);
    // Seeded with 77 so that every case proves the word is written, even when the answer is 0.
    poke32(m.core, kManualYaw, 77);
    poke32(m.core, kLock, c.lock);
    poke32(m.core, kBlind, c.blind);
    poke32(m.core, kHeld, c.held);
    // callSeeded answers the registers as they were before the call; an empty string from
    // changedRegisters means the call changed the listed registers to the listed values and
    // nothing else.
    const Machine::Registers before = m.callSeeded(kShoulderInput, {});
    EXPECT_EQ(m.changedRegisters(before, c.registers), "");
    EXPECT_EQ(peek32(m.core, kManualYaw), c.yaw);
  }
}

// Calls the native function directly, so no overrides are registered. The yaw is the stick's x
// times -1024: 0.5 gives -512 and -1.0 gives 1024. A held shoulder's 1024 wins over the stick, and
// either lock gives 0.
TEST(CameraShoulderRotationInput, TurnsByTheStickWithNoShoulderHeld) {
  struct Case {
    const char* name;
    double x;
    std::uint32_t lock, blind, held;
    std::uint32_t yaw;
  };
  const Case cases[] = {
      {"stick right", 0.5, 0, 0, 0, u(-512)},
      {"stick left", -1.0, 0, 0, 0, 1024},
      {"a shoulder wins", 0.5, 0, 0, 1, 1024},
      {"locked by the bit", 0.5, 0x1000, 0, 0, 0},
      {"locked while out of view", 0.5, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    poke32(m.core, kManualYaw, 77);
    poke32(m.core, kLock, c.lock);
    poke32(m.core, kBlind, c.blind);
    poke32(m.core, kHeld, c.held);
    zolte1::native::cameraShoulderRotationInput(m.core, {.x = c.x, .y = 0});
    EXPECT_EQ(peek32(m.core, kManualYaw), c.yaw);
  }
}

// Lays a six-word mode record, points kModeRecord at it, and sets the yaw base to 0xA00 and the
// mode word.
void layModeRecord(Machine& m, std::uint32_t mode) {
  const std::uint32_t record[] = {0x900, 100, 2000, 3, 4, 5};
  pokeWords(m.core, kModeRecordAt, record);
  poke32(m.core, kModeRecord, kModeRecordAt);
  poke32(m.core, kYawBase, 0xA00);
  poke32(m.core, kMode, mode);
}

TEST(CameraTargetFromMode, CopiesTheModesTargetRelativeToTheYawBase) {
  Machine m;
  installCamera(m);
  layModeRecord(m, 5);
  const Machine::Registers before = m.callSeeded(kTargetFromMode, {});
  // The expected first target word 0xF00 equals (0x900 - 0xA00) & 0xFFF, the record's yaw taken
  // relative to the base. The other five words are copied as they are. v0 and v1 are left holding
  // the mode and the yaw base.
  EXPECT_EQ(m.changedRegisters(before, {{kA0, kModeRecordAt}, {kAt, 0x80070000}, {kV0, 5}, {kV1, 0xA00}}), "");
  EXPECT_EQ(peekWords(m.core, kTarget, 6), (std::vector<std::uint32_t>{0xF00, 100, 2000, 3, 4, 5}));
}

// The stick tilts the target pitch in the modes that allow it, the part
// beyond the tilt's reach going to the fifth target word.
TEST(CameraTargetFromMode, TiltsByTheStickInManualModes) {
  // y is the stick's vertical input, and pitch and further are the expected target words at +4 and
  // +16. Mode 5 tilts: -1 raises the pitch from 100 to 1024, and +1 lowers it by 320 while
  // lowering the fifth word by 656. Modes 0x80000012 and 3, and either lock, leave both words at
  // 100 and 4.
  struct Case {
    const char* name;
    double y;
    std::uint32_t mode, lock, blind;
    std::uint32_t pitch, further;
  };
  const Case cases[] = {
      {"down, up to a pitch of 1,024", -1, 5, 0, 0, 1024, 4},
      {"up, the rest overflowing", 1, 5, 0, 0, u(100 - 320), u(4 - 656)},
      {"a mode with its own pitch", 1, 0x80000012, 0, 0, 100, 4},
      {"mode 3", 1, 3, 0, 0, 100, 4},
      {"locked by the bit", 1, 5, 0x1000, 0, 100, 4},
      {"locked while out of view", 1, 5, 0, 2, 100, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layModeRecord(m, c.mode);
    poke32(m.core, kLock, c.lock);
    poke32(m.core, kBlind, c.blind);
    zolte1::native::cameraTargetFromMode(m.core, {.x = 0, .y = c.y});
    EXPECT_EQ(peek32(m.core, kTarget + 4), c.pitch);
    EXPECT_EQ(peek32(m.core, kTarget + 16), c.further);
    // The tilt never touches the yaw word, which stays at the copied 0xF00.
    EXPECT_EQ(peek32(m.core, kTarget), 0xF00u);
  }
}

// The expected first rotation word packs 0x2345, the low half of 0x12345, under 0x0100; v0 and v1
// are the only registers the routine changes.
TEST(CameraRotationFromSphere, SetsTheRotationHalfwords) {
  Machine m;
  installCamera(m);
  const std::uint32_t further[] = {0x12345, 0x800, 0x100};
  pokeWords(m.core, kSpherical + 12, further);
  poke32(m.core, kFollow, 0x300);
  poke32(m.core, kFollow + 4, 0x900);
  const Machine::Registers before = m.callSeeded(kRotationFromSphere, {1, 2, 3});
  EXPECT_EQ(m.changedRegisters(before, {{kV0, 0x400}, {kV1, 0x100}}), "");
  EXPECT_EQ(peekWords(m.core, kRotation, 2), (std::vector<std::uint32_t>{0x01002345, 0x400}));
}

TEST(CameraSphericalToCartesian, PlacesThePointOnTheSphere) {
  // theta and phi are the first two sphere words and the radius is 1000. In these units 1024 is a
  // quarter turn: theta 1024 moves the point from +x to -y, and phi 1024 and 3072 move it to +z
  // and -z.
  struct Case {
    std::uint32_t theta, phi;
    std::vector<std::uint32_t> point;
    std::uint64_t lastProduct;
  };
  const Case cases[] = {
      {0, 0, {1000, 0, 0}, 0},
      {1024, 0, {0, u(-1000), 0}, 0},
      {0, 1024, {0, 0, 1000}, 4096 * 1000},
      {0, 3072, {0, 0, u(-1000)}, static_cast<std::uint64_t>(std::int64_t{-4096 * 1000})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.theta << " " << c.phi);
    Machine m;
    installCamera(m);
    // The sine and cosine tables must be in guest memory before the routine runs.
    m.placeTables();
    const std::uint32_t sphere[] = {c.theta, c.phi, 1000};
    pokeWords(m.core, kSpherical, sphere);
    m.callSeeded(kToCartesian, {0x80094200});
    EXPECT_EQ(vectorAt(m, 0x80094200), c.point);
    // v0 holds the point's z and v1 the radius. hi and lo hold the last 64-bit product; for phi
    // 3072 that is -4,096,000, so hi is 0xFFFFFFFF.
    EXPECT_EQ(m.core.gpr[kV0], c.point[2]);
    EXPECT_EQ(m.core.gpr[kV1], 1000u);
    EXPECT_EQ(m.core.hi, static_cast<std::uint32_t>(c.lastProduct >> 32));
    EXPECT_EQ(m.core.lo, static_cast<std::uint32_t>(c.lastProduct));
  }
}

// Scratch addresses for the ray's two end points.
constexpr std::uint32_t kA = 0x80094300;
constexpr std::uint32_t kB = 0x80094310;

// Steps of 1,024 units from A toward B, each tested by the guest; a
// distance under one step is clear at once.
TEST(RayBetweenPointsIsClear, StepsTowardTheSecondPoint) {
  // answers are the step test's scripted answers in order, and the last one repeats: "three clear
  // steps" gets 0 three times. 1000 is under one 1,024 step and needs no test. 3500 takes three
  // steps, since 3 * 1024 = 3072 is below it. A nonzero answer at the second step stops the walk
  // and gives 0 in v0.
  struct Case {
    const char* name;
    std::int32_t distance;
    std::vector<std::uint32_t> answers;
    std::uint32_t v0;
    std::size_t steps;
  };
  const Case cases[] = {
      {"closer than a step", 1000, {1}, 1, 0},
      {"three clear steps", 3500, {0}, 1, 3},
      {"blocked at the second step", 3500, {0, 5}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    installCamera(m);
    m.placeTables();
    m.placeScriptedRecorder(kStepBlocked, c.answers);
    pokeVector(m, kA, 100, 200, 300);
    pokeVector(m, kB, 100 + c.distance, 200, 300);
    const Machine::Registers before = m.callSeeded(kRay, {kA, kB});
    EXPECT_EQ(m.core.gpr[kV0], c.v0);
    const auto steps = m.calls(kStepBlocked);
    ASSERT_EQ(steps.size(), c.steps);
    const std::uint32_t sp0 = test_support::kCallStack;
    // Each step test sees the routine's 96-byte frame: the current point at sp - 64, the second
    // argument at sp - 48, the step index in s0, and the return address inside the ray routine.
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].a0, sp0 - 64);
      EXPECT_EQ(steps[i].a1, sp0 - 48);
      EXPECT_EQ(steps[i].s0, i);
      EXPECT_EQ(steps[i].ra, 0x80033EC0u);
      EXPECT_EQ(steps[i].sp, sp0 - 96);
    }
    // For a walk that was clear, the step stored at sp0 - 80 is within 2 of 1,024. The point has
    // moved three of those steps along x from A.
    if (c.v0 == 1 && c.steps > 0) {
      const std::uint32_t step = peek32(m.core, sp0 - 80);
      EXPECT_NEAR(static_cast<double>(step), 1024.0, 2.0);
      EXPECT_EQ(vectorAt(m, sp0 - 64), (std::vector<std::uint32_t>{100 + 3 * step, 200, 300}));
    }
    // s0 to s3 and sp must come back as they were, as the guest's callers expect.
    for (const unsigned r : {16u, 17u, 18u, 19u}) EXPECT_EQ(m.core.gpr[r], before[r]);
    EXPECT_EQ(m.core.gpr[29], sp0);
  }
}

// The follow from a point: its distance, pitch and yaw to the followed
// point, turned about when the point lies behind a camera that may flip;
// a point straight above or below keeps the sphere's yaw.
TEST(CameraSphericalFollow, TurnsTheFollowTowardThePoint) {
  // kAngleOf answers 0x200 first (the pitch) and then direction, and kAlongVector answers a
  // distance of 1500. Behind with a flip, the yaw becomes 0x900 - 0x800 = 0x100 and the pitch
  // becomes 0x800 - 0x200 = 0x600. Without a flip, the direction stays as the yaw. A point above
  // keeps the sphere's 0x123, and 0x1300 shows the guest's angle is not masked.
  struct Case {
    const char* name;
    std::array<std::int32_t, 3> v;  // the point less the followed point
    std::uint32_t mode;
    std::uint32_t flipFlag;
    std::uint32_t direction;  // the angle of the point, from the guest
    std::uint32_t flipped;
    std::uint32_t yaw;
    std::uint32_t pitch;
    std::int32_t turn;
  };
  const Case cases[] = {
      {"ahead", {1000, 0, 0}, 5, 0, 0x300, 0, 0x300, 0x200, 1200},
      {"behind a camera following from behind", {1000, 0, 0}, 0x80000009, 0, 0x900, 1, 0x100, 0x600, 1712},
      {"behind with the flip flag set", {1000, 0, 0}, 5, 1, 0x900, 1, 0x100, 0x600, 1712},
      {"behind a camera that may not flip", {1000, 0, 0}, 5, 0, 0x900, 0, 0x900, 0x200, -336},
      {"straight above keeps the sphere's yaw", {100, -50, 7000}, 0x80000009, 0, 0x900, 1, 0x123, 0x600, 1677},
      {"the guest's angle kept whole", {0, -200, 0}, 5, 0, 0x1300, 0, 0x1300, 0x200, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    installCamera(m);
    m.placeTables();
    m.placeRecorder(kAlongVector, 1500);
    m.placeScriptedRecorder(kAngleOf, {0x200, c.direction});
    pokeVector(m, kFollowedPoint, 10, 20, 30);
    poke32(m.core, kFollowedPointer, kFollowedPoint);
    pokeVector(m, 0x80094200, 10 + c.v[0], 20 + c.v[1], 30 + c.v[2]);
    poke32(m.core, kMode, c.mode);
    poke32(m.core, kFlipped, c.flipFlag);
    poke32(m.core, kFollow, 0x100);
    poke32(m.core, kSpherical, 0x123);
    pokeWords(m.core, kRotation, std::vector<std::uint32_t>{0x0100F000, 0x50});
    const Machine::Registers before = m.callSeeded(kSphericalFollow, {0x80094200});
    EXPECT_EQ(m.core.gpr[kV0], c.flipped);
    EXPECT_EQ(m.core.gpr[kV1], u(c.turn));
    EXPECT_EQ(peekWords(m.core, kFollow, 6),
              (std::vector<std::uint32_t>{c.yaw, c.pitch, 1500, u(-4096), u(-256), u(c.turn)}));
    const std::uint32_t sp0 = test_support::kCallStack;
    // The offset from the followed point is built on the stack at sp0 - 24. It goes to
    // kAlongVector twice, first with a2 = 1 and then with a2 = 0, and the two angles are taken
    // from (distance, z) and then (x, -y).
    EXPECT_EQ(vectorAt(m, sp0 - 24), (std::vector<std::uint32_t>{u(c.v[0]), u(c.v[1]), u(c.v[2])}));
    const auto along = m.calls(kAlongVector);
    ASSERT_EQ(along.size(), 2u);
    EXPECT_EQ(along[0].a0, sp0 - 24);
    EXPECT_EQ(along[0].a2, 1u);
    EXPECT_EQ(along[1].a2, 0u);
    const auto angles = m.calls(kAngleOf);
    ASSERT_EQ(angles.size(), 2u);
    EXPECT_EQ((std::vector<std::uint32_t>{angles[0].a0, angles[0].a1, angles[0].a2}),
              (std::vector<std::uint32_t>{1500, u(c.v[2]), 1}));
    EXPECT_EQ((std::vector<std::uint32_t>{angles[1].a0, angles[1].a1, angles[1].a2}),
              (std::vector<std::uint32_t>{u(c.v[0]), u(-c.v[1]), 1}));
    EXPECT_EQ(angles[0].sp, sp0 - 40);
    EXPECT_EQ(m.core.gpr[29], sp0);
    // All eight saved registers are checked, since this routine's frame is the deepest of these
    // tests.
    for (const unsigned r : {16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u}) EXPECT_EQ(m.core.gpr[r], before[r]);
  }
}

// The reset puts the camera on the mode's target sphere at once: counters
// cleared, the sphere taken from the target, the camera placed on it and
// followed from there, and the two game words cleared.
TEST(CameraSphericalPresetReset, PlacesTheCameraOnTheTargetSphere) {
  // The mode record's yaw 0x440 less the base 0x40 gives the sphere's 0x400, a quarter turn. So Q
  // lands 1000 below the followed point in y, as in the theta 1024 case of the Cartesian test.
  Machine m;
  installCamera(m);
  m.placeTables();
  m.placeRecorder(kAlongVector, 1500);
  m.placeScriptedRecorder(kAngleOf, {0x200, 0x900});
  pokeVector(m, kFollowedPoint, 100, 200, 300);
  poke32(m.core, kFollowedPointer, kFollowedPoint);
  // Mode 0x80000009 with the point behind: the follow flips.
  poke32(m.core, kMode, 0x80000009);
  poke32(m.core, kFollow, 0x100);
  const std::uint32_t record[] = {0x440, 0, 1000, 7, 8, 9};
  pokeWords(m.core, kModeRecordAt, record);
  poke32(m.core, kModeRecord, kModeRecordAt);
  poke32(m.core, kYawBase, 0x40);
  // Nine words from 0x80076E78, which include kCountdown (seventh word on) and kBlind (eighth),
  // are filled with 0x55 to show which ones the reset clears.
  for (std::uint32_t i = 0; i < 9; ++i) poke32(m.core, 0x80076E78 + 4 * i, 0x55);
  for (const std::uint32_t address : {0x800756DCu, 0x8007590Cu}) poke32(m.core, address, 0x66);
  const Machine::Registers before = m.callSeeded(kPresetReset, {});
  EXPECT_EQ(peekWords(m.core, kSpherical, 6), (std::vector<std::uint32_t>{0x400, 0, 1000, 7, 8, 9}));
  EXPECT_EQ(vectorAt(m, kQ), (std::vector<std::uint32_t>{100, u(200 - 1000), 300})) << "a quarter turn on the sphere";
  EXPECT_EQ(vectorAt(m, kP), vectorAt(m, kQ));
  EXPECT_EQ(peek32(m.core, kFlipped), 1u) << "the follow's answer";
  EXPECT_EQ(peekWords(m.core, 0x80076E78, 9),
            (std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 0x55, 0, 0}))
      << "all but the word at 0x80076E90 cleared";
  EXPECT_EQ(peek32(m.core, 0x800756DC), 0u);
  EXPECT_EQ(peek32(m.core, 0x8007590C), 0u);
  // The rotation from the followed sphere: yaw (0x800 - (9 + 0x100)) & 0xFFF.
  EXPECT_EQ(peek32(m.core, kRotation + 4) & 0xFFFF, 0x6F7u);
  EXPECT_EQ(m.core.gpr[29], test_support::kCallStack);
  for (const unsigned r : {16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u}) EXPECT_EQ(m.core.gpr[r], before[r]);
}

// A camera scene: the player at T, the followed point and the ray target D
// above it, the camera 1,500 units away along x so that every ray between
// the camera and D takes one step, and the guest routines stood in for.
struct Scene {
  // Scripted answers repeat their last entry once the list is used up.
  std::vector<std::uint32_t> walls;  // the wall test's answers, in order
  std::vector<std::uint32_t> rays;   // the ray step test's answers, in order
  std::uint32_t blind = 0;
  std::int32_t qOffset = 0;  // the wanted position Q beyond P along x
};

// T is the player, D the followed point 308 units off in z, and P starts 1,500 units from T along
// x.
constexpr std::int32_t kTx = 100;
constexpr std::int32_t kTy = 100;
constexpr std::int32_t kDz = -308;
constexpr std::int32_t kPx = kTx + 1500;

// kAngleOf and kScreenPosition answer 0 and kAlongVector answers 1500. The countdown starts at 9,
// so a decrement to 8 or a fresh value shows what the update did. Presets and rows are 24 bytes
// apart.
void layScene(Machine& m, const Scene& s) {
  installCamera(m);
  m.placeTables();
  m.placeRecorder(kAlongVector, 1500);
  m.placeRecorder(kAngleOf, 0);
  m.placeRecorder(kScreenPosition, 0);
  m.placeScriptedRecorder(kWallContact, s.walls);
  m.placeScriptedRecorder(kStepBlocked, s.rays);
  pokeVector(m, kPlayer, kTx, kTy, 0);
  pokeVector(m, kFollowedPoint, kTx, kTy, kDz);
  poke32(m.core, kFollowedPointer, kFollowedPoint);
  pokeVector(m, kP, kPx, kTy, kDz);
  pokeVector(m, kQ, kPx + s.qOffset, kTy, kDz);
  pokeVector(m, kPushedPoint, kPx + 10, kTy + 40, kDz);
  poke32(m.core, kMode, 5);
  poke32(m.core, kBlind, s.blind);
  poke32(m.core, kCountdown, 9);
  // Presets and rows keep the camera 1,500 units from the followed point.
  for (std::uint32_t k = 0; k < 5; ++k) {
    const std::uint32_t preset[] = {0x100 * k, 0, 1500, 0, 0, 0};
    pokeWords(m.core, kPresets + 24 * k, preset);
    // Row k's first word is 0x80 * (k + 1); the row search widens it by a factor per pass.
    const std::uint32_t row[] = {0x80 * (k + 1), 0, 0};
    pokeWords(m.core, kRows + 24 * k, row);
  }
}

// The return address of each recorded call names the call site, and so the stage of the search
// that made it.
std::vector<std::uint32_t> callSites(Machine& m, std::uint32_t routine) {
  std::vector<std::uint32_t> sites;
  for (const Machine::Call& call : m.calls(routine)) sites.push_back(call.ra);
  return sites;
}

// The walk from P toward the wanted position: a step pushed out six times
// keeps P; a pushed step moves P as far as it got, without jitter; a free
// walk takes P all the way.
TEST(CameraCollisionUpdate, WalksTheCameraOutOfWalls) {
  // p is P's expected end, movedFreely the expected flag, and wallTests the expected number of
  // wall calls. walls {1} keeps pushing, so six tests and P unchanged. {1, 0} pushes once, then is
  // free. A Q 300 beyond P is walked freely in two wall tests.
  struct Case {
    const char* name;
    Scene scene;
    std::vector<std::int32_t> p;
    std::uint32_t movedFreely;
    std::size_t wallTests;
  };
  const Case cases[] = {
      {"six pushes", {.walls = {1}, .rays = {0}, .blind = 7}, {kPx, kTy, kDz}, 0, 6},
      {"pushed once", {.walls = {1, 0}, .rays = {0}, .blind = 7}, {kPx, kTy + 40, kDz}, 0, 2},
      {"free in two steps", {.walls = {0}, .rays = {0}, .blind = 7, .qOffset = 300}, {kPx + 300, kTy, kDz}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layScene(m, c.scene);
    const Machine::Registers before = m.callSeeded(kCollisionUpdate, {});
    EXPECT_EQ(vectorAt(m, kP), (std::vector<std::uint32_t>{u(c.p[0]), u(c.p[1]), u(c.p[2])}));
    EXPECT_EQ(peek32(m.core, kMovedFreely), c.movedFreely);
    EXPECT_EQ(m.calls(kWallContact).size(), c.wallTests);
    // In view: on screen and near, so the count of blind updates restarts.
    EXPECT_EQ(peek32(m.core, 0x800756B8), 1u);
    EXPECT_EQ(peek32(m.core, kBlind), 0u);
    EXPECT_EQ(peek32(m.core, kCountdown), 8u);
    for (const unsigned r : {16u, 17u, 18u, 19u, 20u, 21u, 22u}) EXPECT_EQ(m.core.gpr[r], before[r]);
    EXPECT_EQ(m.core.gpr[29], test_support::kCallStack);
    EXPECT_EQ(m.core.gpr[31], test_support::kCallReturn);
  }
  // With qOffset 0 the wanted place equals P's start, so this run checks that six pushes leave Q
  // there too.
  Machine m;
  layScene(m, {.walls = {1}, .rays = {0}, .blind = 7});
  m.callSeeded(kCollisionUpdate, {});
  EXPECT_EQ(vectorAt(m, kQ), (std::vector<std::uint32_t>{u(kPx), u(kTy), u(kDz)})) << "Q back at the wanted place";
}

// A blocked ray makes the update blind: kBlind goes from 4 to 5, the word at 0x8007AA2C is
// cleared, and the countdown stays at 9 instead of dropping to 8.
TEST(CameraCollisionUpdate, CountsUpdatesWithoutAView) {
  Machine m;
  layScene(m, {.walls = {0}, .rays = {1}, .blind = 4});
  poke32(m.core, 0x8007AA2C, 1);
  m.callSeeded(kCollisionUpdate, {});
  EXPECT_EQ(peek32(m.core, kBlind), 5u);
  EXPECT_EQ(peek32(m.core, 0x8007AA2C), 0u);
  EXPECT_EQ(peek32(m.core, kCountdown), 9u);
}

// From the 31st update without a view on, the presets come first, in table
// order; the first that is free of walls and sees the player is kept.
TEST(CameraCollisionUpdate, TriesThePresetsAfterThirtyOneBlindUpdates) {
  // Preset 0 hits a wall and preset 1 cannot see the player, so preset 2 is kept. Its yaw 0x100 *
  // 2 = 0x200 becomes the target yaw. The first wall call comes from the walk and the other three
  // from the preset loop.
  Machine m;
  layScene(m, {.walls = {0, 1, 0, 0}, .rays = {1, 1, 0}, .blind = 30});
  m.callSeeded(kCollisionUpdate, {});
  EXPECT_EQ(peek32(m.core, kModeRecord), kPresets + 24 * 2);
  EXPECT_EQ(callSites(m, kWallContact), (std::vector<std::uint32_t>{0x8003460C, 0x800347FC, 0x800347FC, 0x800347FC}));
  EXPECT_EQ(m.calls(kStepBlocked).size(), 4u);
  EXPECT_EQ(peek32(m.core, kBlind), 0u) << "a preset starts the count again";
  EXPECT_EQ(peek32(m.core, kCountdown), 0u) << "only a row sets the countdown";
  EXPECT_EQ(peek32(m.core, kTarget), 0x200u);

  // Starting at 29, the update is only the 30th blind one, so the presets are skipped and no mode
  // record is set.
  Machine before;
  layScene(before, {.walls = {0, 1, 1, 1, 1, 1}, .rays = {1}, .blind = 29});
  before.callSeeded(kCollisionUpdate, {});
  EXPECT_EQ(peek32(before.core, kModeRecord), 0u) << "the 30th blind update goes straight to the rows";
  EXPECT_EQ(peek32(before.core, kBlind), 30u);
}

TEST(CameraCollisionUpdate, SearchesTheRowsInThreePasses) {
  // Pass 0: rows 1, 3 and 4 are free of walls but blocked from view; pass 1
  // widens them (row 3 now touches a wall), pass 2 once more, and row 3
  // sees the player.
  Machine m;
  layScene(m, {.walls = {0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0}, .rays = {1, 1, 1, 1, 1, 1, 1, 0}, .blind = 3});
  m.callSeeded(kCollisionUpdate, {});
  std::vector<std::uint32_t> sites = {0x8003460C};
  for (int i = 0; i < 5; ++i) sites.push_back(0x80034904);
  for (int i = 0; i < 3; ++i) sites.push_back(0x800349F4);
  for (int i = 0; i < 2; ++i) sites.push_back(0x80034AD8);
  EXPECT_EQ(callSites(m, kWallContact), sites);
  EXPECT_EQ(m.calls(kStepBlocked).size(), 9u);
  // Finding a row sets the countdown to 5, and the search's changes to the follow words are undone
  // from the copy saved at sp0 - 56.
  EXPECT_EQ(peek32(m.core, kCountdown), 5u);
  const std::uint32_t followYaw = peek32(m.core, kFollow);
  EXPECT_EQ(peek32(m.core, kSpherical), (followYaw + (0x80 * 4 << 2)) & 0xFFF) << "row 3 at four times its offset";
  EXPECT_EQ(peek32(m.core, kSpherical + 8), 1500u);
  EXPECT_EQ(peek32(m.core, kTarget + 8), 1500u);
  const std::uint32_t sp0 = test_support::kCallStack;
  EXPECT_EQ(peekWords(m.core, kFollow, 6), peekWords(m.core, sp0 - 56, 6)) << "follow words put back";
  EXPECT_EQ(peek32(m.core, kModeRecord), 0u);

  // walls {0, 1} repeats 1, so the walk and all five first-pass rows touch walls. That is six
  // tests, and the countdown stays at 9.
  Machine none;
  layScene(none, {.walls = {0, 1}, .rays = {1}, .blind = 3});
  none.callSeeded(kCollisionUpdate, {});
  EXPECT_EQ(none.calls(kWallContact).size(), 6u) << "a first pass without a free row ends the search";
  EXPECT_EQ(peek32(none.core, kCountdown), 9u);
}

}  // namespace
