/*
 * Runs a boot-prefix title for tests. Construction builds the Game, makes it unpaced and admits
 * the built test program, optionally installing the runtime's overrides and preparing the shell's
 * product; only then do boot, steps and pressStart make sense. Tests inspect the machine through
 * poke, peek, the call log that guest stubs keep in RAM at kStubLog, and the name of the override
 * found at an address.
 */
#include "tests/titles/boot_prefix_title_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "game/core/boot_prefix_runtime.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/game/psx_exe.h"
#include "runtime/psx/input/input_injection.h"
#include "runtime/psx/input/pad.h"

namespace titles_test {
namespace {
constexpr std::uint16_t kStart = 0x0008;
constexpr std::size_t kEntryOffset = 0x10;
}  // namespace

std::vector<std::uint8_t> readExe(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  // EXPECT rather than ASSERT: a missing or short file fails the test but the run goes on with
  // whatever bytes were read.
  EXPECT_GT(bytes.size(), 0x800u) << "the stand-in program " << path << " was not built";
  return bytes;
}

BootPrefixTitleRun::BootPrefixTitleRun(zolte::BootPrefixRuntime& runtime, const std::string& exe, bool registers)
    : game(runtime), core(*game.core) {
  admit(runtime, exe, registers);
}

BootPrefixTitleRun::BootPrefixTitleRun(zolte::BootPrefixRuntime& runtime, const std::string& exe,
                                       psx::render::RenderDevice& device, psx::input::HostInput& input)
    : game(runtime, device, input, psx::config::Config{}), core(*game.core) {
  admit(runtime, exe, true);
}

void BootPrefixTitleRun::admit(zolte::BootPrefixRuntime& runtime, const std::string& exe, bool registers) {
  // Without pacing, each step runs at once instead of waiting for frame time.
  game.paceGate = &unpaced;
  const std::vector<std::uint8_t> bytes = readExe(exe);
  // The entry word is read little-endian: bytes 00 00 01 80 give 0x80010000; a file too short
  // leaves entry untouched.
  if (bytes.size() > kEntryOffset + 4) {
    // The top byte is widened first because a promoted uint8_t shifted by 24 could overflow int.
    entry = bytes[kEntryOffset] | bytes[kEntryOffset + 1] << 8 | bytes[kEntryOffset + 2] << 16 |
            static_cast<std::uint32_t>(bytes[kEntryOffset + 3]) << 24;
  }
  const psx::cpu::PsxExeLoadResult loaded = runtime.admitExecutable(core, bytes);
  EXPECT_TRUE(loaded.loaded) << loaded.error;
  // With registers false the program runs with no overrides and no product prepared.
  if (!registers) return;
  runtime.registerOverrides(game);
  shell.prepareProduct(game);
}

void BootPrefixTitleRun::boot() { game.runtime().startProgram(core); }

void BootPrefixTitleRun::steps(int count) {
  // Each step is handed the next frame number, so frame keeps counting across calls.
  for (int i = 0; i < count; ++i) shell.step(core, ++frame);
}

void BootPrefixTitleRun::pressStart() { game.pad().injectButtons(kStart, psx::input::InjectedPress::kTap, 2, 0); }

zolte::BootPrefixFrameDriver& BootPrefixTitleRun::driver() { return zolte::bootPrefixDriver(core); }

void BootPrefixTitleRun::poke(std::uint32_t address, std::uint32_t value) {
  // Unlike the harness poke, this goes through the core's store path as a mapped store.
  core.mem_w32(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
}

std::uint32_t BootPrefixTitleRun::peek(std::uint32_t address) { return core.mem_r32(address); }

std::vector<Call> BootPrefixTitleRun::takeCalls() {
  // The first log word counts logged words, two per call; the pairs follow from kStubLog+4, so a
  // count of 4 gives two calls, read at +4/+8 and +12/+16.
  std::vector<Call> calls(peek(kStubLog) / 2);
  for (std::uint32_t i = 0; i < calls.size(); ++i) calls[i] = {peek(kStubLog + 4 + 8 * i), peek(kStubLog + 8 + 8 * i)};
  // Clearing the count makes the next take return only calls made since.
  poke(kStubLog, 0);
  return calls;
}

std::string BootPrefixTitleRun::overrideAt(std::uint32_t address) {
  // An address in no known image, or one with no dispatcher entry, gives an empty name.
  const auto image = core.imageCatalog().resolve(address);
  if (!image) return {};
  const psx::cpu::NativeDispatcher::Entry* found = core.nativeDispatcher().find({*image, address});
  return found != nullptr ? std::string(found->name) : std::string();
}

}  // namespace titles_test
