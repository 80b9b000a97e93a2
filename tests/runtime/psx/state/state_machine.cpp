/*
 * These helpers support the state tests: a one-word native port, a machine that uses a given card
 * file and runs the guest, and editSection, which rebuilds an image with one payload changed.
 */
#include "tests/runtime/psx/state/state_machine.h"

#include <gtest/gtest.h>

#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/movie/mdec_device.h"
#include "runtime/psx/state/state_file.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace state_test {

// The value is stored before the refusal check, so a refused load still leaves the port changed. A
// read that fails to decode leaves value untouched.
bool CounterPort::load(psx::platform::BlobReader& reader, std::string& error) {
  const std::uint32_t read = reader.u32();
  if (!reader.decoded("counter", error)) return false;
  value = read;
  if (refuseNextLoad) {
    refuseNextLoad = false;
    error = "counter refused";
    return false;
  }
  return true;
}

StateMachine::StateMachine(const std::string& cardPath, bool loadGuest) {
  // The card override is set before the memory card's init runs.
  EXPECT_TRUE(psx::config::set_runtime("CORVANE_CARD", cardPath));
  game.memcard().init();
  if (loadGuest) {
    const core_test::GuestImage image =
        core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_state_guest.exe", "psx_state_guest");
    // Without a guest, pc stays wherever the core put it.
    core.pc = image.entry;
  }
}

void StateMachine::run(std::uint64_t cycles) {
  // Each machine's SPU and MDEC blocks, as the frame loop binds them: a
  // restore into another machine binds that one's.
  game.spu().machine = &core;
  // Powering up happens only once per device, but binding is repeated on every run.
  if (!game.spu().powered) game.spu().power();
  game.spu().bind();
  if (!game.mdec().powered) game.mdec().power();
  game.mdec().bind();
  // The budget must run out. Any other exit reason fails the test, and the pc is kept so the next
  // run continues from there.
  const psx::cpu::ExecutionResult result = core.mrecExecutor().executeUntilExit(core.pc, {cycles, 0});
  EXPECT_EQ(result.reason, psx::cpu::ExecutionExitReason::kBudgetExhausted) << result.message;
  core.pc = result.pc;
}

CardFile::CardFile() = default;
// Clearing the override keeps it from reaching later tests.
CardFile::~CardFile() { psx::config::clear_runtime("CORVANE_CARD"); }

// Sections are re-added in file order and only the named one is edited. If no section has that
// name, the image is rebuilt with every payload unchanged. The result of add is not checked.
Bytes editSection(const Bytes& image, std::string_view name, const std::function<void(Bytes&)>& edit) {
  std::string error;
  const auto file = psx::state::StateFile::open(image, error);
  EXPECT_TRUE(file) << error;
  psx::state::StateImage out;
  for (const std::string& section : file->names()) {
    const auto payload = *file->section(section);
    Bytes bytes(payload.begin(), payload.end());
    if (section == name) edit(bytes);
    out.add(section, bytes);
  }
  return out.take();
}

}  // namespace state_test
