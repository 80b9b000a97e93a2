#pragma once
#include <cstdint>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_loop_shell.h"
#include "runtime/psx/frame/pace_gate.h"
#include "runtime/psx/game/game.h"
#include "titles/zolte1/core/frame_driver.h"
#include "titles/zolte1/core/runtime.h"

namespace psx::input {
class HostInput;
}
namespace psx::render {
class RenderDevice;
}

namespace title1_test {

// The synthetic first title's switches and counters (guest/title1.S), near
// the top of RAM so that scenes laid out for the passes stay clear of them.
inline constexpr std::uint32_t kData = 0x801E0000;
enum Word : std::uint32_t {
  kUpdates = 0,
  kDraws = 4,
  kChain = 8,
  kUpdateSpin = 12,
  kDrawSpin = 16,
  kFades = 20,
  kResets = 24,
  kReturns = 28,
  kLoads = 32,
  kLoadArgument = 36,
  kCards = 40,
  kLoaderGrows = 44,
  kSteps = 48,
  kFinishArgument = 52,
  kFadeArgument = 56,
  kLinkArgument = 60,
  kFadeLog = 0x100,
  kStepLog = 0x200,
  kHead = 0x300,
  kFog = 0x340,
  // {routine, a0} pairs the frame draw calls in turn, ended by a 0 routine.
  kSites = 0x400,
  // Non-zero: the chain the frame draw hands the GPU after the calls.
  kListHead = 0x440,
  // Non-zero: the draw finish links that many bins after the calls, and its
  // chain goes to the GPU in place of kListHead's.
  kBinCount = 0x444,
  // The a1 and a2 every routine at kSites is called with.
  kSiteArguments = 0x448,
};
inline constexpr std::uint32_t kMaxSites = 8;

// The synthetic EXE booted as a title session boots the first title: the
// executable admitted, the overrides registered, the frame-loop contract
// checked; `boot` then starts the program.
// Which of the runtime's overrides a run keeps installed.
enum class Overrides {
  // All but the three game routines the synthetic title logs its draw steps
  // through (the pixel fade, the particle draw step, the portal pass).
  kLoggedSteps,
  kEvery,
  // None: the executable admitted alone.
  kNone,
};

struct TitleRun {
  TitleRun();
  explicit TitleRun(Overrides overrides);
  // Presenting on the caller's device and input, which outlive the run.
  TitleRun(psx::render::RenderDevice& device, psx::input::HostInput& input, Overrides overrides);
  void boot();
  // Past the boot at once, as a restored state taken in gameplay is.
  void skipBoot(std::uint32_t frame = 0);
  // Through the frame-loop shell, which stops the program unless each step
  // presents exactly once.
  void steps(int count);
  zolte1::FrameDriver& driver();
  std::uint32_t word(Word which);
  void setWord(Word which, std::uint32_t value);
  void poke(std::uint32_t address, std::uint32_t value);
  std::uint64_t fields() { return driver().fieldOwner().verticalBlanks(); }
  // A tap of Start, seen by the next field delivered.
  void pressStart();

  zolte1::Runtime runtime;
  Game game{runtime};
  // The rest of both constructors.
  void admit(Overrides overrides);
  void removeLoggedStepOverrides();

  // Fields run as fast as the host can: no test waits for the display.
  psx::frame::PaceGate unpaced{false};
  Core& core = *game.core;
  psx::frame::FrameLoopShell shell;
  std::uint32_t frame = 0;
};

}  // namespace title1_test
