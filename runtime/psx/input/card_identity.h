#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace psx::input {

// Which memory card a run started from. A title's front end branches on what
// the card holds, so a pad recording only replays faithfully against the
// card it was made with.
struct CardIdentity {
  static constexpr std::uint8_t kUnknown = 0;
  static constexpr std::uint8_t kNoImage = 1;
  static constexpr std::uint8_t kSha256 = 2;

  std::uint8_t kind = kUnknown;
  // Meaningful for kSha256 only; zero otherwise.
  std::array<std::uint8_t, 32> digest{};

  // "unknown", "no card image", "sha256 <64 hex digits>" or "invalid".
  std::string describe() const;
  bool operator==(const CardIdentity&) const = default;
};

// The card as it was when a pad session was configured: its identity and
// its image bytes (empty when unknown).
struct CardSnapshot {
  CardIdentity identity;
  std::vector<std::uint8_t> bytes;
};

}  // namespace psx::input
