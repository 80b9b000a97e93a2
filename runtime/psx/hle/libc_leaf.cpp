/*
 * Serves the A0 C library calls numbered 0x10 to 0x30 as plain functions over guest registers and
 * memory. A constexpr table indexed by number minus 0x10 maps each number to its function, with
 * null for the numbers left unserved. Every call reads its arguments from a0 to a2, moves bytes
 * through the Core's bus one at a time, and writes v0 itself. Before writing, each call checks
 * that its guest spans are reachable; a refused call writes nothing and answers 0, or 1 for
 * comparisons. guestCopy and saveJmpBuf are shared with code outside this file.
 */
#include "runtime/psx/hle/libc_leaf.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/hle/guest_pointer.h"
#include "runtime/psx/hle/guest_registers.h"

namespace psx::hle {
namespace {

// With 33 entries, the table covers 0x10 through 0x30.
constexpr std::uint32_t kFirstLeaf = 0x10;
// The rand state is a guest word at this address, so it lives and is saved with guest memory.
constexpr std::uint32_t kRandSeed = 0x80009010;
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

void result(Core& core, std::uint32_t value) { core.gpr[kV0] = value; }

// A call whose guest memory the bus does not reach writes nothing and
// answers 0 (a null pointer, a zero length or value), or 1 for a comparison
// so that a refused one never reads as a match.
void refuse(Core& core, std::string_view call, GuestSpan span, std::uint32_t answer = 0) {
  reportRefusal(core, call, span);
  result(core, answer);
}

void atoi(Core& core, std::uint32_t text, std::uint32_t, std::uint32_t) {
  CheckedReader in(core);
  // Accepts spaces and bytes 9 to 13, one sign, then digits, stopping at the first non-digit.
  // Reachability is checked once, after the scan. Overflow wraps modulo 2^32, and " -42" gives
  // 0xFFFFFFD6.
  std::uint8_t c = in.byte(text);
  while (c == ' ' || (c >= 9 && c <= 13)) c = in.byte(++text);
  const bool negative = c == '-';
  if (c == '+' || c == '-') c = in.byte(++text);
  std::uint32_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    c = in.byte(++text);
  }
  if (in.refused()) return refuse(core, "atoi", in.refusal());
  result(core, negative ? 0u - value : value);
}

void setjmp(Core& core, std::uint32_t buffer, std::uint32_t, std::uint32_t) {
  // The whole kJmpBufBytes span is checked before any word is written.
  const GuestSpan span{buffer, kJmpBufBytes};
  if (!reachable(span)) return refuse(core, "setjmp", span);
  saveJmpBuf(core, buffer);
  result(core, 0);
}

// strcat and strcpy: the string at src, terminator included, written at
// dst + offset once every byte of both is known to be reachable.
void copyString(Core& core, std::string_view call, std::uint32_t dst, std::uint32_t offset, std::uint32_t src) {
  std::optional<std::string> text = readGuestString(core, call, src, kNoLimit);
  if (!text) return result(core, 0);
  // Appending the terminator makes the write include the NUL.
  text->push_back('\0');
  result(core, writeGuestBytes(core, call, dst + offset, *text) ? dst : 0);
}

void strcat(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t) {
  const std::optional<std::string> head = readGuestString(core, "strcat", dst, kNoLimit);
  if (!head) return result(core, 0);
  // The head's length becomes the write offset; for example, with dst holding "AB", src lands at
  // dst + 2.
  copyString(core, "strcat", dst, static_cast<std::uint32_t>(head->size()), src);
}

void strcpy(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t) { copyString(core, "strcpy", dst, 0, src); }

// The strings are compared as far as they are read; a refused comparison
// answers 1.
void compare(Core& core, std::string_view call, std::uint32_t a, std::uint32_t b, std::uint32_t count, bool toNul) {
  CheckedReader in(core);
  std::uint32_t difference = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t x = in.byte(a + i);
    const std::uint8_t y = in.byte(b + i);
    if (in.refused()) break;
    if (x != y || (toNul && x == 0)) {
      // The difference is the first unequal byte pair subtracted, wrapped to 32 bits. For example,
      // 'a' against 'b' gives 0xFFFFFFFF. Equal strings, a shared NUL under toNul, or count 0 give
      // 0.
      difference = static_cast<std::uint32_t>(x - y);
      break;
    }
  }
  if (in.refused()) return refuse(core, call, in.refusal(), 1);
  result(core, difference);
}

void strcmp(Core& core, std::uint32_t a, std::uint32_t b, std::uint32_t) { compare(core, "strcmp", a, b, kNoLimit, true); }

void strncmp(Core& core, std::uint32_t a, std::uint32_t b, std::uint32_t count) {
  compare(core, "strncmp", a, b, count, true);
}

// Compares all `count` bytes, zero bytes included.
void boundedCompare(Core& core, std::uint32_t a, std::uint32_t b, std::uint32_t count) {
  compare(core, "A0:0x1A compare", a, b, count, false);
}

void strlen(Core& core, std::uint32_t text, std::uint32_t, std::uint32_t) {
  const std::optional<std::string> string = readGuestString(core, "strlen", text, kNoLimit);
  result(core, string ? static_cast<std::uint32_t>(string->size()) : 0);
}

void toupper(Core& core, std::uint32_t c, std::uint32_t, std::uint32_t) {
  // Only ASCII a to z change; for example, 0x71 'q' becomes 0x51 'Q'.
  result(core, c >= 'a' && c <= 'z' ? c - 32 : c);
}

// A copy between guest spans, refused unless the bus reaches both; false
// when it was refused.
bool copyBytes(Core& core, std::string_view call, std::uint32_t dst, std::uint32_t src, std::uint32_t count,
               CopyOrder order) {
  // The source is checked before the destination, and nothing is copied unless both are reachable.
  // On refusal v0 is already set; on success the caller sets it.
  for (const GuestSpan span : {GuestSpan{src, count}, GuestSpan{dst, count}}) {
    if (reachable(span)) continue;
    refuse(core, call, span);
    return false;
  }
  guestCopy(core, dst, src, count, order);
  return true;
}

// Fills a guest span, refused unless the bus reaches all of it.
void fill(Core& core, std::string_view call, std::uint32_t dst, std::uint8_t value, std::uint32_t count) {
  if (!reachable({dst, count})) return refuse(core, call, {dst, count});
  for (std::uint32_t i = 0; i < count; ++i) core.mem_w8(dst + i, value, kNative);
  result(core, dst);
}

void bcopy(Core& core, std::uint32_t src, std::uint32_t dst, std::uint32_t count) {
  // bcopy takes the source first and answers the source, unlike memcpy and memmove.
  if (copyBytes(core, "bcopy", dst, src, count, CopyOrder::kOverlapSafe)) result(core, src);
}

void bzero(Core& core, std::uint32_t dst, std::uint32_t count, std::uint32_t) { fill(core, "bzero", dst, 0, count); }

void memcpy(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t count) {
  if (copyBytes(core, "memcpy", dst, src, count, CopyOrder::kForward)) result(core, dst);
}

void memset(Core& core, std::uint32_t dst, std::uint32_t value, std::uint32_t count) {
  fill(core, "memset", dst, static_cast<std::uint8_t>(value), count);
}

void memmove(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t count) {
  if (copyBytes(core, "memmove", dst, src, count, CopyOrder::kOverlapSafe)) result(core, dst);
}

void rand(Core& core, std::uint32_t, std::uint32_t, std::uint32_t) {
  // A linear congruential step modulo 2^32. The answer is bits 16 to 30 of the new seed, so it
  // lies in 0 to 32767.
  const std::uint32_t seed = core.mem_r32(kRandSeed) * 1103515245u + 12345u;
  core.mem_w32(kRandSeed, seed, kNative);
  result(core, (seed >> 16) & 0x7FFF);
}

void srand(Core& core, std::uint32_t seed, std::uint32_t, std::uint32_t) {
  core.mem_w32(kRandSeed, seed, kNative);
  result(core, 0);
}

constexpr std::array<LibcLeaf, 33> kLeaves = [] {
  std::array<LibcLeaf, 33> leaves{};
  // Numbers 0x10 and 0x11 share one parser; entries never assigned stay null.
  leaves[0x10 - kFirstLeaf] = atoi;
  leaves[0x11 - kFirstLeaf] = atoi;
  leaves[0x13 - kFirstLeaf] = setjmp;
  leaves[0x15 - kFirstLeaf] = strcat;
  leaves[0x17 - kFirstLeaf] = strcmp;
  leaves[0x18 - kFirstLeaf] = strncmp;
  leaves[0x19 - kFirstLeaf] = strcpy;
  leaves[0x1A - kFirstLeaf] = boundedCompare;
  leaves[0x1B - kFirstLeaf] = strlen;
  leaves[0x25 - kFirstLeaf] = toupper;
  leaves[0x27 - kFirstLeaf] = bcopy;
  leaves[0x28 - kFirstLeaf] = bzero;
  leaves[0x2A - kFirstLeaf] = memcpy;
  leaves[0x2B - kFirstLeaf] = memset;
  leaves[0x2C - kFirstLeaf] = memmove;
  leaves[0x2F - kFirstLeaf] = rand;
  leaves[0x30 - kFirstLeaf] = srand;
  return leaves;
}();

}  // namespace

LibcLeaf libcLeaf(std::uint32_t number) {
  // Numbers outside 0x10 to 0x30 and unassigned numbers inside it both give null.
  if (number < kFirstLeaf || number - kFirstLeaf >= kLeaves.size()) return nullptr;
  return kLeaves[number - kFirstLeaf];
}

void guestCopy(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t count, CopyOrder order) {
  // For example, with src 0x100, dst 0x102 and count 4, byte 0x105 is written first, from 0x103,
  // before the source bytes are overwritten.
  if (order == CopyOrder::kOverlapSafe && src < dst) {
    for (std::uint32_t i = count; i > 0; --i) core.mem_w8(dst + i - 1, core.mem_r8(src + i - 1), kNative);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) core.mem_w8(dst + i, core.mem_r8(src + i), kNative);
}

void saveJmpBuf(Core& core, std::uint32_t buffer) {
  for (std::size_t i = 0; i < kJmpBufRegisters.size(); ++i) {
    // Word i goes to buffer + 4i, in the order of kJmpBufRegisters.
    core.mem_w32(buffer + 4 * static_cast<std::uint32_t>(i), core.gpr[kJmpBufRegisters[i]], kNative);
  }
}

}  // namespace psx::hle
