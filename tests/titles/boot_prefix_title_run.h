#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/boot_prefix_runtime.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_loop_shell.h"
#include "runtime/psx/frame/pace_gate.h"
#include "runtime/psx/game/game.h"

namespace psx::input {
class HostInput;
}
namespace psx::render {
class RenderDevice;
}

namespace titles_test {

// The call log of the stand-in routines (tests/titles/guest/stubs.h): for
// each call the routine's address, then its a0.
inline constexpr std::uint32_t kStubLog = 0x80180000;

struct Call {
  std::uint32_t routine = 0;
  std::uint32_t a0 = 0;
  bool operator==(const Call&) const = default;
};

// A title's stand-in program (built at test time from guest/*.S) loaded as
// its title session loads it: the executable admitted, then, when asked,
// the title's overrides registered and the frame-loop contract checked
// (only then can it be booted and stepped). `boot` starts the program.
class BootPrefixTitleRun {
 public:
  BootPrefixTitleRun(zolte::BootPrefixRuntime& runtime, const std::string& exe, bool registers);
  // Presenting on the caller's device and input, which outlive the run; the
  // overrides registered.
  BootPrefixTitleRun(zolte::BootPrefixRuntime& runtime, const std::string& exe, psx::render::RenderDevice& device,
                     psx::input::HostInput& input);

  void boot();
  // Through the frame-loop shell, which stops the program unless each step
  // presents exactly once.
  void steps(int count);
  // A tap of Start, seen by the next field delivered.
  void pressStart();
  zolte::BootPrefixFrameDriver& driver();
  std::uint64_t fields() { return driver().fieldOwner().verticalBlanks(); }
  void poke(std::uint32_t address, std::uint32_t value);
  std::uint32_t peek(std::uint32_t address);
  // The calls logged since the last take, then forgotten.
  std::vector<Call> takeCalls();
  // The name of the override installed at the address, or "".
  std::string overrideAt(std::uint32_t address);

 private:
  // The rest of both constructors.
  void admit(zolte::BootPrefixRuntime& runtime, const std::string& exe, bool registers);

 public:

  Game game;
  Core& core;
  // Fields run as fast as the host can: no test waits for the display.
  psx::frame::PaceGate unpaced{false};
  psx::frame::FrameLoopShell shell;
  std::uint32_t frame = 0;
  // The executable's header entry.
  std::uint32_t entry = 0;
};

// The exe's bytes; fails the test when it was not built.
std::vector<std::uint8_t> readExe(const std::string& path);

}  // namespace titles_test
