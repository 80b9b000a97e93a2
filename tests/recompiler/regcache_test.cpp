#include "recompiler/regcache.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "recompiler/code_registers.h"
#include "recompiler/codegen/jit.h"
#include "recompiler/opcode.h"
#include "recompiler/state.h"

namespace {

using codegen::R;
using codegen::Reg;
using codegen::V;

// A register cache with a code-generator state, and the node names the
// cache emitted since the last look.
class Cache {
 public:
  Cache() : cache_(mrec_regcache_init(nullptr)) {}
  ~Cache() { mrec_free_regcache(cache_); }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  regcache* operator->() { return cache_; }
  regcache* get() { return cache_; }
  codegen::JitState& jit() { return jit_; }
  const nreg& entry(int i) const { return cache_->nregs[i]; }

  std::vector<std::string> emitted() {
    std::vector<std::string> names;
    std::istringstream lines(jit_.listing());
    std::string line;
    int index = 0;
    while (std::getline(lines, line)) {
      if (index++ < seen_) continue;
      std::istringstream fields(line);
      std::string offset, name;
      fields >> offset >> name;
      names.push_back(name);
    }
    seen_ = index;
    return names;
  }

 private:
  regcache* cache_;
  codegen::JitState jit_;
  int seen_ = 0;
};

using Names = std::vector<std::string>;

TEST(RegCache, ReadsZeroByOneMoveAndNeverFromMemory) {
  Cache c;
  const Reg r = mrec_alloc_reg_in(c.get(), c.jit(), 0, EXT_SIGN);
  EXPECT_EQ(c.emitted(), Names{"movi"});
  EXPECT_EQ(c.entry(0).prio, PRIO_ZERO);
  mrec_free_reg(c.get(), r);
  EXPECT_EQ(mrec_alloc_reg_in(c.get(), c.jit(), 0, EXT_ZERO), r);
  EXPECT_TRUE(c.emitted().empty());
}

TEST(RegCache, AResultForZeroIsNeverStoredNorReadBackAsZero) {
  Cache c;
  const Reg out = mrec_alloc_reg_out(c.get(), c.jit(), 0, EXT_SIGN);
  c.jit().movi(out, 7);
  mrec_free_reg(c.get(), out);
  EXPECT_FALSE(mrec_has_dirty_regs(c.get()));
  c.emitted();
  mrec_clean_regs(c.get(), c.jit());
  EXPECT_TRUE(c.emitted().empty());
  // The register holds 7 now, so $zero is made again.
  mrec_alloc_reg_in(c.get(), c.jit(), 0, EXT_SIGN);
  EXPECT_EQ(c.emitted(), Names{"movi"});
}

TEST(RegCache, ExtendsAnInputOnlyWhenItsFormIsNotTheOneAsked) {
  struct Case {
    std::uint8_t loaded;
    std::uint8_t asked;
    Names load;
    Names fix;
  };
  const Case cases[] = {
      {EXT_ZERO, EXT_SIGN | EXT_ZERO, {"ldxi_ui"}, {}},
      {EXT_ZERO, EXT_SIGN, {"ldxi_ui"}, {"extr_i"}},
      {EXT_SIGN, EXT_ZERO, {"ldxi_i"}, {"extr_ui"}},
      {EXT_SIGN, EXT_SIGN, {"ldxi_i"}, {}},
      {0, 0, {"ldxi_i"}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "loaded " << int(k.loaded) << " asked " << int(k.asked));
    Cache c;
    mrec_free_reg(c.get(), mrec_alloc_reg_in(c.get(), c.jit(), 9, k.loaded));
    EXPECT_EQ(c.emitted(), k.load);
    const Reg r = mrec_alloc_reg_in(c.get(), c.jit(), 9, k.asked);
    EXPECT_EQ(c.emitted(), k.fix);
    if (k.asked == EXT_SIGN) {
      EXPECT_EQ(mrec_get_reg_in_flags(c.get(), r), EXT_SIGN);
    }
  }
}

TEST(RegCache, ScratchRegistersPreferTheLastRRegistersThenV) {
  Cache c;
  for (const Reg r : {R(5), R(4), R(3), R(2), R(1), V(3)}) EXPECT_EQ(mrec_alloc_reg_temp(c.get(), c.jit()), r);
}

TEST(RegCache, ReusesAScratchRegisterByItsValue) {
  Cache c;
  const Reg first = mrec_alloc_reg_temp_with_value(c.get(), c.jit(), 0x1F801000);
  EXPECT_EQ(c.emitted(), Names{"movi"});
  mrec_free_reg(c.get(), first);
  mrec_free_reg(c.get(), mrec_alloc_reg_in(c.get(), c.jit(), 4, EXT_SIGN));
  c.emitted();
  EXPECT_EQ(mrec_alloc_reg_temp_with_value(c.get(), c.jit(), 0x1F801000), first);
  EXPECT_TRUE(c.emitted().empty());
}

TEST(RegCache, GivesAwayTheLeastValuableEntryAndWritesBackWhatIsDirty) {
  Cache c;
  // Entry n holds r(n+1); r1, r2 and r4 are newer than memory.
  Reg regs[kMrecPoolRegs];
  for (int i = 0; i < kMrecPoolRegs; ++i) regs[i] = mrec_alloc_reg_in(c.get(), c.jit(), i + 1, EXT_SIGN);
  mrec_free_regs(c.get());
  for (int reg : {1, 2, 4}) mrec_free_reg(c.get(), mrec_alloc_reg_out(c.get(), c.jit(), reg, EXT_SIGN));
  c.emitted();
  // A new word takes the first entry that only mirrors memory: r3's.
  constexpr int kNew = kMrecPoolRegs + 1;
  EXPECT_EQ(mrec_alloc_reg_in(c.get(), c.jit(), kNew, EXT_SIGN), regs[2]);
  EXPECT_EQ(c.emitted(), Names{"ldxi_i"});
  mrec_free_regs(c.get());
  for (int reg = 5; reg <= kNew; ++reg) {
    if (reg != 4) mrec_free_reg(c.get(), mrec_alloc_reg_out(c.get(), c.jit(), reg, EXT_SIGN));
  }
  c.emitted();
  // All dirty: the first entry is written back before it is reused.
  EXPECT_EQ(mrec_alloc_reg_in(c.get(), c.jit(), kNew + 1, EXT_SIGN), regs[0]);
  EXPECT_EQ(c.emitted(), (Names{"stxi_i", "ldxi_i"}));
}

// Joining a label's assignment from the states the paths into it arrive
// in: what is written back, moved or loaded, and the model after it. The
// words stand in place, for a branch that has no code of its own to land
// past the label's loads, exactly where the join emits nothing.
TEST(RegCache, JoiningALabelPutsEachKeptWordInItsEntryAndMemoryRightForTheRest) {
  struct Join {
    const char* name;
    std::vector<std::pair<int, bool>> before;  // word (entry by order) and dirty
    mrec_kept_regs kept;
    Names emitted;
  };
  const Join joins[] = {
      {"nothing kept, nothing newer", {{5, false}}, kMrecNoKeptRegs, {}},
      {"nothing kept, a word newer", {{5, true}}, kMrecNoKeptRegs, {"stxi_i"}},
      {"kept and equal to memory", {{5, false}}, {{5, -1, -1, -1}, 0}, {}},
      {"kept dirty in place", {{5, true}}, {{5, -1, -1, -1}, 1}, {}},
      {"kept dirty elsewhere", {{6, false}, {5, true}}, {{5, -1, -1, -1}, 1}, {"stxi_i", "extr_i"}},
      {"kept missing", {}, {{5, 7, -1, -1}, 0}, {"ldxi_i", "ldxi_i"}},
      {"kept dirty, the label has it equal to memory", {{5, true}}, {{5, -1, -1, -1}, 0}, {"stxi_i"}},
      {"other word dirty", {{6, true}}, {{-1, 5, -1, -1}, 2}, {"stxi_i", "ldxi_i"}},
      {"kept entry holding another dirty word", {{6, true}, {5, false}}, {{5, 6, -1, -1}, 3},
       {"stxi_i", "extr_i", "ldxi_i"}},
  };
  for (const Join& join : joins) {
    SCOPED_TRACE(join.name);
    Cache c;
    for (const auto& [reg, dirty] : join.before) {
      const Reg r = dirty ? mrec_alloc_reg_out(c.get(), c.jit(), reg, EXT_SIGN)
                          : mrec_alloc_reg_in(c.get(), c.jit(), reg, EXT_SIGN);
      mrec_free_reg(c.get(), r);
    }
    c.emitted();
    EXPECT_EQ(mrec_regcache_in_place(c.get(), join.kept), join.emitted.empty());
    mrec_regcache_join(c.get(), c.jit(), join.kept);
    EXPECT_EQ(c.emitted(), join.emitted);
    for (int i = 0; i < kMrecKeptEntries; ++i) {
      if (join.kept.guest[i] <= 0) continue;
      EXPECT_TRUE(mrec_reg_is_loaded(c.get(), mrec_pool_reg(i), join.kept.guest[i])) << "entry " << i;
      EXPECT_EQ(c.entry(i).prio, ((join.kept.dirty >> i) & 1) ? PRIO_DIRTY : PRIO_LOADED) << "entry " << i;
      EXPECT_TRUE(c.entry(i).extended) << "entry " << i;
    }
    // Nothing outside the kept entries is left newer than memory.
    for (int i = 0; i < kMrecPoolRegs; ++i) {
      const bool keptDirty = i < kMrecKeptEntries && ((join.kept.dirty >> i) & 1);
      if (!keptDirty) {
        EXPECT_NE(c.entry(i).prio, PRIO_DIRTY) << "entry " << i;
      }
    }
  }
}

// A word the code after a label writes before reading it is kept in the
// form it has: no path extends it, and the label's model makes no promise.
TEST(RegCache, ALooseKeptWordKeepsTheFormItHas) {
  for (const bool loose : {false, true}) {
    SCOPED_TRACE(loose ? "loose" : "sign-extended");
    Cache c;
    mrec_free_reg(c.get(), mrec_alloc_reg_out(c.get(), c.jit(), 5, 0));
    c.emitted();
    const mrec_kept_regs kept{{5}, 1, static_cast<std::uint16_t>(loose ? 1 : 0)};
    EXPECT_EQ(mrec_regcache_in_place(c.get(), kept), loose);
    mrec_regcache_join(c.get(), c.jit(), kept);
    EXPECT_EQ(c.emitted(), loose ? Names{} : Names{"extr_i"});
    mrec_regcache_assume(c.get(), kept);
    EXPECT_TRUE(mrec_reg_is_loaded(c.get(), mrec_pool_reg(0), 5));
    EXPECT_EQ(c.entry(0).extended, !loose);
  }
}

TEST(RegCache, AKeptWordIsGivenAwayLastAmongWordsOfItsWorth) {
  Cache c;
  mrec_regcache_assume(c.get(), {{1, -1, -1, -1}, 0});
  // The other entries take r2 on, all equal to memory like the kept r1.
  for (int reg = 2; reg <= kMrecPoolRegs; ++reg) mrec_alloc_reg_in(c.get(), c.jit(), reg, EXT_SIGN);
  mrec_free_regs(c.get());
  EXPECT_EQ(mrec_alloc_reg_in(c.get(), c.jit(), kMrecPoolRegs + 1, EXT_SIGN), mrec_pool_reg(1));
  EXPECT_TRUE(mrec_reg_is_loaded(c.get(), mrec_pool_reg(0), 1));
}

TEST(RegCache, AnExhaustedPoolFailsTheBlock) {
  Cache c;
  for (int reg = 1; reg <= kMrecPoolRegs; ++reg) mrec_alloc_reg_in(c.get(), c.jit(), reg, EXT_SIGN);
  EXPECT_FALSE(c->failed);
  testing::internal::CaptureStderr();
  mrec_alloc_reg_in(c.get(), c.jit(), kMrecPoolRegs + 1, EXT_SIGN);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: register pool exhausted"), std::string::npos);
  EXPECT_TRUE(c->failed);
}

TEST(RegCache, NextPcFromACachedRegisterCostsOneMove) {
  for (std::uint8_t form : {EXT_SIGN, EXT_ZERO}) {
    SCOPED_TRACE(form == EXT_SIGN ? "sign-extended" : "zero-extended");
    Cache c;
    for (int reg = 1; reg <= 4; ++reg) mrec_alloc_reg_in(c.get(), c.jit(), reg, reg == 4 ? form : EXT_SIGN);
    mrec_free_regs(c.get());
    ASSERT_TRUE(mrec_reg_is_loaded(c.get(), V(3), 4));
    c.emitted();
    mrec_load_next_pc(c.get(), c.jit(), 4);
    EXPECT_EQ(c.emitted(), Names{form == EXT_ZERO ? "movr" : "extr_ui"});
    EXPECT_EQ(c.entry(3).prio, PRIO_TEMP);
    EXPECT_EQ(c.entry(3).guest_reg, -1);
    EXPECT_EQ(c.entry(0).guest_reg, 4);
    EXPECT_TRUE(c.entry(0).locked);
    EXPECT_TRUE(c.entry(0).zero_extended);
  }
}

TEST(RegCache, ANewValueOfTheNextPcRegisterLeavesTheLockedCopyAlone) {
  // JALR ra, ra: the old ra is the next pc, the link the new ra.
  Cache c;
  mrec_load_next_pc(c.get(), c.jit(), 31);
  const Reg link = mrec_alloc_reg_out(c.get(), c.jit(), 31, EXT_SIGN);
  EXPECT_NE(link, kMrecPcReg);
  mrec_free_reg(c.get(), link);
  EXPECT_EQ(c.entry(0).guest_reg, -1);
  EXPECT_TRUE(c.entry(0).locked);
  EXPECT_EQ(mrec_alloc_reg_in(c.get(), c.jit(), 31, EXT_SIGN), link);
}

TEST(RegCache, ADelaySlotReadingTheNextPcLeavesItAsItIs) {
  // JR s0 whose delay slot reads s0: the pc register keeps the
  // zero-extended next pc that the dispatcher and the next block use.
  Cache c;
  mrec_load_next_pc(c.get(), c.jit(), 16);
  c.emitted();
  const Reg same = mrec_alloc_reg_in(c.get(), c.jit(), 16, EXT_ZERO);
  EXPECT_EQ(same, kMrecPcReg);
  EXPECT_TRUE(c.emitted().empty());
  mrec_free_reg(c.get(), same);
  const Reg sign = mrec_alloc_reg_in(c.get(), c.jit(), 16, EXT_SIGN);
  EXPECT_NE(sign, kMrecPcReg);
  EXPECT_EQ(c.emitted(), Names{"extr_i"});
  EXPECT_TRUE(c.entry(0).zero_extended);
  mrec_free_reg(c.get(), sign);
  // Read again, the copy serves as it is.
  EXPECT_EQ(mrec_alloc_reg_in(c.get(), c.jit(), 16, EXT_SIGN), sign);
  EXPECT_TRUE(c.emitted().empty());

  // A source dying in the slot does not make the pc register its result.
  Cache d;
  mrec_load_next_pc(d.get(), d.jit(), 16);
  const Reg source = mrec_alloc_reg_in(d.get(), d.jit(), 16, EXT_ZERO);
  ASSERT_EQ(source, kMrecPcReg);
  const Reg result = mrec_remap_reg(d.get(), d.jit(), source, 31, true);
  EXPECT_NE(result, kMrecPcReg);
  mrec_free_regs(d.get());
  EXPECT_TRUE(d.entry(0).locked);
  EXPECT_FALSE(mrec_reg_is_loaded(d.get(), kMrecPcReg, 31));
  EXPECT_TRUE(mrec_reg_is_loaded(d.get(), result, 31));
}

TEST(RegCache, ADyingSourceBecomesTheDirtyDestination) {
  Cache c;
  const Reg source = mrec_alloc_reg_in(c.get(), c.jit(), 5, EXT_SIGN);
  mrec_remap_reg(c.get(), c.jit(), source, 6, true);
  mrec_free_reg(c.get(), source);
  EXPECT_TRUE(mrec_reg_is_loaded(c.get(), source, 6));
  EXPECT_FALSE(mrec_reg_is_loaded(c.get(), source, 5));
  EXPECT_TRUE(mrec_has_dirty_regs(c.get()));
  EXPECT_EQ(mrec_get_reg_in_flags(c.get(), source), EXT_SIGN);
  c.emitted();
  mrec_clean_regs(c.get(), c.jit());
  EXPECT_EQ(c.emitted(), Names{"stxi_i"});
  EXPECT_FALSE(mrec_has_dirty_regs(c.get()));
}

TEST(RegCache, AnOperandForgottenByItsActionIsNoScratchRegister) {
  // A branch reads its operand, applies the operand's unload or discard,
  // and still compares it after taking a scratch register.
  for (bool unload : {true, false}) {
    SCOPED_TRACE(unload ? "unload" : "discard");
    Cache c;
    for (int reg = 1; reg <= 5; ++reg) mrec_alloc_reg_in(c.get(), c.jit(), reg, EXT_SIGN);
    mrec_free_regs(c.get());
    // The one free entry, the first a scratch register would get.
    const Reg operand = mrec_alloc_reg_in(c.get(), c.jit(), 6, EXT_SIGN);
    ASSERT_EQ(operand, R(2));
    if (unload) {
      mrec_clean_reg_if_loaded(c.get(), c.jit(), 6, true);
    } else {
      mrec_discard_reg_if_loaded(c.get(), 6);
    }
    EXPECT_FALSE(mrec_reg_is_loaded(c.get(), operand, 6));
    EXPECT_NE(mrec_alloc_reg_temp(c.get(), c.jit()), operand);
    mrec_free_regs(c.get());
    EXPECT_FALSE(c.entry(5).used);
  }
}

TEST(RegCache, TheTakenPathWorksOnASnapshot) {
  Cache c;
  mrec_free_reg(c.get(), mrec_alloc_reg_out(c.get(), c.jit(), 8, EXT_SIGN));
  nreg* snapshot = mrec_regcache_enter_branch(c.get());
  ASSERT_NE(snapshot, nullptr);
  mrec_storeback_regs(c.get(), c.jit());
  mrec_regcache_reset(c.get());
  EXPECT_FALSE(mrec_has_dirty_regs(c.get()));
  mrec_regcache_leave_branch(c.get(), snapshot);
  EXPECT_TRUE(mrec_has_dirty_regs(c.get()));
  EXPECT_EQ(c.entry(0).guest_reg, 8);
}

TEST(RegCache, ConstantsNearThePreloadedPcAreAddedToIt) {
  Cache c;
  const std::uint32_t pc = 0x80010000;
  mrec_preload_pc(c.get(), c.jit());
  c.emitted();
  mrec_load_imm(c.get(), c.jit(), R(1), pc, pc + 0x7FF0);
  EXPECT_EQ(c.emitted(), Names{"addi"});
  mrec_load_imm(c.get(), c.jit(), R(1), pc, pc + 0x10000);
  EXPECT_EQ(c.emitted(), Names{"movi"});
  mrec_load_next_pc_imm(c.get(), c.jit(), pc, pc);
  EXPECT_TRUE(c.emitted().empty());
  EXPECT_TRUE(c.entry(0).locked);
  // Once the pc register holds the next pc, nothing is relative to it.
  mrec_load_imm(c.get(), c.jit(), R(1), pc, pc + 8);
  EXPECT_EQ(c.emitted(), Names{"movi"});
}

TEST(RegCache, HandsOutAGivenRegisterAndDeclaredConstants) {
  Cache c;
  mrec_free_reg(c.get(), mrec_alloc_reg_out(c.get(), c.jit(), 3, EXT_SIGN));
  c.emitted();
  // Taking a given register writes back the word it held.
  EXPECT_EQ(mrec_alloc_reg(c.get(), c.jit(), V(0)), V(0));
  EXPECT_EQ(c.emitted(), Names{"stxi_i"});
  mrec_unload_reg(c.get(), c.jit(), V(0));
  EXPECT_EQ(c.entry(0).prio, PRIO_TEMP);

  mrec_preload_imm(c.get(), c.jit(), R(1), 42);
  Reg found{};
  EXPECT_TRUE(mrec_get_reg_with_value(c.get(), 42, &found));
  EXPECT_EQ(found, R(1));
  EXPECT_EQ(mrec_alloc_reg_temp_with_value(c.get(), c.jit(), 42), R(1));
  EXPECT_TRUE(c.emitted().empty());
  EXPECT_FALSE(mrec_get_reg_with_value(c.get(), 43, &found));

  mrec_free_reg(c.get(), mrec_alloc_reg_out(c.get(), c.jit(), 7, EXT_SIGN));
  const Reg seven = [&] {
    for (int i = 0; i < kMrecPoolRegs; ++i) {
      if (c.entry(i).guest_reg == 7) return mrec_pool_reg(i);
    }
    return Reg{};
  }();
  c.emitted();
  mrec_clean_reg(c.get(), c.jit(), seven);
  EXPECT_EQ(c.emitted(), Names{"stxi_i"});
  EXPECT_FALSE(mrec_has_dirty_regs(c.get()));
  EXPECT_STREQ(mrec_reg_name(29), "sp");
  EXPECT_STREQ(mrec_reg_name(mrec::REG_HI), "hi");
  EXPECT_STREQ(mrec_reg_name(kMrecWordLoadTemp), "load_temp");
}

}  // namespace
