/*
 * Tests the right-stick camera. The pure helpers come first: the axis dead zone, stick input
 * orientation, pitch bias limits, truncating scale and the title setting. cameraError and
 * shoulderCameraPoll are then run on a Machine whose guest routines echo or log what they see,
 * against a camera record at kCamera. Later tests check that both routines are registered as named
 * native overrides, and that the title offers only this setting.
 */
#include "game/core/right_stick_camera.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>

#include "runtime/psx/game/title_int_setting.h"
#include "runtime/psx/input/host_input.h"
#include "tests/game/core/motion_machine.h"

namespace {

using motion_test::Machine;
using zolte::StickInput;
using zolte::StickLook;

// Past the dead zone the range left is 32767 - 8000 = 24767, so 8001 gives 1 / 24767. Raw -32768
// clamps to -1.
TEST(StickAxis, HasADeadZoneOfEightThousandAndReachesOne) {
  struct Case {
    std::int16_t axis;
    double value;
  };
  const Case cases[] = {
      {0, 0},         {8000, 0},           {-8000, 0},          {8001, 1 / 24767.0}, {-8001, -1 / 24767.0},
      {32767, 1.0},   {-32767, -1.0},      {-32768, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axis);
    EXPECT_DOUBLE_EQ(zolte::stickAxis(c.axis), c.value);
  }
}

TEST(StickInput, PushingUpIsPositive) {
  // The vertical axis is inverted: raw -32768 (pushed up) gives +1, and raw 32767 gives -1.
  const StickInput up = zolte::stickInput({.x = 32767, .y = -32768});
  EXPECT_DOUBLE_EQ(up.x, 1.0);
  EXPECT_DOUBLE_EQ(up.y, 1.0);
  EXPECT_DOUBLE_EQ(zolte::stickInput({.x = 0, .y = 32767}).y, -1.0);
}

TEST(StickLook, BiasesThePitchWithinItsBounds) {
  struct Case {
    double y;
    std::int32_t pitch;
    StickLook look;
  };
  // Down is capped so that pitch plus offset stays at or below 1024: with y -1 and pitch 500, the
  // 1280 becomes 524. Up is capped at -320, and the remainder goes to overflow: with y 0.5 the
  // -488 splits into -320 and -168.
  const Case cases[] = {
      {0, 500, {0, 0}},
      {-1, 0, {1024, 0}},        // down: 1,280 clamped to 1,024 - pitch
      {-1, 500, {524, 0}},       //
      {-1, 1024, {0, 0}},        // never above 1,024
      {-1, 2000, {0, 0}},        //
      {-0.5, 500, {524, 0}},     // 640, clamped
      {-0.25, 500, {320, 0}},    //
      {1, 500, {-320, -656}},    // up: -976, the rest beyond -320 overflows
      {0.25, 500, {-244, 0}},    //
      {0.5, 500, {-320, -168}},  //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("y {} pitch {}", c.y, c.pitch));
    const StickLook look = zolte::lookFor(c.y, c.pitch);
    EXPECT_EQ(look.offset, c.look.offset);
    EXPECT_EQ(look.overflow, c.look.overflow);
  }
}

TEST(ScaledBy, TruncatesTowardZero) {
  EXPECT_EQ(zolte::scaledBy(1.0, 37), 37);
  // 0.5 * 37 is 18.5, truncated to 18; the negative case truncates toward zero to -18.
  EXPECT_EQ(zolte::scaledBy(0.5, 37), 18);
  EXPECT_EQ(zolte::scaledBy(-0.5, 37), -18);
  EXPECT_EQ(zolte::scaledBy(0, 37), 0);
}

TEST(RightStickCameraSetting, OffersOffAndOn) {
  const psx::game::TitleIntSetting& setting = zolte::rightStickCameraSetting();
  EXPECT_EQ(setting.key, "right_stick_camera");
  EXPECT_EQ(setting.label, "Right-stick camera");
  EXPECT_EQ(setting.help, "");
  ASSERT_NE(setting.knob, nullptr);
  EXPECT_EQ(setting.minimum, 0);
  EXPECT_EQ(setting.maximum, 1);
  EXPECT_EQ(setting.step, 1);
  ASSERT_EQ(setting.valueNames.size(), 2u);
  EXPECT_EQ(setting.valueNames[0], "Off");
  EXPECT_EQ(setting.valueNames[1], "On");
}

// The camera record and the guest words around it.
constexpr std::uint32_t kCamera = 0x80100000;
constexpr std::uint32_t kInput = 0x80101000;
constexpr std::uint32_t kBlock = 0x80101004;
constexpr std::uint32_t kState = 0x80101008;

struct Camera : Machine {
  // The camera routines are pointed at guest test routines so their effects can be observed. The
  // record starts with pitch 500 at +148 and overflow 7 at +156, and a0 holds the record.
  Camera() {
    facts.shoulderPoll = routine(ROUTINE_ECHO);
    facts.cameraError = routine(ROUTINE_PEEK_PITCH);
    write32(kCamera + 148, 500);
    write32(kCamera + 156, 7);
    core.gpr[4] = kCamera;
  }
  zolte::FollowCameraFacts facts{.camera = kCamera,
                                 .inputWord = kInput,
                                 .yawBlockMask = 0x0100,
                                 .lookBlockMask = 0x0200,
                                 .blockWord = kBlock,
                                 .stateWord = kState,
                                 .stateValue = 9};
};

// With stick y at 1.0 the look is {-320, -656}, so the routine logs 180 and -649. This happens
// only in modes 0, 1 and 6 (+76), when the record is not busy (+308), the look button is not held,
// the block word is zero and the state word is not 9. The yaw button alone does not block the
// bias. Afterwards both words hold their old values.
TEST(CameraError, BiasesThePitchOnlyWhileTheRoutineRuns) {
  struct Case {
    const char* name;
    std::uint32_t mode;
    std::uint32_t busy;
    std::uint32_t input;
    std::uint32_t block;
    std::uint32_t state;
    std::int32_t seenPitch;
    std::int32_t seenOverflow;
  };
  const Case cases[] = {
      {"mode 0", 0, 0, 0, 0, 0, 500 - 320, 7 - 656},
      {"mode 1", 1, 0, 0, 0, 0, 500 - 320, 7 - 656},
      {"mode 6", 6, 0, 0, 0, 0, 500 - 320, 7 - 656},
      {"another mode", 2, 0, 0, 0, 0, 500, 7},
      {"busy", 0, 1, 0, 0, 0, 500, 7},
      {"look button", 0, 0, 0x0200, 0, 0, 500, 7},
      {"yaw button only", 0, 0, 0x0100, 0, 0, 500 - 320, 7 - 656},
      {"block word", 0, 0, 0, 1, 0, 500, 7},
      {"state", 0, 0, 0, 0, 9, 500, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera m;
    m.write32(kCamera + 76, c.mode);
    m.write32(kCamera + 308, c.busy);
    m.write32(kInput, c.input);
    m.write32(kBlock, c.block);
    m.write32(kState, c.state);
    zolte::cameraError(m.core, m.facts, {0, 1.0});
    EXPECT_EQ(m.log(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.seenPitch),
                                                   static_cast<std::uint32_t>(c.seenOverflow)}));
    EXPECT_EQ(m.core.mem_r32(kCamera + 148), 500u) << "put back";
    EXPECT_EQ(m.core.mem_r32(kCamera + 156), 7u);
  }
}

// The echo routine returns a0 (40), and that result scales stick x into the yaw at +336, with 1
// written to the flag at +340; x -0.5 gives -20. Centred stick, either button or the block word
// leave the markers 0xAAAA and 0xBBBB untouched, so here, unlike in cameraError, the yaw button
// also blocks.
TEST(ShoulderCameraPoll, FeedsTheStickYawAfterTheRoutine) {
  struct Case {
    const char* name;
    double x;
    std::uint32_t input;
    std::uint32_t block;
    std::uint32_t yaw;
    std::uint32_t flag;
  };
  const Case cases[] = {
      {"full right", 1.0, 0, 0, 40, 1},
      {"half left", -0.5, 0, 0, static_cast<std::uint32_t>(-20), 1},
      {"centred", 0, 0, 0, 0xAAAA, 0xBBBB},
      {"yaw button", 1.0, 0x0100, 0, 0xAAAA, 0xBBBB},
      {"look button", 1.0, 0x0200, 0, 0xAAAA, 0xBBBB},
      {"block word", 1.0, 0, 1, 0xAAAA, 0xBBBB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera m;
    m.write32(kCamera + 336, 0xAAAA);
    m.write32(kCamera + 340, 0xBBBB);
    m.write32(kInput, c.input);
    m.write32(kBlock, c.block);
    m.core.gpr[4] = 40;  // the yaw rate
    zolte::shoulderCameraPoll(m.core, m.facts, {c.x, 0});
    EXPECT_EQ(m.core.gpr[2], 40u) << "the routine ran and its result stands";
    EXPECT_EQ(m.core.mem_r32(kCamera + 336), c.yaw);
    EXPECT_EQ(m.core.mem_r32(kCamera + 340), c.flag);
  }
}

}  // namespace

namespace {

TEST(FollowCamera, WrapsTheGuestCameraRoutinesWithTheRuntimesFacts) {
  Camera m;
  m.runtime.camera = m.facts;
  // Registration reads the facts from the runtime's camera, so they are copied in first.
  zolte::registerFollowCamera(m.core, m.runtime.camera);
  EXPECT_EQ(motion_test::overrideAt(m.core, m.facts.shoulderPoll), "zolte-shoulder-camera-poll");
  EXPECT_EQ(motion_test::overrideAt(m.core, m.facts.cameraError), "zolte-camera-error");

  // No stick moves here: the guest sees its own words, and they stay.
  ASSERT_TRUE(motion_test::callGuest(m.core, m.facts.cameraError, {kCamera}));
  EXPECT_EQ(m.log(), (std::vector<std::uint32_t>{500, 7}));
  m.write32(kCamera + 336, 0xAAAA);
  ASSERT_TRUE(motion_test::callGuest(m.core, m.facts.shoulderPoll, {40}));
  EXPECT_EQ(m.core.gpr[2], 40u);
  EXPECT_EQ(m.core.mem_r32(kCamera + 336), 0xAAAAu);
}

}  // namespace

namespace {

// The title's settings list holds exactly one entry, and it is the same object that
// rightStickCameraSetting returns.
TEST(RightStickCameraSetting, IsTheTrilogysOneTitleSetting) {
  const motion_test::MotionTitle title;
  ASSERT_EQ(title.titleIntSettings().size(), 1u);
  EXPECT_EQ(&title.titleIntSettings()[0], &zolte::rightStickCameraSetting());
}

}  // namespace
