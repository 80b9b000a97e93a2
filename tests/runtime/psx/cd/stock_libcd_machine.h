#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cd/stock_libcd.h"
#include "runtime/psx/cd/stock_read_landing.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "tests/runtime/psx/cd/guest/libcd_guest.h"
#include "tests/support/bare_title.h"
#include "tests/support/temp_dir.h"

namespace libcd_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kResults = RESULTS_ADDRESS;
// Free RAM for names, parameters, results and landed sectors.
inline constexpr std::uint32_t kReadySlot = 0x80009000;
inline constexpr std::uint32_t kData = 0x80060000;
inline constexpr std::uint32_t kLanding = 0x80100000;
// The disc: LBAs 0 to 3 hold sectors of their own, and one file of three
// sectors.
inline constexpr const char* kFileName = "DATA/FILE.BIN";
inline constexpr std::uint32_t kFileBytes = 3 * 2048 - 100;

// A title that notes every landed native read.
class LandingRuntime final : public test_support::BareTitle {
 public:
  void stockCdReadLanded(Core&, const psx::cd::StockReadLanding& landing) override { landings.push_back(landing); }
  std::vector<psx::cd::StockReadLanding> landings;
};

// A machine with the CD library test program loaded and, unless asked not
// to, the test disc in its drive.
struct LibcdMachine {
  explicit LibcdMachine(bool withDisc = true);

  std::uint32_t routine(unsigned index) { return core.mem_r32(base + 4 * index); }
  // Every library routine of the program, the ready callback in kReadySlot.
  psx::cd::StockLibcdRecord record();
  // The guest calls library routine `index` with the arguments; answers
  // its v0 and fails the test when the call did not come back.
  std::uint32_t call(unsigned index, std::initializer_list<std::uint32_t> arguments);
  // Runs a program routine from the test; answers how it ended.
  psx::cpu::ExecutionResult run(unsigned index, std::initializer_list<std::uint32_t> arguments);

  std::uint32_t result(unsigned index) { return core.mem_r32(kResults + 4 * index); }
  void setResult(unsigned index, std::uint32_t value);
  void putBytes(std::uint32_t address, const Bytes& bytes);
  void putString(std::uint32_t address, std::string_view text);
  Bytes bytes(std::uint32_t address, std::uint32_t count);
  // The raw sector the image holds there.
  Bytes sector(std::int32_t lba);
  // `length` bytes of raw sectors from `lba`, from `offset` into the first.
  Bytes sectorBytes(std::int32_t lba, std::size_t offset, std::size_t length);

  test_support::TempDir dir;
  LandingRuntime runtime;
  Game game{runtime};
  Core& core = *game.core;
  std::uint32_t base = 0;
  std::int32_t fileLba = -1;
};

}  // namespace libcd_test
