#include "runtime/psx/gpu/ot_tables.h"

#include <algorithm>
#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"

namespace psx::gpu {
namespace {

bool byNode(const OtTables::Assigned& a, const OtTables::Assigned& b) { return a.node < b.node; }
bool sameNode(const OtTables::Assigned& a, const OtTables::Assigned& b) { return a.node == b.node; }

bool byNodeThenSequence(const OtTables::Assigned& a, const OtTables::Assigned& b) {
  return a.node != b.node ? a.node < b.node : a.sequence < b.sequence;
}

// Natives assign and place on guest data, and only a walk lets them go: a
// guest that keeps drawing without walking its list would grow them without
// end. A walk asks only for a node's latest assignment and its first empty
// placement, and RAM holds a bounded number of nodes, so past this many the
// rest are folded to one per node, which no walk can tell apart.
constexpr std::size_t kMostHeld = 2 * (Core::kRamBytes / 4);

// Keeps the last of each run of equal nodes (sorted by node, then sequence).
void keepLatestPerNode(std::vector<OtTables::Assigned>& list) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i + 1 < list.size() && list[i + 1].node == list[i].node) continue;
    list[kept++] = list[i];
  }
  list.resize(kept);
}

}  // namespace

void OtTables::name(std::uint16_t table, std::uint32_t base, std::uint32_t count, std::uint32_t stride,
                    OtWalk walk) {
  const Area area{table, base & Core::kRamWordMask, count, stride, walk};
  const auto same = std::find_if(areas_.begin(), areas_.end(), [&](const Area& a) { return a.base == area.base; });
  if (same != areas_.end()) {
    *same = area;
  } else {
    areas_.push_back(area);
  }
}

void OtTables::assign(std::uint32_t node, psx::present::OtSlot slot) {
  if (assignments_.size() >= kMostHeld) {
    std::sort(assignments_.begin(), assignments_.end(), byNodeThenSequence);
    keepLatestPerNode(assignments_);
    // Renumbered in their order, so later assignments still come after them.
    for (std::size_t i = 0; i < assignments_.size(); ++i) assignments_[i].sequence = static_cast<std::uint32_t>(i);
    nextSequence_ = static_cast<std::uint32_t>(assignments_.size());
  }
  assignments_.push_back({node & Core::kRamWordMask, nextSequence_++, slot});
  sorted_ = false;
}

void OtTables::placeEmpty(psx::present::OtSlot slot, std::uint32_t node) {
  if (empties_.size() >= kMostHeld) {
    // Stable, and the first of each node kept: the first placement is the one found.
    std::stable_sort(empties_.begin(), empties_.end(), byNode);
    empties_.erase(std::unique(empties_.begin(), empties_.end(), sameNode), empties_.end());
  }
  empties_.push_back({node & Core::kRamWordMask, 0, slot});
  emptiesSorted_ = false;
}

std::optional<psx::present::OtSlot> OtTables::slotOf(std::uint32_t address) const {
  const std::uint32_t at = address & Core::kRamWordMask;
  for (const Area& area : areas_) {
    if (area.stride == 0 || at < area.base) continue;
    const std::uint32_t offset = at - area.base;
    if (std::uint64_t{offset} >= std::uint64_t{area.count} * area.stride || offset % area.stride != 0) continue;
    return psx::present::OtSlot{area.table, offset / area.stride};
  }
  return std::nullopt;
}

std::optional<psx::present::OtSlot> OtTables::emptyAfter(std::uint32_t node) const {
  const std::uint32_t at = node & Core::kRamWordMask;
  if (!emptiesSorted_) {
    const auto found = std::find_if(empties_.begin(), empties_.end(), [&](const Assigned& e) { return e.node == at; });
    if (found == empties_.end()) return std::nullopt;
    return found->slot;
  }
  const auto found = std::lower_bound(empties_.begin(), empties_.end(), at,
                                      [](const Assigned& e, std::uint32_t n) { return e.node < n; });
  if (found == empties_.end() || found->node != at) return std::nullopt;
  return found->slot;
}

bool OtTables::descending(std::uint16_t table) const {
  const auto found = std::find_if(areas_.begin(), areas_.end(), [&](const Area& a) { return a.table == table; });
  return found == areas_.end() || found->walk == OtWalk::kDescending;
}

void OtTables::beginWalk() {
  std::sort(assignments_.begin(), assignments_.end(), byNodeThenSequence);
  // Stable, so the first placement made at a node stays the first found.
  std::stable_sort(empties_.begin(), empties_.end(), byNode);
  sorted_ = true;
  emptiesSorted_ = true;
}

std::optional<psx::present::OtSlot> OtTables::assigned(std::uint32_t node) const {
  if (!sorted_) {
    quorin::error("ot", "FATAL: an assigned bucket was asked for outside a walk");
    std::abort();
  }
  const std::uint32_t at = node & Core::kRamWordMask;
  const auto past = std::upper_bound(assignments_.begin(), assignments_.end(), at,
                                     [](std::uint32_t n, const Assigned& a) { return n < a.node; });
  if (past == assignments_.begin() || std::prev(past)->node != at) return std::nullopt;
  return std::prev(past)->slot;
}

void OtTables::endWalk() {
  assignments_.clear();
  empties_.clear();
  nextSequence_ = 0;
  sorted_ = true;
  emptiesSorted_ = true;
}

}  // namespace psx::gpu
