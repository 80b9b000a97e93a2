#include "tests/runtime/psx/core/machine_fixture.h"

#include <gtest/gtest.h>

#include <utility>

#include "quorin/log.h"
#include "runtime/psx/audio/spu.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/movie/mdec_device.h"
#include "tests/support/mips_guest.h"

namespace core_test {

Machine::Machine() {
  game.mdec().power();
  psx::audio::spu::dmaQueue().clear();
}

GuestImage loadGuestImage(Core& core, const std::string& path, std::string_view module) {
  std::string error;
  const auto program = test_support::readGuestExe(path, error);
  if (!program) {
    ADD_FAILURE() << error;
    return {};
  }
  core.mem_write(program->address, program->bytes, psx::cpu::ExecutableWriteSource::kModuleLoad);
  const std::uint32_t physical = program->address & 0x1FFFFFFFu;
  const auto size = static_cast<std::uint32_t>(program->bytes.size());
  psx::code_module::activate(core, module, {physical, physical + size}, psx::code_module::digest(program->bytes));
  core.gpr[29] = kGuestStack;
  return {program->address, size, program->entry};
}

std::uint32_t claimInterrupts(Machine& machine) {
  constexpr std::uint32_t kHandler = 0x80001000;
  constexpr std::uint32_t kElement = 0x80001100;
  // lui t0, 0x1F80; sw zero, 0x1070(t0) (I_STAT: writing 0 acknowledges all); jr ra; nop
  const std::uint8_t code[] = {0x80, 0x1F, 0x08, 0x3C, 0x70, 0x10, 0x00, 0xAD, 0x08, 0x00, 0xE0, 0x03, 0, 0, 0, 0};
  Core& core = machine.core;
  core.mem_write(kHandler, code, psx::cpu::ExecutableWriteSource::kModuleLoad);
  psx::code_module::activate(core, "interrupt claim", {kHandler & 0x1FFFFFFFu, (kHandler & 0x1FFFFFFFu) + sizeof code},
                             psx::code_module::digest(code));
  const std::uint32_t element[] = {0, kHandler, 0, 0};
  for (std::uint32_t i = 0; i < 4; ++i) {
    core.mem_w32(kElement + 4 * i, element[i], psx::cpu::ExecutableWriteSource::kNative);
  }
  machine.game.hle.irqEnq(0, kElement);
  return kElement;
}

ChannelLog::ChannelLog(std::string_view channels, std::function<std::string()> note) {
  quorin::set_sink([this, note = std::move(note)](quorin::Level, std::string_view line) {
    // Drop the time stamp and the line feed.
    const std::size_t stamp = line.find("] ");
    std::string text(line.substr(stamp == std::string_view::npos ? 0 : stamp + 2));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (note) text += " | " + note();
    lines_.push_back(std::move(text));
  });
  quorin::enable_channels(channels);
}

ChannelLog::~ChannelLog() {
  quorin::enable_channels("");
  quorin::set_sink({});
}

std::vector<std::string> ChannelLog::take() { return std::exchange(lines_, {}); }

}  // namespace core_test
