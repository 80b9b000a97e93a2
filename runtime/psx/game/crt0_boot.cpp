/*
 * Sets up a PS-X EXE's C runtime natively instead of running its crt0 startup routine. scanCrt0
 * reads the routine's words from the entry point and tracks what each register must hold, without
 * executing anything, until the jal to libcInit, a jr or a break. planCrt0 turns those findings,
 * plus two stack words read from guest memory, into a Crt0Plan; it logs and refuses anything that
 * is unresolved, out of main RAM or out of range. Crt0Boot::run changes guest state only once the
 * plan is valid. It clears .bss, performs the heap stores, loads gp, sp, fp, a0 and a1, and then
 * dispatches libcInit as a guest call.
 */
#include "runtime/psx/game/crt0_boot.h"

#include <array>
#include <cstdint>
#include <string>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/game/psx_exe.h"

namespace psx::game {
namespace {

// Upper bound on words read from the entry point; zero words count toward it even though they are
// skipped.
constexpr std::uint32_t kScanWords = 96;
// A computed heap size must be below this, so an underflowed subtraction, which wraps to a huge
// value, is refused.
constexpr std::uint32_t kHeapLimit = 0x800000;
// Clears the top three address bits, leaving the physical address whatever the segment.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr std::uint32_t kKseg0 = Core::kKseg0;
constexpr unsigned kA0 = 4, kA1 = 5, kGp = 28, kSp = 29, kFp = 30;
// ADDI or ADDIU a0, a0, 4 once the bit telling them apart is cleared.
constexpr std::uint32_t kAddA0Four = 0x20840004;
constexpr std::uint32_t kAddiuBit = 1u << 26;
// li t2, 0xA0; jr t2; li t1, 0x39: the BIOS A-table call InitHeap.
constexpr std::array<std::uint32_t, 3> kInitHeapThunk = {0x240A00A0, 0x01400008, 0x24090039};

// What the scan knows of one register without running the routine.
struct AbstractRegister {
  // kMemoryWord is the word loaded from a known address, plus a bias; kSegmentStripped is an
  // address with its segment bits shifted out and back; kHeapSize is a difference the routine
  // computes as the heap's size.
  enum class Kind : std::uint8_t { kUnknown, kConstant, kMemoryWord, kHeapSize, kSegmentStripped };
  Kind kind = Kind::kUnknown;
  std::uint32_t value = 0;    // a constant or a segment-stripped value
  std::uint32_t address = 0;  // a memory word's
  std::int32_t bias = 0;      // added to a memory word

  bool is(Kind k) const { return kind == k; }
  bool isConstant(std::uint32_t v) const { return kind == Kind::kConstant && value == v; }
  static AbstractRegister constant(std::uint32_t v) { return {Kind::kConstant, v, 0, 0}; }
  static AbstractRegister stripped(std::uint32_t v) { return {Kind::kSegmentStripped, v, 0, 0}; }
  static AbstractRegister memoryWord(std::uint32_t at) { return {Kind::kMemoryWord, 0, at, 0}; }
  static AbstractRegister heapSize() { return {Kind::kHeapSize, 0, 0, 0}; }
};
using Kind = AbstractRegister::Kind;

// Decodes the MIPS fields of one instruction word; imm() sign-extends the 16-bit immediate as
// ADDIU and LW use it, while ORI takes zeroExtendedImm().
struct Instruction {
  std::uint32_t word;
  std::uint32_t op() const { return word >> 26; }
  unsigned rs() const { return (word >> 21) & 31; }
  unsigned rt() const { return (word >> 16) & 31; }
  unsigned rd() const { return (word >> 11) & 31; }
  unsigned shift() const { return (word >> 6) & 31; }
  std::uint32_t function() const { return word & 63; }
  std::uint32_t imm() const { return static_cast<std::uint32_t>(static_cast<std::int16_t>(word & 0xFFFF)); }
  std::uint32_t zeroExtendedImm() const { return word & 0xFFFF; }
  std::uint32_t index() const { return word & 0x03FFFFFF; }
};

enum Opcode : std::uint32_t { kSpecial = 0x00, kJal = 0x03, kAddi = 0x08, kAddiu = 0x09, kOri = 0x0D, kLui = 0x0F,
                              kLw = 0x23, kSw = 0x2B };
enum Function : std::uint32_t { kSll = 0x00, kSrl = 0x02, kJr = 0x08, kBreak = 0x0D, kAddu = 0x21, kSubu = 0x23,
                                kOr = 0x25, kSltu = 0x2B };

// Abstract interpreter over the routine's straight-line start: each step updates the 32 tracked
// registers and writes whatever it recognises into the shared Crt0Scan.
class Scanner {
 public:
  Scanner(Core& core, Crt0Scan& scan) : core_(core), scan_(scan) {
    // Register 0 is known to be zero and set() never overwrites it, so moves written as addu or or
    // with $zero are followed.
    regs_[0] = AbstractRegister::constant(0);
  }

  // False once the instruction ends the routine's straight-line start.
  bool step(std::uint32_t address, Instruction in) {
    // Read before the instruction runs, because an sltu whose destination is also rt would
    // otherwise clear the compared value first.
    const AbstractRegister compared = regs_[in.rt()];
    const bool stop = in.op() == kSpecial ? special(in) : other(address, in);
    // The first sltu against a known constant is taken as the end bound of the .bss clearing loop.
    if (in.op() == kSpecial && in.function() == kSltu && !scan_.bssZeroHiResolved && compared.is(Kind::kConstant)) {
      scan_.bssZeroHi = compared.value;
      scan_.bssZeroHiResolved = true;
    }
    return !stop;
  }

 private:
  void set(unsigned index, AbstractRegister value) {
    if (index != 0) regs_[index] = value;
  }

  bool other(std::uint32_t address, Instruction in) {
    const AbstractRegister& rs = regs_[in.rs()];
    switch (in.op()) {
      case kLui:
        set(in.rt(), AbstractRegister::constant(in.word << 16));
        return false;
      case kOri:
        set(in.rt(), rs.is(Kind::kConstant) ? AbstractRegister::constant(rs.value | in.zeroExtendedImm())
                                            : AbstractRegister{});
        return false;
      case kAddi:
      case kAddiu: {
        AbstractRegister sum = rs;
        // A constant and a segment-stripped value both add the immediate to their value; a memory
        // word keeps its address and collects the immediate in its bias.
        if (rs.is(Kind::kConstant) || rs.is(Kind::kSegmentStripped)) {
          sum.value += in.imm();
        } else if (rs.is(Kind::kMemoryWord)) {
          // Adding through unsigned avoids signed overflow; a negative immediate wraps back to the
          // intended sum.
          sum.bias = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum.bias) + in.imm());
        } else {
          sum = {};
        }
        set(in.rt(), sum);
        // gp counts as resolved only when it is written as a known constant; a later such write
        // replaces the earlier one.
        if (in.rt() == kGp && sum.is(Kind::kConstant)) {
          scan_.gp = sum.value;
          scan_.gpResolved = true;
        }
        return false;
      }
      case kLw:
        set(in.rt(), rs.is(Kind::kConstant) ? AbstractRegister::memoryWord(rs.value + in.imm()) : AbstractRegister{});
        return false;
      case kSw:
        // Stores through an unknown base are ignored.
        if (rs.is(Kind::kConstant)) store(rs.value + in.imm(), regs_[in.rt()]);
        return false;
      case kJal:
        call(address, in);
        // The call ends the scan; everything after it belongs to libcInit.
        return true;
      default:
        return false;
    }
  }

  // Classifies a store by what it writes: the stripped heap base, the heap size, or the first
  // zero, whose address is taken as the start of .bss.
  void store(std::uint32_t at, const AbstractRegister& value) {
    if (value.is(Kind::kSegmentStripped)) {
      scan_.heapBaseStore = at;
      scan_.hasHeapBaseStore = true;
    } else if (value.is(Kind::kHeapSize)) {
      scan_.heapSizeStore = at;
      scan_.hasHeapSizeStore = true;
    } else if (value.isConstant(0) && !scan_.bssZeroLoResolved) {
      scan_.bssZeroLo = at;
      scan_.bssZeroLoResolved = true;
    }
  }

  void call(std::uint32_t address, Instruction in) {
    scan_.stopReason = "jal (libcInit)";
    const std::uint32_t delaySlot = address + 4;
    // The jal target takes the delay slot's top four bits, e.g. a jal at 0x80010000 with index
    // 0x4100 targets 0x80010400.
    scan_.libcInit = (delaySlot & 0xF0000000u) | (in.index() << 2);
    scan_.libcInitResolved = true;
    scan_.prologueResolved = true;
    scan_.a1Live = regs_[kA1].is(Kind::kHeapSize);
    // ADDI and ADDIU differ only in bit 26, so clearing it lets either form of `a0 += 4` match.
    scan_.delaySlot = (core_.mem_r32(delaySlot) & ~kAddiuBit) == kAddA0Four;
    // The target comes from the guest's code: only memory is read for it.
    if (core_.host_ptr({scan_.libcInit, 4 * kInitHeapThunk.size()}) != nullptr) {
      // Compares the target's first three words with the thunk only when the host can map all
      // twelve bytes.
      bool thunk = true;
      for (std::uint32_t i = 0; i < kInitHeapThunk.size(); ++i) {
        thunk = thunk && core_.mem_r32(scan_.libcInit + 4 * i) == kInitHeapThunk[i];
      }
      scan_.initHeapThunk = thunk;
    }
  }

  bool special(Instruction in) {
    const AbstractRegister rs = regs_[in.rs()];
    const AbstractRegister rt = regs_[in.rt()];
    switch (in.function()) {
      case kSll:
        // Shifting a constant address left by 3 drops its segment bits: 0x80012340 becomes
        // 0x00091A00, which srl 3 turns into 0x00012340; the unshifted constant is kept as the
        // heap base.
        if (in.shift() == 3 && rt.is(Kind::kConstant)) {
          set(in.rd(), AbstractRegister::stripped(rt.value << 3));
          scan_.heapBase = rt.value;
          scan_.heapBaseResolved = true;
        } else {
          set(in.rd(), {});
        }
        return false;
      case kSrl:
        set(in.rd(), in.shift() == 3 && rt.is(Kind::kSegmentStripped) ? AbstractRegister::stripped(rt.value >> 3)
                                                                      : AbstractRegister{});
        return false;
      case kAddu:
        // Two constants add up; a sum with a known zero copies the other operand's abstract value,
        // so moves keep their meaning.
        if (rs.is(Kind::kConstant) && rt.is(Kind::kConstant)) {
          set(in.rd(), AbstractRegister::constant(rs.value + rt.value));
        } else if (rs.isConstant(0)) {
          set(in.rd(), rt);
        } else if (rt.isConstant(0)) {
          set(in.rd(), rs);
        } else {
          set(in.rd(), {});
        }
        return false;
      case kSubu:
        subtract(in.rd(), rs, rt);
        return false;
      case kOr:
        orInto(in.rd(), rs, rt);
        return false;
      case kJr:
        scan_.stopReason = "jr";
        return true;
      case kBreak:
        scan_.stopReason = "break";
        return true;
      default:
        set(in.rd(), {});
        return false;
    }
  }

  void subtract(unsigned rd, const AbstractRegister& rs, const AbstractRegister& rt) {
    // Two subtraction shapes are taken as the heap size: heap size minus the stripped base, or one
    // loaded word minus another.
    if (rs.is(Kind::kHeapSize) && rt.is(Kind::kSegmentStripped)) {
      set(rd, AbstractRegister::heapSize());
    } else if (rs.is(Kind::kMemoryWord) && rt.is(Kind::kMemoryWord)) {
      set(rd, AbstractRegister::heapSize());
      // When the minuend is the stack top word already found, the subtrahend's address is recorded
      // as the second stack word.
      if (scan_.stackTopBaseResolved && rs.address == scan_.stackTopBase) {
        scan_.stackTopBase2 = rt.address;
        scan_.stackTopBase2Resolved = true;
      }
    } else {
      set(rd, {});
    }
  }

  // `move sp, <word>` is where the stack top is read from.
  void orInto(unsigned rd, const AbstractRegister& rs, const AbstractRegister& rt) {
    // An or into sp from a loaded word records that word's address and bias as the stack top.
    if (rd == kSp) {
      const AbstractRegister* word = rs.is(Kind::kMemoryWord) ? &rs : rt.is(Kind::kMemoryWord) ? &rt : nullptr;
      if (word != nullptr) {
        scan_.stackTopBase = word->address;
        scan_.stackBias = word->bias;
        scan_.stackTopBaseResolved = true;
        scan_.stackBiasResolved = true;
      }
    }
    if (rs.is(Kind::kSegmentStripped)) {
      set(rd, rs);
    } else if (rt.is(Kind::kSegmentStripped)) {
      set(rd, rt);
    } else if (rd != kSp) {
      set(rd, {});
    }
  }

  Core& core_;
  Crt0Scan& scan_;
  std::array<AbstractRegister, 32> regs_{};
};

// physical(0x80012340) is 0x00012340.
std::uint32_t physical(std::uint32_t address) { return address & kPhysicalMask; }

const char* yesNo(bool flag) { return flag ? "yes" : "no"; }

// Renders an optional store address for the log, or "none" when absent.
std::string storeText(bool has, std::uint32_t address) {
  return has ? quorin::detail::format("0x{:08X}", address) : std::string("none");
}

// A word the plan reads or writes must be main RAM: the addresses come from
// the guest's code, and a store or load elsewhere would reach a device.
bool ramWord(std::uint32_t address) {
  return address % 4 == 0 && psx::cpu::isMainRamAddress(address, psx::cpu::RamEnd::kRefused);
}

// The span clears through one RAM window; a span running into another
// segment or past the end of RAM would not be .bss.
bool ramSpan(std::uint32_t begin, std::uint32_t end) {
  // The exclusive end may sit exactly at the end of RAM, and both ends must share the same top
  // three bits, that is, the same segment.
  return psx::cpu::isMainRamAddress(begin, psx::cpu::RamEnd::kRefused) &&
         psx::cpu::isMainRamAddress(end, psx::cpu::RamEnd::kAdmitted) && begin >> 29 == end >> 29;
}

}  // namespace

// Returns the names of the unresolved findings, comma-separated, or an empty string when all nine
// are resolved; the optional heap stores are not among them.
std::string Crt0Scan::unresolved() const {
  const std::pair<bool, const char*> findings[] = {
      {prologueResolved, "prologue"},
      {bssZeroLoResolved, "bssZeroLo"},
      {bssZeroHiResolved, "bssZeroHi"},
      {stackTopBaseResolved, "stackTopBase"},
      {stackBiasResolved, "stackBias"},
      {stackTopBase2Resolved, "stackTopBase2"},
      {heapBaseResolved, "heapBase"},
      {gpResolved, "gp"},
      {libcInitResolved, "libcInit"},
  };
  std::string names;
  for (const auto& [resolved, name] : findings) {
    if (resolved) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names;
}

Crt0Scan scanCrt0(Core& core, std::uint32_t entry) {
  Crt0Scan scan;
  Scanner scanner(core, scan);
  // Reads at consecutive word addresses from the entry point, so the scan follows no branch.
  for (std::uint32_t i = 0; i < kScanWords; ++i) {
    const std::uint32_t address = entry + 4 * i;
    const std::uint32_t word = core.mem_r32(address);
    ++scan.instructions;
    // Zero words are counted but not interpreted, so padding or nops never stop the scan.
    if (word == 0) {
      ++scan.zeroWords;
      continue;
    }
    if (!scanner.step(address, Instruction{word})) break;
  }
  return scan;
}

Crt0Plan planCrt0(const Crt0Scan& scan, std::uint32_t stackTopWord, std::uint32_t stackTopWord2,
                  std::string_view name) {
  const std::string unresolved = scan.unresolved();
  if (!unresolved.empty()) {
    quorin::error("crt0", "{}: refusing: the scan stopped on {} after {} instruction(s) ({} zero) without resolving {}",
                  name, scan.stopReason, scan.instructions, scan.zeroWords, unresolved);
    return {};
  }
  // The routine's own a0 is the heap base only after its delay slot adds 4;
  // without that instruction the heap would be placed 4 bytes off.
  if (!scan.delaySlot) {
    quorin::error("crt0", "{}: refusing: the delay slot of the call to libcInit 0x{:08X} does not add 4 to a0", name,
                  scan.libcInit);
    return {};
  }
  // The bounds come from a store and a compare, so they are checked to form a non-empty,
  // word-aligned span before anything is cleared.
  if (scan.bssZeroLo >= scan.bssZeroHi || scan.bssZeroLo % 4 != 0 || scan.bssZeroHi % 4 != 0) {
    quorin::error("crt0", "{}: refusing: .bss [0x{:08X}, 0x{:08X}) is not a word-aligned span", name, scan.bssZeroLo,
                  scan.bssZeroHi);
    return {};
  }
  if (!ramSpan(scan.bssZeroLo, scan.bssZeroHi)) {
    quorin::error("crt0", "{}: refusing: .bss [0x{:08X}, 0x{:08X}) is not inside main RAM", name, scan.bssZeroLo,
                  scan.bssZeroHi);
    return {};
  }
  // The two stack words are always used; each heap store address is checked only when the routine
  // made that store.
  const std::pair<bool, std::uint32_t> words[] = {{true, scan.stackTopBase},
                                                  {true, scan.stackTopBase2},
                                                  {scan.hasHeapSizeStore, scan.heapSizeStore},
                                                  {scan.hasHeapBaseStore, scan.heapBaseStore}};
  for (const auto& [used, address] : words) {
    if (used && !ramWord(address)) {
      quorin::error("crt0", "{}: refusing: the variable at 0x{:08X} is not a main RAM word", name, address);
      return {};
    }
  }

  const std::uint32_t heapBase = physical(scan.heapBase);
  // The bias is the immediate the routine added to the loaded stack word.
  const std::uint32_t stackTop = stackTopWord + static_cast<std::uint32_t>(scan.stackBias);
  // E.g. a stack top of 0x001FFFF0, a second word of 0x8000 and a heap base of 0x50000 give
  // 0x001A7FF0.
  const std::uint32_t heapSize = stackTop - (stackTopWord2 + heapBase);
  // Zero is refused, and so is any wrapped result, which lands at or above kHeapLimit.
  if (heapSize < 1 || heapSize >= kHeapLimit) {
    quorin::error("crt0",
                  "{}: refusing: heap size 0x{:X} from mem[0x{:08X}]=0x{:08X} bias {} - mem[0x{:08X}]=0x{:08X} - "
                  "0x{:08X}",
                  name, heapSize, scan.stackTopBase, stackTopWord, scan.stackBias, scan.stackTopBase2, stackTopWord2,
                  heapBase);
    return {};
  }

  Crt0Plan plan;
  plan.valid = true;
  plan.bssBegin = scan.bssZeroLo;
  plan.bssEnd = scan.bssZeroHi;
  // sp and fp get the stack top in the kseg0 segment whatever segment it was loaded as.
  plan.sp = stackTop | kKseg0;
  plan.gp = scan.gp;
  // The extra 4 is what the checked delay slot would have added to a0 before libcInit runs.
  plan.a0 = heapBase + kKseg0 + 4;
  plan.a1 = heapSize;
  plan.libcInit = scan.libcInit;
  plan.hasHeapSizeStore = scan.hasHeapSizeStore;
  plan.heapSizeStore = scan.heapSizeStore;
  plan.hasHeapBaseStore = scan.hasHeapBaseStore;
  plan.heapBaseStore = scan.heapBaseStore;
  plan.heapBase = heapBase;
  quorin::info("crt0",
               "{}: bss [0x{:08X},0x{:08X}) | sp=fp=0x{:08X} (mem[0x{:08X}]=0x{:08X} bias {}) | gp=0x{:08X} | "
               "libcInit 0x{:08X}(a0=0x{:08X}, a1=0x{:X}; InitHeap thunk {}, a1 live {}) | heap-size store {} | "
               "heap-base store {}",
               name, plan.bssBegin, plan.bssEnd, plan.sp, scan.stackTopBase, stackTopWord, scan.stackBias, plan.gp,
               plan.libcInit, plan.a0, plan.a1, yesNo(scan.initHeapThunk), yesNo(scan.a1Live),
               storeText(plan.hasHeapSizeStore, plan.heapSizeStore),
               storeText(plan.hasHeapBaseStore, plan.heapBaseStore));
  return plan;
}

bool Crt0Boot::run(Core& core) const {
  const Crt0Scan scan = scanCrt0(core, image_.entry);
  // Read only where the plan will accept the address; elsewhere the plan
  // refuses and the word is never used.
  const auto wordAt = [&core](std::uint32_t address) { return ramWord(address) ? core.mem_r32(address) : 0; };
  const Crt0Plan plan = planCrt0(scan, wordAt(scan.stackTopBase), wordAt(scan.stackTopBase2), "Crt0Boot");
  // Every refusal returns before the first write, so the guest is untouched when the boot stops
  // here.
  if (!plan.valid) {
    quorin::error("crt0", "boot stopped at crt0 0x{:08X}; no guest state was modified", image_.entry);
    return false;
  }
  constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;
  // Writes are made as mapped stores, the same as guest stores, word by word over [bssBegin,
  // bssEnd).
  for (std::uint32_t address = plan.bssBegin; address < plan.bssEnd; address += 4) core.mem_w32(address, 0, kStore);
  if (plan.hasHeapSizeStore) core.mem_w32(plan.heapSizeStore, plan.a1, kStore);
  // The heap base is stored in kseg0 form, unlike the physical value kept in the plan.
  if (plan.hasHeapBaseStore) core.mem_w32(plan.heapBaseStore, plan.heapBase | kKseg0, kStore);
  core.gpr[kGp] = plan.gp;
  core.gpr[kSp] = plan.sp;
  core.gpr[kFp] = plan.sp;
  core.gpr[kA0] = plan.a0;
  core.gpr[kA1] = plan.a1;
  // libcInit runs under the current turn's execution budget; the boot succeeds only if the guest
  // call returns.
  return psx::cpu::requireGuestReturn(
      psx::cpu::dispatchGuestWithArguments(core, plan.libcInit, {}, psx::cpu::ExecutionBudget::currentTurn(core)),
      "native crt0 libc initialization");
}

}  // namespace psx::game
