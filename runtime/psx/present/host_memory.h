#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/cpu/gte_place.h"

class Core;

namespace psx::gte {
struct ProjectedVertex;
}

namespace psx::present {

// Byte ranges at guest addresses kept on the host side, each word with an
// optional high-precision vertex place: where a render emits when its
// output must not reach guest RAM. Addresses are normalised first, so every
// segment and mirror of a RAM word meets at one KSEG0 address; scratchpad and
// I/O addresses keep their physical form. Ranges never overlap or touch; the
// buffers of merged or cleared ranges are kept for the next ones.
class HostMemory {
 public:
  struct Held {
    std::uint32_t start = 0;  // normalised
    std::vector<std::uint8_t> bytes;
    // Empty until the range first gets a place; then one per word from
    // start & ~3 to the end rounded up to a word.
    std::vector<std::optional<psx::cpu::GtePlace>> places;

    std::uint64_t end() const { return std::uint64_t{start} + bytes.size(); }
  };
  struct Found {
    Held* range = nullptr;
    std::uint32_t offset = 0;
  };

  static std::uint32_t normalise(std::uint32_t address);

  // Both hold [address, address + size) from now on, merging with the ranges
  // they overlap or touch, and forget the places of the words they cover.
  void provide(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void zero(std::uint32_t address, std::uint32_t size);
  void clear();

  std::optional<Found> find(std::uint32_t address);
  // False when no range holds the address; a read that starts inside a range
  // and runs past its end is fatal.
  bool read(std::uint32_t address, void* destination, std::uint32_t size);
  static void fallThrough(Core& core, std::uint32_t address, void* destination, std::uint32_t size);
  // The places of consecutive words from the one holding the address; empty
  // where none is known.
  void readPlaces(std::uint32_t address, std::span<std::optional<psx::cpu::GtePlace>> places);
  // Into a held range (fatal elsewhere); forgets the places of the words written.
  void write(std::uint32_t address, const void* source, std::uint32_t size);
  // The packed word, keeping its high-precision place.
  void writeVertex(std::uint32_t address, const psx::gte::ProjectedVertex& vertex);
  // Fatal unless one range holds all of it.
  std::span<const std::uint8_t> view(std::uint32_t address, std::uint32_t size);

  std::span<const Held> ranges() const { return ranges_; }

 private:
  std::size_t merge(std::uint32_t start, std::uint32_t size);
  void forgetPlaces(Held& range, std::uint32_t offset, std::uint32_t size);
  std::vector<std::uint8_t> takeBytes(std::size_t size);
  std::vector<std::optional<psx::cpu::GtePlace>> takePlaces();
  void giveBack(Held& range);
  // The range holding a normalised address, if any.
  std::optional<Found> lookup(std::uint32_t normalised);

  std::vector<Held> ranges_;
  std::vector<std::vector<std::uint8_t>> spareBytes_;
  std::vector<std::vector<std::optional<psx::cpu::GtePlace>>> sparePlaces_;
  std::optional<std::size_t> cached_;
};

}  // namespace psx::present
