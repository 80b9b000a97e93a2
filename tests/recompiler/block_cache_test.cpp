/*
 * Tests the recompiler's block cache through a GuestMachine harness: block hashing, the mapping of
 * guest PCs to lookup-table slots, where blocks end, lookup through address segments, invalidation
 * and revocation, pruning, and memory accounting. Most tests build a fresh machine and poke MIPS
 * words into guest memory. They then either fetch blocks directly with mrec_get_block or execute
 * with run, and check the lookup-table slots and the execution stats. Order matters in the
 * invalidation tests: a block must exist before a write can revoke it, and a revoked block is only
 * restored or rebuilt on the next run.
 */
#include "recompiler/block_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recompiler/mrec.h"
#include "recompiler/state.h"
#include "tests/recompiler/guest_machine.h"
#include "tests/recompiler/mips_words.h"
#include "tests/support/log_capture.h"

namespace {

using namespace mips;
using recompiler_test::GuestMachine;

// KSEG0 address of RAM offset 0x10000, whose lookup-table slot is 0x4000 (0x10000 / 4).
constexpr std::uint32_t kCode = 0x80010000;

// Reads the lookup-table entry for pc; the tests treat nullptr as "no block or revoked".
void* slot(GuestMachine& m, std::uint32_t pc) { return mrec_lut_get(m.state(), mrec_lut_offset(pc)); }

// The hash depends only on the guest word values, not on the buffer they sit in. Restoring the
// changed buffer to the original words brings back the original hash.
TEST(BlockCache, HashesGuestWords) {
  mrec_block empty{};
  EXPECT_EQ(mrec_calculate_block_hash(&empty), 0xFFE40008u);
  const std::uint32_t words[] = {addiu(2, 0, 1), jr(31), kNop};
  mrec_block block{};
  block.guest_words = words;
  block.op_count = 3;
  const std::uint32_t hash = mrec_calculate_block_hash(&block);
  std::uint32_t changed[] = {addiu(2, 0, 2), jr(31), kNop};
  block.guest_words = changed;
  EXPECT_NE(mrec_calculate_block_hash(&block), hash);
  changed[0] = addiu(2, 0, 1);
  EXPECT_EQ(mrec_calculate_block_hash(&block), hash);
}

TEST(BlockCache, MapsPcsToTableSlots) {
  struct Case {
    std::uint32_t pc;
    std::uint32_t slot;
  };
  // Worked slots: RAM offsets divide by 4, so 0x801FFFFC gives 0x1FFFFC / 4 = 0x7FFFF. Mirrors
  // wrap every 0x200000, so 0x00210000 maps like 0x00010000. BIOS slots start at 0x80000, so
  // 0x9FC00100 gives 0x80000 + 0x100 / 4 = 0x80040. The scratchpad's first word is expected on
  // 0x80000 as well.
  const Case cases[] = {
      {0x80010000, 0x4000}, {0xA0010000, 0x4000}, {0x00010000, 0x4000}, {0x00210000, 0x4000},
      {0x801FFFFC, 0x7FFFF}, {0xBFC00000, 0x80000}, {0x9FC00100, 0x80040}, {0x1F800000, 0x80000},
  };
  for (const Case& c : cases) EXPECT_EQ(mrec_lut_offset(c.pc), c.slot) << std::hex << c.pc;
}

TEST(BlockCache, EndsBlocksAtJumpsSyscallsAndStatusWrites) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    int count;
  };
  // Expected counts include the ending instruction and, for jumps and always-taken branches, its
  // delay slot. beq of a register with itself and bgez of $zero always branch, so they end after 2
  // words. Conditional branches and break do not end a block, so those cases stop at the jr's
  // delay slot. A status (cop0 12) write ends the block right after itself.
  const Case cases[] = {
      {"jump and its delay slot", {addu(1, 1, 1), j(kCode), addu(2, 2, 2), addu(3, 3, 3)}, 3},
      {"beq of one register", {beq(4, 4, 8), kNop, kNop}, 2},
      {"bgez of $zero", {bgez(0, 8), kNop, kNop}, 2},
      {"conditional branches go on", {beq(4, 5, 8), kNop, jr(31), kNop, kNop}, 4},
      {"syscall", {kNop, syscall(), kNop}, 2},
      {"break goes on", {brk(), kNop, jr(31), kNop, kNop}, 4},
      {"status write", {mtc0(4, 12), kNop}, 1},
      {"cause write", {kNop, mtc0(4, 13), kNop}, 2},
      {"opcode 0x3b", {kNop, 0x3Bu << 26, kNop}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuestMachine m;
    m.poke(kCode, c.words);
    mrec_block* block = mrec_get_block(m.state(), kCode);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->op_count, c.count);
    // The records are what the optimizer made of these words.
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(block->guest_words[i], c.words[i]);
    // Fetching a block is expected to leave its slot pointing at the state's next_block_entry.
    EXPECT_EQ(slot(m, kCode), m.state()->next_block_entry);
  }
}

TEST(BlockCache, StopsBlocksAtTheEndOfTheirMemory) {
  // Zero-filled memory holds no block end: the block must stop at the end
  // of its slot instead of reading past the buffer.
  GuestMachine m;
  // The BIOS ends at 0xBFC80000, leaving 4 words from 0xBFC7FFF0. RAM ends at 0x80200000, leaving
  // 2 words from 0x801FFFF8. The scratchpad ends at 0x1F800400, leaving 1 word from 0x1F8003FC.
  mrec_block* bios = mrec_get_block(m.state(), 0xBFC7FFF0);
  ASSERT_NE(bios, nullptr);
  EXPECT_EQ(bios->op_count, 4);
  mrec_block* ram = mrec_get_block(m.state(), 0x801FFFF8);
  ASSERT_NE(ram, nullptr);
  EXPECT_EQ(ram->op_count, 2);
  mrec_block* scratch = mrec_get_block(m.state(), 0x1F8003FC);
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(scratch->op_count, 1);

  // Nor does a block run past what its record can count.
  EXPECT_EQ(mrec_get_block(m.state(), 0x80100000)->op_count, 0xFFFF);

  // Running off the end of the BIOS fetches from nowhere.
  const std::uint32_t pc = m.run(0xBFC7FFF8);
  EXPECT_EQ(pc, 0xBFC80000u);
  EXPECT_EQ(m.exitFlags(), kMrecExitMemoryFault);
  EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackUnsafeFetch], 1u);
  EXPECT_EQ(m.stats().last_fallback.reason, kMrecFallbackUnsafeFetch);
  EXPECT_EQ(m.stats().last_fallback.pc, 0xBFC80000u);
  EXPECT_EQ(m.stats().last_fallback.detail, -14);
}

TEST(BlockCache, DelaySlotBeyondTheEndOfMemoryIsFetchedOrFaults) {
  // The last word of RAM: its delay slot comes from the mirror, which is RAM
  // again.
  GuestMachine m;
  // The jump's delay slot at 0x80200000 wraps to 0x80000000, so the addiu there sets $2 to 5.
  m.poke(0x801FFFFC, {j(kCode)});
  m.poke(0x80000000, {addiu(2, 0, 5)});
  // The break at kCode ends the run, so run is expected to return kCode.
  m.poke(kCode, {brk(), j(kCode), kNop});
  EXPECT_EQ(m.run(0x801FFFFC), kCode);
  EXPECT_EQ(m.regs().gpr[2], 5u);

  // The last word of the scratchpad: nothing follows it.
  m.poke(0x1F8003FC, {j(kCode)});
  // stderr is captured to check the logged error for a delay slot past the scratchpad.
  testing::internal::CaptureStderr();
  m.run(0x1F8003FC);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: delay slot of PC 0x1f8003fc lies outside"),
            std::string::npos);
  EXPECT_EQ(m.exitFlags(), kMrecExitMemoryFault);
}

TEST(BlockCache, FindsBlocksThroughEverySegment) {
  GuestMachine m;
  m.poke(kCode, {jr(31), kNop});
  mrec_block* block = mrec_get_block(m.state(), kCode);
  mrec_block_cache* cache = m.state()->block_cache;
  EXPECT_EQ(mrec_find_block(cache, 0xA0010000), block);
  EXPECT_EQ(mrec_find_block(cache, 0x00010000), block);
  // kCode + 4 is inside the block but not its start, so a plain lookup misses. Lookup through the
  // block's table entry covers both of its words, but not kCode + 8.
  EXPECT_EQ(mrec_find_block(cache, kCode + 4), nullptr);
  EXPECT_EQ(mrec_find_block_from_lut(cache, mrec_get_lut_entry(block), kCode + 4), block);
  EXPECT_EQ(mrec_find_block_from_lut(cache, mrec_get_lut_entry(block), kCode + 8), nullptr);
  EXPECT_EQ(mrec_get_block(m.state(), 0xA0010000), block);
}

TEST(BlockCache, StoreToDataIsACleanInvalidation) {
  GuestMachine m;
  m.poke(kCode, {jr(31), kNop});
  // jr $31 jumps back to its own block, so the run ends only when the 100 cycles are spent.
  m.regs().gpr[31] = kCode;  // loops until the cycles run out
  m.run(kCode, 100);
  void* code = slot(m, kCode);
  ASSERT_NE(code, nullptr);
  const mrec_execution_stats before = m.stats();
  // 0x80020000 holds no translated words: the write counts as one clean, one-word invalidation and
  // leaves the block's slot untouched.
  mrec_invalidate(m.state(), 0x80020000, 4);
  EXPECT_EQ(m.stats().invalidations, before.invalidations + 1);
  EXPECT_EQ(m.stats().clean_invalidations, before.clean_invalidations + 1);
  EXPECT_EQ(m.stats().invalidated_words, before.invalidated_words + 1);
  EXPECT_EQ(slot(m, kCode), code);
}

TEST(BlockCache, RevokedBlocksComeBackOrAreRebuilt) {
  GuestMachine m;
  m.poke(kCode, {addiu(2, 2, 1), jr(31), kNop});
  m.regs().gpr[31] = kCode + 0x40;
  m.poke(kCode + 0x40, {brk(), j(kCode), kNop});
  m.run(kCode);
  EXPECT_EQ(m.regs().gpr[2], 1u);
  void* code = slot(m, kCode);
  const std::uint64_t compiled = m.stats().blocks_compiled;

  // Written back unchanged: revoked, then found current by its hash.
  mrec_invalidate(m.state(), kCode + 4, 4);
  EXPECT_EQ(m.stats().blocks_revoked, 1u);
  EXPECT_EQ(slot(m, kCode), nullptr);
  EXPECT_EQ(slot(m, kCode + 4), nullptr);
  // The unchanged hash lets the old code return to its slot with no new compile, and $2 goes from
  // 1 to 2.
  m.run(kCode);
  EXPECT_EQ(m.regs().gpr[2], 2u);
  EXPECT_EQ(slot(m, kCode), code);
  EXPECT_EQ(m.stats().blocks_compiled, compiled);

  // Changed: freed and built from the new words.
  m.poke(kCode, {addiu(2, 2, 5)});
  // The write goes through the KSEG1 alias of kCode. The new addiu adds 5, so $2 becomes 2 + 5 = 7
  // after one new compile.
  mrec_invalidate(m.state(), 0xA0010000, 4);
  m.run(kCode);
  EXPECT_EQ(m.regs().gpr[2], 7u);
  EXPECT_EQ(m.stats().blocks_compiled, compiled + 1);
}

TEST(BlockCache, RevokesTheLabelsOfABlockWhoseEntryIsAlreadyClear) {
  // One block jumps away with its delay slot on the first word of a second
  // block, which branches inside itself to a label. Revoking the first
  // block clears the second one's entry; a later write under the label
  // must still revoke the label.
  GuestMachine m;
  // The bne at kCode + 12 has its delay slot at kCode + 16 and an offset of 2 words, so it targets
  // kCode + 16 + 8 = kCode + 24, the label.
  m.poke(kCode, {addiu(2, 0, 1), j(kCode + 0x40), addiu(5, 0, 1), bne(11, 0, 2), kNop, addiu(3, 0, 9),
                 addiu(3, 0, 2), brk(), j(kCode), kNop});
  m.poke(kCode + 0x40, {brk(), j(kCode), kNop});
  m.regs().gpr[11] = 5;
  const std::uint32_t label = kCode + 24;
  // Starting at kCode + 8 builds the second block, and $11 = 5 makes the bne taken, so the label
  // gets a slot.
  m.run(kCode + 8);
  ASSERT_NE(slot(m, label), nullptr);
  m.run(kCode);
  mrec_invalidate(m.state(), kCode, 4);
  ASSERT_EQ(slot(m, kCode + 8), nullptr);
  // The rewritten label word sets $3 to 7; the run proves the old label code is no longer used.
  m.poke(label, {addiu(3, 0, 7)});
  mrec_invalidate(m.state(), label, 4);
  EXPECT_EQ(slot(m, label), nullptr);
  m.run(label);
  EXPECT_EQ(m.regs().gpr[3], 7u);
}

TEST(BlockCache, ResumesAfterAnInterpretedBranchInABlockOfItsOwn) {
  // BLEZ with BNE t2, t2 in its delay slot is left to the interpreter; the
  // BNE is then found never taken and removed. The load after it, once the
  // BNE's delay slot, was not swapped with its reader: resumed there, the
  // reader must still see the old value, as in a block starting there.
  GuestMachine m;
  // $17 = 1 makes the blez not taken. The lh reads kCode + 0x100 + 12, and the sra must see the
  // old $10: 0x11111111 >> 18 = 0x444.
  m.poke(kCode, {blez(17, 5), bne(2, 2, 3), lh(10, 4, 12), sra(3, 10, 18), brk(), j(kCode), kNop});
  m.poke(kCode + 0x18, {brk(), j(kCode), kNop});
  m.regs().gpr[4] = kCode + 0x100;
  m.regs().gpr[10] = 0x11111111;
  m.regs().gpr[17] = 1;
  m.run(kCode);
  EXPECT_EQ(m.regs().gpr[3], 0x444u);
  EXPECT_EQ(m.stats().fallbacks_by_reason[kMrecFallbackUnsupportedControlFlow], 1u);
}

TEST(BlockCache, MirrorsAndSegmentsRevokeTheRamBlock) {
  struct Case {
    std::uint32_t address;
    bool revokes;
  };
  // The first five addresses all reach RAM word kCode + 4 through segments or mirrors (0x600000
  // wraps to 0 modulo 0x200000). The others lie in another RAM word, the scratchpad or the BIOS.
  const Case cases[] = {
      {0x00010004, true},  {0x80010004, true},  {0xA0010004, true},  {0x00210004, true},
      {0x00610004, true},  {0x80020000, false}, {0x1F800000, false}, {0xBFC10004, false},
  };
  // The word entry takes unsegmented words only; it must count and revoke
  // as the range of four does, mirrors included.
  using Invalidate = void (*)(mrec_state*, std::uint32_t);
  const Invalidate ways[] = {[](mrec_state* s, std::uint32_t a) { mrec_invalidate(s, a, 4); }, mrec_invalidate_word};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.address));
    std::vector<mrec_execution_stats> after;
    for (const Invalidate invalidate : ways) {
      // mrec_invalidate_word is tried only on addresses below 0x80000000.
      if (invalidate != ways[0] && c.address >= 0x80000000u) continue;
      GuestMachine m;
      m.poke(kCode, {jr(31), kNop});
      m.regs().gpr[31] = kCode;
      m.run(kCode, 10);
      ASSERT_NE(slot(m, kCode), nullptr);
      invalidate(m.state(), c.address);
      EXPECT_EQ(slot(m, kCode) == nullptr, c.revokes);
      after.push_back(m.stats());
    }
    // Both entry points must leave identical counters for the same address.
    for (const mrec_execution_stats& stats : after) {
      EXPECT_EQ(stats.invalidations, after[0].invalidations);
      EXPECT_EQ(stats.invalidated_words, after[0].invalidated_words);
      EXPECT_EQ(stats.clean_invalidations, after[0].clean_invalidations);
      EXPECT_EQ(stats.blocks_revoked, after[0].blocks_revoked);
    }
  }
  // Writes outside RAM are not even counted.
  GuestMachine m;
  mrec_invalidate(m.state(), 0x1F800000, 4);
  mrec_invalidate(m.state(), 0xBFC00000, 4);
  mrec_invalidate_word(m.state(), 0x1F800000);
  EXPECT_EQ(m.stats().invalidations, 0u);
}

TEST(BlockCache, ClampsLongInvalidations) {
  GuestMachine m;
  // A 4 MB range is clamped to the 0x80000 words of RAM.
  mrec_invalidate(m.state(), 0, 0x400000);
  EXPECT_EQ(m.stats().invalidated_words, 0x80000u);
  // Starting on the last RAM word, a 0x200000-byte range is expected to count 0x20001 words.
  mrec_invalidate(m.state(), 0x1FFFFC, 0x200000);
  EXPECT_EQ(m.stats().invalidated_words, 0x80000u + 0x20001u);
  // A zero-length call still counts as a clean invalidation, the third here, since no block
  // exists.
  mrec_invalidate(m.state(), 0x100, 0);
  EXPECT_EQ(m.stats().clean_invalidations, 3u);
}

TEST(BlockCache, OverlappingBlocksKeepEachOthersWords) {
  GuestMachine m;
  m.poke(kCode, {kNop, kNop, kNop, kNop, jr(31), kNop});
  mrec_block* outer = mrec_get_block(m.state(), kCode);
  mrec_block* inner = mrec_get_block(m.state(), kCode + 8);
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  // The outer block spans 6 words, and the inner block starting at kCode + 8 spans 4.
  EXPECT_EQ(m.state()->block_cache->max_block_words, 6u);
  mrec_unregister_block(m.state()->block_cache, outer);
  mrec_free_block(m.state(), outer);
  EXPECT_EQ(m.state()->block_cache->max_block_words, 6u);  // never decreases

  // The inner block's words still count as translated.
  const mrec_execution_stats before = m.stats();
  // kCode + 12 lies under the inner block, so the write revokes it and is not clean. kCode was
  // covered only by the freed outer block.
  mrec_invalidate(m.state(), kCode + 12, 4);
  EXPECT_EQ(m.stats().clean_invalidations, before.clean_invalidations);
  EXPECT_EQ(m.stats().blocks_revoked, before.blocks_revoked + 1);
  mrec_invalidate(m.state(), kCode, 4);
  EXPECT_EQ(m.stats().clean_invalidations, before.clean_invalidations + 1);
}

TEST(BlockCache, UnregisteringAnUnknownBlockChangesNothing) {
  GuestMachine m;
  m.poke(kCode, {jr(31), kNop});
  mrec_block* known = mrec_get_block(m.state(), kCode);
  mrec_block stranger{};
  stranger.pc = kCode;
  stranger.op_count = 2;
  testing::internal::CaptureStderr();
  // Unregistering a block not in the cache logs an error and leaves the real block registered.
  mrec_unregister_block(m.state()->block_cache, &stranger);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: no cached block at PC 0x80010000\n"),
            std::string::npos);
  EXPECT_EQ(mrec_find_block(m.state()->block_cache, kCode), known);
  // The known block still counts its words, so this write revokes it rather than being clean.
  mrec_invalidate(m.state(), kCode, 4);
  EXPECT_EQ(m.stats().clean_invalidations, 0u);
}

TEST(BlockCache, PruningKeepsRecentCurrentBlocks) {
  GuestMachine m;
  m.poke(kCode, {jr(31), kNop});
  m.poke(kCode + 0x100, {jr(31), kNop});
  m.poke(kCode + 0x200, {jr(31), kNop});
  mrec_state* s = m.state();
  mrec_block* current = mrec_get_block(s, kCode);
  mrec_block* rewritten = mrec_get_block(s, kCode + 0x100);
  mrec_block* keep = mrec_get_block(s, kCode + 0x200);
  m.poke(kCode + 0x100, {jr(30)});
  // Both blocks are revoked, but only the one at kCode + 0x100 has changed words.
  mrec_invalidate(s, kCode + 0x100, 4);
  mrec_invalidate(s, kCode + 0x200, 4);
  {
    const test_support::LogCapture log;
    // keep is exempt from pruning. The revoked but unchanged block at kCode + 0x200 would
    // otherwise not be protected by its hash, since the test expects it kept only as the exempt
    // block.
    mrec_remove_outdated_blocks(s->block_cache, keep);
    EXPECT_EQ(log.bodies(), std::vector<std::string>{"[mrec] Code space low: pruning the block cache"});
  }
  EXPECT_EQ(mrec_find_block(s->block_cache, kCode), current);
  EXPECT_EQ(mrec_find_block(s->block_cache, kCode + 0x100), nullptr);
  EXPECT_EQ(mrec_find_block(s->block_cache, kCode + 0x200), keep);
  (void)rewritten;

  // An old block goes even when current.
  s->current_cycle = current->created_cycle + 0x8000001u;
  // The prune log goes to stdout and is captured only to be discarded.
  testing::internal::CaptureStdout();
  mrec_remove_outdated_blocks(s->block_cache, nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mrec_find_block(s->block_cache, kCode), nullptr);
}

TEST(BlockCache, FreeingEveryBlockReturnsTheirMemory) {
  const std::uint32_t guestBefore = mrec_get_mem_usage(kMrecMemGuestCode);
  const std::uint32_t codeBefore = mrec_get_mem_usage(kMrecMemCode);
  GuestMachine m;
  const std::uint32_t codeOfMachine = mrec_get_mem_usage(kMrecMemCode);
  m.poke(kCode, {addiu(2, 2, 1), jr(31), kNop});
  m.regs().gpr[31] = kCode;
  m.run(kCode, 20);
  // The compiled block is expected to add 12 bytes of guest code: its three words at 4 bytes each.
  EXPECT_EQ(mrec_get_mem_usage(kMrecMemGuestCode), guestBefore + 12);
  EXPECT_GT(mrec_get_mem_usage(kMrecMemCode), codeOfMachine);
  EXPECT_GT(mrec_get_average_ipi(), 0.0f);
  mrec_set_cycles_per_opcode(m.state(), 3);  // frees every block
  EXPECT_EQ(mrec_get_mem_usage(kMrecMemGuestCode), guestBefore);
  EXPECT_EQ(mrec_get_mem_usage(kMrecMemCode), codeOfMachine);
  EXPECT_EQ(mrec_find_block(m.state()->block_cache, kCode), nullptr);
  EXPECT_GT(codeOfMachine, codeBefore);  // the dispatcher
}

}  // namespace
