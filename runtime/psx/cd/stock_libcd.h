#pragma once
#include <cstdint>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cpu/execution_result.h"

class Core;
class Game;

namespace psx::frame {
struct DisplayFieldRate;
}

namespace psx::cd {

struct StockReadLanding;

// The library's own variables the command routines leave their traces in;
// 0 for one the title did not measure.
struct StockCommandWorkArea {
  std::uint32_t lastPosition = 0;  // 4 bytes: the last Setloc's parameters
  std::uint32_t mode = 0;          // 1 byte: the last Setmode's
  std::uint32_t lastCommand = 0;   // 1 byte
};

// Where a title's stock CD library lives in its boot executable. A routine
// address of 0 stays guest code.
struct StockLibcdRecord {
  std::uint32_t read = 0;         // a0 sector count, a1 destination, a2 mode
  std::uint32_t readSync = 0;     // a1 result buffer
  std::uint32_t command = 0;      // a0 command, a1 parameters, a2 result
  std::uint32_t control = 0;      // as command
  std::uint32_t controlAlt = 0;   // a second entry of control
  std::uint32_t controlFire = 0;  // a0 command, a1 parameters; no result
  std::uint32_t sync = 0;         // a1 result buffer
  std::uint32_t searchFile = 0;   // a0 file record, a1 name
  std::uint32_t getSector = 0;    // a0 destination, a1 word count
  StockCommandWorkArea workArea;
  // The guest variable that holds the guest's ready callback; 0 for none.
  std::uint32_t readySlot = 0;
  // The callback's first argument when a completion is delivered from the
  // interrupt path.
  std::uint8_t readyArgument = 0;
  // 1: a finished native read owes the guest a data-ready completion.
  std::uint8_t raisesCompletion = 0;
  ReadTiming completionTiming = ReadTiming::kModelled;
};

struct StockCdCommand {
  std::uint8_t command = 0;
  std::uint32_t parameters = 0;  // guest address; 0 for none
};

struct StreamProgress {
  std::uint64_t elapsedFields = 0;
  std::uint32_t sectorsPassed = 0;
};

// The native answers to a title's stock CD library routines. This variant
// delivers nothing on interrupts: the guest's own interrupt handling, or the
// native read loop that runs the ready callback until the guest pauses,
// takes care of completions. A title keeps its record constant and binds it
// from registerOverrides.
class StockLibcd {
 public:
  explicit StockLibcd(const StockLibcdRecord& record = {}) : record(record) {}
  virtual ~StockLibcd() = default;
  StockLibcd(const StockLibcd&) = delete;
  StockLibcd& operator=(const StockLibcd&) = delete;

  // Records the library in the machine and binds each measured routine;
  // answers the controller's hold flag, set when the guest has a ready
  // callback that nothing delivers on interrupts.
  bool bind(Game& game) const;

  // Runs the guest's ready callback for the sectors the modelled drive
  // passed in `fields` display fields.
  virtual void pumpStream(Core& core, std::int64_t fields) const;
  virtual bool deliversOnInterrupt() const { return false; }
  // 1 nothing delivered, 2 delivered, 3 the guest callback did not return
  // (the interrupt poll stops).
  virtual int deliverOnInterrupt(Core&) const { return 0; }
  // The guest callback with (1, 0) and the current turn's budget.
  virtual psx::cpu::ExecutionResult callReady(Core& core, std::uint32_t callback) const;
  virtual void readStarted(Core& core) const;
  virtual void readLanded(Core&, const StockReadLanding&, std::uint8_t) const {}

  const StockLibcdRecord record;
};

// Titles 2 and 3: each native read owes a data-ready completion on the
// controller, delivered to the guest's ready callback from the interrupt
// poll.
class GuestInterruptLibcd final : public StockLibcd {
 public:
  using StockLibcd::StockLibcd;
  void pumpStream(Core& core, std::int64_t fields) const override;
  bool deliversOnInterrupt() const override { return record.readySlot != 0; }
  int deliverOnInterrupt(Core& core) const override;
  void readStarted(Core&) const override {}
  void readLanded(Core& core, const StockReadLanding& landing, std::uint8_t mode) const override;
};

// Play, ReadN, SeekL, SeekP and ReadS take the library's position with
// them.
bool commandCarriesPosition(std::uint8_t command);
// 8 zero bytes; nothing for address 0.
void zeroStockResult(Core& core, std::uint32_t address);
// The sectors the native stream pump may run now: at most 3 ahead of the
// modelled drive.
std::uint32_t streamSectorsDue(const StreamProgress& progress, std::uint32_t sectorsPerSecond,
                               const psx::frame::DisplayFieldRate& rate);

}  // namespace psx::cd
