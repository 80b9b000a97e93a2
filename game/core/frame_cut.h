#pragma once
#include <array>
#include <cstdint>

class Core;

namespace zolte {

// The guest words that tell one title's scenes and camera shots apart.
struct FrameCutFacts {
  std::uint32_t sceneStateWord = 0;
  std::uint32_t levelWord = 0;
  std::uint32_t cameraWordA = 0;
  std::uint32_t cameraWordB = 0;
  std::uint32_t cameraSampling = 0;
  // The scene state in which the scripted camera is read.
  std::uint32_t scriptedState = 0;
  // Three words x, y, z.
  std::uint32_t scriptedPosition = 0;
  // Three halfwords.
  std::uint32_t scriptedAngles = 0;
  std::uint32_t scriptedSampling = 0;
  // While the scene state is the alias state and the alias word holds one of
  // the two values, the scene counts as the alias result.
  std::uint32_t aliasState = 0;
  std::uint32_t aliasWord = 0;
  std::uint32_t aliasResult = 0;
  std::array<std::uint32_t, 2> aliasValues{};
  std::uint32_t aliasEnabled = 0;
};

// Whether the frame just drawn starts a new scene or camera shot, which
// in-between frames must not blend across. Sampled after each drawn frame,
// decided at the end of the host step; one frame of history.
class FrameCut {
 public:
  struct ScriptedCamera {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    std::array<std::uint16_t, 3> angles{};
  };

  // `firstVerdict`: the answer before any frame was drawn.
  explicit FrameCut(const FrameCutFacts& facts, bool firstVerdict = false) : facts_(facts), verdict_(firstVerdict) {}

  void onFrameDrawn(Core& core);
  void onFrameTail(Core& core);
  // The scene state as sampled, the alias applied.
  std::uint32_t sceneState(Core& core) const;
  bool verdict() const { return verdict_; }

  // Makes the next drawn frame a cut whatever its samples say: a title's
  // own scene reset that the sampled words do not show.
  bool forcedCut = false;

 private:
  struct Sample {
    bool drawn = false;
    std::uint32_t state = 0;
    std::uint32_t level = 0;
    std::uint32_t cameraA = 0;
    std::uint32_t cameraB = 0;
    ScriptedCamera scripted;
    bool scriptedValid = false;
  };

  bool cameraCut() const;
  bool newShot() const;

  FrameCutFacts facts_;
  Sample current_;
  Sample previous_;
  bool verdict_ = false;
};

}  // namespace zolte
