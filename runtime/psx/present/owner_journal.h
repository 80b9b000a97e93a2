#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/present/owner_finding.h"
#include "runtime/psx/present/owner_ledger.h"

class Core;

namespace psx::present {

// One distinct writer, reason and cause on one screen, with how often it
// came up over the run.
struct OwnerRow {
  // As first seen, but for its buckets, which later findings widen.
  OwnerFinding finding;
  WriterKind kind = WriterKind::kGuest;
  std::uint32_t blockPc = 0;
  std::uint32_t function = 0;
  std::uint32_t dispatched = 0;
  psx::cpu::ImageIdentity image;
  std::uint64_t revision = 0;
  std::uint64_t screen = 0;
  std::uint64_t intervals = 0;
  std::uint64_t intervalsLost = 0;
  std::uint64_t primitivesTotal = 0;
  std::uint32_t primitivesMaxPerInterval = 0;
  std::uint32_t firstField = 0;
  std::uint32_t lastField = 0;
  std::uint64_t firstPresent = 0;
  std::uint64_t lastPresent = 0;
};

// Every ownership finding of a run, merged into rows per screen, so that a
// developer sees which guest routines keep in-between frames from being
// made. A member of the Game; main thread only. Rows and screens only grow,
// up to fixed capacities; the file holds all rows so far and is rewritten
// whole at each screen change, at the run's end and on request.
class OwnerJournal {
 public:
  static constexpr std::size_t kMaxRows = 4096;
  static constexpr std::size_t kMaxScreens = 256;

  struct Screen {
    std::uint64_t key = 0;
    std::string name;
  };

  // Stamped with the local time, which names the file.
  OwnerJournal();
  // For a journal whose file name must not depend on the clock.
  explicit OwnerJournal(std::string runStamp);

  // The screen now shown.
  void observeScreen(Core& core, std::uint64_t key);
  // Merges one finding; `lost` when it cost an in-between interval.
  void record(Core& core, const OwnerFinding& finding, bool lost);
  // The rows, most intervals lost first, at most `limit` of them.
  std::string describe(std::size_t limit) const;
  // Writes the file and logs the outcome; nothing without rows or a path.
  void flush(Core& core);
  // Replaces the file at `path` whole; false, with the reason, when it could
  // not be written (then the old file, if any, is left as it was).
  bool writeJsonl(Core& core, const std::string& path, std::string& error) const;
  // Empty when no file is to be written.
  std::string path(Core& core) const;

  const std::vector<OwnerRow>& rows() const { return rows_; }
  const std::vector<Screen>& screens() const { return screens_; }
  const std::string& runStamp() const { return runStamp_; }

 private:
  std::vector<OwnerRow> rows_;
  std::vector<Screen> screens_;
  std::uint64_t current_ = 0;
  // The key of the screen shown, which past kMaxScreens differs from the
  // key of the screen its findings are counted on.
  std::uint64_t shownKey_ = 0;
  bool observed_ = false;
  bool rowsFull_ = false;
  std::string runStamp_;
};

}  // namespace psx::present
