#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/present/ot_slot.h"

namespace psx::gpu {

// The bucket order of a named table; any value but kDescending walks the
// buckets in ascending order.
enum class OtWalk : std::uint8_t { kDescending = 0, kAscending = 1 };

// The machine's registry of the guest's ordering tables, so that the list
// walk can tell the recorder which table and bucket every packet belongs
// to. Named tables persist; assignments and empty placements are made by
// native renderers for the next walk only. Node addresses are kept masked to
// RAM offsets.
class OtTables {
 public:
  struct Area {
    std::uint16_t table = 0;
    std::uint32_t base = 0;
    std::uint32_t count = 0;
    std::uint32_t stride = 0;  // bytes
    OtWalk walk = OtWalk::kDescending;
  };
  struct Assigned {
    std::uint32_t node = 0;
    std::uint32_t sequence = 0;
    psx::present::OtSlot slot;
  };

  // A table of the same base is renamed in place.
  void name(std::uint16_t table, std::uint32_t base, std::uint32_t count, std::uint32_t stride, OtWalk walk);
  void assign(std::uint32_t node, psx::present::OtSlot slot);
  // When the walk leaves `node`, the recorder enters `slot`: a bucket whose
  // chain is empty still marks its place.
  void placeEmpty(psx::present::OtSlot slot, std::uint32_t node);

  std::optional<psx::present::OtSlot> slotOf(std::uint32_t address) const;
  std::optional<psx::present::OtSlot> emptyAfter(std::uint32_t node) const;
  // True for a table walked in descending order and for an unnamed one.
  bool descending(std::uint16_t table) const;

  void beginWalk();
  // The latest assignment of the node; asking outside a walk is fatal.
  std::optional<psx::present::OtSlot> assigned(std::uint32_t node) const;
  void endWalk();

  std::span<const Area> areas() const { return areas_; }
  // Assignments and empty placements held for the next walk.
  std::size_t held() const { return assignments_.size() + empties_.size(); }

 private:
  std::vector<Area> areas_;
  std::vector<Assigned> assignments_;
  std::vector<Assigned> empties_;
  std::uint32_t nextSequence_ = 0;
  bool sorted_ = true;
  bool emptiesSorted_ = true;
};

}  // namespace psx::gpu
