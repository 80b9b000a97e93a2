#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// A small code generator with the shape of GNU lightning: one state per
// generated routine, nodes appended in program order, labels, branches patched
// to labels or to absolute addresses, and emission into executable memory.
// Registers are 64-bit. Emitted code is x86-64; it is written while writable
// and only then made executable, never both at once.
namespace codegen {

// R registers are scratch: every call clobbers them, and R3-R5 carry a
// call's arguments, so their values are gone once the first argument is
// pushed. V registers survive calls. FP addresses the slots that `allocai`
// hands out.
struct Reg {
  std::uint8_t id = 0;
  friend constexpr bool operator==(Reg a, Reg b) { return a.id == b.id; }
};
inline constexpr int kScratchRegs = 6;
inline constexpr int kPreservedRegs = 5;
constexpr Reg R(int n) { return Reg{static_cast<std::uint8_t>(n)}; }
constexpr Reg V(int n) { return Reg{static_cast<std::uint8_t>(kScratchRegs + n)}; }
inline constexpr Reg FP{kScratchRegs + kPreservedRegs};
// Calls take at most this many arguments, all in registers.
inline constexpr int kMaxCallArgs = 5;

enum class Code : std::uint8_t {
  // markers and labels
  Label, Live, Name, Note,
  // functions
  Prolog, Frame, Tramp, Arg, GetargI, GetargUi, GetargL, Ret, Retr, Reti, Epilog,
  // calls
  Prepare, Pushargr, Pushargi, Finishi, Finishr, RetvalC, RetvalUc, RetvalS, RetvalUs, RetvalI, RetvalUi, RetvalL,
  // moves
  Movr, Movi, Movnr, Movzr,
  // arithmetic and logic, register and immediate forms
  Addr, Addi, Subr, Subi, Mulr, Muli, Divr, DivrU, Remr, RemrU, Qdivr, QdivrU,
  Andr, Andi, Orr, Ori, Xorr, Xori, Lshr, Lshi, Rshr, Rshi, RshrU, RshiU, Negr, Comr, Clzr,
  // comparisons that set 0 or 1
  Ltr, Lti, LtrU, LtiU, Ler, Lei, LerU, LeiU, Eqr, Eqi, Ger, Gei, GerU, GeiU, Gtr, Gti, GtrU, GtiU, Ner, Nei,
  // extensions
  ExtrC, ExtrUc, ExtrS, ExtrUs, ExtrI, ExtrUi,
  // loads: plain, displaced by an immediate, indexed by a register
  LdrC, LdrUc, LdrS, LdrUs, LdrI, LdrUi, LdrL,
  LdxiC, LdxiUc, LdxiS, LdxiUs, LdxiI, LdxiUi, LdxiL,
  LdxrC, LdxrUc, LdxrS, LdxrUs, LdxrI, LdxrUi, LdxrL,
  // stores
  StrC, StrS, StrI, StrL, StxiC, StxiS, StxiI, StxiL, StxrC, StxrS, StxrI, StxrL,
  // unaligned access of 1, 2, 4 or 8 bytes
  Unldr, UnldrU, Unstr,
  // an immediate added to a 64-bit word in memory, or stored over a 32- or
  // 64-bit one
  AddxiL, MovxiI, MovxiL, MovxriI, MovxriL,
  // branches and jumps
  Bltr, Blti, BltrU, BltiU, Bler, Blei, BlerU, BleiU, Beqr, Beqi, Bger, Bgei, BgerU, BgeiU,
  Bgtr, Bgti, BgtrU, BgtiU, Bner, Bnei, Bmsi, Bmci,
  // branches on a word in memory against an immediate
  BeqxiC, BeqxiI, BnexiI, BeqxiL,
  // a register's low 32 bits against a word in memory
  BgexrUI,
  // branches on the low 32 bits of registers
  BeqrI, BeqiI, BnerI, BneiI,
  Jmpi, Jmpr,
};
const char* code_name(Code code);

// A node of a state; it lives as long as the state keeps its nodes.
struct Node;

class JitState {
 public:
  JitState();
  ~JitState();  // frees the code in its own memory
  JitState(const JitState&) = delete;
  JitState& operator=(const JitState&) = delete;

  // Labels. `forward` makes a label placed later by `link`; `indirect` is a
  // label meant to be entered from elsewhere through `address`.
  Node* label();
  Node* indirect();
  Node* forward();
  void link(Node* label);
  // Branch targets: a label made here, a given label, an absolute address.
  void patch(Node* branch);
  void patch_at(Node* branch, Node* label);
  void patch_abs(Node* branch, const void* address);

  // Code out of the way: the nodes added while `cold` is on are placed
  // after every other node, so that the common way runs straight on past
  // where they were added. Labels and branches reach them as any other.
  void cold(bool on);

  // Listing aids; no code. Texts are kept by address, not copied: each
  // must outlive the nodes (a literal, or a source location's file).
  void live(Reg r);
  void name(const char* text);
  void note(const char* file, int line);

  // A routine with a frame of its own (`prolog`), or code that runs inside a
  // frame another routine set up (`tramp`, as blocks run in the
  // dispatcher's). Arguments must be fetched before any other code.
  void prolog();
  void frame(std::int32_t bytes);
  void tramp(std::int32_t bytes);
  Node* arg();
  void getarg_i(Reg d, Node* a);
  void getarg_ui(Reg d, Node* a);
  void getarg_l(Reg d, Node* a);
  // An FP-relative offset of a fresh slot of the frame.
  std::int32_t allocai(std::int32_t bytes);
  void ret();
  void retr(Reg r);
  void reti(std::int64_t value);
  void epilog();

  // Calls: `prepare`, the arguments in order, then `finishi`/`finishr` (or
  // `calli`/`callr`, which do the same). Every R register is lost.
  void prepare();
  void pushargr(Reg r);
  void pushargi(std::int64_t value);
  Node* finishi(const void* function);
  void finishr(Reg r);
  Node* calli(const void* function) { return finishi(function); }
  void callr(Reg r) { finishr(r); }
  void retval_c(Reg d) { unary(Code::RetvalC, d); }
  void retval_uc(Reg d) { unary(Code::RetvalUc, d); }
  void retval_s(Reg d) { unary(Code::RetvalS, d); }
  void retval_us(Reg d) { unary(Code::RetvalUs, d); }
  void retval_i(Reg d) { unary(Code::RetvalI, d); }
  void retval_ui(Reg d) { unary(Code::RetvalUi, d); }
  void retval_l(Reg d) { unary(Code::RetvalL, d); }

  // Moves; `movnr` moves when c is not zero, `movzr` when it is zero.
  Node* movr(Reg d, Reg s) { return regs(Code::Movr, d, s); }
  Node* movi(Reg d, std::int64_t value) { return immediate(Code::Movi, d, d, value); }
  Node* movnr(Reg d, Reg s, Reg c) { return regs(Code::Movnr, d, s, c); }
  Node* movzr(Reg d, Reg s, Reg c) { return regs(Code::Movzr, d, s, c); }

  // Arithmetic on 64 bits, wrapping. Division never traps: by zero the
  // quotient is all ones and the remainder the dividend; the signed overflow
  // (most negative by -1) gives the dividend and a remainder of 0.
  Node* addr(Reg d, Reg a, Reg b) { return regs(Code::Addr, d, a, b); }
  Node* addi(Reg d, Reg a, std::int64_t i) { return immediate(Code::Addi, d, a, i); }
  Node* subr(Reg d, Reg a, Reg b) { return regs(Code::Subr, d, a, b); }
  Node* subi(Reg d, Reg a, std::int64_t i) { return immediate(Code::Subi, d, a, i); }
  Node* mulr(Reg d, Reg a, Reg b) { return regs(Code::Mulr, d, a, b); }
  Node* muli(Reg d, Reg a, std::int64_t i) { return immediate(Code::Muli, d, a, i); }
  Node* divr(Reg d, Reg a, Reg b) { return regs(Code::Divr, d, a, b); }
  Node* divr_u(Reg d, Reg a, Reg b) { return regs(Code::DivrU, d, a, b); }
  Node* remr(Reg d, Reg a, Reg b) { return regs(Code::Remr, d, a, b); }
  Node* remr_u(Reg d, Reg a, Reg b) { return regs(Code::RemrU, d, a, b); }
  // Quotient into q and remainder into r at once; q and r must differ.
  Node* qdivr(Reg q, Reg r, Reg a, Reg b) { return regs(Code::Qdivr, q, a, b, r); }
  Node* qdivr_u(Reg q, Reg r, Reg a, Reg b) { return regs(Code::QdivrU, q, a, b, r); }
  Node* andr(Reg d, Reg a, Reg b) { return regs(Code::Andr, d, a, b); }
  Node* andi(Reg d, Reg a, std::int64_t i) { return immediate(Code::Andi, d, a, i); }
  Node* orr(Reg d, Reg a, Reg b) { return regs(Code::Orr, d, a, b); }
  Node* ori(Reg d, Reg a, std::int64_t i) { return immediate(Code::Ori, d, a, i); }
  Node* xorr(Reg d, Reg a, Reg b) { return regs(Code::Xorr, d, a, b); }
  Node* xori(Reg d, Reg a, std::int64_t i) { return immediate(Code::Xori, d, a, i); }
  // Shift counts are taken modulo 64.
  Node* lshr(Reg d, Reg a, Reg b) { return regs(Code::Lshr, d, a, b); }
  Node* lshi(Reg d, Reg a, std::int64_t i) { return immediate(Code::Lshi, d, a, i); }
  Node* rshr(Reg d, Reg a, Reg b) { return regs(Code::Rshr, d, a, b); }
  Node* rshi(Reg d, Reg a, std::int64_t i) { return immediate(Code::Rshi, d, a, i); }
  Node* rshr_u(Reg d, Reg a, Reg b) { return regs(Code::RshrU, d, a, b); }
  Node* rshi_u(Reg d, Reg a, std::int64_t i) { return immediate(Code::RshiU, d, a, i); }
  Node* negr(Reg d, Reg a) { return regs(Code::Negr, d, a); }
  Node* comr(Reg d, Reg a) { return regs(Code::Comr, d, a); }
  // Leading zero bits of the 64-bit value; 64 for zero.
  Node* clzr(Reg d, Reg a) { return regs(Code::Clzr, d, a); }

  // d = 1 when the comparison holds, else 0.
  Node* ltr(Reg d, Reg a, Reg b) { return regs(Code::Ltr, d, a, b); }
  Node* lti(Reg d, Reg a, std::int64_t i) { return immediate(Code::Lti, d, a, i); }
  Node* ltr_u(Reg d, Reg a, Reg b) { return regs(Code::LtrU, d, a, b); }
  Node* lti_u(Reg d, Reg a, std::int64_t i) { return immediate(Code::LtiU, d, a, i); }
  Node* ler(Reg d, Reg a, Reg b) { return regs(Code::Ler, d, a, b); }
  Node* lei(Reg d, Reg a, std::int64_t i) { return immediate(Code::Lei, d, a, i); }
  Node* ler_u(Reg d, Reg a, Reg b) { return regs(Code::LerU, d, a, b); }
  Node* lei_u(Reg d, Reg a, std::int64_t i) { return immediate(Code::LeiU, d, a, i); }
  Node* eqr(Reg d, Reg a, Reg b) { return regs(Code::Eqr, d, a, b); }
  Node* eqi(Reg d, Reg a, std::int64_t i) { return immediate(Code::Eqi, d, a, i); }
  Node* ger(Reg d, Reg a, Reg b) { return regs(Code::Ger, d, a, b); }
  Node* gei(Reg d, Reg a, std::int64_t i) { return immediate(Code::Gei, d, a, i); }
  Node* ger_u(Reg d, Reg a, Reg b) { return regs(Code::GerU, d, a, b); }
  Node* gei_u(Reg d, Reg a, std::int64_t i) { return immediate(Code::GeiU, d, a, i); }
  Node* gtr(Reg d, Reg a, Reg b) { return regs(Code::Gtr, d, a, b); }
  Node* gti(Reg d, Reg a, std::int64_t i) { return immediate(Code::Gti, d, a, i); }
  Node* gtr_u(Reg d, Reg a, Reg b) { return regs(Code::GtrU, d, a, b); }
  Node* gti_u(Reg d, Reg a, std::int64_t i) { return immediate(Code::GtiU, d, a, i); }
  Node* ner(Reg d, Reg a, Reg b) { return regs(Code::Ner, d, a, b); }
  Node* nei(Reg d, Reg a, std::int64_t i) { return immediate(Code::Nei, d, a, i); }

  // Sign (c, s, i) or zero (uc, us, ui) extension of the low 8, 16 or 32 bits.
  Node* extr_c(Reg d, Reg a) { return regs(Code::ExtrC, d, a); }
  Node* extr_uc(Reg d, Reg a) { return regs(Code::ExtrUc, d, a); }
  Node* extr_s(Reg d, Reg a) { return regs(Code::ExtrS, d, a); }
  Node* extr_us(Reg d, Reg a) { return regs(Code::ExtrUs, d, a); }
  Node* extr_i(Reg d, Reg a) { return regs(Code::ExtrI, d, a); }
  Node* extr_ui(Reg d, Reg a) { return regs(Code::ExtrUi, d, a); }

  // Loads extend like the extensions above; l is the whole 64-bit word.
  Node* ldr_c(Reg d, Reg base) { return regs(Code::LdrC, d, base); }
  Node* ldr_uc(Reg d, Reg base) { return regs(Code::LdrUc, d, base); }
  Node* ldr_s(Reg d, Reg base) { return regs(Code::LdrS, d, base); }
  Node* ldr_us(Reg d, Reg base) { return regs(Code::LdrUs, d, base); }
  Node* ldr_i(Reg d, Reg base) { return regs(Code::LdrI, d, base); }
  Node* ldr_ui(Reg d, Reg base) { return regs(Code::LdrUi, d, base); }
  Node* ldr_l(Reg d, Reg base) { return regs(Code::LdrL, d, base); }
  Node* ldxi_c(Reg d, Reg base, std::int64_t o) { return immediate(Code::LdxiC, d, base, o); }
  Node* ldxi_uc(Reg d, Reg base, std::int64_t o) { return immediate(Code::LdxiUc, d, base, o); }
  Node* ldxi_s(Reg d, Reg base, std::int64_t o) { return immediate(Code::LdxiS, d, base, o); }
  Node* ldxi_us(Reg d, Reg base, std::int64_t o) { return immediate(Code::LdxiUs, d, base, o); }
  Node* ldxi_i(Reg d, Reg base, std::int64_t o) { return immediate(Code::LdxiI, d, base, o); }
  Node* ldxi_ui(Reg d, Reg base, std::int64_t o) { return immediate(Code::LdxiUi, d, base, o); }
  Node* ldxi_l(Reg d, Reg base, std::int64_t o) { return immediate(Code::LdxiL, d, base, o); }
  Node* ldxr_c(Reg d, Reg base, Reg i) { return regs(Code::LdxrC, d, base, i); }
  Node* ldxr_uc(Reg d, Reg base, Reg i) { return regs(Code::LdxrUc, d, base, i); }
  Node* ldxr_s(Reg d, Reg base, Reg i) { return regs(Code::LdxrS, d, base, i); }
  Node* ldxr_us(Reg d, Reg base, Reg i) { return regs(Code::LdxrUs, d, base, i); }
  Node* ldxr_i(Reg d, Reg base, Reg i) { return regs(Code::LdxrI, d, base, i); }
  Node* ldxr_ui(Reg d, Reg base, Reg i) { return regs(Code::LdxrUi, d, base, i); }
  Node* ldxr_l(Reg d, Reg base, Reg i) { return regs(Code::LdxrL, d, base, i); }
  // Moves an indexed load's address by a displacement: it then reads at
  // base + index + o.
  void displace(Node* indexedLoad, std::int32_t o);

  // Stores of the low 8, 16, 32 or 64 bits of v.
  Node* str_c(Reg base, Reg v) { return regs(Code::StrC, base, v); }
  Node* str_s(Reg base, Reg v) { return regs(Code::StrS, base, v); }
  Node* str_i(Reg base, Reg v) { return regs(Code::StrI, base, v); }
  Node* str_l(Reg base, Reg v) { return regs(Code::StrL, base, v); }
  Node* stxi_c(std::int64_t o, Reg base, Reg v) { return immediate(Code::StxiC, v, base, o); }
  Node* stxi_s(std::int64_t o, Reg base, Reg v) { return immediate(Code::StxiS, v, base, o); }
  Node* stxi_i(std::int64_t o, Reg base, Reg v) { return immediate(Code::StxiI, v, base, o); }
  Node* stxi_l(std::int64_t o, Reg base, Reg v) { return immediate(Code::StxiL, v, base, o); }
  Node* stxr_c(Reg base, Reg i, Reg v) { return regs(Code::StxrC, v, base, i); }
  Node* stxr_s(Reg base, Reg i, Reg v) { return regs(Code::StxrS, v, base, i); }
  Node* stxr_i(Reg base, Reg i, Reg v) { return regs(Code::StxrI, v, base, i); }
  Node* stxr_l(Reg base, Reg i, Reg v) { return regs(Code::StxrL, v, base, i); }

  // Access of 1, 2, 4 or 8 bytes at any alignment.
  Node* unldr(Reg d, Reg base, int bytes) { return immediate(Code::Unldr, d, base, bytes); }
  Node* unldr_u(Reg d, Reg base, int bytes) { return immediate(Code::UnldrU, d, base, bytes); }
  Node* unstr(Reg base, Reg v, int bytes) { return immediate(Code::Unstr, v, base, bytes); }

  // Adds value to the 64-bit word at base + o in one instruction, with no
  // register changed: a counter in memory costs no scratch register.
  Node* addxi_l(std::int64_t o, Reg base, std::int32_t value);
  // Stores value over the 32-bit word (_i), or sign-extended over the
  // 64-bit one (_l), at base + o, with no register changed.
  Node* movxi_i(std::int64_t o, Reg base, std::int32_t value);
  Node* movxi_l(std::int64_t o, Reg base, std::int32_t value);
  // Stores value over the 32-bit word (_i), or sign-extended over the
  // 64-bit one (_l), at base + (index << shift) + o, shift 0 to 3, with no
  // register changed.
  Node* movxri_i(std::int64_t o, Reg base, Reg index, int shift, std::int32_t value);
  Node* movxri_l(std::int64_t o, Reg base, Reg index, int shift, std::int32_t value);

  // Conditional branches, signed unless _u; the target is patched later.
  // A signed or equality branch against 0 right after an add or subtract of
  // an immediate into the same register (moves, loads, stores and
  // extensions of other registers between them) tests the result as
  // computed without wrapping: no register may be tested so that the add
  // carries across the 64-bit signed edge.
  Node* bltr(Reg a, Reg b) { return branch(Code::Bltr, a, b); }
  Node* blti(Reg a, std::int64_t i) { return branchi(Code::Blti, a, i); }
  Node* bltr_u(Reg a, Reg b) { return branch(Code::BltrU, a, b); }
  Node* blti_u(Reg a, std::int64_t i) { return branchi(Code::BltiU, a, i); }
  Node* bler(Reg a, Reg b) { return branch(Code::Bler, a, b); }
  Node* blei(Reg a, std::int64_t i) { return branchi(Code::Blei, a, i); }
  Node* bler_u(Reg a, Reg b) { return branch(Code::BlerU, a, b); }
  Node* blei_u(Reg a, std::int64_t i) { return branchi(Code::BleiU, a, i); }
  Node* beqr(Reg a, Reg b) { return branch(Code::Beqr, a, b); }
  Node* beqi(Reg a, std::int64_t i) { return branchi(Code::Beqi, a, i); }
  Node* bger(Reg a, Reg b) { return branch(Code::Bger, a, b); }
  Node* bgei(Reg a, std::int64_t i) { return branchi(Code::Bgei, a, i); }
  Node* bger_u(Reg a, Reg b) { return branch(Code::BgerU, a, b); }
  Node* bgei_u(Reg a, std::int64_t i) { return branchi(Code::BgeiU, a, i); }
  Node* bgtr(Reg a, Reg b) { return branch(Code::Bgtr, a, b); }
  Node* bgti(Reg a, std::int64_t i) { return branchi(Code::Bgti, a, i); }
  Node* bgtr_u(Reg a, Reg b) { return branch(Code::BgtrU, a, b); }
  Node* bgti_u(Reg a, std::int64_t i) { return branchi(Code::BgtiU, a, i); }
  Node* bner(Reg a, Reg b) { return branch(Code::Bner, a, b); }
  Node* bnei(Reg a, std::int64_t i) { return branchi(Code::Bnei, a, i); }
  // Taken when a & i is not zero (bmsi), or is zero (bmci); i is a
  // sign-extended 32-bit mask.
  Node* bmsi(Reg a, std::int32_t i) { return branchi(Code::Bmsi, a, i); }
  Node* bmci(Reg a, std::int32_t i) { return branchi(Code::Bmci, a, i); }
  // Branches on the 8-bit (_c), 32-bit (_i) or 64-bit (_l) word at base +
  // o, with no register read into: taken when it equals, or differs from,
  // the sign-extended i (a byte compares with i's low 8 bits). A word that
  // is only ever compared costs no scratch register.
  Node* beqxi_c(std::int64_t o, Reg base, std::int32_t i) { return memoryBranch(Code::BeqxiC, o, base, i); }
  Node* beqxi_i(std::int64_t o, Reg base, std::int32_t i) { return memoryBranch(Code::BeqxiI, o, base, i); }
  Node* bnexi_i(std::int64_t o, Reg base, std::int32_t i) { return memoryBranch(Code::BnexiI, o, base, i); }
  Node* beqxi_l(std::int64_t o, Reg base, std::int32_t i) { return memoryBranch(Code::BeqxiL, o, base, i); }
  // Taken when the low 32 bits of a are at or above the unsigned 32-bit
  // word at base + o: a bound the machine can move without new code.
  Node* bgexr_ui(Reg a, std::int64_t o, Reg base);
  // Equality of the low 32 bits alone, whatever the upper ones hold: a
  // word compared this way needs no extension first.
  Node* beqr_i(Reg a, Reg b) { return branch(Code::BeqrI, a, b); }
  Node* beqi_i(Reg a, std::int32_t i) { return branchi(Code::BeqiI, a, i); }
  Node* bner_i(Reg a, Reg b) { return branch(Code::BnerI, a, b); }
  Node* bnei_i(Reg a, std::int32_t i) { return branchi(Code::BneiI, a, i); }
  Node* jmpi() { return branch(Code::Jmpi, R(0), R(0)); }
  void jmpr(Reg target) { unary(Code::Jmpr, target); }

  // Emission. `realize` generates the bytes (its size is then known), code
  // goes to memory of its own unless `set_code` gave a place (which must be
  // writable during `emit`; making it executable is then the owner's task).
  // `emit` returns the code, or null when it does not fit or memory fails.
  std::size_t realize();
  void set_code(void* place, std::size_t size);
  void* emit();
  void* address(const Node* label) const;
  std::size_t code_size() const { return code_size_; }
  void* code() const { return code_; }
  // Drops the nodes (and the listing); the code stays.
  void clear_state();
  // The nodes with the host bytes each produced; complete after `emit`.
  std::string listing() const;

  // The nodes and generated bytes, seen only by the lowering.
  struct Impl;

 private:
  Node* append(Code code);
  Node* regs(Code code, Reg a, Reg b, Reg c = Reg{}, Reg d = Reg{});
  Node* immediate(Code code, Reg a, Reg b, std::int64_t value);
  Node* branch(Code code, Reg a, Reg b);
  Node* branchi(Code code, Reg a, std::int64_t value);
  Node* memoryBranch(Code code, std::int64_t o, Reg base, std::int32_t value);
  Node* memoryImmediate(Code code, std::int64_t o, Reg base, std::int32_t value);
  Node* indexedImmediate(Code code, std::int64_t o, Reg base, Reg index, int shift, std::int32_t value);
  void unary(Code code, Reg r);
  void release_code();

  std::unique_ptr<Impl> impl_;
  void* code_ = nullptr;
  std::size_t code_size_ = 0;
  bool own_code_ = false;
};

// Listing mode: while a stream is set, every emission writes its listing
// there. Null turns it off.
void set_listing_stream(std::FILE* stream);

// Page-granular protection changes for memory the caller owns: an mmap'd
// code region that is written while writable and run while executable.
bool protect_writable(void* place, std::size_t size);
bool protect_executable(void* place, std::size_t size);

}  // namespace codegen
