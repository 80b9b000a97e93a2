/*
 * Builds the test machines: the guest test image is loaded at construction, its routines run
 * through the CPU's guest dispatcher with the halt routine as return address, and BIOS vectors are
 * reached through the image's call stubs. Memory helpers read and write guest memory a byte or
 * word at a time. CardMachine points the card override at a temporary file for its lifetime and
 * readies event slots 0 and 1 for the two card outcomes.
 */
#include "tests/runtime/psx/hle/hle_machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/hle/hle.h"

namespace hle_test {

constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

Machine::Machine()
    : base(core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_hle_guest.exe", "psx_hle_guest").base) {}

psx::cpu::ExecutionResult Machine::call(unsigned index, std::initializer_list<std::uint32_t> arguments) {
  // Pointing ra at the halt routine makes the routine's own return end the run.
  core.gpr[31] = routine(ROUTINE_HALT);
  const std::vector<std::uint32_t> words(arguments);
  return psx::cpu::dispatchGuestWithArguments(core, routine(index), words, kBudget);
}

std::uint32_t Machine::bios(char vector, std::uint32_t number, std::initializer_list<std::uint32_t> arguments) {
  core.gpr[9] = number;
  // Any vector letter other than 'A' or 'B' falls through to the C stub.
  const unsigned routineIndex = vector == 'A' ? ROUTINE_CALL_A0 : vector == 'B' ? ROUTINE_CALL_B0 : ROUTINE_CALL_C0;
  const psx::cpu::ExecutionResult result = call(routineIndex, arguments);
  EXPECT_TRUE(result.returned()) << vector << "0:" << number << " ended as " << static_cast<int>(result.reason) << " "
                                 << result.message;
  // v0 is answered even when the call did not come back, after the failure is recorded.
  return core.gpr[2];
}

void Machine::setWord(std::uint32_t address, std::uint32_t value) { core.mem_w32(address, value, kNative); }

void Machine::putBytes(std::uint32_t address, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    core.mem_w8(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(bytes[i]), kNative);
  }
}

void Machine::putString(std::uint32_t address, std::string_view text) {
  putBytes(address, text);
  core.mem_w8(address + static_cast<std::uint32_t>(text.size()), 0, kNative);
}

std::string Machine::string(std::uint32_t address) {
  std::vector<char> text(4096);
  // The read is bounded by the 4096-byte buffer, and only the length it reports is kept.
  const std::size_t length = core.readCString(address, text.data(), text.size());
  return std::string(text.data(), length);
}

std::string Machine::bytes(std::uint32_t address, std::uint32_t count) {
  std::string out(count, '\0');
  for (std::uint32_t i = 0; i < count; ++i) out[i] = static_cast<char>(core.mem_r8(address + i));
  return out;
}

CardMachine::CardMachine() : path(dir.file("card.mcr")) {
  EXPECT_TRUE(psx::config::set_runtime("CORVANE_CARD", path));
  // Both slots listen on class 0xF4000001, slot 0 on spec 0x4 and slot 1 on spec 0x8000; events()
  // reads them as success and error.
  hle.events[0] = {1, 1, 0, 0xF4000001, 0x4, 0x2000, 0};
  hle.events[1] = {1, 1, 0, 0xF4000001, 0x8000, 0x2000, 0};
}

CardMachine::~CardMachine() { psx::config::clear_runtime("CORVANE_CARD"); }

std::string CardMachine::events() {
  // When both slots are ready "ok" wins; both are cleared either way, so the next look sees only
  // new deliveries.
  const std::string seen = hle.events[0].ready ? "ok" : (hle.events[1].ready ? "error" : "");
  hle.events[0].ready = hle.events[1].ready = 0;
  return seen;
}

std::uint32_t CardMachine::open(std::string_view name, std::uint32_t mode) {
  putString(kData, name);
  return bios('B', 0x32, {kData, mode});
}

std::string CardMachine::file() { return test_support::readText(path); }

// Frame n is the 128 bytes of the card file starting at byte 128 * n.
std::string CardMachine::frame(std::uint32_t index) { return file().substr(128 * index, 128); }

Lines withPrefix(const Lines& lines, std::string_view prefix) {
  Lines kept;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) kept.push_back(line);
  }
  return kept;
}

}  // namespace hle_test
