/*
 * Keeps an undo log of host-memory stores in nested runs. arm opens a run and records where its
 * entries, saved bytes and kept ranges begin. note saves a store's old bytes before the caller
 * overwrites them, and keep adds ranges whose stores must survive. rollBack restores the newest
 * run's unkept entries and hands its kept entries to the enclosing run. A run's kept ranges are
 * sorted and merged lazily by settle before keeps searches them.
 */
#include "runtime/psx/core/write_rollback.h"

#include <algorithm>
#include <cstring>

namespace psx {

std::uint32_t WriteRollback::arm() {
  // The open run is settled first, because settle sorts up to the end of kept and would otherwise
  // mix in the new run's ranges.
  if (!runs.empty() && !runs.back().settled) settle(runs.size() - 1);
  runs.push_back(Run{
      .firstEntry = entries.size(),
      .savedSize = saved.size(),
      .firstKept = kept.size(),
      .enclosing = currentRunId,
      .keepsRanges = 1,
      .settled = 1,
  });
  currentRunId = ++lastRunId;
  return currentRunId;
}

void WriteRollback::rollBack() {
  if (runs.empty()) return;
  const std::size_t index = runs.size() - 1;
  const Run run = runs[index];

  // Newest first, so that a place written twice gets its oldest bytes back.
  std::vector<bool> keptEntries(entries.size() - run.firstEntry);
  // If a place was written A to B and then B to C, B is restored first and then A, ending at A.
  for (std::size_t i = entries.size(); i-- > run.firstEntry;) {
    const Entry& entry = entries[i];
    if (keeps(index, entry.host, entry.host + entry.length)) {
      keptEntries[i - run.firstEntry] = true;
      continue;
    }
    std::memcpy(entry.host, saved.data() + entry.offset, entry.length);
  }

  runs.pop_back();
  currentRunId = run.enclosing;
  // Rolling back the outermost run empties every log.
  if (runs.empty()) {
    entries.clear();
    saved.clear();
    kept.clear();
    return;
  }

  // The kept stores become the enclosing run's, which may still undo them.
  std::size_t write = run.firstEntry;
  // Kept entries slide down into the rolled-back run's room, and their saved bytes are packed from
  // run.savedSize. The cursor never passes an entry's offset, but the regions may overlap, hence
  // memmove.
  std::uint64_t cursor = run.savedSize;
  for (std::size_t i = run.firstEntry; i < entries.size(); ++i) {
    if (!keptEntries[i - run.firstEntry]) continue;
    Entry entry = entries[i];
    std::memmove(saved.data() + cursor, saved.data() + entry.offset, entry.length);
    entry.offset = cursor;
    cursor += entry.length;
    entries[write++] = entry;
  }
  entries.resize(write);
  saved.resize(cursor);
  kept.resize(run.firstKept);
}

bool WriteRollback::note(std::uint8_t* host, std::uint32_t length) {
  // Answers true only when every open run keeps the whole range; with no kept ranges at all, it
  // answers false.
  entries.push_back(Entry{.host = host, .length = length, .offset = saved.size()});
  saved.insert(saved.end(), host, host + length);
  if (kept.empty()) return false;
  for (std::size_t run = runs.size(); run-- > 0;) {
    if (!keeps(run, host, host + length)) return false;
  }
  return true;
}

bool WriteRollback::keeps(std::size_t run, const std::uint8_t* begin, const std::uint8_t* end) {
  if (runs[run].keepsRanges != 1) return false;
  if (!runs[run].settled) settle(run);
  const auto first = kept.begin() + static_cast<std::ptrdiff_t>(runs[run].firstKept);
  const auto last = kept.begin() + static_cast<std::ptrdiff_t>(keptEnd(run));
  // The last range that begins at or before begin.
  const auto after = std::upper_bound(first, last, begin, [](const std::uint8_t* at, const Range& range) {
    return at < range.begin;
  });
  if (after == first) return false;
  return end <= std::prev(after)->end;
}

void WriteRollback::keep(std::uint8_t* begin, std::uint8_t* end) {
  kept.push_back(Range{.begin = begin, .end = end});
  // The new range is unsorted, so the newest run must be settled again before it is searched.
  if (!runs.empty()) runs.back().settled = 0;
}

std::size_t WriteRollback::keptEnd(std::size_t run) const {
  return run + 1 < runs.size() ? runs[run + 1].firstKept : kept.size();
}

void WriteRollback::settle(std::size_t run) {
  const auto first = kept.begin() + static_cast<std::ptrdiff_t>(runs[run].firstKept);
  std::sort(first, kept.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  auto merged = first;
  for (auto range = first; range != kept.end(); ++range) {
    // Overlapping or touching ranges merge: [10,20) and [20,25) become [10,25).
    if (merged != first && range->begin <= std::prev(merged)->end) {
      std::prev(merged)->end = std::max(std::prev(merged)->end, range->end);
      continue;
    }
    *merged++ = *range;
  }
  kept.erase(merged, kept.end());
  runs[run].settled = 1;
}

}  // namespace psx
