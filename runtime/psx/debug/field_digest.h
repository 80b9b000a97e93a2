#pragma once
#include <cstdint>
#include <span>

class Game;

namespace psx::diag {

// One line per advance of display fields on "fielddigest": a digest of main
// RAM with the clock, the interrupt registers and the pad, so two runs that
// should match can be compared line by line and the first differing line
// names the field where they parted. Reading 2 MiB per field is paid only
// while the channel is on.
class FieldDigest {
 public:
  void recordField(Game& game);
  // 64-bit FNV-style over little-endian words; a tail under 8 bytes is
  // ignored.
  static std::uint64_t hashWords(std::span<const std::uint8_t> bytes);

 private:
  std::uint64_t fields_ = 0;
};

}  // namespace psx::diag
