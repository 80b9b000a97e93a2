/*
 * Builds fixtures for the core tests: a machine wired into its Game, a loader that puts guest
 * programs in RAM as active code images, and helpers that drive the CD controller, DMA enables and
 * the clock through registers and timing snapshots. The CD helpers share one file-scope sector.
 * loadCdSector fills it, and the bound read callback hands it back for any LBA, so each call
 * replaces what an earlier one set up. ChannelLog takes over the global log sink for its lifetime.
 * Destroying any instance empties the sink, even one a later instance set.
 */
#include "tests/runtime/psx/core/machine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/ot_attr.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/movie/mdec_device.h"
#include "tests/support/cd_sector.h"
#include "tests/support/mips_guest.h"

namespace core_test {
namespace {

using psx::cd::CdcRegister;

// The one sector loadCdSector has the drive read, whatever the LBA.
test_support::RawSector loadedSector{};

// Ignores the disc and the LBA and always reports success. It copies at most the sector's size, so
// a longer request leaves the rest of `out` untouched.
bool readLoadedSector(psx::cd::Disc*, std::int32_t, std::uint8_t* out, std::size_t length) {
  std::memcpy(out, loadedSector.data(), std::min(length, loadedSector.size()));
  return true;
}

// Always answers false, whatever is asked.
bool noPosition(psx::cd::Disc*, std::int32_t, std::uint8_t*) { return false; }

}  // namespace

Machine::Machine() {
  game.mdec().power();
  // Bound as the field loop binds a running machine.
  game.spu().machine = &core;
  game.spu().power();
  game.xa().bindSamplePull();
}

GuestImage loadGuestImage(Core& core, const std::string& path, std::string_view module) {
  std::string error;
  const auto program = test_support::readGuestExe(path, error);
  // On a missing or unreadable file the test is failed but keeps running, and the returned image
  // is all zeros.
  if (!program) {
    ADD_FAILURE() << error;
    return {};
  }
  core.mem_write(program->address, program->bytes, psx::cpu::ExecutableWriteSource::kModuleLoad);
  // The code image is registered by physical address, covering [physical, physical + size):
  // 0x80010000 becomes 0x00010000. The returned base stays the address as loaded.
  const std::uint32_t physical = program->address & 0x1FFFFFFFu;
  const auto size = static_cast<std::uint32_t>(program->bytes.size());
  psx::code_module::activate(core, module, {physical, physical + size}, psx::code_module::digest(program->bytes));
  // gpr[29] is the MIPS stack pointer.
  core.gpr[29] = kGuestStack;
  return {program->address, size, program->entry};
}

std::uint32_t claimInterrupts(Machine& machine) {
  constexpr std::uint32_t kHandler = 0x80001000;
  constexpr std::uint32_t kElement = 0x80001100;
  // lui t0, 0x1F80; sw zero, 0x1070(t0) (I_STAT: writing 0 acknowledges all); jr ra; nop
  const std::uint8_t code[] = {0x80, 0x1F, 0x08, 0x3C, 0x70, 0x10, 0x00, 0xAD, 0x08, 0x00, 0xE0, 0x03, 0, 0, 0, 0};
  Core& core = machine.core;
  // The handler is written and registered as a code image of its own, with the same masking as
  // loadGuestImage, before any element points at it.
  core.mem_write(kHandler, code, psx::cpu::ExecutableWriteSource::kModuleLoad);
  psx::code_module::activate(core, "interrupt claim", {kHandler & 0x1FFFFFFFu, (kHandler & 0x1FFFFFFFu) + sizeof code},
                             psx::code_module::digest(code));
  // The element's second word holds the handler address; the other three words stay zero.
  const std::uint32_t element[] = {0, kHandler, 0, 0};
  for (std::uint32_t i = 0; i < 4; ++i) {
    core.mem_w32(kElement + 4 * i, element[i], psx::cpu::ExecutableWriteSource::kNative);
  }
  machine.game.hle().irqEnq(0, kElement);
  return kElement;
}

void enableDmaChannels(Core& core) {
  constexpr std::uint32_t kDpcr = 0x1F8010F0;
  constexpr std::uint32_t kEveryChannel = 0x08888888;
  // Read-modify-write, so whatever DPCR already holds stays set and only the enable bits are ORed
  // in.
  core.io_write(kDpcr, core.io_read(kDpcr, 4) | kEveryChannel, 4);
}

void jumpClock(Game& game, std::uint64_t ticks) {
  psx::frame::Timing::ClockSnapshot snapshot = game.timing().clockSnapshot();
  // Time counts ticks shifted up 32 bits, so 20'815 ticks add 20'815 << 32 to now.
  snapshot.now += psx::frame::Time{ticks} << 32;
  std::string error;
  if (!game.timing().restoreClockSnapshot(snapshot, error)) ADD_FAILURE() << error;
}

void writeCdCommand(Game& game, std::uint8_t command, std::initializer_list<std::uint8_t> parameters) {
  psx::cd::CdController& cd = game.cd();
  // Index 0 is selected before the parameters go through register 2 in the order given, and the
  // command through register 1 comes last.
  cd.write(CdcRegister::k0, 0);
  for (const std::uint8_t parameter : parameters) cd.write(CdcRegister::k2, parameter);
  cd.write(CdcRegister::k1, command);
}

void latchCdInterrupt(Game& game) {
  psx::cd::CdController& cd = game.cd();
  // Under index 1, register-3 writes of 0x07 repeat until the controller reports its queue empty,
  // so nothing is left queued ahead of the Getstat below.
  cd.write(CdcRegister::k0, 1);
  while (!cd.queueEmpty()) cd.write(CdcRegister::k3, 0x07);
  writeCdCommand(game, static_cast<std::uint8_t>(psx::cd::CdcCommand::kGetstat));
  // The clock jumps without servicing, so service() itself is expected to report work and leave
  // the latch set.
  jumpClock(game, 20'815);
  EXPECT_TRUE(cd.service());
  EXPECT_TRUE(cd.irqLatch());
}

void loadCdSector(Game& game, std::int32_t lba, std::span<const std::uint32_t> words) {
  // Each word becomes four payload bytes in host order: two words fill payload bytes 0 to 7.
  std::vector<std::uint8_t> payload(words.size() * 4);
  std::memcpy(payload.data(), words.data(), payload.size());
  loadedSector = test_support::mode2Sector(lba, {}, payload);
  psx::cd::CdController& cd = game.cd();
  // From here on, any read the drive makes returns this sector through readLoadedSector.
  cd.bindSectorSource(readLoadedSector, noPosition);
  cd.beginRead(lba);
  // Advancing one single-speed sector period comes before the index-0, register-3 write that asks
  // for the data.
  game.timing().advanceGuestInstructionTicks(psx::cd::CdController::kSingleSpeedSectorTicks);
  cd.write(CdcRegister::k0, 0);
  cd.write(CdcRegister::k3, 0x80);
}

ChannelLog::ChannelLog(std::string_view channels, std::function<std::string()> note) {
  // The sink captures this, which is why copying is deleted. The note callback moves into the sink
  // and runs once per line, after stripping.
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
  // Turning every channel off and emptying the sink means the lambda holding this does not outlive
  // the object.
  quorin::enable_channels("");
  quorin::set_sink({});
}

// Leaves lines_ empty, so a second take() with no new lines answers an empty vector.
std::vector<std::string> ChannelLog::take() { return std::exchange(lines_, {}); }

std::string otAttribution(Core& core, std::uint32_t address) {
  // A fixed word is stored as the debugger, so the address has a store to attribute. The command
  // names the address in uppercase hex without 0x.
  core.mem_w32(address, 0x12345678, psx::cpu::ExecutableWriteSource::kDebugger);
  const std::string line = fmt::format("otattr {:X}", address);
  const psx::debug::CommandArgs args(line);
  std::string answer;
  // Each text the command emits replaces answer, so the last one is returned, or an empty string
  // if it emits none.
  core.otAttr().runCommand(core, args, [&answer](std::string_view text) { answer = text; });
  return answer;
}

std::string attributedToNoFunction(std::uint32_t address) {
  // For 0x80010000 this gives "0x80010000 <- fn=0x00000000 caller=0x00000000 (span
  // [0x80010000,0x80010004))".
  return fmt::format("0x{:08X} <- fn=0x00000000 caller=0x00000000 (span [0x{:08X},0x{:08X}))", address, address,
                     address + 4);
}

}  // namespace core_test
