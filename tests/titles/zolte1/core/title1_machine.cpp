#include "tests/titles/zolte1/core/title1_machine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "runtime/psx/config/config.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/game/psx_exe.h"
#include "runtime/psx/input/input_injection.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/platform/blob.h"

namespace title1_test {
namespace {

constexpr std::uint16_t kStart = 0x0008;

std::vector<std::uint8_t> program() {
  const std::string path = std::string(GUEST_DIR) + "/zolte1_title_guest.exe";
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  EXPECT_FALSE(bytes.empty()) << "the synthetic title " << path << " was not built";
  return bytes;
}

}  // namespace

TitleRun::TitleRun() : TitleRun(Overrides::kLoggedSteps) {}

TitleRun::TitleRun(Overrides overrides) { admit(overrides); }

TitleRun::TitleRun(psx::render::RenderDevice& device, psx::input::HostInput& input, Overrides overrides)
    : game(runtime, device, input, psx::config::Config{}) {
  admit(overrides);
}

void TitleRun::admit(Overrides overrides) {
  game.paceGate = &unpaced;
  const psx::cpu::PsxExeLoadResult loaded = runtime.admitExecutable(core, program());
  EXPECT_TRUE(loaded.loaded) << loaded.error;
  // Load destinations the game's data gives: the CD queue refuses a read
  // into address 0 or past the top of RAM. With no disc the reads report an
  // error to the guest and the boot goes on.
  poke(0x800113A0, 0x80180000);
  poke(0x800755A4, 0x1000);
  if (overrides == Overrides::kNone) return;
  runtime.registerOverrides(game);
  if (overrides == Overrides::kLoggedSteps) removeLoggedStepOverrides();
  shell.prepareProduct(game);
}

void TitleRun::removeLoggedStepOverrides() {
  // The synthetic fade logs the level each logo field is drawn at; the
  // title's pixel fade would stand in its place and leave no log.
  psx::cpu::removeNativeOverride(core, 0x80017F24);
  // Its particle draw step logs itself too; the particle walk would stand
  // in its place and walk a pool the synthetic title never set.
  psx::cpu::removeNativeOverride(core, 0x800573C8);
  // The portal pass is one of the logged draw steps; its native would draw
  // the level's sky in the step's place.
  psx::cpu::removeNativeOverride(core, 0x80050BD0);
}

void TitleRun::boot() { runtime.startProgram(core); }

void TitleRun::skipBoot(std::uint32_t frames) {
  boot();
  psx::platform::BlobWriter writer;
  writer.u32(frames);
  const std::vector<std::uint8_t> bytes = writer.take();
  psx::platform::BlobReader reader(bytes);
  std::string error;
  ASSERT_TRUE(driver().load(reader, error)) << error;
  driver().restored(core);
}

void TitleRun::steps(int count) {
  for (int i = 0; i < count; ++i) shell.step(core, ++frame);
}

zolte1::FrameDriver& TitleRun::driver() { return dynamic_cast<zolte1::FrameDriver&>(game.requireFrameDriver()); }

std::uint32_t TitleRun::word(Word which) { return core.mem_r32(kData + which); }

void TitleRun::setWord(Word which, std::uint32_t value) { poke(kData + which, value); }

void TitleRun::poke(std::uint32_t address, std::uint32_t value) {
  core.mem_w32(address, value, psx::cpu::ExecutableWriteSource::kDebugger);
}

void TitleRun::pressStart() { game.pad().injectButtons(kStart, psx::input::InjectedPress::kTap, 2, 0); }

}  // namespace title1_test
