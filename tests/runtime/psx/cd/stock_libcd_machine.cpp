/*
 * Builds a test machine that loads the CD library guest program and, by default, writes and opens
 * a disc image with four lead sectors and one data file. The constructor loads the program at
 * `base` and stores the program's ready routine address in `kReadySlot`. `routine(index)` reads
 * the program's routine table, and tests use it through `record()`, `call()` and `run()`. `call()`
 * goes through the program's LIBCD_CALL routine with a padded argument list, while `run()`
 * dispatches one routine directly. The byte and sector helpers move data in and out of guest
 * memory and read raw sectors back from the opened image, so tests can compare the two.
 */
#include "tests/runtime/psx/cd/stock_libcd_machine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/cd_sector.h"

namespace libcd_test {
namespace {

// Every write the harness makes into guest memory is tagged with this native source.
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
constexpr psx::cpu::ExecutionBudget kBudget{4'000'000, 1'000};

// Gives LBAs 0 to 3 mode 2 data sectors whose 2048-byte payloads use pattern seeds 100 to 103 and
// whose subheaders carry the LBA, so each sector's bytes differ from its neighbours'.
test_support::DiscSpec leadSectors() {
  test_support::DiscSpec spec;
  for (std::int32_t lba = 0; lba < 4; ++lba) {
    const std::string payload = cd_test::pattern(2048, 100 + static_cast<std::uint32_t>(lba));
    const test_support::Subheader subheader{1, static_cast<std::uint8_t>(lba), test_support::kSubmodeData, 0};
    spec.rawSectors[lba] = test_support::mode2Sector(
        lba, subheader, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  }
  return spec;
}

}  // namespace

LibcdMachine::LibcdMachine(bool withDisc)
    : base(core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_libcd_guest.exe", "psx_libcd_guest").base) {
  // Filled before the no-disc return, so machines with and without a disc both have a ready
  // callback in the slot that `record()` reports.
  core.mem_w32(kReadySlot, routine(LIBCD_READY), kNative);
  if (!withDisc) return;
  // The file holds `kFileBytes` of pattern seed 9; `fileLba` keeps -1 when the image has no such
  // file.
  const std::string chd = cd_test::makeDisc(dir, leadSectors(), {{kFileName, cd_test::pattern(kFileBytes, 9)}});
  EXPECT_TRUE(game.disc().openImage(chd));
  const auto file = game.disc().findFile(kFileName);
  EXPECT_TRUE(file);
  if (file) fileLba = file->lba;
}

psx::cd::StockLibcdRecord LibcdMachine::record() {
  psx::cd::StockLibcdRecord r;
  r.read = routine(LIBCD_READ);
  r.readSync = routine(LIBCD_READ_SYNC);
  r.command = routine(LIBCD_COMMAND);
  r.control = routine(LIBCD_CONTROL);
  r.controlAlt = routine(LIBCD_CONTROL_ALT);
  r.controlFire = routine(LIBCD_CONTROL_FIRE);
  r.sync = routine(LIBCD_SYNC);
  r.searchFile = routine(LIBCD_SEARCH_FILE);
  r.getSector = routine(LIBCD_GET_SECTOR);
  r.readySlot = kReadySlot;
  return r;
}

psx::cpu::ExecutionResult LibcdMachine::run(unsigned index, std::initializer_list<std::uint32_t> arguments) {
  // The return address points at the program's halt routine, so the routine's return ends up
  // there.
  core.gpr[31] = routine(LIBCD_HALT);
  const std::vector<std::uint32_t> words(arguments);
  return psx::cpu::dispatchGuestWithArguments(core, routine(index), words, kBudget);
}

// The four words become the LIBCD_CALL routine's arguments: the target routine's address first,
// then up to three arguments. Missing ones are zero, and any past three are cut off by the resize.
std::uint32_t LibcdMachine::call(unsigned index, std::initializer_list<std::uint32_t> arguments) {
  std::vector<std::uint32_t> words{routine(index)};
  words.insert(words.end(), arguments.begin(), arguments.end());
  words.resize(4, 0);
  core.gpr[31] = routine(LIBCD_HALT);
  const psx::cpu::ExecutionResult result = psx::cpu::dispatchGuestWithArguments(core, routine(LIBCD_CALL), words, kBudget);
  EXPECT_TRUE(result.returned()) << "routine " << index << " ended as " << static_cast<int>(result.reason) << " "
                                 << result.message;
  // v0 is read even when the call did not return; the expectation above has already failed the
  // test in that case.
  return core.gpr[2];
}

// Result slots are consecutive 32-bit words from `kResults`, so slot 3 sits at `kResults + 12`.
void LibcdMachine::setResult(unsigned index, std::uint32_t value) { core.mem_w32(kResults + 4 * index, value, kNative); }

void LibcdMachine::putBytes(std::uint32_t address, const Bytes& bytes) { core.mem_write(address, bytes, kNative); }

// The guest reads the text as a C string, so a NUL is added after it.
void LibcdMachine::putString(std::uint32_t address, std::string_view text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  putBytes(address, bytes);
}

Bytes LibcdMachine::bytes(std::uint32_t address, std::uint32_t count) {
  Bytes out(count);
  core.readBytes(address, out);
  return out;
}

Bytes LibcdMachine::sector(std::int32_t lba) {
  Bytes raw(psx::cd::kRawSectorBytes);
  EXPECT_TRUE(game.disc().readRaw(lba, raw.data(), raw.size())) << "LBA " << lba;
  return raw;
}

// After the first sector the offset resets to 12, past the sync bytes, so data continues at the
// next sector's header. For example, `sectorBytes(1, 24, 2400)` takes 2352 - 24 = 2328 bytes from
// LBA 1, then 72 from LBA 2 starting at byte 12.
Bytes LibcdMachine::sectorBytes(std::int32_t lba, std::size_t offset, std::size_t length) {
  Bytes out;
  for (; out.size() < length; ++lba, offset = 12) {
    const Bytes raw = sector(lba);
    const std::size_t n = std::min(length - out.size(), raw.size() - offset);
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
               raw.begin() + static_cast<std::ptrdiff_t>(offset + n));
  }
  return out;
}

}  // namespace libcd_test
