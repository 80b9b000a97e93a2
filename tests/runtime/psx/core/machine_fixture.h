#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "tests/support/bare_title.h"

namespace core_test {

class NoTitle final : public test_support::BareTitle {
 public:
  psx::game::AudioListener* audio(Core&) const override { return listener; }
  // Handed each field's sound when set.
  psx::game::AudioListener* listener = nullptr;
};

// A machine wired into its Game, as a title session builds it, with its SPU
// and MDEC block bound and powered as the frame loop does.
struct Machine {
  Machine();
  NoTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

inline constexpr std::uint32_t kGuestStack = 0x801FFF00;

// Where a test program landed: the whole of it is one active code image.
struct GuestImage {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint32_t entry = 0;
};

// Loads a program built by mips_guest_program into the machine's RAM, makes
// it a code image named `module` and gives the guest a stack below
// kGuestStack; fails the test when absent.
GuestImage loadGuestImage(Core& core, const std::string& path, std::string_view module);

// Registers a BIOS interrupt element whose guest handler acknowledges every
// pending interrupt, so that each poll that delivers one says so on "irq"
// ("delivering: elem 0x80001100 handler 0x80001000 ..."); answers the element.
std::uint32_t claimInterrupts(Machine& machine);

// Sets every DMA channel's DPCR enable through the bus, as a program does
// before it starts a transfer.
void enableDmaChannels(Core& core);

// Moves the machine's clock forward without servicing any device, as time
// the guest spent but was not yet charged for.
void jumpClock(Game& game, std::uint64_t ticks);

// Writes the parameters, then the command, through the CD controller's
// registers.
void writeCdCommand(Game& game, std::uint8_t command, std::initializer_list<std::uint8_t> parameters = {});

// Has the CD controller latch its interrupt: a Getstat answered at its own
// tick, with the machine's clock moved past it but I_STAT untouched.
void latchCdInterrupt(Game& game);

// Has the CD drive read one sector at `lba`, whose 2,048-byte payload begins
// with `words` (zeros after), and asks for it: the data FIFO then holds it
// for register 2 and DMA channel 3. The clock moves one sector period,
// which leaves the data-ready interrupt in I_STAT.
void loadCdSector(Game& game, std::int32_t lba, std::span<const std::uint32_t> words);

// Collects the lines of the given debug channels (and every warning and
// error) as "[channel] text" for the test's lifetime. A note function, when
// given, is called as each line arrives and its answer appended after " | ".
class ChannelLog {
 public:
  explicit ChannelLog(std::string_view channels, std::function<std::string()> note = {});
  ~ChannelLog();
  ChannelLog(const ChannelLog&) = delete;
  ChannelLog& operator=(const ChannelLog&) = delete;

  // The lines so far, forgotten once taken.
  std::vector<std::string> take();

 private:
  std::vector<std::string> lines_;
};

// Stores a word at `address`, then answers what "otattr <address>" says of
// it: the packet pool's attribution of that store.
std::string otAttribution(Core& core, std::uint32_t address);

// The attribution of a store no function made, in a span of its own word.
std::string attributedToNoFunction(std::uint32_t address);

}  // namespace core_test
