#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace zolte1::actors {

// The blended angle fractions of the object records an in-between redraw
// moves, for the object drawing inside that redraw. Kept in ascending
// record order so that the drawing finds a record by binary search.
class ReplayAngles {
 public:
  // A record noted twice keeps its latest word.
  void note(std::uint32_t record, std::uint32_t fractions) {
    const auto at = std::lower_bound(pairs_.begin(), pairs_.end(), record, lessRecord);
    if (at != pairs_.end() && at->record == record) {
      at->fractions = fractions;
      return;
    }
    pairs_.insert(at, Pair{record, fractions});
  }
  // 0 when the record was not noted.
  std::uint32_t at(std::uint32_t record) const {
    const auto found = std::lower_bound(pairs_.begin(), pairs_.end(), record, lessRecord);
    return found != pairs_.end() && found->record == record ? found->fractions : 0;
  }
  void clear() { pairs_.clear(); }
  bool empty() const { return pairs_.empty(); }

 private:
  struct Pair {
    std::uint32_t record = 0;
    std::uint32_t fractions = 0;
  };
  static bool lessRecord(const Pair& pair, std::uint32_t record) { return pair.record < record; }

  std::vector<Pair> pairs_;
};

}  // namespace zolte1::actors
