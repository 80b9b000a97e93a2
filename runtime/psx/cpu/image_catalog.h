#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/psx/core/guest_types.h"

namespace psx::cpu {

// Names one activation of a guest code image; never reused. Id or
// generation 0 names nothing.
struct ImageIdentity {
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  bool operator==(const ImageIdentity&) const = default;
};

struct ImageDescription {
  std::string name;
  std::uint64_t content = 0;
  std::vector<GuestAddressRange> ranges;
};

// The guest code images loaded so far. Stand-in: activation, range lookup
// and description only; images are never deactivated or adopted.
class ImageCatalog {
 public:
  // The epoch moves with every change so that caches keyed by it notice.
  explicit ImageCatalog(std::uint64_t& epoch) : epoch_(epoch) {}

  ImageIdentity activate(std::string name, GuestAddressRange range, std::uint64_t content) {
    const ImageIdentity identity{nextId_++, nextGeneration_++};
    entries_.push_back({{std::move(name), content, {range}}, identity});
    ++epoch_;
    return identity;
  }

  // The newest active image whose range holds the whole physical range; a
  // range that only straddles the newest overlapping image has no owner.
  std::optional<ImageIdentity> resolve(GuestAddressRange range) const {
    if (range.begin >= range.end || range.end > 0x20000000u) return std::nullopt;
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
      for (const GuestAddressRange& held : entry->description.ranges) {
        if (held.begin >= range.end || range.begin >= held.end) continue;
        if (held.begin <= range.begin && range.end <= held.end) return entry->identity;
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<ImageDescription> describe(ImageIdentity identity) const {
    for (const Entry& entry : entries_) {
      if (entry.identity == identity) return entry.description;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    ImageDescription description;
    ImageIdentity identity;
  };
  std::uint64_t& epoch_;
  std::vector<Entry> entries_;
  std::uint64_t nextId_ = 1;
  std::uint64_t nextGeneration_ = 1;
};

}  // namespace psx::cpu
