/*
 * Generates random MIPS blocks for recompiler tests: randomBlock builds a Generator on the
 * caller's engine and start address, and build() appends instruction groups until a target length
 * is reached, then adds an ending. Every word goes through emit, which tracks the register the
 * last delayed load is still filling and pads with a NOP before a reader, so groups can be chained
 * freely. Register choice keeps a few pointer registers mostly intact and two registers never
 * written, so branches on them stay undecidable inside the block.
 */
#include "tests/recompiler/random_blocks.h"

#include "recompiler/opcode_scan.h"
#include "tests/recompiler/mips_words.h"

namespace recompiler_test {
namespace {

using namespace mips;

// Registers that hold pointers at the start (and are rarely overwritten),
// and registers only ever read (for branches in delay slots, whose outcome
// nothing in the block can decide). $at is left to the assembler, as
// compilers do: only the divide checks use it.
constexpr int kPointers[] = {4, 5, 6, 7, 16, 17, 28, 29};
constexpr int kOthers[] = {2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31};
// dest() never returns these, so any branch comparing them depends only on the state the block
// starts with.
constexpr int kInputOnly[] = {26, 27};

class Generator {
 public:
  Generator(std::mt19937& rng, std::uint32_t pc) : rng_(rng), pc_(pc) {}

  std::vector<std::uint32_t> build() {
    // The target is 3 to 28 words, checked only between groups, so a multi-word group or a padding
    // NOP can overshoot it before the ending is added.
    const int length = 3 + pick(26);
    while (static_cast<int>(words_.size()) < length) body();
    ending();
    return words_;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }
  template <typename T, std::size_t N>
  T any(const T (&list)[N]) {
    return list[pick(N)];
  }

  int source() {
    // $at is folded into $zero as well, so a source is $zero about 15% + 85% × 2/32 ≈ 20% of the
    // time.
    if (chance(15)) return 0;
    const int reg = pick(32);
    return reg == 1 ? 0 : reg;
  }
  int dest() {
    // Pointer registers are written only 6% of the remaining time, so base() usually still finds a
    // pointer.
    if (chance(5)) return 0;
    if (chance(6)) return any({4, 5, 6, 7, 16, 17});
    return any(kOthers);
  }
  int base() { return any(kPointers); }
  std::int32_t immediate() {
    // Mixes edge values (zero, -8..8, 0xFFFF, 0x8000 at the sign boundary, a single bit) with
    // uniform 16-bit values.
    switch (pick(6)) {
      case 0: return 0;
      case 1: return pick(17) - 8;
      case 2: return 0xFFFF;
      case 3: return 0x8000;
      case 4: return 1 << pick(16);
      default: return pick(0x10000);
    }
  }
  // A multiple of the access size from -32 to 32 units, e.g. size 4 and pick 40 give 8 × 4 = 32;
  // 10% of the time 0 to 3 is added to misalign it.
  std::int32_t offset(int size) { return (pick(65) - 32) * size + (chance(10) ? pick(4) : 0); }

  static bool isLoadDelayed(std::uint32_t word) { return mrec::opcode_has_load_delay(word); }
  static bool isUnalignedLoad(std::uint32_t word) {
    return mrec::op_of(word) == mrec::OP_LWL || mrec::op_of(word) == mrec::OP_LWR;
  }

  // Appends a word, first padding with a NOP when it would read what the
  // load before it is still loading.
  void emit(std::uint32_t word) {
    // hazard_ 0 means no pending load, so reads of $zero never get padding.
    if (hazard_ && mrec::reads_reg(word, hazard_)) {
      // An LWL/LWR pair on the same rt merges into one register, so the second half may follow the
      // first directly.
      const bool pairedHalf = isUnalignedLoad(word) && isUnalignedLoad(words_.back()) &&
                              mrec::rt_of(word) == mrec::rt_of(words_.back());
      if (!pairedHalf) words_.push_back(kNop);
    }
    words_.push_back(word);
    hazard_ = isLoadDelayed(word) ? static_cast<int>(mrec::rt_of(word)) : 0;
  }

  std::uint32_t alu() {
    static constexpr std::uint32_t kFuncts[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
    const int d = dest();
    const int s = chance(20) ? d : source();
    return r(any(kFuncts), d, s, source());
  }
  std::uint32_t immediateOp() {
    static constexpr std::uint32_t kOps[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const std::uint32_t op = any(kOps);
    const int d = dest();
    // Opcode 0x0F is LUI, which takes no source register, so rs is forced to 0.
    return i(op, d, op == 0x0F ? 0 : (chance(20) ? d : source()), immediate());
  }
  std::uint32_t shift() {
    const int d = dest();
    const int t = chance(20) ? d : source();
    switch (pick(6)) {
      case 0: return sll(d, t, any({0, 1, 4, 16, 24, 31}));
      case 1: return srl(d, t, pick(32));
      case 2: return sra(d, t, pick(32));
      case 3: return sllv(d, t, source());
      case 4: return srlv(d, t, source());
      default: return srav(d, t, source());
    }
  }
  std::uint32_t load() {
    static constexpr std::uint32_t kOps[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    // LWL (0x22) and LWR (0x26) get size 1 because they address single bytes of an unaligned word.
    static constexpr int kSizes[] = {1, 2, 1, 4, 1, 2, 1};
    const int k = pick(7);
    return i(kOps[k], dest(), base(), offset(kSizes[k]));
  }
  std::uint32_t store() {
    static constexpr std::uint32_t kOps[] = {0x28, 0x29, 0x2A, 0x2B, 0x2E};
    static constexpr int kSizes[] = {1, 2, 1, 4, 1};
    const int k = pick(5);
    return i(kOps[k], source(), base(), offset(kSizes[k]));
  }
  std::uint32_t simple() {
    switch (pick(6)) {
      case 0: return alu();
      case 1: return immediateOp();
      case 2: return shift();
      case 3: return load();
      case 4: return store();
      default: return kNop;
    }
  }

  void body() {
    // Out of 20, ALU ops get 3 slots, immediates and branches 2, every other group 1.
    switch (pick(20)) {
      case 0: case 1: case 2: emit(alu()); break;
      case 3: case 4: emit(immediateOp()); break;
      case 5: emit(shift()); break;
      case 6: emit(load()); break;
      case 7: emit(store()); break;
      case 8: multiplyOrDivide(); break;
      case 9: unalignedPair(); break;
      case 10: constant(); break;
      case 11: pointer(); break;
      case 12: signExtension(); break;
      case 13: powerOfTwo(); break;
      case 14: zeroUpper(); break;
      case 15: knownBranch(); break;
      case 16: divideCheck(); break;
      case 17: coprocessor(); break;
      case 18: case 19: branch(); break;
    }
    if (chance(1)) emit(brk(pick(8)));
  }

  void multiplyOrDivide() {
    // Functions 0x18 to 0x1B are MULT, MULTU, DIV and DIVU, which write only HI/LO, so rd stays 0.
    emit(r(0x18 + pick(4), 0, source(), source()));
    if (chance(60)) emit(chance(50) ? mflo(dest()) : mfhi(dest()));
    if (chance(20)) emit(chance(50) ? mtlo(source()) : mthi(source()));
  }

  void unalignedPair() {
    const int b = base(), t = chance(50) ? dest() : source();
    const std::int32_t o = offset(1);
    const bool loads = chance(60);
    // LWL at o+3 and LWR at o together cover the four bytes starting at base+o; the order of the
    // two halves is random.
    const std::uint32_t left = loads ? lwl(t, b, o + 3) : swl(t, b, o + 3);
    const std::uint32_t right = loads ? lwr(t, b, o) : swr(t, b, o);
    if (chance(50)) {
      emit(left);
      emit(right);
    } else {
      emit(right);
      emit(left);
    }
  }

  void constant() {
    const int d = dest();
    emit(lui(d, immediate()));
    if (chance(70)) emit(chance(50) ? addiu(d, d, immediate()) : ori(d, d, immediate()));
  }

  void pointer() {
    static constexpr std::int32_t kUpper[] = {0x8010, 0x0010, 0xA010, 0x1F80, 0xBFC0};
    const int p = chance(50) ? any({4, 5, 6, 7, 16, 17}) : dest();
    emit(lui(p, any(kUpper)));
    for (int k = 0, n = 1 + pick(3); k < n; ++k) {
      const std::uint32_t access = chance(70) ? load() : store();
      // Bits 21 to 25 hold the base register, so the access is rebased onto p.
      emit((access & ~(31u << 21)) | static_cast<std::uint32_t>(p) << 21);
    }
    // 60% of the time p is overwritten with a small constant, ending its life as a pointer.
    if (chance(60)) emit(addiu(p, 0, pick(100)));
  }

  void signExtension() {
    const bool byte = chance(50);
    const int shiftBy = byte ? 24 : 16;
    const int loaded = dest();
    if (chance(60)) emit(i(byte ? 0x24 : 0x25, loaded, base(), offset(byte ? 1 : 2)));
    const int shifted = chance(50) ? loaded : dest();
    // Shifting left then arithmetically right by 24 or 16 sign-extends a byte or halfword, with an
    // optional unrelated word between.
    emit(sll(shifted, loaded, shiftBy));
    if (chance(30)) emit(simple());
    emit(sra(chance(50) ? shifted : dest(), shifted, shiftBy));
    if (chance(50)) emit(addiu(loaded, 0, 1));
  }

  void powerOfTwo() {
    const int k = pick(32), t = dest();
    if (k < 15) {
      emit(addiu(t, 0, 1 << k));
    } else {
      // For k of 15 or more the bit is set through LUI, e.g. k = 20 gives lui 0x10, which is
      // 0x100000; k = 15 clamps to lui 1 and so gives 1 << 16 like k = 16.
      emit(lui(t, static_cast<std::int32_t>(1u << (k - 16 < 0 ? 0 : k - 16)) & 0xFFFF));
    }
    const int other = source();
    emit(chance(50) ? r(0x18 + pick(2), 0, t, other) : r(0x18 + pick(2), 0, other, t));
    emit(mflo(dest()));
    if (chance(60)) emit(mfhi(dest()));
  }

  void zeroUpper() {
    const int z = dest();
    emit(lui(z, 0));
    // With z zeroed, the add or the load (LB, LH, LWL or LW) works on an address or value of z's
    // known zero.
    emit(chance(50) ? addu(dest(), z, source()) : i(0x20 + pick(4), dest(), z, offset(1)));
    if (chance(60)) emit(addiu(z, 0, 3));
  }

  void knownBranch() {
    static constexpr std::int32_t kValues[] = {-5, -1, 0, 1, 7, 0x7FFF};
    const int v = dest();
    // v is set just before the branch, so its outcome is decidable within the block; targets lie 1
    // to 8 words ahead and may fall past the end.
    emit(addiu(v, 0, any(kValues)));
    if (chance(30)) emit(simple());
    const std::int32_t ahead = 1 + pick(8);
    switch (pick(6)) {
      case 0: emit(bltz(v, ahead)); break;
      case 1: emit(bgez(v, ahead)); break;
      case 2: emit(blez(v, ahead)); break;
      case 3: emit(bgtz(v, ahead)); break;
      case 4: emit(beq(v, chance(50) ? 0 : v, ahead)); break;
      default: emit(bne(v, chance(50) ? 0 : source(), ahead)); break;
    }
    emit(simple());
  }

  void divideCheck() {
    // b comes from kOthers 95% of the time and is $zero otherwise, so the break path also gets
    // exercised.
    const int a = source(), b = chance(95) ? any(kOthers) : 0;
    const std::uint32_t divide = r(0x1A + pick(2), 0, a, b);
    // The assembler puts its code in the upper half of the field.
    constexpr std::uint32_t kBreak7 = 0x0007000D, kBreak6 = 0x0006000D;
    if (chance(30)) {
      // The divide sits in the delay slot and the branch target is two words past it, skipping the
      // break only when the divisor is nonzero.
      emit(bne(b, 0, 2));
      emit(divide);
      emit(kBreak7);
      return;
    }
    emit(divide);
    if (chance(30)) emit(simple());
    emit(bne(b, 0, 2));
    emit(kNop);
    emit(kBreak7);
    if (chance(50)) {
      // The lui in the delay slot always runs, so break 6 is reached only when b is -1 and a is
      // 0x80000000; both branches land just past it.
      for (std::uint32_t word : {addiu(1, 0, -1), bne(b, 1, 4), lui(1, 0x8000), bne(a, 1, 2), kNop, kBreak6}) {
        emit(word);
      }
    }
  }

  void coprocessor() {
    switch (pick(9)) {
      case 0: emit(mfc0(dest(), any({3, 12, 13, 14}))); break;
      case 1: emit(mtc0(source(), any({3, 5, 7, 9}))); break;
      case 2: emit(mtc2(source(), pick(32))); break;
      case 3: emit(mfc2(dest(), pick(32))); break;
      case 4: emit(cfc2(dest(), pick(32))); break;
      case 5: emit(ctc2(source(), pick(32))); break;
      // Passes random command bits to cop2.
      case 6: emit(cop2(static_cast<std::uint32_t>(rng_()))); break;
      case 7: emit(lwc2(pick(32), base(), offset(4))); break;
      default: emit(swc2(pick(32), base(), offset(4))); break;
    }
  }

  // A conditional branch inside the block, its delay slot, rarely another
  // branch there.
  void branch() {
    // 95% forward by 1 to 10 words, otherwise backward by 1 to 6.
    const std::int32_t offset = chance(95) ? 1 + pick(10) : -1 - pick(6);
    if (chance(4)) {
      // Nothing in the block can decide either branch.
      emit(beq(kInputOnly[0], kInputOnly[1], offset));
      // This branch sits in the first branch's delay slot.
      emit(bne(kInputOnly[1], kInputOnly[0], 1 + pick(6)));
      emit(simple());
      return;
    }
    const int a = source(), b = source();
    std::uint32_t word = 0;
    switch (pick(8)) {
      case 0: word = beq(a, b, offset); break;
      case 1: word = bne(a, b, offset); break;
      case 2: word = blez(a, offset); break;
      case 3: word = bgtz(a, offset); break;
      case 4: word = bltz(a, offset); break;
      case 5: word = bgez(a, offset); break;
      case 6: word = bltzal(a, offset); break;
      default: word = bgezal(a, offset); break;
    }
    emit(word);
    emit(simple());
  }

  void ending() {
    // A jump target far outside the block.
    const std::uint32_t outside = pc_ + 0x4000;
    switch (pick(10)) {
      case 0: case 1: emit(jr(31)); break;
      case 2: emit(j(outside)); break;
      case 3: emit(jal(outside)); break;
      case 4: emit(jalr(chance(50) ? 31 : dest(), base())); break;
      // An always-taken branch; in 20% of cases its offset, relative to the delay slot at index
      // size + 1, lands on word 0, otherwise it goes far ahead.
      case 5: emit(beq(0, 0, chance(20) ? -static_cast<std::int32_t>(words_.size()) - 1 : 0x100)); break;
      // These endings add no delay-slot word; the JR $26 case puts RFE in its delay slot, and pick
      // 9 leaves the block with no ending at all.
      case 6: emit(syscall()); return;
      case 7: emit(mtc0(source(), chance(50) ? 12 : 13)); return;
      case 8:
        emit(jr(26));
        emit(rfe());
        return;
      default: return;
    }
    // Delay slot of the jump or branch just emitted.
    emit(chance(30) ? kNop : simple());
  }

  std::mt19937& rng_;
  std::uint32_t pc_;
  std::vector<std::uint32_t> words_;
  // Destination register of the last emitted load-delayed word, or 0.
  int hazard_ = 0;
};

}  // namespace

// Draws from the caller's engine, so successive calls continue one random sequence.
std::vector<std::uint32_t> randomBlock(std::mt19937& rng, std::uint32_t pc) { return Generator(rng, pc).build(); }

}  // namespace recompiler_test
