/*
 * Keeps an ordered list of code images, each a description with physical address ranges, an
 * identity and an active flag; entries are deactivated, never removed. Lookups scan newest first,
 * so a later image covering an address shadows an earlier one. Each mutating call except append
 * ends in changed(), which bumps revision and epoch together.
 */
#include "runtime/psx/cpu/image_catalog.h"

#include <utility>

namespace psx::cpu {
namespace {

// Range ends past this are rejected by the range lookup and by subtraction.
constexpr std::uint32_t kPhysicalEnd = 0x20000000;

bool holds(const GuestAddressRange& range, std::uint32_t physical) {
  // Ranges are half-open: end itself lies outside.
  return range.begin <= physical && physical < range.end;
}

}  // namespace

ImageIdentity ImageCatalog::append(ImageDescription description) {
  // Id and generation both advance on every append; append alone does not call changed().
  const ImageIdentity identity{nextId_++, nextGeneration_++};
  entries_.push_back({std::move(description), identity, true});
  return identity;
}

void ImageCatalog::changed() {
  ++revision_;
  ++epoch_;
}

ImageIdentity ImageCatalog::activate(std::string name, GuestAddressRange range, std::uint64_t content) {
  const ImageIdentity identity = append({std::move(name), content, {range}});
  changed();
  return identity;
}

std::optional<ImageIdentity> ImageCatalog::resolve(std::uint32_t pc) const {
  // Dropping the top three bits maps segment views onto one physical address: 0x80010000 and
  // 0xA0010000 both become 0x00010000.
  const std::uint32_t physical = pc & 0x1FFFFFFFu;
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (!entry->active) continue;
    for (const GuestAddressRange& range : entry->description.ranges) {
      if (holds(range, physical)) return entry->identity;
    }
  }
  return std::nullopt;
}

std::optional<ImageIdentity> ImageCatalog::resolve(GuestAddressRange range) const {
  if (range.begin >= range.end || range.end > kPhysicalEnd) return std::nullopt;
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (!entry->active) continue;
    for (const GuestAddressRange& held : entry->description.ranges) {
      // The first overlapping range of the newest active entry decides. Containment gives that
      // image; a partial overlap, such as held [0x1000,0x2000) against [0x1800,0x2800), gives
      // nullopt without looking further.
      if (held.begin >= range.end || range.begin >= held.end) continue;
      if (held.begin <= range.begin && range.end <= held.end) return entry->identity;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> ImageCatalog::subtractRange(ImageIdentity identity, GuestAddressRange range,
                                                       std::string& error) {
  if (range.begin >= range.end || range.end > kPhysicalEnd) {
    error = "image range subtraction requires a valid physical range";
    return std::nullopt;
  }
  for (Entry& entry : entries_) {
    if (!entry.active || !(entry.identity == identity)) continue;
    std::vector<GuestAddressRange> left;
    for (const GuestAddressRange& held : entry.description.ranges) {
      // Each held range splits into up to two remainders: [0x1000,0x3000) minus [0x1800,0x2000)
      // leaves [0x1000,0x1800) and [0x2000,0x3000).
      if (held.begin >= range.end || range.begin >= held.end) {
        left.push_back(held);
        continue;
      }
      if (held.begin < range.begin) left.push_back({held.begin, range.begin});
      if (range.end < held.end) left.push_back({range.end, held.end});
    }
    entry.description.ranges = std::move(left);
    // An entry with nothing left is deactivated; changed() runs even when no range overlapped.
    if (entry.description.ranges.empty()) entry.active = false;
    changed();
    return entry.description.ranges.size();
  }
  // 0 when no active entry has the identity, the same value as an entry emptied above.
  return 0;
}

bool ImageCatalog::deactivate(ImageIdentity identity) {
  for (Entry& entry : entries_) {
    // Only an active entry matches, so deactivating twice returns false the second time.
    if (!entry.active || !(entry.identity == identity)) continue;
    entry.active = false;
    changed();
    return true;
  }
  return false;
}

std::size_t ImageCatalog::activeCount() const {
  std::size_t count = 0;
  for (const Entry& entry : entries_) count += entry.active ? 1 : 0;
  return count;
}

std::vector<ImageDescription> ImageCatalog::activeResidencies() const {
  std::vector<ImageDescription> active;
  for (const Entry& entry : entries_) {
    if (entry.active) active.push_back(entry.description);
  }
  return active;
}

void ImageCatalog::adopt(std::span<const ImageDescription> descriptions) {
  std::size_t matched = 0;
  bool agreeing = true;
  for (Entry& entry : entries_) {
    if (!entry.active) continue;
    // Active entries matching the descriptions in order are kept with their identities; from the
    // first mismatch on, every later active entry is deactivated. Active A, B, C against A, B2, D
    // keeps A, deactivates B and C, and appends B2 and D.
    if (agreeing && matched < descriptions.size() && entry.description == descriptions[matched]) {
      ++matched;
      continue;
    }
    agreeing = false;
    entry.active = false;
  }
  for (std::size_t i = matched; i < descriptions.size(); ++i) append(descriptions[i]);
  // Bumped once, even when every description matched.
  changed();
}

std::optional<ImageDescription> ImageCatalog::describe(ImageIdentity identity) const {
  for (const Entry& entry : entries_) {
    // Inactive entries are found too.
    if (entry.identity == identity) return entry.description;
  }
  return std::nullopt;
}

}  // namespace psx::cpu
