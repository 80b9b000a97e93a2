/*
 * Connects the boot-prefix titles to the generic runtime. startProgram runs the crt0 start-up
 * natively, then initializes the BootPrefixFrameDriver that createFrameDriver built for the Game.
 * The presentation hooks (cut, replay frame, report, native state) are answered by looking that
 * driver up on the Core. Lookups through driverOf return null for a missing Game or a driver of
 * another type, while startProgram and the two free accessors treat a mismatch as fatal and abort.
 * stockCdReadLanded passes catalogued disc code on to the title's codeLanded hook.
 */
#include "game/core/boot_prefix_runtime.h"

#include <cstdlib>

#include "game/core/boot_prefix_frame_driver.h"
#include "quorin/log.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"

namespace zolte {
namespace {

// Returns null both when no Game is attached and when its frame driver is another FrameDriver
// type, so every caller below must handle null.
BootPrefixFrameDriver* driverOf(Core& core) {
  if (core.game == nullptr) return nullptr;
  return dynamic_cast<BootPrefixFrameDriver*>(core.game->frameDriver());
}

}  // namespace

bool BootPrefixRuntime::startProgram(Core& core) {
  // The driver is initialized only after the start-up code ran successfully; a failed crt0 run
  // returns false before any driver lookup.
  if (!psx::game::Crt0Boot(crt0_).run(core)) return false;
  psx::game::FrameDriver& driver = core.requireGame().requireFrameDriver();
  auto* bootPrefix = dynamic_cast<BootPrefixFrameDriver*>(&driver);
  if (bootPrefix == nullptr) {
    quorin::error("boot-native", "{}: the Game's frame driver is not the boot-prefix driver",
                  facts_.fieldOwner.titleName);
    std::abort();
  }
  return bootPrefix->initialize();
}

std::unique_ptr<psx::game::FrameDriver> BootPrefixRuntime::createFrameDriver(Game& game) {
  return std::make_unique<BootPrefixFrameDriver>(game, facts_, drawSection(), drawMotion());
}

void BootPrefixRuntime::stockCdReadLanded(Core& core, const psx::cd::StockReadLanding& landing) {
  // Only a landing that publishes a digest reaches codeLanded; any other read is ignored here.
  if (const auto digest = psx::code_module::publishStockReadLanding(core, landing, guestCodeModuleWindow())) {
    codeLanded(core, *digest);
  }
}

bool BootPrefixRuntime::sealedFrameIsCut(Core& core) {
  const BootPrefixFrameDriver* driver = driverOf(core);
  return driver == nullptr || driver->cut();
}

psx::present::ReplayFrame* BootPrefixRuntime::replayFrame(Core& core) {
  BootPrefixFrameDriver* driver = driverOf(core);
  return driver != nullptr ? &driver->replayFrame() : nullptr;
}

void BootPrefixRuntime::reportRun(Core& core) {
  // Without a driver there is nothing to report and the call does nothing.
  if (const BootPrefixFrameDriver* driver = driverOf(core)) driver->reportDeclined();
}

// The driver itself serves as the native state port through the implicit pointer conversion, so
// this is null whenever driverOf finds none.
psx::state::NativeStatePort* BootPrefixRuntime::nativeState(Core& core) { return driverOf(core); }

BootPrefixRuntime& bootPrefixRuntime(Core& core) {
  auto* runtime = dynamic_cast<BootPrefixRuntime*>(&core.runtime);
  if (runtime == nullptr) {
    quorin::error("runtime", "FATAL: a boot-prefix override runs under another title runtime");
    std::abort();
  }
  return *runtime;
}

BootPrefixFrameDriver& bootPrefixDriver(Core& core) {
  auto* driver = dynamic_cast<BootPrefixFrameDriver*>(&core.requireGame().requireFrameDriver());
  if (driver == nullptr) {
    quorin::error("runtime", "FATAL: a boot-prefix override runs without the boot-prefix frame driver");
    std::abort();
  }
  return *driver;
}

}  // namespace zolte
