// Lowers a node sequence to x86-64 machine code.
//
// Register plan: R0-R2 are r10, r11 and r9 (clobbered by calls), V0-V4 are
// rbx and r12-r15 (kept by calls), FP is rbp. rax, rcx, rdx, rsi, rdi and r8
// are the lowering's own: division, shift counts, wide immediates and call
// arguments (at most five, rdi to r8) use them, so no node can disturb a
// register the caller sees. The code is position independent: every jump
// out of it goes through a literal it carries, so it can be copied anywhere.
#define XBYAK_NO_EXCEPTION
#include <xbyak/xbyak.h>

#include <map>
#include <memory>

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

const Reg64 kHost[] = {r10, r11, r9, rbx, r12, r13, r14, r15, rbp};
const Reg64 kArgRegs[kMaxCallArgs] = {rdi, rsi, rdx, rcx, r8};

bool fitsInt32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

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

Comparison comparisonOf(Code code, Code first) {
  static constexpr Cond kOrder[] = {Cond::Lt, Cond::Lt, Cond::LtU, Cond::LtU, Cond::Le, Cond::Le,
                                    Cond::LeU, Cond::LeU, Cond::Eq, Cond::Eq, Cond::Ge, Cond::Ge,
                                    Cond::GeU, Cond::GeU, Cond::Gt, Cond::Gt, Cond::GtU, Cond::GtU,
                                    Cond::Ne, Cond::Ne};
  const int i = static_cast<int>(code) - static_cast<int>(first);
  return {kOrder[i], i % 2 == 1};
}

class Lowering : public Xbyak::CodeGenerator {
 public:
  Lowering(std::size_t capacity, std::uint8_t* buffer, JitState::Impl& impl)
      : Xbyak::CodeGenerator(capacity, buffer), impl_(impl), labels_(new Label[impl.label_count]) {}

  void run() {
    std::int32_t frame = impl_.frame_bytes > impl_.alloca_bytes ? impl_.frame_bytes : impl_.alloca_bytes;
    frameAdjust_ = ((frame + 15) & ~15) + 8;
    for (Node& n : impl_.nodes) {
      n.offset = static_cast<std::uint32_t>(getSize());
      lower(n);
      n.end = static_cast<std::uint32_t>(getSize());
    }
    if (!literals_.empty()) {
      align(8);
      for (auto& [address, label] : literals_) {
        L(*label);
        dq(reinterpret_cast<std::uint64_t>(address));
      }
    }
  }

 private:
  static Reg64 h(Reg r) { return kHost[r.id]; }

  Label& literal(const void* address) {
    auto& slot = literals_[address];
    if (!slot) slot = std::make_unique<Label>();
    return *slot;
  }

  Label& labelOf(const Node* label) { return labels_[resolve_label(label)->label_id]; }

  bool isBackward(const Node& branch) const { return resolve_label(branch.target)->index < branch.index; }

  void loadImm(const Reg64& d, std::int64_t v) {
    if (v == 0) {
      xor_(d.cvt32(), d.cvt32());
    } else if (v > 0 && v <= static_cast<std::int64_t>(UINT32_MAX)) {
      mov(d.cvt32(), static_cast<std::uint32_t>(v));
    } else {
      mov(d, v);
    }
  }

  // d = a op b for two-operand x86 instructions, whatever registers alias.
  template <typename Op>
  void binary(const Reg64& d, const Reg64& a, const Reg64& b, bool commutative, Op op) {
    if (d == a) {
      op(d, b);
    } else if (d != b) {
      mov(d, a);
      op(d, b);
    } else if (commutative) {
      op(d, a);
    } else {
      mov(rax, a);
      op(rax, b);
      mov(d, rax);
    }
  }

  template <typename OpReg, typename OpImm>
  void binaryImm(const Reg64& d, const Reg64& a, std::int64_t v, OpReg opReg, OpImm opImm) {
    if (fitsInt32(v)) {
      if (d != a) mov(d, a);
      opImm(d, static_cast<std::uint32_t>(v));
    } else {
      mov(rax, v);
      binary(d, a, rax, true, opReg);
    }
  }

  void arith(const Node& n) {
    const Reg64 d = h(n.a), a = h(n.b), b = h(n.c);
    switch (n.code) {
      case Code::Addr: binary(d, a, b, true, [this](auto x, auto y) { add(x, y); }); break;
      case Code::Subr: binary(d, a, b, false, [this](auto x, auto y) { sub(x, y); }); break;
      case Code::Mulr: binary(d, a, b, true, [this](auto x, auto y) { imul(x, y); }); break;
      case Code::Andr: binary(d, a, b, true, [this](auto x, auto y) { and_(x, y); }); break;
      case Code::Orr: binary(d, a, b, true, [this](auto x, auto y) { or_(x, y); }); break;
      case Code::Xorr: binary(d, a, b, true, [this](auto x, auto y) { xor_(x, y); }); break;
      case Code::Addi:
        binaryImm(d, a, n.imm, [this](auto x, auto y) { add(x, y); }, [this](auto x, std::uint32_t y) { add(x, y); });
        break;
      case Code::Subi:
        if (fitsInt32(n.imm)) {
          if (d != a) mov(d, a);
          sub(d, static_cast<std::uint32_t>(n.imm));
        } else {
          mov(rax, n.imm);
          binary(d, a, rax, false, [this](auto x, auto y) { sub(x, y); });
        }
        break;
      case Code::Muli:
        if (fitsInt32(n.imm)) {
          imul(d, a, static_cast<int>(n.imm));
        } else {
          mov(rax, n.imm);
          binary(d, a, rax, true, [this](auto x, auto y) { imul(x, y); });
        }
        break;
      case Code::Andi:
        binaryImm(d, a, n.imm, [this](auto x, auto y) { and_(x, y); }, [this](auto x, std::uint32_t y) { and_(x, y); });
        break;
      case Code::Ori:
        binaryImm(d, a, n.imm, [this](auto x, auto y) { or_(x, y); }, [this](auto x, std::uint32_t y) { or_(x, y); });
        break;
      case Code::Xori:
        binaryImm(d, a, n.imm, [this](auto x, auto y) { xor_(x, y); }, [this](auto x, std::uint32_t y) { xor_(x, y); });
        break;
      default:
        break;
    }
  }

  void shift(const Node& n) {
    const Reg64 d = h(n.a), a = h(n.b);
    const bool immediate = n.code == Code::Lshi || n.code == Code::Rshi || n.code == Code::RshiU;
    const Code kind = immediate ? n.code : (n.code == Code::Lshr ? Code::Lshi : n.code == Code::Rshr ? Code::Rshi : Code::RshiU);
    if (immediate) {
      const int count = static_cast<int>(n.imm & 63);
      if (d != a) mov(d, a);
      if (count == 0) return;
      if (kind == Code::Lshi) shl(d, count);
      if (kind == Code::Rshi) sar(d, count);
      if (kind == Code::RshiU) shr(d, count);
      return;
    }
    mov(rcx, h(n.c));
    if (d != a) mov(d, a);
    if (kind == Code::Lshi) shl(d, cl);
    if (kind == Code::Rshi) sar(d, cl);
    if (kind == Code::RshiU) shr(d, cl);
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

  void setOn(Cond c, const Xbyak::Reg8& r) {
    switch (c) {
      case Cond::Lt: setl(r); break;
      case Cond::LtU: setb(r); break;
      case Cond::Le: setle(r); break;
      case Cond::LeU: setbe(r); break;
      case Cond::Eq: sete(r); break;
      case Cond::Ge: setge(r); break;
      case Cond::GeU: setae(r); break;
      case Cond::Gt: setg(r); break;
      case Cond::GtU: seta(r); break;
      case Cond::Ne: setne(r); break;
    }
  }

  template <typename Target>
  void jumpOn(Cond c, const Target& target, Xbyak::CodeGenerator::LabelType type) {
    switch (c) {
      case Cond::Lt: jl(target, type); break;
      case Cond::LtU: jb(target, type); break;
      case Cond::Le: jle(target, type); break;
      case Cond::LeU: jbe(target, type); break;
      case Cond::Eq: je(target, type); break;
      case Cond::Ge: jge(target, type); break;
      case Cond::GeU: jae(target, type); break;
      case Cond::Gt: jg(target, type); break;
      case Cond::GtU: ja(target, type); break;
      case Cond::Ne: jne(target, type); break;
    }
  }

  // Compares a with b, or with the node's immediate.
  void compareOperands(const Reg64& a, const Reg64& b, const Node& n, bool immediate) {
    if (immediate) {
      compareImm(a, n.imm);
    } else {
      cmp(a, b);
    }
  }

  void setCompare(const Node& n) {
    const Comparison c = comparisonOf(n.code, Code::Ltr);
    compareOperands(h(n.b), h(n.c), n, c.immediate);
    setOn(c.cond, al);
    movzx(h(n.a).cvt32(), al);
  }

  void compareImm(const Reg64& a, std::int64_t v) {
    if (fitsInt32(v)) {
      cmp(a, static_cast<std::uint32_t>(v));
    } else {
      mov(rax, v);
      cmp(a, rax);
    }
  }

  void jumpTo(const Node& n) {
    if (n.abs) {
      jmp(qword[rip + literal(n.abs)]);
    } else {
      jmp(labelOf(n.target), isBackward(n) ? T_AUTO : T_NEAR);
    }
  }

  void conditionalBranch(const Node& n) {
    const Comparison c = comparisonOf(n.code, Code::Bltr);
    compareOperands(h(n.a), h(n.b), n, c.immediate);
    if (n.abs) {
      Label skip;
      jumpOn(negate(c.cond), skip, T_SHORT);
      jmp(qword[rip + literal(n.abs)]);
      L(skip);
    } else {
      jumpOn(c.cond, labelOf(n.target), isBackward(n) ? T_AUTO : T_NEAR);
    }
  }

  Xbyak::RegExp address(const Node& n, const Reg64& base) {
    if (fitsInt32(n.imm)) return base + static_cast<int>(n.imm);
    mov(rax, n.imm);
    return base + rax;
  }

  void load(const Node& n) {
    const Reg64 d = h(n.a), base = h(n.b);
    int kind = 0;
    Xbyak::RegExp at = base;
    if (n.code >= Code::LdrC && n.code <= Code::LdrL) {
      kind = static_cast<int>(n.code) - static_cast<int>(Code::LdrC);
    } else if (n.code >= Code::LdxiC && n.code <= Code::LdxiL) {
      kind = static_cast<int>(n.code) - static_cast<int>(Code::LdxiC);
      at = address(n, base);
    } else {
      kind = static_cast<int>(n.code) - static_cast<int>(Code::LdxrC);
      at = base + h(n.c);
    }
    switch (kind) {
      case 0: movsx(d, byte[at]); break;
      case 1: movzx(d.cvt32(), byte[at]); break;
      case 2: movsx(d, word[at]); break;
      case 3: movzx(d.cvt32(), word[at]); break;
      case 4: movsxd(d, dword[at]); break;
      case 5: mov(d.cvt32(), dword[at]); break;
      default: mov(d, qword[at]); break;
    }
  }

  void store(const Node& n) {
    const Reg64 v = h(n.a);
    int kind = 0;
    Xbyak::RegExp at = h(n.b);
    if (n.code >= Code::StrC && n.code <= Code::StrL) {
      kind = static_cast<int>(n.code) - static_cast<int>(Code::StrC);
      at = h(n.a);
      storeSized(kind, at, h(n.b));
      return;
    }
    if (n.code >= Code::StxiC && n.code <= Code::StxiL) {
      kind = static_cast<int>(n.code) - static_cast<int>(Code::StxiC);
      at = address(n, h(n.b));
    } else {
      kind = static_cast<int>(n.code) - static_cast<int>(Code::StxrC);
      at = h(n.b) + h(n.c);
    }
    storeSized(kind, at, v);
  }

  void storeSized(int kind, const Xbyak::RegExp& at, const Reg64& v) {
    switch (kind) {
      case 0: mov(byte[at], v.cvt8()); break;
      case 1: mov(word[at], v.cvt16()); break;
      case 2: mov(dword[at], v.cvt32()); break;
      default: mov(qword[at], v); break;
    }
  }

  void unaligned(const Node& n) {
    const Reg64 v = h(n.a);
    const Xbyak::RegExp at = h(n.b);
    if (n.code == Code::Unstr) {
      storeSized(n.imm == 1 ? 0 : n.imm == 2 ? 1 : n.imm == 4 ? 2 : 3, at, v);
      return;
    }
    const bool zero = n.code == Code::UnldrU;
    switch (n.imm) {
      case 1: zero ? movzx(v.cvt32(), byte[at]) : movsx(v, byte[at]); break;
      case 2: zero ? movzx(v.cvt32(), word[at]) : movsx(v, word[at]); break;
      case 4: zero ? mov(v.cvt32(), dword[at]) : movsxd(v, dword[at]); break;
      default: mov(v, qword[at]); break;
    }
  }

  void extend(const Node& n) {
    const Reg64 d = h(n.a), a = h(n.b);
    switch (n.code) {
      case Code::ExtrC: movsx(d, a.cvt8()); break;
      case Code::ExtrUc: movzx(d.cvt32(), a.cvt8()); break;
      case Code::ExtrS: movsx(d, a.cvt16()); break;
      case Code::ExtrUs: movzx(d.cvt32(), a.cvt16()); break;
      case Code::ExtrI: movsxd(d, a.cvt32()); break;
      default: mov(d.cvt32(), a.cvt32()); break;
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

  // Argument registers are none of the node registers, so the moves cannot
  // overwrite a source still to be read.
  void placeArguments() {
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      const Node& p = *pending_[i];
      if (p.code == Code::Pushargr) {
        mov(kArgRegs[i], h(p.a));
      } else {
        loadImm(kArgRegs[i], p.imm);
      }
    }
    pending_.clear();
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
      add(qword[address(n, h(n.b))], static_cast<std::uint32_t>(n.value));
      return;
    }
    if (c >= Code::Bltr && c <= Code::Bnei) return conditionalBranch(n);
    if (c >= Code::RetvalC && c <= Code::RetvalL) return retval(n);
    switch (c) {
      case Code::Label:
        L(labels_[n.label_id]);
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
      case Code::Reti: loadImm(rax, n.imm); epilogue(); break;
      case Code::Pushargr: case Code::Pushargi: pending_.push_back(&n); break;
      case Code::Finishi:
        placeArguments();
        call(qword[rip + literal(n.abs)]);
        break;
      case Code::Finishr:
        mov(rax, h(n.a));
        placeArguments();
        call(rax);
        break;
      case Code::Movr:
        if (n.a != n.b) mov(h(n.a), h(n.b));
        break;
      case Code::Movi: loadImm(h(n.a), n.imm); break;
      case Code::Movnr: test(h(n.c), h(n.c)); cmovnz(h(n.a), h(n.b)); break;
      case Code::Movzr: test(h(n.c), h(n.c)); cmovz(h(n.a), h(n.b)); break;
      case Code::Divr: case Code::DivrU: case Code::Remr: case Code::RemrU: case Code::Qdivr: case Code::QdivrU:
        division(n);
        break;
      case Code::Negr:
        if (n.a != n.b) mov(h(n.a), h(n.b));
        neg(h(n.a));
        break;
      case Code::Comr:
        if (n.a != n.b) mov(h(n.a), h(n.b));
        not_(h(n.a));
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
  std::unique_ptr<Label[]> labels_;
  std::map<const void*, std::unique_ptr<Label>> literals_;
  std::vector<const Node*> pending_;
  std::int32_t frameAdjust_ = 8;
};

}  // namespace

bool lower_x86_64(JitState::Impl& impl, std::vector<std::uint8_t>& out, std::string& error) {
  std::size_t capacity = impl.nodes.size() * 48 + 256;
  for (;;) {
    // Room for the worst case, left unwritten: only the code made is kept.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[capacity]);
    Xbyak::ClearError();
    std::size_t size = 0;
    {
      Lowering lowering(capacity, buffer.get(), impl);
      lowering.run();
      size = lowering.getSize();
    }
    const int failure = Xbyak::GetError();
    Xbyak::ClearError();
    if (failure == Xbyak::ERR_CODE_IS_TOO_BIG) {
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
