#include "tests/support/guest_recorders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/native_harness.h"

namespace test_support {

namespace {

// A count word then 32 bytes a call.
constexpr std::uint32_t kFirstLog = 0x80100000;

}  // namespace

void GuestRecorders::place(Core& core, std::uint32_t address, std::uint32_t v0) {
  const auto log = kFirstLog + 0x10000 * static_cast<std::uint32_t>(recorders_.size());
  recorders_.emplace_back(address, log);
  const std::uint32_t code[] = {
      0x3C190000 | (log >> 16),  // lui t9, log
      0x8F380000,                // lw t8, 0(t9)
      0x00000000,
      0x27180001,  // addiu t8, t8, 1
      0xAF380000,  // sw t8, 0(t9)
      0x0018C140,  // sll t8, t8, 5
      0x0319C021,  // addu t8, t8, t9
      0xAF040000,  // sw a0, 0(t8)
      0xAF050004,  // sw a1, 4(t8)
      0xAF060008,  // sw a2, 8(t8)
      0xAF07000C,  // sw a3, 12(t8)
      0xAF1F0010,  // sw ra, 16(t8)
      0xAF1D0014,  // sw sp, 20(t8)
      0xAF100018,  // sw s0, 24(t8)
      0x3C020000 | (v0 >> 16),     // lui v0, hi
      0x34420000 | (v0 & 0xFFFF),  // ori v0, v0, lo
      0x03E00008,                  // jr ra
      0x00000000,
  };
  pokeWords(core, address, code);
  poke32(core, log, 0);
}

void GuestRecorders::placeScripted(Core& core, std::uint32_t address, const std::vector<std::uint32_t>& answers) {
  ASSERT_FALSE(answers.empty());
  ASSERT_LT(answers.size(), 0x7FFFu);
  place(core, address);
  const std::uint32_t log = recorders_.back().second;
  const auto last = static_cast<std::uint32_t>(answers.size());
  // The recorder's last three words (v0 and the return) give way to a
  // lookup of the answer by the call count, clamped to the last.
  const std::uint32_t lookup[] = {
      0x8F380000,               // lw t8, 0(t9)
      0x00000000,
      0x2F020000 | (last + 1),  // sltiu v0, t8, last + 1
      0x14400002,               // bnez v0, 1f
      0x00000000,
      0x24180000 | last,  // addiu t8, zero, last
      0x0018C080,         // 1: sll t8, t8, 2
      0x0319C021,         // addu t8, t8, t9
      0x8F027FFC,         // lw v0, 0x8000 - 4(t8)
      0x03E00008,         // jr ra
      0x00000000,
  };
  pokeWords(core, address + 4 * 14, lookup);
  pokeWords(core, log + 0x8000, answers);
}

std::vector<GuestRecorders::Call> GuestRecorders::calls(Core& core, std::uint32_t address) const {
  for (const auto& [routine, log] : recorders_) {
    if (routine != address) continue;
    std::vector<Call> calls;
    const std::uint32_t count = peek32(core, log);
    for (std::uint32_t n = 1; n <= count && n < 0x800; ++n) {
      const auto w = peekWords(core, log + 32 * n, 7);
      calls.push_back({w[0], w[1], w[2], w[3], w[4], w[5], w[6]});
    }
    return calls;
  }
  ADD_FAILURE() << fmt::format("no recorder at 0x{:08X}", address);
  return {};
}

}  // namespace test_support
