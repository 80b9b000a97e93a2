#pragma once
#include <cstdint>

class Core;

namespace zolte {
class FieldOwner;
}

namespace zolte1 {

// The guest words the transition classifier reads, and the press.
struct TransitionState {
  std::uint32_t gameState = 0;
  std::uint32_t tally = 0;
  std::uint32_t titleMode = 0;
  std::uint32_t titleState = 0;
  std::uint32_t cardPhase = 0;
  std::uint32_t loadStage = 0;
  std::uint32_t musicFlags = 0;
  std::uint32_t musicTarget = 0;
  std::uint32_t musicLevel = 0;
  std::uint32_t cruiseState = 0;
  std::uint32_t cruiseTimer = 0;
  bool pressed = false;

  static TransitionState read(Core& core);
};

// The six slow transitions a press of Start or Cross ends; 0 for none.
enum class Transition : std::uint32_t {
  kNone = 0,
  kLevelTally = 1,
  kLoadingMusicFade = 2,
  kReturnHome = 3,
  kLevelFlyby = 4,
  kIntroCard = 5,
  kBalloonistCruise = 6,
};

bool balloonistCruising(const TransitionState& state);
bool flybyCardUp(const TransitionState& state);
// Tested in the order 1, 3, 2, 4, 5, 6.
Transition classify(const TransitionState& state);

// Ends a slow transition early when the player presses Start or Cross:
// before every guest update it reads where the game stands and writes the
// guest words or runs the guest routines that finish the transition. The
// fly-by card and the balloonist's cruise hold a press until the stage
// that can end them arrives.
class TransitionSkip {
 public:
  explicit TransitionSkip(zolte::FieldOwner& owner) : owner_(owner) {}

  // False when a guest routine a skip runs does not return, or returns with
  // another stack: the game stopped there, and its run ends.
  bool observe(Core& core);
  // A restored state starts with no press held.
  void clearLatches() {
    flybyLatch_ = false;
    cruiseLatch_ = false;
  }
  std::uint32_t skips() const { return skips_; }
  bool flybyLatched() const { return flybyLatch_; }
  bool cruiseLatched() const { return cruiseLatch_; }

 private:
  bool act(Core& core, Transition transition, const TransitionState& state);
  bool finishIntroCard(Core& core);

  zolte::FieldOwner& owner_;
  std::uint32_t skips_ = 0;
  bool flybyLatch_ = false;
  bool cruiseLatch_ = false;
};

}  // namespace zolte1
