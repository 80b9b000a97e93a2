#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

class Core;
namespace psx::cpu {
class ResumableGuestCall;
}

// Shortening of the screens the games hold for a counted number of frames
// (title cards, transitions that cover a load, the boot logos). Only the
// guest's own counter is rewritten, never its code jumped, so the game runs
// its own end-of-screen work; a press always moves a counter by an even
// number of frames, keeping the phase of the game's alternating work.
namespace zolte {

// While the word at `word` holds `value`, transition kind `kind` only covers
// a load.
struct KindCondition {
  std::uint32_t kind = 0;
  std::uint32_t word = 0;
  std::uint32_t value = 0;
};

// Which transitions only cover a load: bit k of the mask for kind k, or a
// condition naming k that holds. No kind word: none.
struct LoadOnlyKinds {
  std::uint32_t kindWord = 0;
  std::uint32_t kindMask = 0;
  std::span<const KindCondition> conditions;
};

// A screen whose frame counter lives in a guest word. Addresses of 0 and
// values of 0 mark what a screen does not use.
struct CountedScreen {
  std::string_view name;
  std::uint32_t state = 0;
  std::uint32_t subState = 0;
  std::uint32_t counterWord = 0;
  std::int32_t step = 1;  // never 0; its sign gives the direction
  std::int32_t end = 0;
  std::uint32_t minimumSteps = 0;  // steps a press always leaves
  bool needsCounter = false;       // shown only while the counter is not 0
  std::uint32_t quietWord1 = 0;    // shown only while each reads 0
  std::uint32_t quietWord2 = 0;
  std::uint32_t anyOfWord1 = 0;  // shown only while one of them is not 0
  std::uint32_t anyOfWord2 = 0;
  std::int32_t loadPoint = 0;  // the counter value at which the game loads
  // The byte at table + (word at the index word) is not 0 while the load is due.
  std::uint32_t loadTable = 0;
  std::uint32_t loadIndexWord = 0;
  std::int32_t pressThreshold = 0;  // presses act once the counter passed it
  LoadOnlyKinds kinds;
};

// A counted wait whose counter is a register of a guest loop running as a
// resumable call, found by the call's resume pc.
struct CountedLoop {
  std::string_view name;
  std::uint32_t pc = 0;
  unsigned reg = 0;
  std::int32_t step = 1;
  std::int32_t end = 0;
  std::uint32_t minimumSteps = 0;
  LoadOnlyKinds kinds;
  std::uint32_t state = 0;
  std::uint32_t subState = 0;
};

struct CountedScreenFacts {
  std::uint32_t stateWord = 0;  // 0: no screen is ever shown
  std::uint32_t subStateWord = 0;
  std::span<const CountedScreen> screens;
  std::span<const CountedLoop> loops;
};

// The boot call waiting in a hold loop at `pc`; the hold ends when its
// counter reaches the clock word's value less `base`.
struct LogoHold {
  std::uint32_t pc = 0;
  std::uint32_t base = 0;
};

struct LogoHoldFacts {
  std::span<const LogoHold> holds;
  std::uint32_t targetWord = 0;  // 0: the hold's counter is register `reg`
  unsigned reg = 0;
  std::uint32_t clockWord = 0;
};

// A counter's distance to its end in whole steps, and where a press takes it.
struct CounterSteps {
  std::int32_t step = 1;
  std::int32_t end = 0;

  // end - value along the step's direction, signed 32-bit.
  std::int32_t distance(std::int32_t value) const;
  // The value moved by the largest even number of steps that leaves at
  // least `minimumSteps` - 1 of them; nothing when it would not move.
  std::optional<std::int32_t> pressAdvance(std::int32_t value, std::uint32_t minimumSteps) const;
};

class CountedScreenSkip {
 public:
  explicit CountedScreenSkip(const CountedScreenFacts& facts) : facts_(facts) {}

  // The first screen, in list order, shown now.
  const CountedScreen* showing(Core& core) const;
  // A screen is shown that only covers a load: the frame about to be drawn
  // is left at once.
  bool leavesBeforeDraw(Core& core) const;
  // Once per main-loop frame, with whether Start or Cross was pressed during
  // the fields just delivered.
  void observe(Core& core, bool pressed);
  // The counted loop the suspended main-loop call waits in, while the game
  // is in the loop's state. A title's per-frame field wait may resume at the
  // loop's pc, so the pc alone does not tell the loop is running.
  const CountedLoop* runningLoop(Core& core, psx::cpu::ResumableGuestCall& call) const;
  // While the main-loop step is suspended inside a running guest loop.
  void observeLoop(Core& core, psx::cpu::ResumableGuestCall& call, bool pressed);

 private:
  const CountedScreenFacts& facts_;
  // A press seen while the current screen shows and not used yet; another
  // screen clears it, so a press never carries over.
  bool pressLatch_ = false;
  const CountedScreen* lastScreen_ = nullptr;
};

class LogoHoldSkip {
 public:
  explicit LogoHoldSkip(const LogoHoldFacts& facts) : facts_(facts) {}

  // Once per boot field while the boot call is suspended.
  void observe(Core& core, psx::cpu::ResumableGuestCall& call, bool pressed);

 private:
  const LogoHoldFacts& facts_;
  bool pressLatch_ = false;
};

}  // namespace zolte
