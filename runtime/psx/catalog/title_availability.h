#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/host/title_identity.h"

namespace psx::host {

enum class AvailabilityStatus : std::uint8_t {
  kAvailable = 0,
  kNotProvisioned = 1,
  kIdentityMismatch = 2,
};

struct TitleAvailability {
  const TitleIdentity* title = nullptr;
  std::uint64_t index = 0;  // in the catalog
  std::filesystem::path executablePath;
  std::vector<std::uint8_t> bytes;  // the identified executable, when available
  AvailabilityStatus status = AvailabilityStatus::kNotProvisioned;
  std::string reason;  // empty when available

  bool available() const { return status == AvailabilityStatus::kAvailable; }
};

// Which titles have a provisioned executable of their own identity. Every
// probe reads and hashes each executable afresh.
class TitleAvailabilityProbe {
 public:
  TitleAvailabilityProbe(std::filesystem::path root, std::span<const TitleIdentity> titles);
  // One entry per title, in catalog order.
  std::vector<TitleAvailability> probe() const;

 private:
  std::filesystem::path root_;
  std::span<const TitleIdentity> titles_;  // borrowed
};

}  // namespace psx::host
