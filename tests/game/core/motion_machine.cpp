/*
 * Builds the harness that motion tests share: a boot-prefix title with fixed facts, and a Machine
 * that loads the guest test program into its Game's core. Machine reads the guest's log and writes
 * guest words as mapped stores. Free helpers report which native override sits at a guest address,
 * and run a guest entry with arguments the way guest code would.
 */
#include "tests/game/core/motion_machine.h"

#include <string>

#include "game/core/boot_prefix_frame_driver.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "tests/game/core/title_fixture.h"

namespace motion_test {

namespace {

zolte::BootPrefixFacts motionFacts() {
  zolte::BootPrefixFacts facts;
  facts.stepCallName = "motion-step";
  facts.frameDeltaClamp = 4;
  facts.fieldOwner = {"Motion", 0, 0};
  facts.bootFieldBound = 1024;
  return facts;
}

}  // namespace

MotionTitle::MotionTitle() : BootPrefixRuntime({0}, facts_), facts_(motionFacts()) {}

std::unique_ptr<zolte::Warp> MotionTitle::createWarp() { return std::make_unique<game_test::IdleWarp>(); }

Machine::Machine()
    : image(core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/game_core_guest.exe", "game_core_guest.exe")) {
  // Register 31 is the MIPS return address, so a routine started from here returns into the halt
  // routine instead of running on.
  core.gpr[31] = routine(ROUTINE_HALT);
}

std::vector<std::uint32_t> Machine::log() {
  // The word at GUEST_LOG is the entry count, and entries follow it 4 bytes apart; a count of 2
  // reads GUEST_LOG + 4 and GUEST_LOG + 8.
  std::vector<std::uint32_t> words(core.mem_r32(GUEST_LOG));
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = core.mem_r32(GUEST_LOG + 4 + 4 * static_cast<std::uint32_t>(i));
  return words;
}

// Only the count is zeroed, so old entries stay in memory but log() no longer reads them.
void Machine::clearLog() { write32(GUEST_LOG, 0); }

void Machine::write32(std::uint32_t address, std::uint32_t value) {
  core.mem_w32(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
}

zolte::BootPrefixFrameDriver& Machine::driver() { return zolte::bootPrefixDriver(core); }

std::string overrideAt(Core& core, std::uint32_t address) {
  const auto image = core.imageCatalog().resolve(address);
  // An address in no catalogued image cannot carry an override, so the result is empty, as it is
  // when the dispatcher has no entry.
  if (!image) return {};
  const psx::cpu::NativeDispatcher::Entry* entry = core.nativeDispatcher().find({*image, address});
  return entry != nullptr ? entry->name : std::string();
}

bool callGuest(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments) {
  const std::vector<std::uint32_t> words(arguments);
  return psx::cpu::dispatchGuestWithArguments(core, entry, words, {33'868'800, 33'868'800}).returned();
}

}  // namespace motion_test
