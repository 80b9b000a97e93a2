#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/core/guest_types.h"

namespace psx::cpu {

// Advanced whenever the answer for some guest address may change: images,
// native overrides, platform bindings. Caches keyed by it go stale at once.
using DispatchEpoch = std::uint64_t;

// Names one activation of a guest code image; never reused. Id or
// generation 0 names nothing.
struct ImageIdentity {
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  bool operator==(const ImageIdentity&) const = default;
};

// The saved form of an image: what a state load compares and re-activates.
struct ImageDescription {
  std::string name;
  std::uint64_t content = 0;
  std::vector<GuestAddressRange> ranges;
  bool operator==(const ImageDescription&) const = default;
};

// Every guest code image loaded so far, with the physical ranges it occupies.
// Entries are never removed, so an inactive image can still be named.
class ImageCatalog {
 public:
  explicit ImageCatalog(DispatchEpoch& epoch) : epoch_(epoch) {}

  ImageIdentity activate(std::string name, GuestAddressRange range, std::uint64_t content);
  // The newest active image holding the physical pc.
  std::optional<ImageIdentity> resolve(std::uint32_t pc) const;
  // The newest active image overlapping the physical range decides: it owns
  // the range only when it holds all of it.
  std::optional<ImageIdentity> resolve(GuestAddressRange range) const;
  // The ranges the image has left; nothing when the range is not a valid
  // physical range.
  std::optional<std::size_t> subtractRange(ImageIdentity identity, GuestAddressRange range, std::string& error);
  bool deactivate(ImageIdentity identity);
  std::size_t activeCount() const;
  std::vector<ImageDescription> activeResidencies() const;
  // Makes the active set equal to the list; images loaded identically keep
  // their identities, so overrides keyed by them stay valid.
  void adopt(std::span<const ImageDescription> descriptions);
  std::optional<ImageDescription> describe(ImageIdentity identity) const;
  std::uint64_t revision() const { return revision_; }

 private:
  struct Entry {
    ImageDescription description;
    ImageIdentity identity;
    bool active = true;
  };
  ImageIdentity append(ImageDescription description);
  void changed();

  DispatchEpoch& epoch_;
  std::vector<Entry> entries_;
  std::uint64_t nextId_ = 1;
  std::uint64_t nextGeneration_ = 1;
  std::uint64_t revision_ = 0;
};

}  // namespace psx::cpu
