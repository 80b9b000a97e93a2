/*
 * Ends slow transitions early on a skip press. Each observe reads the guest words into a
 * TransitionState and takes the press from the field owner. It folds the press into the fly-by or
 * cruise latch, then classifies the state. A transition other than none is acted on: the skip
 * writes guest words (tally, music volume, cruise timer) or runs guest routines under an execution
 * budget. A routine that does not return, or an intro card path that leaves sp changed, makes
 * observe return false. A latch keeps a press across frames until the load stage that classify
 * needs arrives.
 */
#include "titles/zolte1/core/transition_skip.h"

#include "game/core/field_owner.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "titles/zolte1/core/guest_words.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1 {
namespace {

constexpr std::uint32_t kCardPhaseWord = 0x80078D94;
constexpr std::uint32_t kMusicFlagsWord = 0x800774B4;
constexpr std::uint32_t kMusicTargetWord = 0x800761D8;
constexpr std::uint32_t kMusicLevelWord = 0x80076230;
constexpr std::uint32_t kCruiseStateWord = 0x800777E8;
constexpr std::uint32_t kCruiseTimerWord = 0x800777EC;
constexpr std::uint32_t kMusicVolumeHalfword = 0x80075F18;
// Bit 9 of the music flags.
constexpr std::uint32_t kMusicFading = 1u << 9;
// The timer value at which the cruise's own test leaves for the descent.
constexpr std::uint32_t kCruiseEnd = 256;

constexpr std::uint32_t kReturnHomeEntry = 0x8002C664;
constexpr std::uint32_t kResetZolteForGameplay = 0x8004AC24;
constexpr std::uint32_t kLoadLevel = 0x80015370;
constexpr std::uint32_t kIntroCardEntry = 0x80032B08;
constexpr std::uint32_t kIntroCardTerminal = 0x8003304C;
constexpr std::uint32_t kIntroCardCaller = 0x800339F4;
// Bytes the card routine's prologue reserves on the stack, filled in by finishIntroCard.
constexpr std::uint32_t kIntroCardFrame = 56;

constexpr psx::cpu::ExecutionBudget kReturnHomeBudget{2'097'152, 2'097'152};
constexpr psx::cpu::ExecutionBudget kFlybyBudget{33'554'432, 33'554'432};
constexpr psx::cpu::ExecutionBudget kIntroCardBudget{135'475'200, 135'475'200};

// A fade is open while the fading bit is set, the target is non-negative and the level is still
// negative, all read as signed.
bool musicFadeOpen(const TransitionState& s) {
  return (s.musicFlags & kMusicFading) != 0 && static_cast<std::int32_t>(s.musicTarget) >= 0 &&
         static_cast<std::int32_t>(s.musicLevel) < 0;
}

bool flybyTitle(const TransitionState& s) { return s.gameState == 13 && s.titleMode == 3 && s.titleState == 2; }

// a0 is passed only when withArgument is set; otherwise the guest gets an empty argument list.
bool run(Core& core, std::uint32_t entry, std::uint32_t a0, bool withArgument, psx::cpu::ExecutionBudget budget,
         std::string_view label) {
  const std::uint32_t argument[] = {a0};
  const psx::cpu::ExecutionResult result = psx::cpu::dispatchGuestWithArguments(
      core, entry, withArgument ? std::span<const std::uint32_t>(argument) : std::span<const std::uint32_t>(), budget);
  return psx::cpu::requireGuestReturn(result, label);
}

}  // namespace

TransitionState TransitionState::read(Core& core) {
  TransitionState s;
  s.gameState = core.mem_r32(kGameStateWord);
  s.tally = core.mem_r32(kTallyWord);
  s.titleMode = core.mem_r32(kTitleModeWord);
  s.titleState = core.mem_r32(kTitleStateWord);
  s.cardPhase = core.mem_r32(kCardPhaseWord);
  s.loadStage = core.mem_r32(kLoadStageWord);
  s.musicFlags = core.mem_r32(kMusicFlagsWord);
  s.musicTarget = core.mem_r32(kMusicTargetWord);
  s.musicLevel = core.mem_r32(kMusicLevelWord);
  s.cruiseState = core.mem_r32(kCruiseStateWord);
  s.cruiseTimer = core.mem_r32(kCruiseTimerWord);
  return s;
}

bool balloonistCruising(const TransitionState& s) { return s.gameState == 12 && s.cruiseState == 5; }

bool flybyCardUp(const TransitionState& s) { return flybyTitle(s) && s.cardPhase < 2; }

// Order matters. Game state 1 with a non-zero tally takes the tally skip even while a music fade
// is open, and that skip also finishes the fade.
Transition classify(const TransitionState& s) {
  if (!s.pressed) return Transition::kNone;
  if (s.gameState == 1 && s.tally != 0) return Transition::kLevelTally;
  if (s.gameState == 10) return Transition::kReturnHome;
  if (s.gameState == 1 && musicFadeOpen(s)) return Transition::kLoadingMusicFade;
  if (flybyTitle(s) && s.cardPhase == 1 && s.loadStage == 13) return Transition::kLevelFlyby;
  if (flybyTitle(s) && s.cardPhase == 0 && s.loadStage == 7) return Transition::kIntroCard;
  // Once the timer reaches kCruiseEnd the cruise is ending on its own, and it is left alone.
  if (balloonistCruising(s) && s.loadStage == 13 && s.cruiseTimer < kCruiseEnd) return Transition::kBalloonistCruise;
  return Transition::kNone;
}

bool TransitionSkip::observe(Core& core) {
  TransitionState state = TransitionState::read(core);
  state.pressed = owner_.takePresentationSkip();
  bool pressed = state.pressed;
  if (flybyTitle(state)) {
    // From card phase 2 on the latch is dropped. A press then classifies as none, since every
    // other transition needs another game state.
    if (state.cardPhase >= 2) {
      flybyLatch_ = false;
    } else {
      // A press at card phase 0 and load stage 5 classifies as none but stays latched. It acts as
      // the intro card skip once the load stage reaches 7.
      flybyLatch_ = flybyLatch_ || state.pressed;
      pressed = flybyLatch_;
    }
    // Leaving one latched situation clears the other latch, so no press carries over.
    cruiseLatch_ = false;
  } else {
    flybyLatch_ = false;
    if (balloonistCruising(state)) {
      cruiseLatch_ = cruiseLatch_ || state.pressed;
      pressed = cruiseLatch_;
    } else {
      cruiseLatch_ = false;
    }
  }
  if (!pressed) return true;
  // The latch may hold a press this frame did not have, so the classification uses a copy with the
  // press set.
  TransitionState effective = state;
  effective.pressed = true;
  const Transition transition = classify(effective);
  // A press that matches no transition counts no skip and returns true.
  return transition == Transition::kNone || act(core, transition, state);
}

bool TransitionSkip::act(Core& core, Transition transition, const TransitionState& state) {
  // Counted before the skip runs, so failed skips count too.
  ++skips_;
  switch (transition) {
    case Transition::kLevelTally:
      core.mem_w32(kTallyWord, 0, kMappedStore);
      // The music volume jumps to its target, so the cut load does not leave the fade open.
      if (musicFadeOpen(state)) core.mem_w16(kMusicVolumeHalfword, state.musicTarget & 0xFFFF, kMappedStore);
      quorin::info("transition", "level-transition tally cancelled ({}); load continues from stage {}", skips_,
                   core.mem_r32(kLoadStageWord));
      return true;
    case Transition::kReturnHome:
      if (!run(core, kReturnHomeEntry, 0, false, kReturnHomeBudget, "transition-return-home")) return false;
      quorin::info("transition", "return-home glide cancelled ({}); guest 0x{:08X} left stage {} load stage {}",
                   skips_, kReturnHomeEntry, core.mem_r32(kGameStateWord), core.mem_r32(kLoadStageWord));
      return true;
    case Transition::kLoadingMusicFade:
      core.mem_w16(kMusicVolumeHalfword, state.musicTarget & 0xFFFF, kMappedStore);
      quorin::info("transition", "loading music fade finished ({}) at load stage {}", skips_, state.loadStage);
      return true;
    case Transition::kLevelFlyby:
      // Cleared before the guest runs, so a held press cannot act twice.
      flybyLatch_ = false;
      // The level load runs only after the reset returns, and both get argument 1.
      if (!run(core, kResetZolteForGameplay, 1, true, kFlybyBudget, "transition-flyby-reset-zolte") ||
          !run(core, kLoadLevel, 1, true, kFlybyBudget, "transition-flyby-load-level")) {
        return false;
      }
      quorin::info("transition",
                   "level flyby cancelled ({}); guest 0x{:08X} then 0x{:08X} left stage {} load stage {} title mode "
                   "{} state {}",
                   skips_, kResetZolteForGameplay, kLoadLevel, core.mem_r32(kGameStateWord),
                   core.mem_r32(kLoadStageWord), core.mem_r32(kTitleModeWord), core.mem_r32(kTitleStateWord));
      return true;
    case Transition::kIntroCard:
      flybyLatch_ = false;
      if (!finishIntroCard(core)) return false;
      quorin::info("transition", "intro card cancelled ({}); guest terminal 0x{:08X} left stage {} load stage {}",
                   skips_, kIntroCardTerminal, core.mem_r32(kGameStateWord), core.mem_r32(kLoadStageWord));
      return true;
    case Transition::kBalloonistCruise:
      cruiseLatch_ = false;
      // Writing kCruiseEnd lets the cruise's own timer test take the game to the descent.
      core.mem_w32(kCruiseTimerWord, kCruiseEnd, kMappedStore);
      quorin::info("transition", "balloonist cruise ended ({}) at timer {:#x}; its own test leaves for the descent",
                   skips_, state.cruiseTimer);
      return true;
    case Transition::kNone:
      return true;
  }
  return true;
}

// The card routine's exit path run as if the routine had been called from
// its one caller: its frame laid out as the routine's prologue leaves it.
bool TransitionSkip::finishIntroCard(Core& core) {
  // MIPS register numbers for sp and ra.
  constexpr unsigned kSp = 29;
  constexpr unsigned kRa = 31;
  const std::uint32_t sp = core.gpr[kSp];
  // ra and the frame's saved-ra slot both name the caller. s0 to s2 go to offsets 40, 44 and 48,
  // where the exit path reloads them.
  core.gpr[kRa] = kIntroCardCaller;
  core.gpr[kSp] = sp - kIntroCardFrame;
  const std::uint32_t frame = core.gpr[kSp];
  core.mem_w32(frame + 52, kIntroCardCaller, kMappedStore);
  core.mem_w32(frame + 48, core.gpr[18], kMappedStore);
  core.mem_w32(frame + 44, core.gpr[17], kMappedStore);
  core.mem_w32(frame + 40, core.gpr[16], kMappedStore);
  const psx::cpu::ExecutionResult result = psx::cpu::resumeGuestToReturn(
      core, {kIntroCardEntry, kIntroCardCaller}, kIntroCardTerminal, kIntroCardBudget);
  if (!psx::cpu::requireGuestReturn(result, "transition-intro-card")) return false;
  // The epilogue must give back exactly the 56 bytes laid out here. Any other sp means the frame
  // did not match, and the run stops.
  if (core.gpr[kSp] != sp) {
    quorin::error("transition", "intro card exit path left sp 0x{:08X}, entered with 0x{:08X}", core.gpr[kSp], sp);
    return false;
  }
  return true;
}

}  // namespace zolte1
