// Lowers a node sequence to x86-64 machine code.
//
// Register plan: R0-R2 are r10, r11 and r9, R3-R5 are rsi, rdi and r8 (all
// clobbered by calls; R3-R5 also carry call arguments), V0-V4 are rbx and
// r12-r15 (kept by calls), FP is rbp. rax, rcx and rdx are the lowering's
// own: division, shift counts, wide immediates and the other call arguments
// use them, so no node can disturb a register the caller sees. The code is
// position independent: every jump out of it goes through a literal it
// carries, so it can be copied anywhere.
//
// The shapes most nodes take (moves, arithmetic, comparisons, loads, stores,
// branches) are encoded here straight into the buffer, byte for byte as the
// assembler encodes them; the assembler's generic operand checks and its
// label bookkeeping cost several times the instruction itself, and a block
// is lowered again each time it is compiled. Node labels, branches to them
// and the literals are resolved here as well; the assembler keeps the rest.
#define XBYAK_NO_EXCEPTION
#include <xbyak/xbyak.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "recompiler/codegen/node.h"

namespace codegen {
namespace {

using Xbyak::Label;
using Xbyak::Reg64;
using Xbyak::util::r10;
using Xbyak::util::r11;
using Xbyak::util::r12;
using Xbyak::util::r13;
using Xbyak::util::r14;
using Xbyak::util::r15;
using Xbyak::util::r8;
using Xbyak::util::r9;
using Xbyak::util::rax;
using Xbyak::util::rbp;
using Xbyak::util::rbx;
using Xbyak::util::rcx;
using Xbyak::util::rdi;
using Xbyak::util::rdx;
using Xbyak::util::rsi;
using Xbyak::util::rsp;

const Reg64 kHost[] = {r10, r11, r9, rsi, rdi, r8, rbx, r12, r13, r14, r15, rbp};
const Reg64 kArgRegs[kMaxCallArgs] = {rdi, rsi, rdx, rcx, r8};

bool fitsInt32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
bool fitsInt8(std::int64_t v) { return v >= INT8_MIN && v <= INT8_MAX; }

// Room every node's code fits in, so that no single instruction checks.
constexpr std::size_t kNodeRoom = 128;

enum class Cond { Lt, LtU, Le, LeU, Eq, Ge, GeU, Gt, GtU, Ne };

Cond negate(Cond c) {
  switch (c) {
    case Cond::Lt: return Cond::Ge;
    case Cond::LtU: return Cond::GeU;
    case Cond::Le: return Cond::Gt;
    case Cond::LeU: return Cond::GtU;
    case Cond::Eq: return Cond::Ne;
    case Cond::Ge: return Cond::Lt;
    case Cond::GeU: return Cond::LtU;
    case Cond::Gt: return Cond::Le;
    case Cond::GtU: return Cond::LeU;
    case Cond::Ne: return Cond::Eq;
  }
  return Cond::Eq;
}

// Comparison codes come in the order lt, lt_u, le, le_u, eq, ge, ge_u, gt,
// gt_u, ne, each as a register and an immediate form, except that eq and ne
// have no unsigned twin.
struct Comparison {
  Cond cond;
  bool immediate;
};

std::uint8_t conditionCode(Cond c) {
  switch (c) {
    case Cond::Lt: return 0xC;
    case Cond::LtU: return 0x2;
    case Cond::Le: return 0xE;
    case Cond::LeU: return 0x6;
    case Cond::Eq: return 0x4;
    case Cond::Ge: return 0xD;
    case Cond::GeU: return 0x3;
    case Cond::Gt: return 0xF;
    case Cond::GtU: return 0x7;
    case Cond::Ne: return 0x5;
  }
  return 0x4;
}

Comparison comparisonOf(Code code, Code first) {
  static constexpr Cond kOrder[] = {Cond::Lt, Cond::Lt, Cond::LtU, Cond::LtU, Cond::Le, Cond::Le,
                                    Cond::LeU, Cond::LeU, Cond::Eq, Cond::Eq, Cond::Ge, Cond::Ge,
                                    Cond::GeU, Cond::GeU, Cond::Gt, Cond::Gt, Cond::GtU, Cond::GtU,
                                    Cond::Ne, Cond::Ne};
  const int i = static_cast<int>(code) - static_cast<int>(first);
  return {kOrder[i], i % 2 == 1};
}

// Registers by their encoding number, as the direct encoders take them.
constexpr int kRax = 0, kRcx = 1;
constexpr int kHostIdx[] = {10, 11, 9, 6, 7, 8, 3, 12, 13, 14, 15, 5};
static_assert(std::size(kHostIdx) == kScratchRegs + kPreservedRegs + 1);
constexpr int kArgIdx[kMaxCallArgs] = {7, 6, 2, 1, 8};

// A memory operand [base + (index << shift) + disp]; index < 0 when there
// is none.
struct Mem {
  int base;
  int index;
  std::int32_t disp;
  int shift = 0;
};

class Lowering : public Xbyak::CodeGenerator {
 public:
  Lowering(std::size_t capacity, std::uint8_t* buffer, JitState::Impl& impl)
      : Xbyak::CodeGenerator(capacity, buffer), impl_(impl), labelAt_(impl.label_count, 0),
        placed_(impl.label_count, false) {}

  void run() {
    std::int32_t frame = impl_.frame_bytes > impl_.alloca_bytes ? impl_.frame_bytes : impl_.alloca_bytes;
    frameAdjust_ = ((frame + 15) & ~15) + 8;
    for (const bool cold : {false, true}) {
      flagsOf_ = -1;
      for (Node& n : impl_.nodes) {
        if (n.cold != cold) continue;
        if (maxSize_ - size_ < kNodeRoom) {
          tooBig_ = true;
          return;
        }
        n.offset = static_cast<std::uint32_t>(size_);
        const std::size_t before = size_;
        lower(n);
        n.end = static_cast<std::uint32_t>(size_);
        followFlags(n, size_ != before);
      }
    }
    for (const Fixup& f : labelFixups_) patch32(f.at, static_cast<std::int64_t>(labelAt_[f.label]) - (f.at + 4));
    if (literalFixups_.empty()) return;
    // One literal per address, in address order, each reached by every
    // instruction that names it.
    std::sort(literalFixups_.begin(), literalFixups_.end(),
              [](const LiteralFixup& x, const LiteralFixup& y) { return std::less<const void*>()(x.address, y.address); });
    if (maxSize_ - size_ < 8 + 8 * literalFixups_.size()) {
      tooBig_ = true;
      return;
    }
    align(8);
    const void* placed = nullptr;
    std::size_t slot = 0;
    for (std::size_t i = 0; i < literalFixups_.size(); ++i) {
      const LiteralFixup& f = literalFixups_[i];
      if (i == 0 || f.address != placed) {
        placed = f.address;
        slot = size_;
        put64(reinterpret_cast<std::uint64_t>(f.address));
      }
      patch32(f.at, static_cast<std::int64_t>(slot) - (f.at + 4));
    }
  }

  // The buffer was too small for the code: nothing it holds is complete.
  bool tooBig() const { return tooBig_; }

 private:
  struct Fixup {
    std::size_t at;
    std::uint32_t label;
  };
  struct LiteralFixup {
    std::size_t at;
    const void* address;
  };

  // Which register the flags hold the result of, after node n made `code`
  // (or none): an add or subtract of an immediate sets them as a compare
  // of its result with 0 would, and moves, loads, stores and extensions
  // keep them.
  void followFlags(const Node& n, bool code) {
    const Code c = n.code;
    if ((c == Code::Addi || c == Code::Subi) && code && fitsInt32(n.imm) && n.imm != 0) {
      flagsOf_ = hostId(n.a);
      return;
    }
    const bool keeps = c == Code::Name || c == Code::Note || c == Code::Live || !code ||
                       (c >= Code::StrC && c <= Code::StxrL);
    const bool moves = c == Code::Movr || (c >= Code::ExtrC && c <= Code::ExtrUi) ||
                       (c >= Code::LdrC && c <= Code::LdxrL);
    if (c == Code::Label || (!keeps && !(moves && hostId(n.a) != flagsOf_))) flagsOf_ = -1;
  }

  static Reg64 h(Reg r) { return kHost[r.id]; }
  static int hostId(Reg r) { return kHostIdx[r.id]; }

  void put(std::uint8_t b) { top_[size_++] = b; }
  void put32(std::uint32_t v) {
    std::memcpy(top_ + size_, &v, 4);
    size_ += 4;
  }
  void put64(std::uint64_t v) {
    std::memcpy(top_ + size_, &v, 8);
    size_ += 8;
  }
  void patch32(std::size_t at, std::int64_t v) {
    const auto word = static_cast<std::uint32_t>(v);
    std::memcpy(top_ + at, &word, 4);
  }

  // REX for a reg field and a base (and index) register; byte registers 4
  // to 7 need one of their own, or they would read as ah to bh.
  void rexFor(bool wide, int reg, int base, int index = 0, bool byteReg = false) {
    const int bits = (wide ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((index & 8) ? 2 : 0) | ((base & 8) ? 1 : 0);
    if (bits || (byteReg && reg >= 4 && reg < 8)) put(static_cast<std::uint8_t>(0x40 | bits));
  }
  void modrm(int mod, int reg, int rm) { put(static_cast<std::uint8_t>((mod << 6) | ((reg & 7) << 3) | (rm & 7))); }

  // Register to register: op rm, reg.
  void regOp(bool wide, std::uint8_t op, int rm, int reg) {
    rexFor(wide, reg, rm);
    put(op);
    modrm(3, reg, rm);
  }
  void regOp2(bool wide, std::uint8_t op, int reg, int rm, bool byteRm = false) {
    const int bits = (wide ? 8 : 0) | ((reg & 8) ? 4 : 0) | ((rm & 8) ? 1 : 0);
    if (bits || (byteRm && rm >= 4 && rm < 8)) put(static_cast<std::uint8_t>(0x40 | bits));
    put(0x0F);
    put(op);
    modrm(3, reg, rm);
  }
  void movRR(int d, int s) { regOp(true, 0x89, d, s); }
  // Group-1 arithmetic with an immediate: /ext of 0x83 (8-bit) or 0x81.
  void aluImm(int ext, int d, std::uint32_t v) {
    rexFor(true, 0, d);
    const bool small = fitsInt8(static_cast<std::int32_t>(v));
    put(small ? 0x83 : 0x81);
    modrm(3, ext, d);
    if (small) {
      put(static_cast<std::uint8_t>(v));
    } else {
      put32(v);
    }
  }
  // The immediate of 0x83 (8-bit, where it fits) or 0x81 with a memory operand.
  void putGroup1Immediate(std::int32_t v) {
    if (fitsInt8(v)) {
      put(static_cast<std::uint8_t>(v));
    } else {
      put32(static_cast<std::uint32_t>(v));
    }
  }
  void movImm64(int d, std::uint64_t v) {
    if ((v >> 32) == 0) {
      rexFor(false, 0, d);
      put(static_cast<std::uint8_t>(0xB8 | (d & 7)));
      put32(static_cast<std::uint32_t>(v));
    } else if (fitsInt32(static_cast<std::int64_t>(v))) {
      rexFor(true, 0, d);
      put(0xC7);
      modrm(3, 0, d);
      put32(static_cast<std::uint32_t>(v));
    } else {
      rexFor(true, 0, d);
      put(static_cast<std::uint8_t>(0xB8 | (d & 7)));
      put64(v);
    }
  }

  void memOperand(int reg, const Mem& m) {
    const int base = m.base & 7;
    int mod = 2;
    if (m.disp == 0 && base != 5) {
      mod = 0;
    } else if (fitsInt8(m.disp)) {
      mod = 1;
    }
    if (m.index >= 0 || base == 4) {
      modrm(mod, reg, 4);
      modrm(m.index >= 0 ? m.shift : 0, m.index >= 0 ? m.index : 4, base);
    } else {
      modrm(mod, reg, base);
    }
    if (mod == 1) put(static_cast<std::uint8_t>(m.disp));
    if (mod == 2) put32(static_cast<std::uint32_t>(m.disp));
  }
  // One- or two-byte opcode (0x0F first) with a memory operand.
  void memOp(bool wide, std::uint16_t op, int reg, const Mem& m, bool byteReg = false, bool word = false) {
    if (word) put(0x66);
    rexFor(wide, reg, m.base, m.index < 0 ? 0 : m.index, byteReg);
    if (op > 0xFF) put(0x0F);
    put(static_cast<std::uint8_t>(op));
    memOperand(reg, m);
  }

  // Loads by kind: sign or zero extension of 8, 16 or 32 bits, or 64.
  void loadKind(int kind, int d, const Mem& m) {
    switch (kind) {
      case 0: memOp(true, 0x0FBE, d, m); break;
      case 1: memOp(false, 0x0FB6, d, m); break;
      case 2: memOp(true, 0x0FBF, d, m); break;
      case 3: memOp(false, 0x0FB7, d, m); break;
      case 4: memOp(true, 0x63, d, m); break;
      case 5: memOp(false, 0x8B, d, m); break;
      default: memOp(true, 0x8B, d, m); break;
    }
  }
  // Stores by kind: 8, 16, 32 or 64 bits.
  void storeKind(int kind, int v, const Mem& m) {
    switch (kind) {
      case 0: memOp(false, 0x88, v, m, true); break;
      case 1: memOp(false, 0x89, v, m, false, true); break;
      case 2: memOp(false, 0x89, v, m); break;
      default: memOp(true, 0x89, v, m); break;
    }
  }

  void placeLiteral(const void* address) {
    literalFixups_.push_back({size_, address});
    put32(0);
  }
  // jmp or call through a literal: FF /4 or FF /2 with a rip operand.
  void throughLiteral(int ext, const void* address) {
    put(0xFF);
    modrm(0, ext, 5);
    placeLiteral(address);
  }

  // A label placed already (code out of the way comes later, wherever it
  // was added).
  bool isBackward(const Node& branch) const { return placed_[resolve_label(branch.target)->label_id]; }

  // A jump (cc < 0) or conditional jump to a node label: short when a label
  // already placed is near enough, else with a 32-bit displacement.
  void jumpToLabel(int cc, const Node& n) {
    const std::uint32_t label = resolve_label(n.target)->label_id;
    if (isBackward(n)) {
      const std::int64_t disp = static_cast<std::int64_t>(labelAt_[label]) - static_cast<std::int64_t>(size_);
      if (fitsInt8(disp - 2)) {
        put(cc < 0 ? 0xEB : static_cast<std::uint8_t>(0x70 | cc));
        put(static_cast<std::uint8_t>(disp - 2));
        return;
      }
      if (cc < 0) {
        put(0xE9);
        put32(static_cast<std::uint32_t>(disp - 5));
      } else {
        put(0x0F);
        put(static_cast<std::uint8_t>(0x80 | cc));
        put32(static_cast<std::uint32_t>(disp - 6));
      }
      return;
    }
    if (cc < 0) {
      put(0xE9);
    } else {
      put(0x0F);
      put(static_cast<std::uint8_t>(0x80 | cc));
    }
    labelFixups_.push_back({size_, label});
    put32(0);
  }

  void loadImm(int d, std::int64_t v) {
    if (v == 0) {
      rexFor(false, d, d);
      put(0x31);
      modrm(3, d, d);
    } else {
      movImm64(d, static_cast<std::uint64_t>(v));
    }
  }

  // d = a op b for two-operand x86 instructions, whatever registers alias.
  template <typename Op>
  void binary(int d, int a, int b, bool commutative, Op op) {
    if (d == a) {
      op(d, b);
    } else if (d != b) {
      movRR(d, a);
      op(d, b);
    } else if (commutative) {
      op(d, a);
    } else {
      movRR(kRax, a);
      op(kRax, b);
      movRR(d, kRax);
    }
  }

  // Group-1 arithmetic, register and immediate forms.
  void group1(const Node& n, std::uint8_t op, int ext, bool commutative, bool immediate) {
    const int d = hostId(n.a), a = hostId(n.b);
    const auto withReg = [this, op](int p, int q) { regOp(true, op, p, q); };
    if (!immediate) {
      binary(d, a, hostId(n.c), commutative, withReg);
    } else if (fitsInt32(n.imm)) {
      if (d != a) movRR(d, a);
      // Adding, subtracting, or-ing or xor-ing 0 leaves the value.
      if (n.imm != 0 || ext == 4) aluImm(ext, d, static_cast<std::uint32_t>(n.imm));
    } else {
      movImm64(kRax, static_cast<std::uint64_t>(n.imm));
      binary(d, a, kRax, commutative, withReg);
    }
  }

  void arith(const Node& n) {
    const auto imul = [this](int p, int q) { regOp2(true, 0xAF, p, q); };
    switch (n.code) {
      case Code::Addr: group1(n, 0x01, 0, true, false); break;
      case Code::Subr: group1(n, 0x29, 5, false, false); break;
      case Code::Andr: group1(n, 0x21, 4, true, false); break;
      case Code::Orr: group1(n, 0x09, 1, true, false); break;
      case Code::Xorr: group1(n, 0x31, 6, true, false); break;
      case Code::Addi: group1(n, 0x01, 0, true, true); break;
      case Code::Subi: group1(n, 0x29, 5, false, true); break;
      case Code::Andi: group1(n, 0x21, 4, true, true); break;
      case Code::Ori: group1(n, 0x09, 1, true, true); break;
      case Code::Xori: group1(n, 0x31, 6, true, true); break;
      case Code::Mulr: binary(hostId(n.a), hostId(n.b), hostId(n.c), true, imul); break;
      case Code::Muli:
        if (fitsInt32(n.imm)) {
          rexFor(true, hostId(n.a), hostId(n.b));
          put(fitsInt8(n.imm) ? 0x6B : 0x69);
          modrm(3, hostId(n.a), hostId(n.b));
          if (fitsInt8(n.imm)) {
            put(static_cast<std::uint8_t>(n.imm));
          } else {
            put32(static_cast<std::uint32_t>(n.imm));
          }
        } else {
          movImm64(kRax, static_cast<std::uint64_t>(n.imm));
          binary(hostId(n.a), hostId(n.b), kRax, true, imul);
        }
        break;
      default:
        break;
    }
  }

  void shift(const Node& n) {
    const int d = hostId(n.a), a = hostId(n.b);
    const bool immediate = n.code == Code::Lshi || n.code == Code::Rshi || n.code == Code::RshiU;
    const Code kind = immediate ? n.code : (n.code == Code::Lshr ? Code::Lshi : n.code == Code::Rshr ? Code::Rshi : Code::RshiU);
    const int ext = kind == Code::Lshi ? 4 : kind == Code::Rshi ? 7 : 5;
    if (immediate) {
      const int count = static_cast<int>(n.imm & 63);
      if (d != a) movRR(d, a);
      if (count == 0) return;
      rexFor(true, 0, d);
      put(count == 1 ? 0xD1 : 0xC1);
      modrm(3, ext, d);
      if (count != 1) put(static_cast<std::uint8_t>(count));
      return;
    }
    movRR(kRcx, hostId(n.c));
    if (d != a) movRR(d, a);
    rexFor(true, 0, d);
    put(0xD3);
    modrm(3, ext, d);
  }

  // Quotient in rax, remainder in rdx, without ever trapping.
  void divide(const Reg64& a, const Reg64& b, bool isSigned) {
    Label byZero, done;
    mov(rax, a);
    test(b, b);
    jz(byZero);
    if (isSigned) {
      Label ordinary;
      cmp(b, -1);
      jne(ordinary);
      neg(rax);
      xor_(edx, edx);
      jmp(done);
      L(ordinary);
      cqo();
      idiv(b);
    } else {
      xor_(edx, edx);
      div(b);
    }
    jmp(done);
    L(byZero);
    mov(rdx, rax);
    mov(rax, -1);
    L(done);
  }

  void division(const Node& n) {
    const bool isSigned = n.code == Code::Divr || n.code == Code::Remr || n.code == Code::Qdivr;
    divide(h(n.b), h(n.c), isSigned);
    switch (n.code) {
      case Code::Divr: case Code::DivrU: mov(h(n.a), rax); break;
      case Code::Remr: case Code::RemrU: mov(h(n.a), rdx); break;
      default:
        mov(h(n.a), rax);
        mov(h(n.d), rdx);
        break;
    }
  }

  // Compares a with b, or with the node's immediate.
  void compareOperands(int a, int b, const Node& n, bool immediate) {
    if (!immediate) {
      regOp(true, 0x39, a, b);
    } else if (fitsInt32(n.imm)) {
      aluImm(7, a, static_cast<std::uint32_t>(n.imm));
    } else {
      movImm64(kRax, static_cast<std::uint64_t>(n.imm));
      regOp(true, 0x39, a, kRax);
    }
  }

  void setCompare(const Node& n) {
    const Comparison c = comparisonOf(n.code, Code::Ltr);
    compareOperands(hostId(n.b), hostId(n.c), n, c.immediate);
    regOp2(false, static_cast<std::uint8_t>(0x90 | conditionCode(c.cond)), 0, kRax);
    regOp2(false, 0xB6, hostId(n.a), kRax);
  }

  void jumpTo(const Node& n) {
    if (n.abs) {
      throughLiteral(4, n.abs);
    } else {
      jumpToLabel(-1, n);
    }
  }

  // The jump of a conditional branch node, to its label or its address.
  void jumpIf(Cond cond, const Node& n) {
    if (n.abs) {
      // Over the six bytes of the jump through the literal.
      put(static_cast<std::uint8_t>(0x70 | conditionCode(negate(cond))));
      put(6);
      throughLiteral(4, n.abs);
    } else {
      jumpToLabel(conditionCode(cond), n);
    }
  }

  void conditionalBranch(const Node& n) {
    const Comparison c = comparisonOf(n.code, Code::Bltr);
    const bool signedOrEquality = c.cond != Cond::LtU && c.cond != Cond::LeU && c.cond != Cond::GeU &&
                                  c.cond != Cond::GtU;
    // Against 0 right after the register's add or subtract, the flags
    // already hold the compare.
    if (!(c.immediate && n.imm == 0 && signedOrEquality && flagsOf_ == hostId(n.a))) {
      compareOperands(hostId(n.a), hostId(n.b), n, c.immediate);
    }
    jumpIf(c.cond, n);
  }

  // test a, imm32 (sign-extended), then the jump.
  void maskBranch(const Node& n) {
    const int a = hostId(n.a);
    rexFor(true, 0, a);
    put(0xF7);
    modrm(3, 0, a);
    put32(static_cast<std::uint32_t>(n.imm));
    const Cond cond = n.code == Code::Bmsi ? Cond::Ne : Cond::Eq;
    jumpIf(cond, n);
  }

  // cmp of the word at base + offset with the node's value, then the jump.
  void memoryBranch(const Node& n) {
    const Mem at = displaced(n, hostId(n.b));
    const bool wide = n.code == Code::BeqxiL;
    if (n.code == Code::BeqxiC) {
      memOp(false, 0x80, 7, at);
      put(static_cast<std::uint8_t>(n.value));
    } else {
      memOp(wide, fitsInt8(n.value) ? 0x83 : 0x81, 7, at);
      putGroup1Immediate(n.value);
    }
    const Cond cond = n.code == Code::BnexiI ? Cond::Ne : Cond::Eq;
    jumpIf(cond, n);
  }

  // cmp of a register's low 32 bits with the word at base + offset.
  void boundBranch(const Node& n) {
    const Mem at = displaced(n, hostId(n.b));
    memOp(false, 0x3B, hostId(n.a), at);
    jumpIf(Cond::GeU, n);
  }

  // cmp of the low 32 bits (test against 0), then the jump.
  void wordBranch(const Node& n) {
    const int a = hostId(n.a);
    const bool immediate = n.code == Code::BeqiI || n.code == Code::BneiI;
    if (!immediate) {
      regOp(false, 0x39, a, hostId(n.b));
    } else if (n.imm == 0) {
      regOp(false, 0x85, a, a);
    } else {
      rexFor(false, 0, a);
      put(fitsInt8(n.imm) ? 0x83 : 0x81);
      modrm(3, 7, a);
      putGroup1Immediate(static_cast<std::int32_t>(n.imm));
    }
    jumpIf(n.code == Code::BeqrI || n.code == Code::BeqiI ? Cond::Eq : Cond::Ne, n);
  }

  void load(const Node& n) {
    int kind = 0;
    Mem at{hostId(n.b), -1, 0};
    if (n.code >= Code::LdrC && n.code <= Code::LdrL) {
      kind = static_cast<int>(n.code) - static_cast<int>(Code::LdrC);
    } else if (n.code >= Code::LdxiC && n.code <= Code::LdxiL) {
      kind = static_cast<int>(n.code) - static_cast<int>(Code::LdxiC);
      at = displaced(n, hostId(n.b));
    } else {
      kind = static_cast<int>(n.code) - static_cast<int>(Code::LdxrC);
      at.index = hostId(n.c);
      at.disp = static_cast<std::int32_t>(n.imm);
    }
    loadKind(kind, hostId(n.a), at);
  }

  // base + the node's offset; an offset past 32 bits goes through rax.
  Mem displaced(const Node& n, int base) {
    if (fitsInt32(n.imm)) return {base, -1, static_cast<std::int32_t>(n.imm)};
    movImm64(kRax, static_cast<std::uint64_t>(n.imm));
    return {base, kRax, 0};
  }

  void store(const Node& n) {
    if (n.code >= Code::StrC && n.code <= Code::StrL) {
      storeKind(static_cast<int>(n.code) - static_cast<int>(Code::StrC), hostId(n.b), {hostId(n.a), -1, 0});
    } else if (n.code >= Code::StxiC && n.code <= Code::StxiL) {
      storeKind(static_cast<int>(n.code) - static_cast<int>(Code::StxiC), hostId(n.a), displaced(n, hostId(n.b)));
    } else {
      storeKind(static_cast<int>(n.code) - static_cast<int>(Code::StxrC), hostId(n.a), {hostId(n.b), hostId(n.c), 0});
    }
  }

  void unaligned(const Node& n) {
    const int v = hostId(n.a);
    const Mem at{hostId(n.b), -1, 0};
    const int width = n.imm == 1 ? 0 : n.imm == 2 ? 1 : n.imm == 4 ? 2 : 3;
    if (n.code == Code::Unstr) {
      storeKind(width, v, at);
      return;
    }
    static constexpr int kSigned[] = {0, 2, 4, 6};
    static constexpr int kZero[] = {1, 3, 5, 6};
    loadKind(n.code == Code::UnldrU ? kZero[width] : kSigned[width], v, at);
  }

  void extend(const Node& n) {
    const int d = hostId(n.a), a = hostId(n.b);
    switch (n.code) {
      case Code::ExtrC: regOp2(true, 0xBE, d, a, true); break;
      case Code::ExtrUc: regOp2(false, 0xB6, d, a, true); break;
      case Code::ExtrS: regOp2(true, 0xBF, d, a); break;
      case Code::ExtrUs: regOp2(false, 0xB7, d, a); break;
      case Code::ExtrI:
        rexFor(true, d, a);
        put(0x63);
        modrm(3, d, a);
        break;
      default: regOp(false, 0x89, d, a); break;
    }
  }

  void retval(const Node& n) {
    const Reg64 d = h(n.a);
    switch (n.code) {
      case Code::RetvalC: movsx(d, al); break;
      case Code::RetvalUc: movzx(d.cvt32(), al); break;
      case Code::RetvalS: movsx(d, ax); break;
      case Code::RetvalUs: movzx(d.cvt32(), ax); break;
      case Code::RetvalI: movsxd(d, eax); break;
      case Code::RetvalUi: mov(d.cvt32(), eax); break;
      default: mov(d, rax); break;
    }
  }

  void epilogue() {
    lea(rsp, ptr[rbp - kSavedRegisterBytes]);
    pop(r15);
    pop(r14);
    pop(r13);
    pop(r12);
    pop(rbx);
    pop(rbp);
    ret();
  }

  // The arguments as one parallel move: some argument registers are node
  // registers too, so an argument may come from the register another one
  // goes to. A move goes once no other still reads its destination; what
  // is left then are cycles, each undone by swaps.
  void placeArguments() {
    struct Move {
      int to;
      int from;  // < 0 for an immediate
      std::int64_t imm;
    };
    Move moves[kMaxCallArgs];
    int count = 0;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const Node& p = *pending_[i];
      const int from = p.code == Code::Pushargr ? hostId(p.a) : -1;
      if (from != kArgIdx[i]) moves[count++] = {kArgIdx[i], from, p.imm};
    }
    pending_.clear();
    const auto readByOther = [&](int i) {
      for (int k = 0; k < count; ++k) {
        if (k != i && moves[k].from == moves[i].to) return true;
      }
      return false;
    };
    while (count > 0) {
      int ready = 0;
      while (ready < count && readByOther(ready)) ++ready;
      if (ready < count) {
        const Move& m = moves[ready];
        if (m.from < 0) {
          loadImm(m.to, m.imm);
        } else {
          movRR(m.to, m.from);
        }
        moves[ready] = moves[--count];
        continue;
      }
      // Every destination left is still read: the value it held moves to
      // where its readers will look.
      const Move m = moves[0];
      regOp(true, 0x87, m.to, m.from);
      moves[0] = moves[--count];
      for (int k = 0; k < count; ++k) {
        if (moves[k].from == m.to) moves[k].from = m.from;
      }
      for (int k = 0; k < count;) {
        if (moves[k].from == moves[k].to) {
          moves[k] = moves[--count];
        } else {
          ++k;
        }
      }
    }
  }

  void lower(const Node& n) {
    const Code c = n.code;
    if (c >= Code::Addr && c <= Code::Xori && c != Code::Divr && c != Code::DivrU && c != Code::Remr &&
        c != Code::RemrU && c != Code::Qdivr && c != Code::QdivrU) {
      arith(n);
      return;
    }
    if (c >= Code::Lshr && c <= Code::RshiU) return shift(n);
    if (c >= Code::Ltr && c <= Code::Nei) return setCompare(n);
    if (c >= Code::ExtrC && c <= Code::ExtrUi) return extend(n);
    if (c >= Code::LdrC && c <= Code::LdxrL) return load(n);
    if (c >= Code::StrC && c <= Code::StxrL) return store(n);
    if (c >= Code::Unldr && c <= Code::Unstr) return unaligned(n);
    if (c == Code::AddxiL) {
      memOp(true, fitsInt8(n.value) ? 0x83 : 0x81, 0, displaced(n, hostId(n.b)));
      putGroup1Immediate(n.value);
      return;
    }
    if (c == Code::MovxriI || c == Code::MovxriL) {
      memOp(c == Code::MovxriL, 0xC7, 0, {hostId(n.b), hostId(n.c), static_cast<std::int32_t>(n.imm), n.shift});
      put32(static_cast<std::uint32_t>(n.value));
      return;
    }
    if (c == Code::MovxiI || c == Code::MovxiL) {
      memOp(c == Code::MovxiL, 0xC7, 0, displaced(n, hostId(n.b)));
      put32(static_cast<std::uint32_t>(n.value));
      return;
    }
    if (c >= Code::Bltr && c <= Code::Bnei) return conditionalBranch(n);
    if (c == Code::Bmsi || c == Code::Bmci) return maskBranch(n);
    if (c >= Code::BeqxiC && c <= Code::BeqxiL) return memoryBranch(n);
    if (c == Code::BgexrUI) return boundBranch(n);
    if (c >= Code::BeqrI && c <= Code::BneiI) return wordBranch(n);
    if (c >= Code::RetvalC && c <= Code::RetvalL) return retval(n);
    switch (c) {
      case Code::Label:
        labelAt_[n.label_id] = size_;
        placed_[n.label_id] = true;
        break;
      case Code::Live: case Code::Name: case Code::Note: case Code::Frame: case Code::Tramp: case Code::Arg:
      case Code::Prepare:
        break;
      case Code::Prolog:
        push(rbp);
        mov(rbp, rsp);
        push(rbx);
        push(r12);
        push(r13);
        push(r14);
        push(r15);
        sub(rsp, frameAdjust_);
        break;
      case Code::GetargI: movsxd(h(n.a), kArgRegs[n.imm].cvt32()); break;
      case Code::GetargUi: mov(h(n.a).cvt32(), kArgRegs[n.imm].cvt32()); break;
      case Code::GetargL: mov(h(n.a), kArgRegs[n.imm]); break;
      case Code::Ret: case Code::Epilog: epilogue(); break;
      case Code::Retr: mov(rax, h(n.a)); epilogue(); break;
      case Code::Reti: loadImm(kRax, n.imm); epilogue(); break;
      case Code::Pushargr: case Code::Pushargi: pending_.push_back(&n); break;
      case Code::Finishi:
        placeArguments();
        throughLiteral(2, n.abs);
        break;
      case Code::Finishr:
        mov(rax, h(n.a));
        placeArguments();
        call(rax);
        break;
      case Code::Movr:
        if (n.a != n.b) movRR(hostId(n.a), hostId(n.b));
        break;
      case Code::Movi: loadImm(hostId(n.a), n.imm); break;
      case Code::Movnr: case Code::Movzr:
        regOp(true, 0x85, hostId(n.c), hostId(n.c));
        regOp2(true, c == Code::Movnr ? 0x45 : 0x44, hostId(n.a), hostId(n.b));
        break;
      case Code::Divr: case Code::DivrU: case Code::Remr: case Code::RemrU: case Code::Qdivr: case Code::QdivrU:
        division(n);
        break;
      case Code::Negr: case Code::Comr:
        if (n.a != n.b) movRR(hostId(n.a), hostId(n.b));
        rexFor(true, 0, hostId(n.a));
        put(0xF7);
        modrm(3, c == Code::Negr ? 3 : 2, hostId(n.a));
        break;
      case Code::Clzr:
        mov(rax, -1);
        bsr(rcx, h(n.b));
        cmovnz(rax, rcx);
        mov(h(n.a).cvt32(), 63);
        sub(h(n.a), rax);
        break;
      case Code::Jmpi: jumpTo(n); break;
      case Code::Jmpr: jmp(h(n.a)); break;
      default:
        break;
    }
  }

  JitState::Impl& impl_;
  std::vector<std::size_t> labelAt_;  // host offset of each placed label
  std::vector<bool> placed_;
  std::vector<Fixup> labelFixups_;     // forward branches to node labels
  std::vector<LiteralFixup> literalFixups_;
  std::vector<const Node*> pending_;
  std::int32_t frameAdjust_ = 8;
  bool tooBig_ = false;
  int flagsOf_ = -1;  // the register whose add or subtract set the flags
};

}  // namespace

bool lower_x86_64(JitState::Impl& impl, std::vector<std::uint8_t>& out, std::string& error) {
  std::size_t capacity = impl.nodes.size() * 48 + 256;
  for (;;) {
    // Room for the worst case, left unwritten: only the code made is kept.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
    Xbyak::ClearError();
    std::size_t size = 0;
    bool tooBig = false;
    {
      Lowering lowering(capacity, buffer.get(), impl);
      lowering.run();
      size = lowering.getSize();
      tooBig = lowering.tooBig();
    }
    const int failure = Xbyak::GetError();
    Xbyak::ClearError();
    if (tooBig || failure == Xbyak::ERR_CODE_IS_TOO_BIG) {
      capacity *= 2;
      continue;
    }
    if (failure != Xbyak::ERR_NONE) {
      error = Xbyak::ConvertErrorToString(failure);
      return false;
    }
    out.assign(buffer.get(), buffer.get() + size);
    return true;
  }
}

}  // namespace codegen
