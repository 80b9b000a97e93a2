/*
 * Tests the codegen JitState emitter by building small native routines, calling them with 64-bit
 * arguments and comparing their results with plain C++ models. build wraps each test body between
 * a prolog that loads three arguments into V0 to V2 and a return of R0, and tables pair JitState
 * member-function pointers with model lambdas that run over the boundary values in kValues. Memory
 * tests fill buffers with a sentinel byte and check that only the intended bytes change. Further
 * tests cover branch patching, calls and their arguments, code placed out of the way, listings,
 * emission into caller memory and death on misuse.
 */
#include "recompiler/codegen/jit.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using codegen::FP;
using codegen::JitState;
using codegen::Node;
using codegen::R;
using codegen::Reg;
using codegen::V;

// Returns null instead of MAP_FAILED so callers can test the result against nullptr; the mapping
// starts read-write and is made executable later through protect_executable.
void* mmapForTest(std::size_t size) {
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

// The size must be the one passed to mmapForTest, since munmap releases whole pages of the given
// length.
void unmapForTest(void* memory, std::size_t size) { munmap(memory, size); }

using Fn = std::int64_t (*)(std::int64_t, std::int64_t, std::int64_t);

// A routine of three arguments (in V0, V1, V2) whose body leaves its result
// in R0.
struct Routine {
  // Held through a unique_ptr so that returning a Routine from build moves only the pointer and
  // the JitState keeps its address while fn, which points at code it emitted, is in use.
  std::unique_ptr<JitState> jit = std::make_unique<JitState>();
  Fn fn = nullptr;
};

// The getarg_l calls come straight after the arg nodes and before the body; the death test below
// shows that getarg after other code is fatal. Every body must leave its result in R0, because
// retr(R0) is the routine's return. emit runs last and yields the code address that becomes fn.
Routine build(const std::function<void(JitState&)>& body) {
  Routine r;
  JitState& j = *r.jit;
  j.prolog();
  Node* a = j.arg();
  Node* b = j.arg();
  Node* c = j.arg();
  j.getarg_l(V(0), a);
  j.getarg_l(V(1), b);
  j.getarg_l(V(2), c);
  body(j);
  j.retr(R(0));
  j.epilog();
  r.fn = reinterpret_cast<Fn>(j.emit());
  // A null result only records a failure here; the Routine is still returned with fn null.
  EXPECT_NE(r.fn, nullptr);
  return r;
}

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Values at the edges of 8-, 16-, 32- and 64-bit signed and unsigned ranges, plus shift counts
// around 32 and 64. 0x80000000 and 0xFFFFFFFF are positive 64-bit values while -0x80000000LL is
// negative, so the same low 32 bits appear with different upper halves.
const std::vector<std::int64_t> kValues = {
    0, 1, -1, 2, 7, -7, 31, 32, 63, 64, 65, 0x7F, 0x80, -0x80, 0xFF, 0x7FFF, 0x8000, -0x8000, 0xFFFF,
    0x7FFFFFFF, 0x80000000, -0x80000000LL, -0x80000001LL, 0xFFFFFFFF, 0x100000000, 0x123456789ABCDEF0,
    kMax, kMin, kMin + 1,
};

// wrap and u convert between signed and unsigned 64-bit values so models can do arithmetic in
// uint64_t, where overflow wraps instead of being undefined; for example kMax plus 1 through the
// add model gives kMin.
std::int64_t wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }
std::uint64_t u(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// Signed division as the tests expect it from the emitter: a zero divisor gives -1 (all bits set),
// and a divisor of -1 gives the wrapped negation, so kMin / -1 yields kMin without the trap or
// undefined behaviour of the C++ division.
std::int64_t divS(std::int64_t a, std::int64_t b) {
  if (b == 0) return -1;
  if (b == -1) return wrap(0 - u(a));
  return a / b;
}
// A zero divisor leaves the dividend as remainder, and -1 gives 0, which also avoids kMin % -1;
// otherwise C++ truncation applies, so -7 % 2 is -1.
std::int64_t remS(std::int64_t a, std::int64_t b) {
  if (b == 0) return a;
  if (b == -1) return 0;
  return a % b;
}
// Unsigned forms: dividing by zero gives all bits set and the remainder is the dividend; both
// operands are reinterpreted as uint64_t, so -1 / 2 is 0x7FFFFFFFFFFFFFFF.
std::int64_t divU(std::int64_t a, std::int64_t b) { return b == 0 ? -1 : wrap(u(a) / u(b)); }
std::int64_t remU(std::int64_t a, std::int64_t b) { return b == 0 ? a : wrap(u(a) % u(b)); }

using Binary = Node* (JitState::*)(Reg, Reg, Reg);
using WithImmediate = Node* (JitState::*)(Reg, Reg, std::int64_t);

// One operation kind: name for failure messages, register and immediate emitters, and the model
// the emitted code must match for every input pair.
struct BinaryCase {
  const char* name;
  Binary reg;
  WithImmediate imm;  // null when the kind has no immediate form
  std::function<std::int64_t(std::int64_t, std::int64_t)> model;
};

const std::vector<BinaryCase>& binaryCases() {
  // Built once on first use. The shift models take the amount modulo 64, so a shift by 64 acts as
  // a shift by 0 and 65 as a shift by 1; comparison models return exactly 0 or 1.
  static const std::vector<BinaryCase> cases = {
      {"add", &JitState::addr, &JitState::addi, [](auto a, auto b) { return wrap(u(a) + u(b)); }},
      {"sub", &JitState::subr, &JitState::subi, [](auto a, auto b) { return wrap(u(a) - u(b)); }},
      {"mul", &JitState::mulr, &JitState::muli, [](auto a, auto b) { return wrap(u(a) * u(b)); }},
      {"div", &JitState::divr, nullptr, divS},
      {"div_u", &JitState::divr_u, nullptr, divU},
      {"rem", &JitState::remr, nullptr, remS},
      {"rem_u", &JitState::remr_u, nullptr, remU},
      {"and", &JitState::andr, &JitState::andi, [](auto a, auto b) { return a & b; }},
      {"or", &JitState::orr, &JitState::ori, [](auto a, auto b) { return a | b; }},
      {"xor", &JitState::xorr, &JitState::xori, [](auto a, auto b) { return a ^ b; }},
      {"lsh", &JitState::lshr, &JitState::lshi, [](auto a, auto b) { return wrap(u(a) << (b & 63)); }},
      {"rsh", &JitState::rshr, &JitState::rshi, [](auto a, auto b) { return a >> (b & 63); }},
      {"rsh_u", &JitState::rshr_u, &JitState::rshi_u, [](auto a, auto b) { return wrap(u(a) >> (b & 63)); }},
      {"lt", &JitState::ltr, &JitState::lti, [](auto a, auto b) -> std::int64_t { return a < b; }},
      {"lt_u", &JitState::ltr_u, &JitState::lti_u, [](auto a, auto b) -> std::int64_t { return u(a) < u(b); }},
      {"le", &JitState::ler, &JitState::lei, [](auto a, auto b) -> std::int64_t { return a <= b; }},
      {"le_u", &JitState::ler_u, &JitState::lei_u, [](auto a, auto b) -> std::int64_t { return u(a) <= u(b); }},
      {"eq", &JitState::eqr, &JitState::eqi, [](auto a, auto b) -> std::int64_t { return a == b; }},
      {"ge", &JitState::ger, &JitState::gei, [](auto a, auto b) -> std::int64_t { return a >= b; }},
      {"ge_u", &JitState::ger_u, &JitState::gei_u, [](auto a, auto b) -> std::int64_t { return u(a) >= u(b); }},
      {"gt", &JitState::gtr, &JitState::gti, [](auto a, auto b) -> std::int64_t { return a > b; }},
      {"gt_u", &JitState::gtr_u, &JitState::gti_u, [](auto a, auto b) -> std::int64_t { return u(a) > u(b); }},
      {"ne", &JitState::ner, &JitState::nei, [](auto a, auto b) -> std::int64_t { return a != b; }},
  };
  return cases;
}

// The register arrangements a two-input node must get right: a separate
// destination, the destination as either input, both inputs the same, and
// scratch registers throughout.
struct Arrangement {
  const char* name;
  // Emits the operation for one register layout and then leaves the result in R0 for build's
  // return.
  std::function<void(JitState&, Binary)> emit;
  // True when the layout reads V0 twice, so the expected value is model(a, a) and the second
  // argument is ignored.
  bool sameInputs;
};

const std::vector<Arrangement>& arrangements() {
  // Layouts that write V0 or V1 copy the result to R0 afterwards; the R1 and R2 layouts first copy
  // the arguments so that the operation runs entirely on those registers, with the destination
  // equal to one of its inputs.
  static const std::vector<Arrangement> all = {
      {"r0 = v0 op v1", [](JitState& j, Binary op) { (j.*op)(R(0), V(0), V(1)); }, false},
      {"v0 = v0 op v1", [](JitState& j, Binary op) { (j.*op)(V(0), V(0), V(1)); j.movr(R(0), V(0)); }, false},
      {"v1 = v0 op v1", [](JitState& j, Binary op) { (j.*op)(V(1), V(0), V(1)); j.movr(R(0), V(1)); }, false},
      {"r1 = r1 op r2",
       [](JitState& j, Binary op) {
         j.movr(R(1), V(0));
         j.movr(R(2), V(1));
         (j.*op)(R(1), R(1), R(2));
         j.movr(R(0), R(1));
       },
       false},
      {"r2 = r1 op r2",
       [](JitState& j, Binary op) {
         j.movr(R(1), V(0));
         j.movr(R(2), V(1));
         (j.*op)(R(2), R(1), R(2));
         j.movr(R(0), R(2));
       },
       false},
      {"r0 = v0 op v0", [](JitState& j, Binary op) { (j.*op)(R(0), V(0), V(0)); }, true},
  };
  return all;
}

// Builds a fresh routine for each operation and layout and checks all 29 by 29 argument pairs;
// ASSERT_EQ ends the test at the first mismatch so one fault does not print hundreds of lines.
TEST(JitState, RegisterNodesMatchTheirModelInEveryArrangement) {
  for (const BinaryCase& c : binaryCases()) {
    for (const Arrangement& arrangement : arrangements()) {
      Routine r = build([&](JitState& j) { arrangement.emit(j, c.reg); });
      for (std::int64_t a : kValues) {
        for (std::int64_t b : kValues) {
          // Dividing by itself is covered too: for the same-inputs layout a zero pair goes through
          // the zero-divisor rule, giving -1 for div.
          const std::int64_t expected = arrangement.sameInputs ? c.model(a, a) : c.model(a, b);
          ASSERT_EQ(r.fn(a, b, 0), expected) << c.name << " in " << arrangement.name << " with a=" << a
                                             << " b=" << b;
        }
      }
    }
  }
}

// Immediate forms take a 64-bit immediate, so one routine is built per value, including values
// wider than 32 bits such as 0x123456789ABCDEF0 that cannot be a sign-extended 32-bit field.
TEST(JitState, ImmediateNodesMatchTheirModel) {
  for (const BinaryCase& c : binaryCases()) {
    if (!c.imm) continue;
    for (std::int64_t imm : kValues) {
      for (bool inPlace : {false, true}) {
        Routine r = build([&](JitState& j) {
          if (inPlace) {
            // In place, the destination and the source are the same register R1, the case where an
            // emitter might overwrite its input before using it.
            j.movr(R(1), V(0));
            (j.*c.imm)(R(1), R(1), imm);
            j.movr(R(0), R(1));
          } else {
            (j.*c.imm)(R(0), V(0), imm);
          }
        });
        for (std::int64_t a : kValues) {
          ASSERT_EQ(r.fn(a, 0, 0), c.model(a, imm)) << c.name << " imm " << imm << " a=" << a;
        }
      }
    }
  }
}

TEST(JitState, QuotientAndRemainderAtOnce) {
  for (bool isSigned : {true, false}) {
    Routine r = build([&](JitState& j) {
      if (isSigned) {
        // qdivr produces the quotient in R1 and the remainder in R2 from one node.
        j.qdivr(R(1), R(2), V(0), V(1));
      } else {
        j.qdivr_u(R(1), R(2), V(0), V(1));
      }
      // Packs both results into one return: the quotient's low 32 bits go to the upper half and
      // the remainder's low 32 bits to the lower half. For 7 and 2 the result is
      // 0x0000000300000001; only the low halves of the two results are checked.
      j.lshi(R(1), R(1), 32);
      j.andi(R(2), R(2), 0xFFFFFFFF);
      j.orr(R(0), R(1), R(2));
    });
    for (std::int64_t a : kValues) {
      for (std::int64_t b : kValues) {
        // The same division models as the separate div and rem nodes, so the zero and -1 divisor
        // rules must hold for the paired node as well.
        const std::int64_t q = isSigned ? divS(a, b) : divU(a, b);
        const std::int64_t m = isSigned ? remS(a, b) : remU(a, b);
        ASSERT_EQ(r.fn(a, b, 0), wrap((u(q) << 32) | (u(m) & 0xFFFFFFFF))) << a << " / " << b;
      }
    }
  }
}

TEST(JitState, UnaryNodesMatchTheirModel) {
  using Unary = Node* (JitState::*)(Reg, Reg);
  struct Case {
    const char* name;
    Unary op;
    std::function<std::int64_t(std::int64_t)> model;
  };
  // The clzr model returns 64 for zero because __builtin_clzll is undefined there; the extr models
  // truncate to the named width and then sign- or zero-extend back to 64 bits, so 0x80 through
  // extr_c gives -128.
  const Case cases[] = {
      {"movr", &JitState::movr, [](std::int64_t a) { return a; }},
      {"negr", &JitState::negr, [](std::int64_t a) { return wrap(0 - u(a)); }},
      {"comr", &JitState::comr, [](std::int64_t a) { return ~a; }},
      {"clzr", &JitState::clzr, [](std::int64_t a) -> std::int64_t { return a == 0 ? 64 : __builtin_clzll(u(a)); }},
      {"extr_c", &JitState::extr_c, [](std::int64_t a) -> std::int64_t { return static_cast<std::int8_t>(a); }},
      {"extr_uc", &JitState::extr_uc, [](std::int64_t a) -> std::int64_t { return static_cast<std::uint8_t>(a); }},
      {"extr_s", &JitState::extr_s, [](std::int64_t a) -> std::int64_t { return static_cast<std::int16_t>(a); }},
      {"extr_us", &JitState::extr_us, [](std::int64_t a) -> std::int64_t { return static_cast<std::uint16_t>(a); }},
      {"extr_i", &JitState::extr_i, [](std::int64_t a) -> std::int64_t { return static_cast<std::int32_t>(a); }},
      {"extr_ui", &JitState::extr_ui, [](std::int64_t a) -> std::int64_t { return static_cast<std::uint32_t>(a); }},
  };
  for (const Case& c : cases) {
    for (bool inPlace : {false, true}) {
      Routine r = build([&](JitState& j) {
        if (inPlace) {
          // In place, the source is first copied into R0 and the operation reads and writes the
          // same register.
          j.movr(R(0), V(0));
          (j.*c.op)(R(0), R(0));
        } else {
          (j.*c.op)(R(0), V(0));
        }
      });
      for (std::int64_t a : kValues) ASSERT_EQ(r.fn(a, 0, 0), c.model(a)) << c.name << " a=" << a;
    }
  }
}

TEST(JitState, MovesConstantsAndConditionalMoves) {
  for (std::int64_t value : kValues) {
    // Every value in kValues, including 64-bit ones, must come back exactly from a single movi.
    Routine r = build([&](JitState& j) { j.movi(R(0), value); });
    EXPECT_EQ(r.fn(0, 0, 0), value);
  }
  Routine onNonZero = build([](JitState& j) {
    j.movr(R(0), V(0));
    // movnr replaces R0 with V1 when V2 is nonzero and otherwise leaves the V0 copy, so with 5 and
    // 9 the result is 9 or 5; movzr is the reverse.
    j.movnr(R(0), V(1), V(2));
  });
  Routine onZero = build([](JitState& j) {
    j.movr(R(0), V(0));
    j.movzr(R(0), V(1), V(2));
  });
  // kMin and 0x100000000 have zero low 32 bits, so a move that tested only the low half of the
  // condition would pick the wrong value for them.
  for (std::int64_t c : {std::int64_t{0}, std::int64_t{1}, kMin, std::int64_t{0x100000000}}) {
    EXPECT_EQ(onNonZero.fn(5, 9, c), c != 0 ? 9 : 5) << c;
    EXPECT_EQ(onZero.fn(5, 9, c), c == 0 ? 9 : 5) << c;
  }
}

TEST(JitState, LoadsEveryWidthAtEveryAlignment) {
  // Aligned to 16 so that the offsets 0 to 7 below give known alignments; each byte comes from its
  // index, so a load from the wrong address returns a different value.
  alignas(16) std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(0x81 + i * 0x1D);
  using Load = Node* (JitState::*)(Reg, Reg, std::int64_t);
  using LoadPlain = Node* (JitState::*)(Reg, Reg);
  using LoadIndexed = Node* (JitState::*)(Reg, Reg, Reg);
  struct Case {
    const char* name;
    Load displaced;
    LoadPlain plain;
    LoadIndexed indexed;
    int size;
    bool isSigned;
  };
  const Case cases[] = {
      {"c", &JitState::ldxi_c, &JitState::ldr_c, &JitState::ldxr_c, 1, true},
      {"uc", &JitState::ldxi_uc, &JitState::ldr_uc, &JitState::ldxr_uc, 1, false},
      {"s", &JitState::ldxi_s, &JitState::ldr_s, &JitState::ldxr_s, 2, true},
      {"us", &JitState::ldxi_us, &JitState::ldr_us, &JitState::ldxr_us, 2, false},
      {"i", &JitState::ldxi_i, &JitState::ldr_i, &JitState::ldxr_i, 4, true},
      {"ui", &JitState::ldxi_ui, &JitState::ldr_ui, &JitState::ldxr_ui, 4, false},
      {"l", &JitState::ldxi_l, &JitState::ldr_l, &JitState::ldxr_l, 8, true},
  };
  // Computes the wanted load by copying size bytes in host byte order and, for signed widths under
  // 8, shifting them to the top and arithmetic-shifting back. For a single byte 0x81 the shift is
  // 56, giving 0xFFFFFFFFFFFFFF81.
  auto expected = [&](int offset, int size, bool isSigned) {
    std::uint64_t v = 0;
    std::memcpy(&v, bytes + offset, static_cast<std::size_t>(size));
    if (isSigned && size < 8) {
      const int shift = 64 - 8 * size;
      return wrap(v << shift) >> shift;
    }
    return wrap(v);
  };
  // Passed as an argument so the tests that add an offset before calling can land exactly on bytes
  // plus offset.
  const auto base = reinterpret_cast<std::int64_t>(bytes);
  constexpr std::int64_t kFar = 0x123456789;  // too far for a 32-bit displacement
  for (const Case& c : cases) {
    // Displacement 3 with a base 3 below the target, so base plus displacement is the byte wanted.
    Routine displaced = build([&](JitState& j) { (j.*c.displaced)(R(0), V(0), 3); });
    // The caller subtracts kFar again, so only the emitted handling of a displacement wider than
    // 32 bits decides whether the right address is read.
    Routine farAway = build([&](JitState& j) { (j.*c.displaced)(R(0), V(0), kFar); });
    Routine plain = build([&](JitState& j) { (j.*c.plain)(R(0), V(0)); });
    Routine indexed = build([&](JitState& j) { (j.*c.indexed)(R(0), V(0), V(1)); });
    Routine unaligned = build([&](JitState& j) {
      // The signed and 8-byte loads use unldr and the zero-extending widths unldr_u; each is
      // expected to give the same value as the aligned forms at all eight offsets.
      if (c.isSigned || c.size == 8) {
        j.unldr(R(0), V(0), c.size);
      } else {
        j.unldr_u(R(0), V(0), c.size);
      }
    });
    // Offsets 0 to 7 reach every alignment of an 8-byte load; the widest read, 8 bytes at offset
    // 7, ends at byte 14, inside the 32-byte buffer.
    for (int offset = 0; offset < 8; ++offset) {
      const std::int64_t want = expected(offset, c.size, c.isSigned);
      EXPECT_EQ(displaced.fn(base + offset - 3, 0, 0), want) << c.name << " at " << offset;
      EXPECT_EQ(farAway.fn(base + offset - kFar, 0, 0), want) << c.name << " at " << offset;
      EXPECT_EQ(plain.fn(base + offset, 0, 0), want) << c.name << " at " << offset;
      EXPECT_EQ(indexed.fn(base, offset, 0), want) << c.name << " at " << offset;
      EXPECT_EQ(unaligned.fn(base + offset, 0, 0), want) << c.name << " at " << offset;
    }
  }
}

TEST(JitState, StoresEveryWidthAtEveryAlignment) {
  using Store = Node* (JitState::*)(std::int64_t, Reg, Reg);
  using StorePlain = Node* (JitState::*)(Reg, Reg);
  using StoreIndexed = Node* (JitState::*)(Reg, Reg, Reg);
  struct Case {
    Store displaced;
    StorePlain plain;
    StoreIndexed indexed;
    int size;
  };
  const Case cases[] = {
      {&JitState::stxi_c, &JitState::str_c, &JitState::stxr_c, 1},
      {&JitState::stxi_s, &JitState::str_s, &JitState::stxr_s, 2},
      {&JitState::stxi_i, &JitState::str_i, &JitState::stxr_i, 4},
      {&JitState::stxi_l, &JitState::str_l, &JitState::stxr_l, 8},
  };
  // Distinct bytes in every position, so a store of the wrong width or byte order leaves a
  // detectable pattern.
  const std::int64_t value = 0x0123456789ABCDEF;
  for (const Case& c : cases) {
    std::vector<Routine> routines;
    // Forms in order: displaced by -5, plain, indexed and unaligned; the loop below picks each
    // form's call arguments by its position here.
    routines.push_back(build([&](JitState& j) { (j.*c.displaced)(-5, V(0), V(2)); }));
    routines.push_back(build([&](JitState& j) { (j.*c.plain)(V(0), V(2)); }));
    routines.push_back(build([&](JitState& j) { (j.*c.indexed)(V(1), V(0), V(2)); }));
    routines.push_back(build([&](JitState& j) { j.unstr(V(0), V(2), c.size); }));
    for (std::size_t which = 0; which < routines.size(); ++which) {
      for (int offset = 0; offset < 8; ++offset) {
        // A fresh 0xEE-filled buffer per run, so bytes outside the store must still read 0xEE
        // afterwards.
        alignas(16) std::uint8_t bytes[24];
        std::memset(bytes, 0xEE, sizeof(bytes));
        const auto at = reinterpret_cast<std::int64_t>(bytes + offset);
        // Displaced form: the base is 5 above the target so the -5 displacement lands on it.
        if (which == 0) routines[which].fn(at + 5, 0, value);
        if (which == 1 || which == 3) routines[which].fn(at, 0, value);
        // Indexed form: the offset and the buffer start arrive in V0 and V1, and the store address
        // is their sum.
        if (which == 2) routines[which].fn(offset, reinterpret_cast<std::int64_t>(bytes), value);
        for (int i = 0; i < 24; ++i) {
          // Exactly size bytes from offset are written, holding value in little-endian order; for
          // size 2 at offset 3, bytes 3 and 4 become 0xEF and 0xCD.
          const bool written = i >= offset && i < offset + c.size;
          const std::uint8_t want = written ? static_cast<std::uint8_t>(u(value) >> (8 * (i - offset))) : 0xEE;
          ASSERT_EQ(bytes[i], want) << "size " << c.size << " form " << which << " offset " << offset;
        }
      }
    }
  }
}

// The whole 64-bit word takes the sum (a carry out of the low half, a
// negative amount), its neighbours and every register stay as they were.
TEST(JitState, AddsToAWordInMemory) {
  struct Case {
    std::uint64_t before;
    std::int32_t amount;
    std::uint64_t after;
  };
  // The first case carries out of the low 32 bits, the second sign-extends a negative amount to
  // all 64 bits, and the third borrows from the upper half.
  const Case cases[] = {{0xFFFFFFFF, 3, 0x100000002}, {0, -2, 0xFFFFFFFFFFFFFFFE}, {0x100000000, -1, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    std::uint64_t words[3] = {0xEEEEEEEEEEEEEEEE, c.before, 0xEEEEEEEEEEEEEEEE};
    Routine add = build([&](JitState& j) {
      // R0 gets the second argument, 77, before the add; returning it unchanged shows the memory
      // add kept that register.
      j.movr(R(0), V(1));
      // Offset 8 addresses words[1], the middle of the three words, with sentinels on both sides.
      j.addxi_l(8, V(0), c.amount);
    });
    EXPECT_EQ(add.fn(reinterpret_cast<std::int64_t>(words), 77, 0), 77);
    EXPECT_EQ(words[1], c.after) << std::hex << c.before << " + " << std::dec << c.amount;
    EXPECT_EQ(words[0], 0xEEEEEEEEEEEEEEEEu);
    EXPECT_EQ(words[2], 0xEEEEEEEEEEEEEEEEu);
  }
}

// The immediate, sign-extended, becomes the whole 32- or 64-bit word at
// base + offset; the bytes around it and every register stay as they were,
// at a short and a long displacement.
TEST(JitState, StoresAnImmediateOverAWordInMemory) {
  using Store = Node* (JitState::*)(std::int64_t, Reg, std::int32_t);
  const struct {
    const char* name;
    Store store;
    std::size_t bytes;
  } widths[] = {{"movxi_i", &JitState::movxi_i, 4}, {"movxi_l", &JitState::movxi_l, 8}};
  struct Case {
    std::int32_t value;
    std::uint64_t after;
  };
  const Case cases[] = {{-1, 0xFFFFFFFFFFFFFFFF}, {0x12345678, 0x12345678}, {INT32_MIN, 0xFFFFFFFF80000000}};
  for (const auto& width : widths) {
    for (const Case& c : cases) {
      // Offsets 8 and 0x208 need a one-byte and a four-byte displacement.
      for (const std::int64_t at : {std::int64_t{8}, std::int64_t{0x208}}) {
        SCOPED_TRACE(testing::Message() << width.name << " of " << c.value << " at " << at);
        // The buffer extends 16 bytes past the target, so any write running past the word shows up
        // as a changed sentinel.
        std::vector<std::uint8_t> bytes(at + 16, 0xEE);
        Routine store = build([&](JitState& j) {
          j.movr(R(0), V(1));
          (j.*width.store)(at, V(0), c.value);
        });
        EXPECT_EQ(store.fn(reinterpret_cast<std::int64_t>(bytes.data()), 77, 0), 77);
        std::vector<std::uint8_t> expected(at + 16, 0xEE);
        // Copies the low width.bytes of after in host byte order, so movxi_i of -1 sets four 0xFF
        // bytes and leaves the next four at 0xEE.
        std::memcpy(expected.data() + at, &c.after, width.bytes);
        EXPECT_EQ(bytes, expected);
      }
    }
  }
}

// The same through a base and a shifted index: only the word at base +
// (index << shift) + offset changes, 4 or 8 bytes of it.
TEST(JitState, StoresAnImmediateThroughAShiftedIndex) {
  using Store = Node* (JitState::*)(std::int64_t, Reg, Reg, int, std::int32_t);
  const struct {
    const char* name;
    Store store;
    std::size_t bytes;
  } widths[] = {{"movxri_i", &JitState::movxri_i, 4}, {"movxri_l", &JitState::movxri_l, 8}};
  for (const auto& width : widths) {
    for (int shift = 0; shift <= 3; ++shift) {
      for (const std::int64_t offset : {std::int64_t{8}, std::int64_t{0x208}}) {
        // With index 6 and shift 3 at offset 0x208 the word starts at 0x208 + 48 = 0x238; the
        // 0x300-byte buffer holds the largest such word.
        const std::int64_t index = 6;
        std::vector<std::uint8_t> bytes(0x300, 0xEE);
        Routine store = build([&](JitState& j) {
          j.movr(R(0), V(1));
          (j.*width.store)(offset, V(0), V(1), shift, -2);
        });
        EXPECT_EQ(store.fn(reinterpret_cast<std::int64_t>(bytes.data()), index, 0), index);
        const std::size_t at = static_cast<std::size_t>(offset + (index << shift));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          const bool inside = i >= at && i < at + width.bytes;
          // The immediate -2 stores as 0xFE in the lowest byte and 0xFF in every higher byte of
          // the 4 or 8 written.
          const std::uint8_t want = !inside ? 0xEE : i == at ? 0xFE : 0xFF;
          ASSERT_EQ(bytes[i], want) << width.name << " shift " << shift << " offset " << offset << " byte " << i;
        }
      }
    }
  }
}

TEST(JitState, FrameSlotsHoldValues) {
  Routine r = build([](JitState& j) {
    // allocai returns offsets that are used with FP as the base for the stores and loads below.
    const std::int32_t first = j.allocai(8);
    const std::int32_t second = j.allocai(4);
    j.stxi_l(first, FP, V(0));
    j.stxi_i(second, FP, V(1));
    // Clearing V0 shows that the final value comes from the frame slot and not from the argument
    // register.
    j.movi(V(0), 0);
    j.ldxi_l(R(1), FP, first);
    // ldxi_i sign-extends, so the 4-byte slot holding 0xFFFFFFFF reads back as -1.
    j.ldxi_i(R(2), FP, second);
    j.addr(R(0), R(1), R(2));
  });
  // 1000 plus -3 gives 997.
  EXPECT_EQ(r.fn(1000, -3, 0), 997);
  // The 8-byte slot keeps all of 0x100000000 and the 4-byte slot gives -1, so the sum is
  // 0xFFFFFFFF.
  EXPECT_EQ(r.fn(0x100000000, 0xFFFFFFFF, 0), 0xFFFFFFFF);
}

TEST(JitState, ConditionalBranchesGoBothWays) {
  using Branch = Node* (JitState::*)(Reg, Reg);
  using BranchImmediate = Node* (JitState::*)(Reg, std::int64_t);
  struct Case {
    const char* name;
    Branch reg;
    BranchImmediate imm;
    std::function<bool(std::int64_t, std::int64_t)> taken;
  };
  const Case cases[] = {
      {"lt", &JitState::bltr, &JitState::blti, [](auto a, auto b) { return a < b; }},
      {"lt_u", &JitState::bltr_u, &JitState::blti_u, [](auto a, auto b) { return u(a) < u(b); }},
      {"le", &JitState::bler, &JitState::blei, [](auto a, auto b) { return a <= b; }},
      {"le_u", &JitState::bler_u, &JitState::blei_u, [](auto a, auto b) { return u(a) <= u(b); }},
      {"eq", &JitState::beqr, &JitState::beqi, [](auto a, auto b) { return a == b; }},
      {"ge", &JitState::bger, &JitState::bgei, [](auto a, auto b) { return a >= b; }},
      {"ge_u", &JitState::bger_u, &JitState::bgei_u, [](auto a, auto b) { return u(a) >= u(b); }},
      {"gt", &JitState::bgtr, &JitState::bgti, [](auto a, auto b) { return a > b; }},
      {"gt_u", &JitState::bgtr_u, &JitState::bgti_u, [](auto a, auto b) { return u(a) > u(b); }},
      {"ne", &JitState::bner, &JitState::bnei, [](auto a, auto b) { return a != b; }},
  };
  // Taken: R0 = 1 at a label after the fall-through code; the two forward
  // patches (to here, and through a forward label) both resolve.
  auto shape = [](JitState& j, Node* branch) {
    // Fall-through path: R0 is 0 and the jump skips the taken code.
    j.movi(R(0), 0);
    Node* over = j.jmpi();
    Node* taken = j.forward();
    // The branch is bound to a forward label instead of a fixed point, and that label is placed
    // only at link, so both patch kinds are resolved.
    j.patch_at(branch, taken);
    j.link(taken);
    j.movi(R(0), 1);
    // Binds the fall-through jump to the end, right before build's return of R0.
    j.patch(over);
  };
  for (const Case& c : cases) {
    Routine reg = build([&](JitState& j) { shape(j, (j.*c.reg)(V(0), V(1))); });
    for (std::int64_t a : kValues) {
      for (std::int64_t b : kValues) {
        ASSERT_EQ(reg.fn(a, b, 0), c.taken(a, b) ? 1 : 0) << c.name << " a=" << a << " b=" << b;
      }
    }
    for (std::int64_t imm : kValues) {
      Routine immediate = build([&](JitState& j) { shape(j, (j.*c.imm)(V(0), imm)); });
      for (std::int64_t a : kValues) {
        ASSERT_EQ(immediate.fn(a, 0, 0), c.taken(a, imm) ? 1 : 0) << c.name << " a=" << a << " imm=" << imm;
      }
    }
  }
}

TEST(JitState, MaskBranchesTestTheBitsTheyName) {
  // INT32_MIN and -1 extend to masks that include the upper 32 bits, so a test of only the low
  // half would give wrong results for inputs such as 0x100000000.
  const std::int32_t masks[] = {1, 0x1F800000, INT32_MIN, -1, 0x7FFFFFFF};
  for (const bool set : {true, false}) {
    for (const std::int32_t mask : masks) {
      Routine r = build([&](JitState& j) {
        j.movi(R(0), 0);
        // bmsi is taken when any bit of the mask is set in V0, bmci when none is; a taken branch
        // sets R0 to 1.
        Node* branch = set ? j.bmsi(V(0), mask) : j.bmci(V(0), mask);
        Node* over = j.jmpi();
        j.patch(branch);
        j.movi(R(0), 1);
        j.patch(over);
      });
      for (std::int64_t a : kValues) {
        // The model sign-extends the mask to 64 bits first, so with mask -1 and input 0x100000000
        // a bit is set.
        const bool any = (u(a) & u(std::int64_t{mask})) != 0;
        ASSERT_EQ(r.fn(a, 0, 0), any == set ? 1 : 0) << (set ? "bmsi " : "bmci ") << mask << " a=" << a;
      }
    }
  }
}

// A branch against 0 right after an add or subtract may take its flags;
// whatever lies between must keep them or have the branch compare again:
// a zero moved into another register (an xor), a reload of the register
// tested, a label.
TEST(JitState, BranchesAfterArithmeticTestTheResult) {
  using Branch = Node* (JitState::*)(Reg, std::int64_t);
  struct Condition {
    const char* name;
    Branch branch;
    std::function<bool(std::int64_t)> taken;
  };
  const Condition conditions[] = {
      {"le", &JitState::blei, [](auto v) { return v <= 0; }}, {"gt", &JitState::bgti, [](auto v) { return v > 0; }},
      {"lt", &JitState::blti, [](auto v) { return v < 0; }},  {"ge", &JitState::bgei, [](auto v) { return v >= 0; }},
      {"eq", &JitState::beqi, [](auto v) { return v == 0; }}, {"ne", &JitState::bnei, [](auto v) { return v != 0; }},
  };
  // What is emitted between the arithmetic and the branch that tests V0.
  enum class Between { Nothing, LoadOther, ZeroOther, ReloadTested, Label };
  const Between betweens[] = {Between::Nothing, Between::LoadOther, Between::ZeroOther, Between::ReloadTested,
                              Between::Label};
  const std::int64_t reloaded = -5;
  for (const Condition& c : conditions) {
    for (const Between between : betweens) {
      for (const bool subtract : {true, false}) {
        Routine r = build([&](JitState& j) {
          // R1 collects the outcome; R0 is reused on the way, so the result is only copied to R0
          // at the end.
          j.movi(R(1), 0);
          // At the label, V0 comes unchanged from a jump around the
          // arithmetic, with the flags of another compare.
          Node* around = between == Between::Label ? j.bnei(V(2), 0) : nullptr;
          if (subtract) {
            // The arithmetic writes V0, the register the branch tests, so its flags describe the
            // value tested.
            j.subi(V(0), V(0), 6);
          } else {
            j.addi(V(0), V(0), 6);
          }
          // Loads the -5 word into another register; V0 keeps the arithmetic result.
          if (between == Between::LoadOther) j.ldr_l(V(2), V(1));
          if (between == Between::ZeroOther) j.movi(V(2), 0);
          // Replaces V0 with -5 from memory, so the flags from the arithmetic no longer describe
          // V0.
          if (between == Between::ReloadTested) j.ldr_l(V(0), V(1));
          // The third argument is 1, so the bnei before the arithmetic is always taken and V0
          // reaches this label with its original value a.
          if (around) j.patch(around);
          j.movr(R(0), V(2));  // keeps the flags too
          Node* branch = (j.*c.branch)(V(0), 0);
          Node* over = j.jmpi();
          j.patch(branch);
          j.movi(R(1), 1);
          j.patch(over);
          j.movr(R(0), R(1));
        });
        // The values straddle 6 so that a - 6 and a + 6 land below, at and above zero; with a = 6
        // and subtract the tested value is 0.
        for (const std::int64_t a : {-10, 0, 5, 6, 7, 100}) {
          std::int64_t word = reloaded;
          // The value the branch must test in each case, matching what V0 holds when it runs.
          const std::int64_t tested = between == Between::ReloadTested ? reloaded
                                      : between == Between::Label  ? a
                                      : subtract                   ? a - 6
                                                                   : a + 6;
          ASSERT_EQ(r.fn(a, reinterpret_cast<std::int64_t>(&word), 1), c.taken(tested) ? 1 : 0)
              << c.name << (subtract ? " after subi" : " after addi") << ", between " << static_cast<int>(between)
              << ", a=" << a;
        }
      }
    }
  }
}

// Branches on a word in memory, read at an offset from V0: equal and
// unequal compare the sign-extended immediate with 8, 32 or 64 bits there;
// the bytes beside them must not count.
TEST(JitState, MemoryBranchesTestTheWordTheyName) {
  struct Case {
    const char* name;
    Node* (JitState::*branch)(std::int64_t, Reg, std::int32_t);
    std::int32_t value;
    std::function<bool(std::uint64_t word)> taken;
  };
  // The low 32 bits of a word, the part the 32-bit cases compare.
  const auto low = [](std::uint64_t word) { return static_cast<std::uint32_t>(word); };
  const Case cases[] = {
      {"beqxi_c", &JitState::beqxi_c, 0, [](auto w) { return (w & 0xFF) == 0; }},
      {"beqxi_c", &JitState::beqxi_c, 5, [](auto w) { return (w & 0xFF) == 5; }},
      {"beqxi_i", &JitState::beqxi_i, 5, [&](auto w) { return low(w) == 5; }},
      {"beqxi_i", &JitState::beqxi_i, INT32_MIN, [&](auto w) { return low(w) == 0x80000000u; }},
      {"bnexi_i", &JitState::bnexi_i, 0, [&](auto w) { return low(w) != 0; }},
      {"bnexi_i", &JitState::bnexi_i, -0x7FFEFF70, [&](auto w) { return low(w) != 0x80010090u; }},
      {"beqxi_l", &JitState::beqxi_l, 0, [](auto w) { return w == 0; }},
      {"beqxi_l", &JitState::beqxi_l, -1, [](auto w) { return w == ~std::uint64_t{0}; }},
  };
  // Words whose low parts match the case values while their upper bytes differ, and words such as
  // 0x100 and 0xFFFFFFFFFFFFFEFF whose low byte or half is zero or not, so only the named width
  // decides.
  const std::uint64_t words[] = {0,
                                 5,
                                 0x1'00000005,
                                 0x80000000,
                                 0xFFFFFFFF'80000000,
                                 0x80010090,
                                 0xFFFFFFFF'80010090,
                                 0x100,
                                 0xFFFFFFFF'FFFFFEFF,
                                 ~std::uint64_t{0}};
  // Offsets that take an 8-bit and a 32-bit displacement.
  for (const std::int64_t offset : {8, 0x208}) {
    for (const Case& c : cases) {
      Routine r = build([&](JitState& j) {
        j.movi(R(0), 0);
        Node* branch = (j.*c.branch)(offset, V(0), c.value);
        Node* over = j.jmpi();
        j.patch(branch);
        j.movi(R(0), 1);
        j.patch(over);
      });
      for (const std::uint64_t word : words) {
        // Filled with 0x55 bytes, so the neighbours of the word never equal the tested parts.
        std::vector<std::uint64_t> memory(0x300 / 8, 0x5555555555555555);
        // Places the word at the offset the branch reads, in host byte order.
        std::memcpy(reinterpret_cast<std::uint8_t*>(memory.data()) + offset, &word, sizeof(word));
        ASSERT_EQ(r.fn(reinterpret_cast<std::int64_t>(memory.data()), 0, 0), c.taken(word) ? 1 : 0)
            << c.name << " " << c.value << " at " << offset << " over " << std::hex << word;
      }
    }
  }
}

// A bound branch compares a register's low 32 bits, unsigned, with a word
// in memory at an offset from V0; the register's upper half and the bytes
// beside the word must not count, whichever host register it lives in.
TEST(JitState, BoundBranchesCompareTheLowHalfWithMemory) {
  struct Case {
    std::uint64_t value;
    std::uint32_t bound;
    bool taken;
  };
  // bgexr_ui is taken when the low 32 bits of the register, unsigned, are at least the bound:
  // 0x80000000 passes 0x1FFFFD, and 0xFFFFFFFF00000004 fails because only its low half, 4, is
  // compared.
  const Case cases[] = {
      {0, 0, true},
      {0, 1, false},
      {0x1FFFFC, 0x1FFFFD, false},
      {0x1FFFFD, 0x1FFFFD, true},
      {0x80000000, 0x1FFFFD, true},
      {0xFFFFFFFF'00000004, 0x1FFFFD, false},
      {0x00000001'FFFFFFFF, 0xFFFFFFFF, true},
      {0xFFFFFFFE, 0xFFFFFFFF, false},
  };
  // The tested value moves into several registers, R1, R3, R5 and V2, so more than one host
  // register encoding is exercised.
  for (const Reg tested : {R(1), R(3), R(5), V(2)}) {
    for (const std::int64_t offset : {8, 0x208}) {
      Routine r = build([&](JitState& j) {
        // V2 already holds the third argument, the tested value, so it needs no copy.
        if (tested != V(2)) j.movr(tested, V(2));
        j.movi(R(0), 0);
        Node* branch = j.bgexr_ui(tested, offset, V(0));
        Node* over = j.jmpi();
        j.patch(branch);
        j.movi(R(0), 1);
        j.patch(over);
      });
      for (const Case& c : cases) {
        std::vector<std::uint32_t> memory(0x300 / 4, 0);
        // The offset in bytes divided by 4 selects the uint32_t element, index 2 for 8 and 130 for
        // 0x208.
        memory[static_cast<std::size_t>(offset / 4)] = c.bound;
        ASSERT_EQ(r.fn(reinterpret_cast<std::int64_t>(memory.data()), 0, static_cast<std::int64_t>(c.value)),
                  c.taken ? 1 : 0)
            << std::hex << c.value << " against " << c.bound << " at " << offset << " in register " << int{tested.id};
      }
    }
  }
}

// An indexed load moved by a displacement reads at base + index + o, with
// its own width and extension, for displacements of 8 and 32 bits either
// way and whichever registers hold base and index.
TEST(JitState, DisplacedIndexedLoadsReadPastTheirIndex) {
  struct Case {
    const char* name;
    Node* (JitState::*load)(Reg, Reg, Reg);
    std::uint64_t expected;
  };
  // The bytes at the read: 0x80 0xFF 0x01 0x90 then 0xAA...
  const Case cases[] = {
      {"ldxr_c", &JitState::ldxr_c, 0xFFFFFFFF'FFFFFF80},   {"ldxr_uc", &JitState::ldxr_uc, 0x80},
      {"ldxr_s", &JitState::ldxr_s, 0xFFFFFFFF'FFFFFF80},   {"ldxr_us", &JitState::ldxr_us, 0xFF80},
      {"ldxr_i", &JitState::ldxr_i, 0xFFFFFFFF'9001FF80},   {"ldxr_ui", &JitState::ldxr_ui, 0x9001FF80},
      {"ldxr_l", &JitState::ldxr_l, 0xAAAAAAAA'9001FF80},
  };
  // 0xAA fills every byte around the four marked ones, so the upper bytes of ldxr_l show as
  // 0xAAAAAAAA.
  std::vector<std::uint8_t> memory(0x400, 0xAA);
  constexpr std::int64_t kIndex = 0x200;
  for (const std::int32_t displacement : {0, 8, -8, 0x120, -0x120}) {
    // The read address relative to the buffer: index 0x200 plus a displacement between -0x120 and
    // 0x120, so it stays inside the 0x400 bytes.
    const std::size_t at = static_cast<std::size_t>(kIndex + displacement);
    // Refilled each round so the marks of the previous displacement are gone.
    std::fill(memory.begin(), memory.end(), 0xAA);
    memory[at] = 0x80;
    memory[at + 1] = 0xFF;
    memory[at + 2] = 0x01;
    memory[at + 3] = 0x90;
    // When base is V0 or index is V1 the copies below move a register onto itself; the other pairs
    // move both values into other registers.
    for (const auto& [base, index] : {std::pair{V(0), V(1)}, std::pair{V(0), R(5)}, std::pair{R(3), V(3)}}) {
      for (const Case& c : cases) {
        Routine r = build([&](JitState& j) {
          j.movr(base, V(0));
          j.movr(index, V(1));
          // displace adds the displacement to the load node just created, so the read is at base
          // plus index plus displacement.
          j.displace((j.*c.load)(R(0), base, index), displacement);
        });
        ASSERT_EQ(static_cast<std::uint64_t>(r.fn(reinterpret_cast<std::int64_t>(memory.data()), kIndex, 0)),
                  c.expected)
            << c.name << " at " << displacement << " from registers " << int{base.id} << ", " << int{index.id};
      }
    }
  }
}

// Code added out of the way comes after the rest, reached through labels
// both ways: a forward branch into it, a backward one out of it (to a
// label placed before it was added) and one to a label placed after it.
TEST(JitState, CodeOutOfTheWayRunsAfterTheRest) {
  Routine r = build([](JitState& j) {
    j.movi(R(0), 0);
    Node* top = j.label();
    // Values over 100 go to the out-of-the-way code; the rest fall straight through.
    Node* rare = j.bgti(V(0), 100);
    Node* joined = j.forward();
    // Code emitted from here until cold(false) is placed after the main code.
    j.cold(true);
    j.patch(rare);
    j.addi(R(0), R(0), 1000);
    j.subi(V(0), V(0), 100);
    // Jumps back to top, a label placed before the out-of-the-way code was started.
    j.patch_at(j.jmpi(), top);
    j.cold(false);
    // For 7 the main path adds V0 once and returns 7. For 250 the rare path runs twice, leaving
    // 2000 in R0 and 50 in V0, and then 2000 + 50 = 2050.
    j.addr(R(0), R(0), V(0));
    j.cold(true);
    j.movi(R(0), -1);  // never reached: out of the way, after a jump
    j.cold(false);
    j.link(joined);
  });
  EXPECT_EQ(r.fn(7, 0, 0), 7);
  EXPECT_EQ(r.fn(250, 0, 0), 2050);
  // A second JitState that is emitted but never run, used only for its listing.
  const std::string listing = [] {
    JitState j;
    j.tramp(256);
    j.cold(true);
    j.movi(R(1), 2);
    j.cold(false);
    j.movi(R(1), 1);
    j.jmpr(R(1));
    j.emit();
    return j.listing();
  }();
  // The main-code movi is listed at 0 and the out-of-the-way movi at 9, after the main movi and
  // the indirect jump.
  EXPECT_NE(listing.find("     0  movi      r1, 0x1"), std::string::npos) << listing;
  EXPECT_NE(listing.find("     9  movi      r1, 0x2"), std::string::npos) << listing;
}

TEST(JitState, BackwardBranchesLoop) {
  // Sums 1..n with a loop whose branch goes back to a label.
  Routine r = build([](JitState& j) {
    // Each pass adds V0 and counts it down; blei leaves once V0 is at most 0, so 100 gives 5050
    // and 0 or -4 give 0 without entering the loop.
    j.movi(R(0), 0);
    Node* head = j.label();
    Node* done = j.blei(V(0), 0);
    j.addr(R(0), R(0), V(0));
    j.subi(V(0), V(0), 1);
    // The jump is patched to the label head, a target already behind it.
    j.patch_at(j.jmpi(), head);
    j.patch(done);
  });
  EXPECT_EQ(r.fn(100, 0, 0), 5050);
  EXPECT_EQ(r.fn(0, 0, 0), 0);
  EXPECT_EQ(r.fn(-4, 0, 0), 0);
}

// Code that runs inside another routine's frame and goes back to where a
// memory cell tells it.
std::int64_t g_return_to = 0;

TEST(JitState, JumpsToAbsoluteAddressesAndIndirectLabels) {
  JitState helper;
  // The helper has no prolog or epilog of its own; it runs on the frame of the routine that jumps
  // to it.
  helper.tramp(256);
  helper.addr(R(0), V(0), V(1));
  // Reads the return address from g_return_to at run time, so the same helper code can go back
  // into different routines.
  helper.movi(R(1), reinterpret_cast<std::int64_t>(&g_return_to));
  helper.ldr_l(R(1), R(1));
  helper.jmpr(R(1));
  void* helperCode = helper.emit();
  ASSERT_NE(helperCode, nullptr);

  Node* back = nullptr;
  Routine jumping = build([&](JitState& j) {
    // patch_abs points the jump at the helper's absolute address instead of a node in this
    // routine.
    j.patch_abs(j.jmpi(), helperCode);
    // Marks the place the helper jumps back to; build's return of R0 follows it, handing back the
    // helper's sum.
    back = j.indirect();
  });
  // The address exists only after emission, so the cell is set after build and before the call; 40
  // plus 2 gives 42.
  g_return_to = reinterpret_cast<std::int64_t>(jumping.jit->address(back));
  EXPECT_EQ(jumping.fn(40, 2, 0), 42);

  Routine branching = build([&](JitState& j) {
    j.movi(R(0), -1);
    // The third argument decides: positive goes to the helper, zero skips it and returns -1.
    Node* away = j.bgti(V(2), 0);
    Node* skip = j.jmpi();
    j.patch_abs(away, helperCode);
    back = j.indirect();
    j.patch(skip);
  });
  // Updated again because this routine's return point differs from the first one's.
  g_return_to = reinterpret_cast<std::int64_t>(branching.jit->address(back));
  EXPECT_EQ(branching.fn(40, 2, 1), 42);
  EXPECT_EQ(branching.fn(40, 2, 0), -1);
}

// Weights each argument by its position, so arguments arriving in the wrong order change the
// result.
std::int64_t weigh(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d, std::int64_t e) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e;
}

// A value wider than 32 bits, so each retval width below truncates it differently.
std::int64_t wide() { return 0x123456789ABCDEF0; }

// Formats a double, which faults on a misaligned stack in most C libraries.
std::int64_t formatted(std::int64_t value) {
  char text[64];
  // Returns the character count; 700 / 7 prints as 100.000, the count the test compares against.
  return std::snprintf(text, sizeof(text), "%.3f", static_cast<double>(value) / 7.0);
}

TEST(JitState, CallsTakeArgumentsAndKeepPreservedRegisters) {
  Routine r = build([](JitState& j) {
    // V3 holds 77 across the call; subtracting it afterwards shows the register came back
    // unchanged.
    j.movi(V(3), 77);
    j.movr(R(1), V(1));
    // The arguments mix registers and immediates, one immediate wider than 32 bits; the routine's
    // arguments 1, 10, 100 reach weigh as 1, 10, -3, 100, 0x100000000.
    j.prepare();
    j.pushargr(V(0));
    j.pushargr(R(1));
    j.pushargi(-3);
    j.pushargr(V(2));
    j.pushargi(0x100000000);
    j.finishi(reinterpret_cast<const void*>(&weigh));
    j.retval_l(R(0));
    j.subr(R(0), R(0), V(3));
  });
  EXPECT_EQ(r.fn(1, 10, 100), weigh(1, 10, -3, 100, 0x100000000) - 77);

  Routine throughRegister = build([](JitState& j) {
    // The callee address goes into a register and is called through finishr instead of a fixed
    // literal.
    j.movi(R(2), reinterpret_cast<std::int64_t>(&formatted));
    j.prepare();
    j.pushargr(V(0));
    j.finishr(R(2));
    // retval_i takes the low 32 bits of the return, which for the small count is the count itself.
    j.retval_i(R(0));
  });
  EXPECT_EQ(throughRegister.fn(700, 0, 0), std::snprintf(nullptr, 0, "%.3f", 100.0));
}

// R3-R5 are argument registers as well: a call's arguments may come from
// the registers other arguments go to, in chains and cycles, and must
// arrive as the sources held them before the call.
TEST(JitState, CallArgumentsArriveWhateverRegistersTheyComeFrom) {
  struct Case {
    const char* name;
    std::array<int, 5> from;  // source register id per argument, -1 for the immediate 9
  };
  // Register ids used with Reg{} directly; each register is preloaded with 100 times its id, so
  // the value an argument must have is 100 times the id its source was loaded for.
  constexpr int r1 = 1, r3 = 3, r4 = 4, r5 = 5, v0 = 6;
  const Case cases[] = {
      {"each already in place", {r4, r3, -1, -1, r5}},
      {"two swapped", {r3, r4, -1, -1, -1}},
      {"three in a cycle", {r3, r5, r1, v0, r4}},
      {"a chain into an immediate", {r3, r5, -1, -1, -1}},
      {"one source for every argument", {r5, r5, r5, r5, r5}},
      {"every argument from an argument register", {r5, r4, r3, r4, r3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Routine r = build([&](JitState& j) {
      // Loads 100, 300, 400 and 500 into the registers with ids 1, 3, 4 and 5.
      for (int id : {r1, r3, r4, r5}) j.movi(Reg{static_cast<std::uint8_t>(id)}, 100 * id);
      // Keeps the routine's first argument in V3 while V0 is loaded with 600, and puts it back
      // after the call.
      j.movr(V(3), V(0));
      j.movi(V(0), 100 * v0);
      j.prepare();
      for (int id : c.from) {
        if (id < 0) {
          j.pushargi(9);
        } else {
          j.pushargr(Reg{static_cast<std::uint8_t>(id)});
        }
      }
      j.finishi(reinterpret_cast<const void*>(&weigh));
      j.retval_l(R(0));
      j.movr(V(0), V(3));
    });
    std::array<std::int64_t, 5> args{};
    // For three in a cycle the expected arguments are 300, 500, 100, 600 and 400.
    for (int i = 0; i < 5; ++i) args[i] = c.from[i] < 0 ? 9 : 100 * c.from[i];
    EXPECT_EQ(r.fn(0, 0, 0), weigh(args[0], args[1], args[2], args[3], args[4]));
  }
}

// Every node register as a base, an index and a value: those whose host
// registers need a SIB byte, a displacement of zero, an extra prefix for
// their low byte, or none of these. Displacements sit on both sides of the
// one-byte and four-byte boundaries.
const Reg kNodeRegs[] = {R(0), R(1), R(2), R(3), R(4), R(5), V(0), V(1), V(2), V(3), V(4)};
// Displacements on both sides of the signed 8-bit limits and the 32-bit extremes.
const std::int64_t kDisplacements[] = {0, 1, -1, 0x7F, 0x80, -0x80, -0x81, 0x7FFFFFFF, -0x80000000LL};

// Word branches see the low 32 bits alone: values that differ only above
// them are equal, whichever register holds the tested word.
TEST(JitState, WordBranchesCompareTheLowHalvesAlone) {
  struct Case {
    std::int64_t a, b;
  };
  const Case cases[] = {{0, 0}, {0x100000000, 0}, {-1, 0xFFFFFFFF}, {0x7FFFFFFF, 0x17FFFFFFF}, {5, 6},
                        {0x80000000, -0x80000000LL}, {0x1234567800000001, 1}, {1, 0x100000000}};
  for (const Case& c : cases) {
    // Only the low 32 bits count: 0x100000000 and 0 are equal, while 1 and 0x100000000 are not.
    const bool equal = static_cast<std::uint32_t>(c.a) == static_cast<std::uint32_t>(c.b);
    for (const Reg a : kNodeRegs) {
      // R0 collects the result bits and V0 and V1 hold the inputs, so they cannot be the register
      // under test; V4 is left out as well.
      if (a == R(0) || a == V(0) || a == V(1) || a == V(4)) continue;
      SCOPED_TRACE(testing::Message() << std::hex << c.a << " against " << c.b << ", register " << int(a.id));
      Routine r = build([&](JitState& j) {
        j.movr(a, V(0));
        j.movi(R(0), 0);
        // Each branch skips setting one bit when taken: bit 1 for beqr_i, 2 for bner_i, 4 for
        // beqi_i after the subtraction, 8 for bnei_i against the low half of b.
        Node* eq = j.beqr_i(a, V(1));
        j.ori(R(0), R(0), 1);
        j.patch(eq);
        Node* ne = j.bner_i(a, V(1));
        j.ori(R(0), R(0), 2);
        j.patch(ne);
        // The difference has zero low 32 bits exactly when the low halves are equal.
        j.subr(a, a, V(1));
        Node* eqi = j.beqi_i(a, 0);
        j.ori(R(0), R(0), 4);
        j.patch(eqi);
        // Restores a, since the subtraction overwrote it.
        j.movr(a, V(0));
        Node* nei = j.bnei_i(a, static_cast<std::int32_t>(c.b));
        j.ori(R(0), R(0), 8);
        j.patch(nei);
      });
      // Equal low halves leave only the bits of the two not-equal branches, 2 | 8 = 10; unequal
      // ones leave 1 | 4 = 5.
      const std::int64_t expected = equal ? 2 | 8 : 1 | 4;
      EXPECT_EQ(r.fn(c.a, c.b, 0), expected);
    }
  }
}

TEST(JitState, LoadsAndStoresThroughEveryRegister) {
  alignas(16) std::uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0x91 + i * 0x2B);
  std::uint64_t word = 0;
  // The word starting 4 bytes in, the value every load below is expected to read in some width.
  std::memcpy(&word, bytes + 4, sizeof(word));
  const auto at = reinterpret_cast<std::int64_t>(bytes + 4);
  using Load = Node* (JitState::*)(Reg, Reg, std::int64_t);
  const std::pair<Load, std::int64_t> loads[] = {
      {&JitState::ldxi_c, static_cast<std::int8_t>(word)},   {&JitState::ldxi_uc, static_cast<std::uint8_t>(word)},
      {&JitState::ldxi_s, static_cast<std::int16_t>(word)},  {&JitState::ldxi_us, static_cast<std::uint16_t>(word)},
      {&JitState::ldxi_i, static_cast<std::int32_t>(word)},  {&JitState::ldxi_ui, static_cast<std::uint32_t>(word)},
      {&JitState::ldxi_l, static_cast<std::int64_t>(word)},
  };
  for (Reg base : kNodeRegs) {
    for (std::int64_t disp : kDisplacements) {
      for (const auto& [load, want] : loads) {
        // Into another register, and over the base itself.
        for (Reg d : {base == R(1) ? R(2) : R(1), base}) {
          Routine r = build([&](JitState& j) {
            // The base is set to at minus the displacement, so base plus displacement is at for
            // every displacement, including 0x7FFFFFFF and -0x80000000.
            j.movi(base, at - disp);
            (j.*load)(d, base, disp);
            j.movr(R(0), d);
          });
          ASSERT_EQ(r.fn(0, 0, 0), want) << "base " << int{base.id} << " disp " << disp;
        }
      }
    }
    for (Reg index : kNodeRegs) {
      if (index == base) continue;
      Routine r = build([&](JitState& j) {
        // Base and index split the address as at - 1000 plus 1000, so only their sum reaches the
        // bytes.
        j.movi(base, at - 1000);
        j.movi(index, 1000);
        j.ldxr_l(R(0), base, index);
      });
      ASSERT_EQ(r.fn(0, 0, 0), static_cast<std::int64_t>(word))
          << "base " << int{base.id} << " index " << int{index.id};
    }
  }

  // Stores of each width from every register, FP among them: the routine
  // returns the value it stored.
  using Store = Node* (JitState::*)(std::int64_t, Reg, Reg);
  const std::pair<Store, int> stores[] = {
      {&JitState::stxi_c, 1}, {&JitState::stxi_s, 2}, {&JitState::stxi_i, 4}, {&JitState::stxi_l, 8}};
  // FP is a value source only; it is never a base here.
  std::vector<Reg> values(std::begin(kNodeRegs), std::end(kNodeRegs));
  values.push_back(FP);
  std::uint8_t cell[16];
  const auto cellAt = reinterpret_cast<std::int64_t>(cell + 4);
  for (const auto& [store, size] : stores) {
    for (Reg v : values) {
      for (Reg base : kNodeRegs) {
        if (base == v) continue;
        for (std::int64_t disp : kDisplacements) {
          Routine r = build([&](JitState& j) {
            j.movi(base, cellAt - disp);
            // FP's value is not known in advance, so it is not loaded; the routine returns
            // whatever the stored register held, and the expected bytes are taken from that
            // returned value.
            if (!(v == FP)) j.movi(v, 0x0123456789ABCDEF);
            (j.*store)(disp, base, v);
            j.movr(R(0), v);
          });
          // Reset before each call so that bytes outside the 4 + size window must still be 0xEE.
          std::memset(cell, 0xEE, sizeof(cell));
          const std::int64_t stored = r.fn(0, 0, 0);
          for (int i = 0; i < 16; ++i) {
            const bool written = i >= 4 && i < 4 + size;
            const std::uint8_t want = written ? static_cast<std::uint8_t>(u(stored) >> (8 * (i - 4))) : 0xEE;
            ASSERT_EQ(cell[i], want) << "size " << size << " value " << int{v.id} << " base " << int{base.id}
                                     << " disp " << disp;
          }
        }
      }
    }
  }
}

// The low byte of FP needs a prefix of its own to be read as such.
TEST(JitState, ExtendsTheLowBytesOfTheFrameRegister) {
  Routine r = build([](JitState& j) {
    // Both extensions read the same low byte of FP, once zero- and once sign-extended.
    j.extr_uc(R(1), FP);
    j.extr_c(R(2), FP);
    j.movr(R(0), FP);
    // Puts FP's low byte at bits 16 to 23, the zero-extended byte at 8 to 15 and the masked
    // sign-extended byte at 0 to 7, so all three can be compared from one return.
    j.lshi(R(0), R(0), 16);
    j.andi(R(1), R(1), 0xFF);
    j.lshi(R(1), R(1), 8);
    j.andi(R(2), R(2), 0xFF);
    j.orr(R(0), R(0), R(1));
    j.orr(R(0), R(0), R(2));
  });
  // Bits above 23 hold other bits of FP and are not compared.
  const std::uint64_t got = u(r.fn(0, 0, 0));
  const std::uint64_t low = (got >> 16) & 0xFF;
  EXPECT_EQ((got >> 8) & 0xFF, low);
  EXPECT_EQ(got & 0xFF, low);
}

// Loops whose way back grows a byte at a time across the reach of a short
// jump, for the jump and for a conditional branch.
TEST(JitState, BranchesBackOverEveryDistance) {
  for (bool conditional : {false, true}) {
    for (int padding = 20; padding < 40; ++padding) {
      Routine r = build([&](JitState& j) {
        j.movi(R(0), 0);
        Node* head = j.label();
        j.addr(R(0), R(0), V(0));
        // R1 is only padding here; its value never reaches the result.
        for (int i = 0; i < padding; ++i) j.addi(R(1), R(1), 1);  // four bytes each
        j.subi(V(0), V(0), 1);
        if (conditional) {
          j.patch_at(j.bgti(V(0), 0), head);
        } else {
          Node* done = j.blei(V(0), 0);
          j.patch_at(j.jmpi(), head);
          j.patch(done);
        }
      });
      // The loop sums 10 down to 1, giving 55 at every padding.
      EXPECT_EQ(r.fn(10, 0, 0), 55) << "padding " << padding << (conditional ? " conditional" : "");
    }
  }
}

std::int64_t plusOne(std::int64_t a) { return a + 1; }
std::int64_t timesThree(std::int64_t a) { return a * 3; }

// Calls share one literal per function, whatever order they come in.
TEST(JitState, CallsShareTheirLiterals) {
  // Each call passes R0 and four zeros, so the single-argument functions use the first and weigh
  // with zeros returns it unchanged.
  Routine r = build([](JitState& j) {
    j.movr(R(0), V(0));
    for (const void* f : {reinterpret_cast<const void*>(&timesThree), reinterpret_cast<const void*>(&plusOne),
                          reinterpret_cast<const void*>(&timesThree), reinterpret_cast<const void*>(&weigh)}) {
      j.prepare();
      j.pushargr(R(0));
      j.pushargi(0);
      j.pushargi(0);
      j.pushargi(0);
      j.pushargi(0);
      j.finishi(f);
      j.retval_l(R(0));
    }
  });
  // 2 times 3 is 6, plus one 7, times 3 21, and weigh leaves 21.
  EXPECT_EQ(r.fn(2, 0, 0), (2 * 3 + 1) * 3);
}

TEST(JitState, ReturnValuesAreExtended) {
  using Retval = void (JitState::*)(Reg);
  // Each width truncates wide's value and extends it: the low byte 0xF0 becomes -16 signed and 240
  // unsigned.
  const std::pair<Retval, std::int64_t> cases[] = {
      {&JitState::retval_c, static_cast<std::int8_t>(0xF0)},
      {&JitState::retval_uc, 0xF0},
      {&JitState::retval_s, static_cast<std::int16_t>(0xDEF0)},
      {&JitState::retval_us, 0xDEF0},
      {&JitState::retval_i, static_cast<std::int32_t>(0x9ABCDEF0)},
      {&JitState::retval_ui, 0x9ABCDEF0},
      {&JitState::retval_l, 0x123456789ABCDEF0},
  };
  for (const auto& [retval, expected] : cases) {
    Routine r = build([&](JitState& j) {
      j.prepare();
      j.finishi(reinterpret_cast<const void*>(&wide));
      (j.*retval)(R(0));
    });
    EXPECT_EQ(r.fn(0, 0, 0), expected);
  }
}

TEST(JitState, ArgumentsOfEveryWidthAndImmediateReturns) {
  JitState j;
  j.prolog();
  Node* a = j.arg();
  Node* b = j.arg();
  Node* c = j.arg();
  // getarg_i takes the low 32 bits sign-extended and getarg_ui zero-extended, so 0xFFFFFFFF
  // arrives as -1 and as 0xFFFFFFFF.
  j.getarg_i(V(0), a);
  j.getarg_ui(V(1), b);
  j.getarg_l(V(2), c);
  // A zero third argument branches to a second return of -5; both returns come before the one
  // epilog.
  Node* special = j.beqi(V(2), 0);
  j.addr(R(0), V(0), V(1));
  j.addr(R(0), R(0), V(2));
  j.retr(R(0));
  j.patch(special);
  j.reti(-5);
  j.epilog();
  auto fn = reinterpret_cast<std::int64_t (*)(std::int64_t, std::int64_t, std::int64_t)>(j.emit());
  ASSERT_NE(fn, nullptr);
  // The upper halves of the first two arguments are dropped: 0x100000002 is 2 and 0x1FFFFFFFF is
  // 0xFFFFFFFF.
  EXPECT_EQ(fn(0xFFFFFFFF, 0xFFFFFFFF, 1), -1 + 0xFFFFFFFFLL + 1);
  EXPECT_EQ(fn(0x100000002, 0x1FFFFFFFF, 10), 2 + 0xFFFFFFFFLL + 10);
  EXPECT_EQ(fn(1, 1, 0), -5);
}

TEST(JitState, ReturnsWithoutAValue) {
  JitState j;
  j.prolog();
  Node* where = j.arg();
  j.getarg_l(V(0), where);
  // Stores 77 through the pointer argument; the routine's only effect is this store, since ret
  // returns no value.
  j.movi(R(1), 77);
  j.stxi_l(0, V(0), R(1));
  j.ret();
  j.epilog();
  auto fn = reinterpret_cast<void (*)(std::int64_t*)>(j.emit());
  ASSERT_NE(fn, nullptr);
  std::int64_t cell = 0;
  fn(&cell);
  EXPECT_EQ(cell, 77);
}

TEST(JitState, ListsNodesWithTheirHostBytes) {
  Routine r = build([](JitState& j) {
    j.name("adder");
    j.note("adder.cpp", 12);
    j.addr(R(0), V(0), V(1));
  });
  // The listing includes the name and note nodes, each operation with its operands followed by its
  // host bytes after a semicolon, and the prolog.
  const std::string text = r.jit->listing();
  EXPECT_NE(text.find("name      adder"), std::string::npos) << text;
  EXPECT_NE(text.find("note      adder.cpp:12"), std::string::npos) << text;
  EXPECT_NE(text.find("addr      r0, v0, v1    ;"), std::string::npos) << text;
  EXPECT_NE(text.find("prolog"), std::string::npos) << text;
  r.jit->clear_state();
  EXPECT_EQ(r.fn(2, 3, 0), 5);  // the code outlives its nodes
}

TEST(JitState, ListingModeWritesEveryEmission) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // The stream is global, so every emission while it is set writes its listing there.
  codegen::set_listing_stream(stream);
  build([](JitState& j) {
    j.name("listed");
    j.movi(R(0), 1);
  });
  // Turned off before the second build, whose name must not appear in the stream.
  codegen::set_listing_stream(nullptr);
  build([](JitState& j) {
    j.name("unlisted");
    j.movi(R(0), 1);
  });
  // Rewinds the temporary file to read back what was written.
  std::rewind(stream);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), stream)) text += buffer;
  std::fclose(stream);
  EXPECT_NE(text.find("listed"), std::string::npos);
  EXPECT_EQ(text.find("unlisted"), std::string::npos);
}

TEST(JitState, EmitsIntoGivenMemory) {
  JitState j;
  j.prolog();
  j.reti(1234);
  j.epilog();
  // realize reports the code size before any memory is given, so the caller can size the region.
  const std::size_t size = j.realize();
  ASSERT_GT(size, 0u);
  void* place = mmapForTest(4096);
  // emit is then expected to write into this region and return its start.
  j.set_code(place, size);
  ASSERT_EQ(j.emit(), place);
  // The region is mapped read-write, so it must be made executable before the call.
  ASSERT_TRUE(codegen::protect_executable(place, size));
  EXPECT_EQ(reinterpret_cast<std::int64_t (*)()>(place)(), 1234);
  JitState tooSmall;
  tooSmall.prolog();
  tooSmall.reti(1);
  tooSmall.epilog();
  // Two bytes are too few for the code, so emit returns null.
  tooSmall.set_code(place, 2);
  EXPECT_EQ(tooSmall.emit(), nullptr);
  unmapForTest(place, 4096);
}

TEST(JitStateDeathTest, RefusesBrokenContracts) {
  // A branch that is never patched is fatal at emission, with the node named in the message.
  EXPECT_DEATH(
      {
        JitState j;
        j.prolog();
        j.beqi(V(0), 0);
        j.ret();
        j.emit();
      },
      "FATAL: codegen: beqi at node 1 was never patched");
  // getarg is allowed only before other code, the order build keeps.
  EXPECT_DEATH(
      {
        JitState j;
        j.prolog();
        Node* a = j.arg();
        j.movi(R(0), 1);
        j.getarg_l(V(0), a);
      },
      "FATAL: codegen: getarg after other code");
  // 3 is not one of the widths 1, 2, 4 and 8 that unldr is given elsewhere in these tests, and the
  // call is fatal.
  EXPECT_DEATH(
      {
        JitState j;
        j.unldr(R(0), V(0), 3);
      },
      "FATAL: codegen: unldr of 3 bytes");
}

}  // namespace
