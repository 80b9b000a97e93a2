#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace psx::input {

// Which memory card a pad recording was made with. Stand-in: the record alone.
struct CardIdentity {
  // 2: the SHA-256 digest of the card image; 0: unknown.
  std::uint8_t kind = 0;
  std::array<std::uint8_t, 32> digest{};
};

struct CardSnapshot {
  CardIdentity identity;
  std::vector<std::uint8_t> bytes;
};

}  // namespace psx::input
