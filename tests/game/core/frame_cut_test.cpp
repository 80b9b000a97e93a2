/*
 * Checks that FrameCut calls a drawn frame a cut or not by comparing it with the last drawn frame.
 * Each step writes a Scene's words into a fresh machine's RAM at the kFacts addresses, then calls
 * onFrameDrawn, onFrameTail and verdict in that order. Every case builds its own Cut, so each
 * history starts with nothing drawn and the first drawn frame is always a cut. A tail with no draw
 * before it gives no cut and keeps the last drawn frame as the one later frames are compared
 * against.
 */
#include "game/core/frame_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

// The second title's words.
constexpr zolte::FrameCutFacts kFacts{0x800681C8, 0x80066F90, 0x80067ED0, 0x80067ED4, 1, 6, 0x80067EAC, 0x80067EC8, 1,
                                      3,          0x800698F0, 0,          {0, 2},     1};

// Every field has a default, so a case names only the words it changes. The default alias of 9
// only matters in the cases that move the state to 3.
struct Scene {
  std::uint32_t state = 1;
  std::uint32_t level = 5;
  std::uint32_t cameraA = 0;
  std::uint32_t cameraB = 0;
  std::int32_t x = 0;
  std::uint16_t yaw = 0;
  std::uint32_t alias = 9;
};

class Cut {
 public:
  // Draws a frame showing the scene and ends the step; answers the verdict.
  bool step(const Scene& scene) {
    // Every word is rewritten on each step, so the second Scene of a case fully replaces the first
    // rather than layering on it.
    write(kFacts.sceneStateWord, scene.state);
    write(kFacts.levelWord, scene.level);
    write(kFacts.cameraWordA, scene.cameraA);
    write(kFacts.cameraWordB, scene.cameraB);
    // The signed x goes in as its raw bit pattern, so negative positions are stored
    // two's-complement.
    write(kFacts.scriptedPosition, static_cast<std::uint32_t>(scene.x));
    // The yaw is the only halfword, stored 4 bytes past the angles address.
    m.core.mem_w16(kFacts.scriptedAngles + 4, scene.yaw, psx::cpu::ExecutableWriteSource::kMappedStore);
    write(kFacts.aliasWord, scene.alias);
    // The draw comes before the tail, so the verdict read next belongs to the step that just
    // ended.
    cut.onFrameDrawn(m.core);
    cut.onFrameTail(m.core);
    return cut.verdict();
  }
  void write(std::uint32_t address, std::uint32_t value) {
    m.core.mem_w32(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
  }

  core_test::Machine m;
  zolte::FrameCut cut{kFacts};
};

TEST(FrameCut, TellsCutsFromTheSceneTheCameraMachineAndTheScriptedShot) {
  struct Case {
    std::string name;
    Scene before, after;
    bool cut;
  };
  // In state 6, x moving 256 units is a cut and 255 is not. Yaw is measured across the 4096 wrap:
  // 0x0FF0 to 0x00E0 is 16 + 224 = 240 units, no cut, while 0x00F0 gives 16 + 240 = 256, a cut.
  // When cameraA itself changes, a change of B is not a cut.
  const Case cases[] = {
      {"same scene", {}, {}, false},
      {"scene state changes", {}, {.state = 2}, true},
      {"level changes", {}, {.level = 6}, true},
      {"9: B leaves its rest", {.cameraA = 9, .cameraB = 0x80}, {.cameraA = 9, .cameraB = 0x81}, true},
      {"9: B returns to rest", {.cameraA = 9, .cameraB = 0x81}, {.cameraA = 9, .cameraB = 0x80}, false},
      {"10: B leaves its rest", {.cameraA = 10, .cameraB = 0x80}, {.cameraA = 10, .cameraB = 5}, true},
      {"11: B leaves 1", {.cameraA = 11, .cameraB = 1}, {.cameraA = 11, .cameraB = 0}, false},
      {"11: B leaves 0", {.cameraA = 11, .cameraB = 0}, {.cameraA = 11, .cameraB = 3}, true},
      {"A changes with B", {.cameraA = 9, .cameraB = 0}, {.cameraA = 10, .cameraB = 5}, false},
      {"scripted: 255 units", {.state = 6}, {.state = 6, .x = 255}, false},
      {"scripted: 256 units", {.state = 6}, {.state = 6, .x = 256}, true},
      {"scripted: 240 units of turn across the wrap", {.state = 6, .yaw = 0x0FF0}, {.state = 6, .yaw = 0x00E0}, false},
      {"scripted: 256 units of turn across the wrap", {.state = 6, .yaw = 0x0FF0}, {.state = 6, .yaw = 0x00F0}, true},
      {"outside the scripted state the camera is not read", {.x = 0}, {.x = 4096}, false},
      {"alias: state 3 with word 2 is scene 0", {.state = 0}, {.state = 3, .alias = 2}, false},
      {"alias: state 3 with another word stays 3", {.state = 0}, {.state = 3, .alias = 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cut cut;
    // The before step is always the first drawn frame, so only the after step carries the case's
    // verdict.
    EXPECT_TRUE(cut.step(c.before)) << "the first drawn frame follows a step that drew nothing";
    EXPECT_EQ(cut.step(c.after), c.cut);
  }
}

TEST(FrameCut, AStepWithoutADrawIsNoCutAndKeepsTheHistory) {
  Cut cut;
  EXPECT_TRUE(cut.step({}));
  // This tail has no draw before it, so its verdict is false.
  cut.cut.onFrameTail(cut.m.core);
  EXPECT_FALSE(cut.cut.verdict());
  EXPECT_FALSE(cut.step({})) << "compared with the last drawn frame";
  cut.cut.onFrameTail(cut.m.core);
  EXPECT_TRUE(cut.step({.level = 9}));
  // With the scene state word at 3 and the alias word at 0, sceneState reads 0.
  cut.write(kFacts.sceneStateWord, 3);
  cut.write(kFacts.aliasWord, 0);
  EXPECT_EQ(cut.cut.sceneState(cut.m.core), 0u);
}

TEST(FrameCut, AForcedCutWaitsForTheNextDrawnFrame) {
  Cut cut;
  EXPECT_TRUE(cut.step({}));
  EXPECT_FALSE(cut.step({}));
  // The flag is set before a tail that drew nothing. It must survive that tail and be spent by the
  // next drawn frame.
  cut.cut.forcedCut = true;
  cut.cut.onFrameTail(cut.m.core);
  EXPECT_FALSE(cut.cut.verdict()) << "nothing was drawn to cut";
  EXPECT_TRUE(cut.step({})) << "the same scene, but the cut was forced";
  EXPECT_FALSE(cut.step({})) << "a forced cut counts once";
}

}  // namespace
