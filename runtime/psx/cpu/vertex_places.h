#pragma once
#include <cstdint>
#include <vector>

#include "quorin/log.h"

namespace psx {
struct WriteRollback;
}

namespace psx::cpu {

// The high-precision screen place a packed GTE vertex word came from.
struct NotedPlace {
  float x = 0;
  float y = 0;
  float depth = 0;
  float step = 0;
  std::uint32_t tag = 0;
  std::uint32_t site = 0;
  float depthScale = 0;
  float depthBias = 0;
  float stepAdd = 0;
  std::uint32_t tagOverride = 0;
  std::uint32_t adjusts = 0;
};

// One slot per guest word of main RAM (0 to 0x7FFFF) and of the scratchpad
// (0x80000 on). Stand-in: it keeps only the bitmap of placed words and logs
// every forget and keep on "vertex-places".
class VertexPlaces {
 public:
  static constexpr std::uint32_t kNoSlot = 0x80100;
  static constexpr std::size_t kBitsWords = 8196;

  explicit VertexPlaces(psx::WriteRollback& rollback) : rollback_(&rollback) {}

  static std::uint32_t slot(std::uint32_t address) {
    if ((address & 0x1F800000u) == 0) return (address >> 2) & 0x7FFFFu;
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return 0x80000u + ((address & 0x3FCu) >> 2);
    return kNoSlot;
  }

  // The bitmap exists only while tracking is on.
  void track(bool on) {
    if (on && placedBits.empty()) placedBits.assign(kBitsWords, 0);
    if (!on) placedBits.clear();
  }
  void note(std::uint32_t address, std::uint32_t, const NotedPlace&) {
    const std::uint32_t index = slot(address);
    if (placedBits.empty() || index == kNoSlot) return;
    placedBits[index >> 6] |= std::uint64_t{1} << (index & 63);
  }
  bool placed(std::uint32_t index) const {
    return !placedBits.empty() && index != kNoSlot && (placedBits[index >> 6] >> (index & 63) & 1) != 0;
  }
  void unplace(std::uint32_t index) {
    quorin::debug(channel(), "unplace {:05X}", index);
    placedBits[index >> 6] &= ~(std::uint64_t{1} << (index & 63));
  }
  void forgetSpan(std::uint32_t address, std::uint32_t size) {
    quorin::debug(channel(), "forgetSpan {:08X}+{}", address, size);
    if (placedBits.empty()) return;
    const std::uint64_t end = std::uint64_t{address} + size;
    for (std::uint64_t word = address & ~3u; word < end; word += 4) {
      const std::uint32_t index = slot(static_cast<std::uint32_t>(word));
      if (index != kNoSlot) placedBits[index >> 6] &= ~(std::uint64_t{1} << (index & 63));
    }
  }
  void keepPlaces(std::uint32_t address, std::uint32_t size) {
    quorin::debug(channel(), "keepPlaces {:08X}+{}", address, size);
  }

  std::vector<std::uint64_t> placedBits;

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel places{"vertex-places"};
    return places;
  }
  psx::WriteRollback* rollback_;
};

}  // namespace psx::cpu
