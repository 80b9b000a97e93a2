#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/cd_controller.h"
#include "tests/support/cd_sector.h"

namespace cd_test {

using psx::cd::CdcCommand;
using psx::cd::CdcRegister;

// What the guest reads for one response: its interrupt type and bytes.
struct Answer {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Answer&) const = default;
};
void PrintTo(const Answer& answer, std::ostream* out);

// A controller on a clock of its own over synthetic sectors, driven through
// its registers as a guest drives it. Its sectors are the only ones that
// read; any other LBA lies past the lead-out. One harness is live at a time.
class Drive {
 public:
  Drive();
  // Over a disc image instead: its sectors and Q positions, none of the
  // synthetic ones.
  explicit Drive(psx::cd::Disc& disc);
  ~Drive();
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // A data sector (Mode 2 Form 1) whose payload bytes count up from `seed`.
  void addDataSector(std::int32_t lba, std::uint8_t seed, test_support::Subheader subheader = {});
  // A real-time XA audio sector of the file and channel.
  void addAudioSector(std::int32_t lba, std::uint8_t file, std::uint8_t channel);
  const test_support::RawSector& sector(std::int32_t lba) const { return sectors_.at(lba); }

  void command(CdcCommand command, std::initializer_list<std::uint8_t> parameters = {});
  // Setloc's three BCD bytes of an LBA.
  static std::vector<std::uint8_t> setlocBytes(std::int32_t lba);
  void setloc(std::int32_t lba);

  // Services every deadline in order up to `until`, as the machine's clock
  // does, and leaves the clock there.
  void runUntil(std::uint64_t until);
  // Services deadlines until a response becomes current; its tick, or none
  // when no deadline is left before `limit`.
  std::optional<std::uint64_t> untilResponse(std::uint64_t limit = 200'000'000);
  // Reads the current response through the registers and acknowledges it.
  Answer take();
  // untilResponse, then take; an empty answer when none came.
  Answer next();
  // Acknowledges, then sets the request bit as a guest takes a sector.
  void request();
  // DMA channel 3's view: `count` words.
  std::vector<std::uint32_t> dma(std::uint32_t count);
  std::vector<std::uint8_t> fifoBytes(std::size_t count);

  std::uint8_t readRegister(CdcRegister reg, std::uint8_t index);
  void writeRegister(CdcRegister reg, std::uint8_t index, std::uint8_t value);

  psx::cd::CdController cd;
  psx::audio::XaStream xa;
  std::uint64_t now = 0;

 private:
  static std::uint64_t readTicks(void* drive);
  static bool readSector(psx::cd::Disc*, std::int32_t lba, std::uint8_t* out, std::size_t length);
  static bool readPosition(psx::cd::Disc*, std::int32_t lba, std::uint8_t* out8);

  std::map<std::int32_t, test_support::RawSector> sectors_;
};

}  // namespace cd_test
