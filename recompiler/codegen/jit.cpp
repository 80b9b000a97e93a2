/*
 * Builds a list of code nodes through JitState's typed appenders, aborting the process on operand
 * or ordering misuse: prolog or tramp first, arguments fetched before other code, prepare before
 * pushes, every branch patched. realize lowers the nodes once to x86-64 bytes. emit copies them
 * into a caller-set place or into a fresh mapping switched to read-and-execute. address then maps
 * a label to its byte in that code. Forward labels stay outside the node list until link aliases
 * them to a placed label, and listing renders nodes with their operands and bytes.
 */
#include "recompiler/codegen/jit.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "recompiler/codegen/node.h"

namespace codegen {
namespace {

// Indexed by the numeric value of Code, so entries must follow the enum's order; the assertion
// below checks only the count.
constexpr const char* kCodeNames[] = {
    "label", "live", "name", "note",
    "prolog", "frame", "tramp", "arg", "getarg_i", "getarg_ui", "getarg_l", "ret", "retr", "reti", "epilog",
    "prepare", "pushargr", "pushargi", "finishi", "finishr", "retval_c", "retval_uc", "retval_s", "retval_us",
    "retval_i", "retval_ui", "retval_l",
    "movr", "movi", "movnr", "movzr",
    "addr", "addi", "subr", "subi", "mulr", "muli", "divr", "divr_u", "remr", "remr_u", "qdivr", "qdivr_u",
    "andr", "andi", "orr", "ori", "xorr", "xori", "lshr", "lshi", "rshr", "rshi", "rshr_u", "rshi_u", "negr",
    "comr", "clzr",
    "ltr", "lti", "ltr_u", "lti_u", "ler", "lei", "ler_u", "lei_u", "eqr", "eqi", "ger", "gei", "ger_u", "gei_u",
    "gtr", "gti", "gtr_u", "gti_u", "ner", "nei",
    "extr_c", "extr_uc", "extr_s", "extr_us", "extr_i", "extr_ui",
    "ldr_c", "ldr_uc", "ldr_s", "ldr_us", "ldr_i", "ldr_ui", "ldr_l",
    "ldxi_c", "ldxi_uc", "ldxi_s", "ldxi_us", "ldxi_i", "ldxi_ui", "ldxi_l",
    "ldxr_c", "ldxr_uc", "ldxr_s", "ldxr_us", "ldxr_i", "ldxr_ui", "ldxr_l",
    "str_c", "str_s", "str_i", "str_l", "stxi_c", "stxi_s", "stxi_i", "stxi_l", "stxr_c", "stxr_s", "stxr_i",
    "stxr_l",
    "unldr", "unldr_u", "unstr",
    "addxi_l",
    "movxi_i", "movxi_l", "movxri_i", "movxri_l",
    "bltr", "blti", "bltr_u", "blti_u", "bler", "blei", "bler_u", "blei_u", "beqr", "beqi", "bger", "bgei",
    "bger_u", "bgei_u", "bgtr", "bgti", "bgtr_u", "bgti_u", "bner", "bnei", "bmsi", "bmci",
    "beqxi_c", "beqxi_i", "bnexi_i", "beqxi_l", "bgexr_ui", "beqr_i", "beqi_i", "bner_i", "bnei_i", "jmpi", "jmpr",
};
static_assert(sizeof(kCodeNames) / sizeof(kCodeNames[0]) == static_cast<std::size_t>(Code::Jmpr) + 1);

// Misuse of the builder is treated as unrecoverable: the message goes to stderr and the process
// aborts instead of returning an error.
[[noreturn]] void fatal(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("FATAL: codegen: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

// Relies on the branch codes forming one contiguous run from Bltr to Jmpi in the enum; Jmpr lies
// past it, so it is never patched or checked for a target.
bool isBranch(Code code) { return code >= Code::Bltr && code <= Code::Jmpi; }

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Widens the range to whole pages before mprotect, so other data sharing those pages changes mode
// too; with 4096-byte pages, place 0x1010 and size 0x20 give first 0x1000 and last 0x2000, one
// page.
bool protect(void* place, std::size_t size, int mode) {
  const std::uintptr_t page = pageSize();
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(place) & ~(page - 1);
  const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(place) + size + page - 1) & ~(page - 1);
  return mprotect(reinterpret_cast<void*>(first), last - first, mode) == 0;
}

// Ids below kScratchRegs print as r0, r1 and so on; the rest are renumbered from zero as v
// registers, and FP is named apart.
std::string regName(Reg r) {
  if (r == FP) return "fp";
  char text[8];
  if (r.id < kScratchRegs) {
    std::snprintf(text, sizeof(text), "r%d", r.id);
  } else {
    std::snprintf(text, sizeof(text), "v%d", r.id - kScratchRegs);
  }
  return text;
}

std::string hexValue(std::int64_t value) {
  char text[24];
  if (value < 0) {
    // Negates as -(value + 1) + 1 in unsigned arithmetic so INT64_MIN does not overflow: -16 gives
    // 15 + 1, printed -0x10, and INT64_MIN prints -0x8000000000000000.
    std::snprintf(text, sizeof(text), "-0x%" PRIx64, static_cast<std::uint64_t>(-(value + 1)) + 1);
  } else {
    std::snprintf(text, sizeof(text), "0x%" PRIx64, static_cast<std::uint64_t>(value));
  }
  return text;
}

// How a node's operands read in a listing, by the operand layout of its kind.
std::string operands(const Node& n) {
  const Code c = n.code;
  // A branch patched to an absolute address shows that address; otherwise its label is followed
  // through aliases to the placed one, and an unpatched branch shows a question mark.
  auto target = [&]() -> std::string {
    if (n.abs) {
      char text[32];
      std::snprintf(text, sizeof(text), "-> %p", n.abs);
      return text;
    }
    if (n.target) return "-> L" + std::to_string(resolve_label(n.target)->label_id);
    return "-> ?";
  };
  switch (c) {
    case Code::Label:
      return "L" + std::to_string(n.label_id) + ":";
    case Code::Name:
      return n.text;
    case Code::Note:
      return std::string(n.text) + ":" + std::to_string(n.line);
    case Code::Live: case Code::Retr: case Code::Pushargr: case Code::Finishr: case Code::Jmpr:
    case Code::RetvalC: case Code::RetvalUc: case Code::RetvalS: case Code::RetvalUs: case Code::RetvalI:
    case Code::RetvalUi: case Code::RetvalL:
      return regName(n.a);
    case Code::Frame: case Code::Tramp: case Code::Reti: case Code::Pushargi:
      return hexValue(n.imm);
    case Code::GetargI: case Code::GetargUi: case Code::GetargL:
      return regName(n.a) + ", arg" + std::to_string(n.imm);
    case Code::Finishi: {
      char text[32];
      std::snprintf(text, sizeof(text), "%p", n.abs);
      return text;
    }
    case Code::Prolog: case Code::Arg: case Code::Ret: case Code::Epilog: case Code::Prepare:
      return "";
    case Code::Movi:
      return regName(n.a) + ", " + hexValue(n.imm);
    case Code::Qdivr: case Code::QdivrU:
      return regName(n.a) + ", " + regName(n.d) + ", " + regName(n.b) + ", " + regName(n.c);
    case Code::StxiC: case Code::StxiS: case Code::StxiI: case Code::StxiL:
      return hexValue(n.imm) + "(" + regName(n.b) + "), " + regName(n.a);
    case Code::StrC: case Code::StrS: case Code::StrI: case Code::StrL:
      return "(" + regName(n.a) + "), " + regName(n.b);
    case Code::LdxrC: case Code::LdxrUc: case Code::LdxrS: case Code::LdxrUs: case Code::LdxrI: case Code::LdxrUi:
    case Code::LdxrL:
      // A displacement set by displace shows before the parentheses; zero shows none.
      return regName(n.a) + ", " + (n.imm ? hexValue(n.imm) : "") + "(" + regName(n.b) + " + " + regName(n.c) + ")";
    case Code::StxrC: case Code::StxrS: case Code::StxrI: case Code::StxrL:
      return "(" + regName(n.b) + " + " + regName(n.c) + "), " + regName(n.a);
    case Code::Unstr:
      return "(" + regName(n.b) + "), " + regName(n.a) + ", " + std::to_string(n.imm);
    case Code::AddxiL: case Code::MovxiI: case Code::MovxiL:
      return hexValue(n.imm) + "(" + regName(n.b) + "), " + hexValue(n.value);
    case Code::MovxriI: case Code::MovxriL:
      return hexValue(n.imm) + "(" + regName(n.b) + " + " + regName(n.c) + " << " + std::to_string(n.shift) +
             "), " + hexValue(n.value);
    case Code::BeqxiC: case Code::BeqxiI: case Code::BnexiI: case Code::BeqxiL:
      return hexValue(n.imm) + "(" + regName(n.b) + "), " + hexValue(n.value) + " " + target();
    case Code::BgexrUI:
      return regName(n.a) + ", " + hexValue(n.imm) + "(" + regName(n.b) + ") " + target();
    case Code::Jmpi:
      return target();
    default:
      break;
  }
  if (isBranch(c)) {
    // From Bltr on, register and immediate forms alternate, so an odd distance marks an immediate
    // compare, as Blti at distance 1; Bmsi, at an even distance, and Bmci are immediate forms
    // named outright.
    const bool immediateForm =
        c == Code::Bmsi || c == Code::Bmci || (static_cast<int>(c) - static_cast<int>(Code::Bltr)) % 2 == 1;
    return regName(n.a) + ", " + (immediateForm ? hexValue(n.imm) : regName(n.b)) + " " + target();
  }
  // ExtrC through LdrL are the extensions and plain loads, whose operands are a destination and
  // one source.
  const bool twoRegs = (c >= Code::ExtrC && c <= Code::LdrL) || c == Code::Movr || c == Code::Negr ||
                       c == Code::Comr || c == Code::Clzr;
  if (twoRegs) return regName(n.a) + ", " + regName(n.b);
  const bool immediateForm =
      c == Code::Addi || c == Code::Subi || c == Code::Muli || c == Code::Andi || c == Code::Ori ||
      c == Code::Xori || c == Code::Lshi || c == Code::Rshi || c == Code::RshiU || c == Code::Lti ||
      c == Code::LtiU || c == Code::Lei || c == Code::LeiU || c == Code::Eqi || c == Code::Gei ||
      c == Code::GeiU || c == Code::Gti || c == Code::GtiU || c == Code::Nei || c == Code::Unldr ||
      c == Code::UnldrU || (c >= Code::LdxiC && c <= Code::LdxiL);
  if (immediateForm) return regName(n.a) + ", " + regName(n.b) + ", " + hexValue(n.imm);
  return regName(n.a) + ", " + regName(n.b) + ", " + regName(n.c);
}

// Stored and loaded atomically, so set_listing_stream may run on another thread than emit without
// a race on the pointer.
std::atomic<std::FILE*> g_listing_stream{nullptr};

}  // namespace

const char* code_name(Code code) { return kCodeNames[static_cast<std::size_t>(code)]; }

// link points a forward label's alias at a placed label, so following aliases ends at the node
// that gets an offset.
const Node* resolve_label(const Node* label) {
  while (label->alias) label = label->alias;
  return label;
}

void set_listing_stream(std::FILE* stream) { g_listing_stream.store(stream); }

JitState::JitState() : impl_(std::make_unique<Impl>()) {}

JitState::~JitState() { release_code(); }

// Only code this object mapped itself is unmapped, with the size rounded to pages as in emit; code
// copied into a place set by set_code stays with its owner.
void JitState::release_code() {
  if (own_code_ && code_) munmap(code_, (code_size_ + pageSize() - 1) & ~(pageSize() - 1));
  code_ = nullptr;
  own_code_ = false;
}

Node* JitState::append(Code code) {
  // Once realized, the byte image is final, so any later node would never reach the code.
  if (impl_->realized) fatal("node %s added after the code was generated", code_name(code));
  Node& n = impl_->nodes.emplace_back();
  n.code = code;
  n.cold = impl_->in_cold;
  n.index = static_cast<std::uint32_t>(impl_->nodes.size() - 1);
  // Only these nodes may come between the prolog and getarg; any other node ends the window in
  // which arguments can be fetched.
  const bool keepsArgs = code == Code::Arg || code == Code::GetargI || code == Code::GetargUi ||
                         code == Code::GetargL || code == Code::Frame || code == Code::Name ||
                         code == Code::Note || code == Code::Live || code == Code::Label || code == Code::Prolog;
  if (!keepsArgs) impl_->args_readable = false;
  return &n;
}

static void checkReg(Reg r, Code code) {
  if (r.id > FP.id) fatal("register %d out of range in %s", r.id, code_name(code));
}

Node* JitState::regs(Code code, Reg a, Reg b, Reg c, Reg d) {
  checkReg(a, code);
  checkReg(b, code);
  checkReg(c, code);
  checkReg(d, code);
  // a and d receive the two results of the division, so they must differ.
  if ((code == Code::Qdivr || code == Code::QdivrU) && a == d) fatal("qdivr needs two result registers");
  Node* n = append(code);
  n->a = a;
  n->b = b;
  n->c = c;
  n->d = d;
  return n;
}

Node* JitState::immediate(Code code, Reg a, Reg b, std::int64_t value) {
  // Unaligned accesses take their width in bytes in the immediate, limited to 1, 2, 4 or 8.
  if ((code == Code::Unldr || code == Code::UnldrU || code == Code::Unstr) &&
      value != 1 && value != 2 && value != 4 && value != 8) {
    fatal("%s of %" PRId64 " bytes", code_name(code), value);
  }
  Node* n = regs(code, a, b);
  n->imm = value;
  return n;
}

Node* JitState::addxi_l(std::int64_t o, Reg base, std::int32_t value) {
  return memoryImmediate(Code::AddxiL, o, base, value);
}

void JitState::cold(bool on) { impl_->in_cold = on; }

Node* JitState::movxi_i(std::int64_t o, Reg base, std::int32_t value) {
  return memoryImmediate(Code::MovxiI, o, base, value);
}

Node* JitState::movxi_l(std::int64_t o, Reg base, std::int32_t value) {
  return memoryImmediate(Code::MovxiL, o, base, value);
}

Node* JitState::memoryImmediate(Code code, std::int64_t o, Reg base, std::int32_t value) {
  // The base goes in both a and b, imm carries the memory offset and value the 32-bit immediate,
  // matching how operands lists these codes.
  Node* n = immediate(code, base, base, o);
  n->value = value;
  return n;
}

Node* JitState::branch(Code code, Reg a, Reg b) { return regs(code, a, b); }

Node* JitState::branchi(Code code, Reg a, std::int64_t value) {
  // The compared register is repeated as b so the register checks see valid ids; imm holds the
  // value compared against.
  Node* n = regs(code, a, a);
  n->imm = value;
  return n;
}

Node* JitState::movxri_i(std::int64_t o, Reg base, Reg index, int shift, std::int32_t value) {
  return indexedImmediate(Code::MovxriI, o, base, index, shift, value);
}

Node* JitState::movxri_l(std::int64_t o, Reg base, Reg index, int shift, std::int32_t value) {
  return indexedImmediate(Code::MovxriL, o, base, index, shift, value);
}

Node* JitState::indexedImmediate(Code code, std::int64_t o, Reg base, Reg index, int shift, std::int32_t value) {
  // The index is shifted left by 0 to 3, scaling it by 1 to 8 bytes, and the offset must fit a
  // signed 32-bit displacement; a shift of 2 scales the index by 4.
  if (shift < 0 || shift > 3) fatal("%s with an index shifted by %d", code_name(code), shift);
  if (o < INT32_MIN || o > INT32_MAX) fatal("%s at an offset past 32 bits", code_name(code));
  Node* n = regs(code, base, base, index);
  n->imm = o;
  n->value = value;
  n->shift = static_cast<std::uint8_t>(shift);
  return n;
}

Node* JitState::memoryBranch(Code code, std::int64_t o, Reg base, std::int32_t value) {
  Node* n = immediate(code, base, base, o);
  n->value = value;
  return n;
}

Node* JitState::bgexr_ui(Reg a, std::int64_t o, Reg base) { return immediate(Code::BgexrUI, a, base, o); }

void JitState::displace(Node* indexedLoad, std::int32_t o) {
  // Only an already appended indexed load can take a displacement; the value lands in imm and is
  // printed ahead of its base and index.
  if (indexedLoad->code < Code::LdxrC || indexedLoad->code > Code::LdxrL) {
    fatal("displacement of %s, which is no indexed load", code_name(indexedLoad->code));
  }
  indexedLoad->imm = o;
}

void JitState::unary(Code code, Reg r) { regs(code, r, r); }

Node* JitState::label() {
  Node* n = append(Code::Label);
  n->label_id = impl_->label_count++;
  return n;
}

Node* JitState::indirect() { return label(); }

Node* JitState::forward() {
  // Kept in the detached list, not among the nodes, so it takes no place until link gives it one;
  // realize aborts if a branch still targets it unlinked.
  Node& n = impl_->detached.emplace_back();
  n.code = Code::Label;
  n.detached = true;
  n.label_id = impl_->label_count++;
  return &n;
}

void JitState::link(Node* forwardLabel) {
  if (forwardLabel->alias || forwardLabel->code != Code::Label) fatal("link of a label that is not forward");
  // The new label is placed at the current end of the node list and the forward one aliases it; a
  // label that already has an alias cannot be linked again.
  forwardLabel->alias = label();
}

void JitState::patch(Node* branchNode) { patch_at(branchNode, label()); }

void JitState::patch_at(Node* branchNode, Node* target) {
  if (!isBranch(branchNode->code)) fatal("patch of %s, which is no branch", code_name(branchNode->code));
  if (target->code != Code::Label) fatal("branch patched to %s, which is no label", code_name(target->code));
  branchNode->target = target;
  branchNode->abs = nullptr;
  // patched is what realize checks; patch_at and patch_abs each clear the other's kind of target
  // so only one remains.
  branchNode->patched = true;
}

void JitState::patch_abs(Node* branchNode, const void* address) {
  if (!isBranch(branchNode->code)) fatal("patch of %s, which is no branch", code_name(branchNode->code));
  branchNode->abs = address;
  branchNode->target = nullptr;
  branchNode->patched = true;
}

void JitState::live(Reg r) { unary(Code::Live, r); }

void JitState::name(const char* text) { append(Code::Name)->text = text; }

void JitState::note(const char* file, int line) {
  Node* n = append(Code::Note);
  n->text = file;
  n->line = line;
}

void JitState::prolog() {
  // A routine either builds its own frame with prolog or runs in a trampoline frame set by tramp,
  // never both; prolog also opens the window for getarg.
  if (impl_->has_prolog || impl_->is_tramp) fatal("a second prolog");
  append(Code::Prolog);
  impl_->has_prolog = true;
  impl_->args_readable = true;
}

void JitState::frame(std::int32_t bytes) {
  if (!impl_->has_prolog) fatal("frame without prolog");
  append(Code::Frame)->imm = bytes;
  if (bytes > impl_->frame_bytes) impl_->frame_bytes = bytes;
}

void JitState::tramp(std::int32_t bytes) {
  if (impl_->has_prolog || impl_->is_tramp) fatal("tramp in a routine that has its frame");
  append(Code::Tramp)->imm = bytes;
  impl_->is_tramp = true;
}

Node* JitState::arg() {
  if (impl_->arg_count >= kMaxCallArgs) fatal("more than %d arguments", kMaxCallArgs);
  Node* n = append(Code::Arg);
  n->imm = impl_->arg_count++;
  return n;
}

static void getarg(JitState::Impl& impl, Node* n, Node* a) {
  if (a->code != Code::Arg) fatal("getarg of a node that is no argument");
  if (!impl.args_readable) fatal("getarg after other code; arguments must be fetched first");
  // Those carry the arguments still to be fetched.
  if (n->a.id >= 3 && n->a.id < kScratchRegs) fatal("getarg into a register that carries an argument");
  n->imm = a->imm;
}

void JitState::getarg_i(Reg d, Node* a) { getarg(*impl_, regs(Code::GetargI, d, d), a); }

void JitState::getarg_ui(Reg d, Node* a) { getarg(*impl_, regs(Code::GetargUi, d, d), a); }

void JitState::getarg_l(Reg d, Node* a) { getarg(*impl_, regs(Code::GetargL, d, d), a); }

std::int32_t JitState::allocai(std::int32_t bytes) {
  if (!impl_->has_prolog) fatal("allocai outside a routine with its own frame");
  // Keeps a running total rounded up to 8 bytes and returns the frame offset of its low end below
  // the saved registers: asking 12 then 4 bytes gives totals 16 and 24.
  impl_->alloca_bytes = (impl_->alloca_bytes + bytes + 7) & ~7;
  return -(kSavedRegisterBytes + impl_->alloca_bytes);
}

void JitState::ret() {
  if (!impl_->has_prolog) fatal("ret without prolog");
  append(Code::Ret);
}

void JitState::retr(Reg r) {
  if (!impl_->has_prolog) fatal("ret without prolog");
  unary(Code::Retr, r);
}

void JitState::reti(std::int64_t value) {
  if (!impl_->has_prolog) fatal("ret without prolog");
  append(Code::Reti)->imm = value;
}

void JitState::epilog() {
  if (!impl_->has_prolog) fatal("epilog without prolog");
  append(Code::Epilog);
}

void JitState::prepare() {
  // Calls cannot nest: prepare opens one, each push counts against kMaxCallArgs, and finishi or
  // finishr closes it and resets the count.
  if (impl_->in_call) fatal("prepare inside a call being prepared");
  append(Code::Prepare);
  impl_->in_call = true;
  impl_->pushed_args = 0;
}

void JitState::pushargr(Reg r) {
  if (!impl_->in_call) fatal("pushargr without prepare");
  if (++impl_->pushed_args > kMaxCallArgs) fatal("more than %d call arguments", kMaxCallArgs);
  unary(Code::Pushargr, r);
}

void JitState::pushargi(std::int64_t value) {
  if (!impl_->in_call) fatal("pushargi without prepare");
  if (++impl_->pushed_args > kMaxCallArgs) fatal("more than %d call arguments", kMaxCallArgs);
  append(Code::Pushargi)->imm = value;
}

Node* JitState::finishi(const void* function) {
  Node* n = append(Code::Finishi);
  n->abs = function;
  impl_->in_call = false;
  impl_->pushed_args = 0;
  return n;
}

void JitState::finishr(Reg r) {
  unary(Code::Finishr, r);
  impl_->in_call = false;
  impl_->pushed_args = 0;
}

std::size_t JitState::realize() {
  // Realizing twice returns the size of the first result without lowering again.
  if (impl_->realized) return impl_->bytes.size();
  for (const Node& n : impl_->nodes) {
    if (isBranch(n.code) && !n.patched) fatal("%s at node %u was never patched", code_name(n.code), n.index);
    if (n.target && resolve_label(n.target)->detached) {
      fatal("%s at node %u targets a forward label that was never linked", code_name(n.code), n.index);
    }
  }
  std::string error;
  if (!lower_x86_64(*impl_, impl_->bytes, error)) {
    std::fprintf(stderr, "ERROR: code generation failed: %s\n", error.c_str());
    // On failure the bytes are dropped and realized stays false, and 0 is the signal emit takes
    // for failure.
    impl_->bytes.clear();
    return 0;
  }
  impl_->realized = true;
  return impl_->bytes.size();
}

void JitState::set_code(void* place, std::size_t size) {
  // The caller keeps ownership of this place; emit copies into it instead of mapping memory, and
  // release_code leaves it alone.
  impl_->place = place;
  impl_->place_size = size;
}

void* JitState::emit() {
  if (code_) fatal("code emitted twice");
  const std::size_t size = realize();
  if (size == 0) return nullptr;
  if (impl_->place) {
    // Code larger than the place fails with null before anything is written; the copy itself needs
    // the place writable at that moment.
    if (size > impl_->place_size) return nullptr;
    std::memcpy(impl_->place, impl_->bytes.data(), size);
    code_ = impl_->place;
  } else {
    const std::size_t mapped = (size + pageSize() - 1) & ~(pageSize() - 1);
    // A fresh mapping is written while read-write and only then switched to read-execute, so it is
    // never writable and executable at once; if the switch fails it is unmapped.
    void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    std::memcpy(memory, impl_->bytes.data(), size);
    if (mprotect(memory, mapped, PROT_READ | PROT_EXEC) != 0) {
      munmap(memory, mapped);
      return nullptr;
    }
    code_ = memory;
    own_code_ = true;
  }
  code_size_ = size;
  if (std::FILE* stream = g_listing_stream.load()) {
    const std::string text = listing();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  }
  return code_;
}

void* JitState::address(const Node* label) const {
  if (!code_) fatal("address of a label before emission");
  // Resolving first lets a forward label linked later give the address of the label it aliases.
  const Node* placed = resolve_label(label);
  return static_cast<std::uint8_t*>(code_) + placed->offset;
}

void JitState::clear_state() {
  // Drops the nodes and byte image but keeps the emitted code; Node pointers handed out earlier,
  // labels included, must not be used afterwards, so addresses are read before this.
  impl_->nodes.clear();
  impl_->detached.clear();
  impl_->bytes.clear();
  impl_->bytes.shrink_to_fit();
}

std::string JitState::listing() const {
  std::string text;
  char line[96];
  for (const Node& n : impl_->nodes) {
    std::snprintf(line, sizeof(line), "%6u  %-9s ", n.offset, code_name(n.code));
    text += line;
    text += operands(n);
    if (n.end > n.offset && impl_->realized) {
      text += "    ;";
      for (std::uint32_t i = n.offset; i < n.end; ++i) {
        std::snprintf(line, sizeof(line), " %02x", impl_->bytes[i]);
        text += line;
      }
    }
    text += '\n';
  }
  return text;
}

// Both work on whole pages through protect and never grant write and execute together.
bool protect_writable(void* place, std::size_t size) { return protect(place, size, PROT_READ | PROT_WRITE); }

bool protect_executable(void* place, std::size_t size) { return protect(place, size, PROT_READ | PROT_EXEC); }

}  // namespace codegen
