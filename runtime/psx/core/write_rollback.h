#pragma once
#include <cstdint>
#include <vector>

namespace psx {

// The pre-images of guest stores made while an in-between frame re-runs the
// game's draw code, so that the machine can be put back afterwards. Runs
// nest; a run may keep chosen host byte ranges, whose stores then survive
// its roll back and pass to the enclosing run.
struct WriteRollback {
  struct Entry {
    std::uint8_t* host = nullptr;
    std::uint32_t length = 0;
    std::uint64_t offset = 0;  // into saved
  };
  struct Range {
    std::uint8_t* begin = nullptr;
    std::uint8_t* end = nullptr;
  };
  struct Run {
    std::uint64_t firstEntry = 0;
    std::uint64_t savedSize = 0;
    std::uint64_t firstKept = 0;
    std::uint32_t enclosing = 0;
    std::uint8_t keepsRanges = 1;
    // The run's kept ranges are sorted by begin and merged.
    std::uint8_t settled = 1;
  };

  std::vector<Entry> entries;
  std::vector<std::uint8_t> saved;
  // Grouped by run: a run's ranges run from its firstKept to the next run's.
  std::vector<Range> kept;
  // Outermost first.
  std::vector<Run> runs;
  std::uint32_t lastRunId = 0;
  std::uint32_t currentRunId = 0;

  bool armed() const { return !runs.empty(); }
  std::uint32_t run() const { return currentRunId; }

  // Opens a run and answers its id.
  std::uint32_t arm();
  // Closes the innermost run, restoring every store it does not keep.
  void rollBack();
  // Saves the bytes' pre-image; answers whether every open run keeps them.
  bool note(std::uint8_t* host, std::uint32_t length);
  bool keeps(std::size_t run, const std::uint8_t* begin, const std::uint8_t* end);
  // Keeps a host range in the innermost run.
  void keep(std::uint8_t* begin, std::uint8_t* end);

 private:
  std::size_t keptEnd(std::size_t run) const;
  void settle(std::size_t run);
};

}  // namespace psx
