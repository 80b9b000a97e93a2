#pragma once
#include <cstdint>

class Core;

// The C library calls of the A0 table that need nothing but guest memory and
// registers. Every byte goes through the bus one at a time, so any address
// form the guest may pass works and every store is booked; a call whose
// pointers reach unmapped memory is refused before it writes anything.
namespace psx::hle {

// A leaf reads its arguments (a0, a1, a2) and sets v0 itself.
using LibcLeaf = void (*)(Core& core, std::uint32_t a0, std::uint32_t a1, std::uint32_t a2);

// The leaf for an A0 number from 0x10 to 0x30, or none.
LibcLeaf libcLeaf(std::uint32_t number);

// kOverlapSafe copies from the last byte down when the source lies below the
// destination, so an overlapping move keeps the source's bytes.
enum class CopyOrder : std::uint8_t { kForward = 0, kOverlapSafe = 1 };
void guestCopy(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t count, CopyOrder order);

// setjmp's twelve words at the buffer: ra, sp, fp, s0 to s7, gp.
void saveJmpBuf(Core& core, std::uint32_t buffer);

}  // namespace psx::hle
