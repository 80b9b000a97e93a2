#pragma once
#include <cstdint>

// A word of the 2 MiB of guest RAM, through KUSEG, KSEG0 or KSEG1: what the
// titles' tables of routines, call sites and data words name. Anything else
// in such a table is a mistyped entry, which the tables assert against.
constexpr bool isRamWord(std::uint32_t address) {
  const std::uint32_t segment = address >> 29;
  return (segment == 0 || segment == 4 || segment == 5) && (address & 0x1FFFFFFFu) < 0x200000u && (address & 3) == 0;
}

template <class Table>
constexpr bool allRamWords(const Table& table) {
  for (const std::uint32_t address : table) {
    if (!isRamWord(address)) return false;
  }
  return true;
}
