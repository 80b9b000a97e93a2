#include "runtime/psx/hle/libc_leaf.h"

#include <array>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/hle/guest_registers.h"

namespace psx::hle {
namespace {

constexpr std::uint32_t kFirstLeaf = 0x10;
constexpr std::uint32_t kRandSeed = 0x80009010;
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

void result(Core& core, std::uint32_t value) { core.gpr[kV0] = value; }

void atoi(Core& core, std::uint32_t text, std::uint32_t, std::uint32_t) {
  std::uint8_t c = core.mem_r8(text);
  while (c == ' ' || (c >= 9 && c <= 13)) c = core.mem_r8(++text);
  const bool negative = c == '-';
  if (c == '+' || c == '-') c = core.mem_r8(++text);
  std::uint32_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + (c - '0');
    c = core.mem_r8(++text);
  }
  result(core, negative ? 0u - value : value);
}

void setjmp(Core& core, std::uint32_t buffer, std::uint32_t, std::uint32_t) {
  saveJmpBuf(core, buffer);
  result(core, 0);
}

void strcat(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t) {
  std::uint32_t end = dst;
  while (core.mem_r8(end) != 0) ++end;
  for (std::uint8_t c = 1; c != 0; ++end, ++src) {
    c = core.mem_r8(src);
    core.mem_w8(end, c, kNative);
  }
  result(core, dst);
}

void strcmp(Core& core, std::uint32_t a, std::uint32_t b, std::uint32_t) {
  for (;; ++a, ++b) {
    const std::uint8_t x = core.mem_r8(a);
    const std::uint8_t y = core.mem_r8(b);
    if (x != y || x == 0) return result(core, static_cast<std::uint32_t>(x - y));
  }
}

void strncmp(Core& core, std::uint32_t a, std::uint32_t b, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t x = core.mem_r8(a + i);
    const std::uint8_t y = core.mem_r8(b + i);
    if (x != y || x == 0) return result(core, static_cast<std::uint32_t>(x - y));
  }
  result(core, 0);
}

void strcpy(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t) {
  for (std::uint32_t i = 0;; ++i) {
    const std::uint8_t c = core.mem_r8(src + i);
    core.mem_w8(dst + i, c, kNative);
    if (c == 0) break;
  }
  result(core, dst);
}

// Compares all `count` bytes, zero bytes included.
void boundedCompare(Core& core, std::uint32_t a, std::uint32_t b, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t x = core.mem_r8(a + i);
    const std::uint8_t y = core.mem_r8(b + i);
    if (x != y) return result(core, static_cast<std::uint32_t>(x - y));
  }
  result(core, 0);
}

void strlen(Core& core, std::uint32_t text, std::uint32_t, std::uint32_t) {
  std::uint32_t length = 0;
  while (core.mem_r8(text + length) != 0) ++length;
  result(core, length);
}

void toupper(Core& core, std::uint32_t c, std::uint32_t, std::uint32_t) {
  result(core, c >= 'a' && c <= 'z' ? c - 32 : c);
}

void bcopy(Core& core, std::uint32_t src, std::uint32_t dst, std::uint32_t count) {
  guestCopy(core, dst, src, count, CopyOrder::kOverlapSafe);
  result(core, src);
}

void bzero(Core& core, std::uint32_t dst, std::uint32_t count, std::uint32_t) {
  for (std::uint32_t i = 0; i < count; ++i) core.mem_w8(dst + i, 0, kNative);
  result(core, dst);
}

void memcpy(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t count) {
  guestCopy(core, dst, src, count, CopyOrder::kForward);
  result(core, dst);
}

void memset(Core& core, std::uint32_t dst, std::uint32_t value, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) core.mem_w8(dst + i, static_cast<std::uint8_t>(value), kNative);
  result(core, dst);
}

void memmove(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t count) {
  guestCopy(core, dst, src, count, CopyOrder::kOverlapSafe);
  result(core, dst);
}

void rand(Core& core, std::uint32_t, std::uint32_t, std::uint32_t) {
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
  if (number < kFirstLeaf || number - kFirstLeaf >= kLeaves.size()) return nullptr;
  return kLeaves[number - kFirstLeaf];
}

void guestCopy(Core& core, std::uint32_t dst, std::uint32_t src, std::uint32_t count, CopyOrder order) {
  if (order == CopyOrder::kOverlapSafe && src < dst) {
    for (std::uint32_t i = count; i > 0; --i) core.mem_w8(dst + i - 1, core.mem_r8(src + i - 1), kNative);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) core.mem_w8(dst + i, core.mem_r8(src + i), kNative);
}

void saveJmpBuf(Core& core, std::uint32_t buffer) {
  for (std::size_t i = 0; i < kJmpBufRegisters.size(); ++i) {
    core.mem_w32(buffer + 4 * static_cast<std::uint32_t>(i), core.gpr[kJmpBufRegisters[i]], kNative);
  }
}

}  // namespace psx::hle
