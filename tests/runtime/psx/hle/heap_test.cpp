/*
 * Drives the emulated heap through BIOS A-vector calls from guest code and checks each answer
 * against Hle's block table. HeapMachine sets up a heap at kBase on construction, so every test
 * starts with one free block spanning the whole size. blocks() flattens the table into (size,
 * used) pairs so a whole layout can be compared at once.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/hle/hle.h"
#include "tests/runtime/psx/hle/hle_machine.h"

namespace {

using hle_test::ChannelLog;
using hle_test::Lines;
using hle_test::Machine;

constexpr std::uint32_t kBase = 0x80100000;

struct HeapMachine : Machine {
  // The default 0x1000 bytes is what the expected layouts below add up to, e.g. 8 + 0xFF8 after
  // malloc(1).
  explicit HeapMachine(std::uint32_t size = 0x1000) { bios('A', 0x39, {kBase, size}); }
  Hle& hle = game.hle();
  std::uint32_t malloc(std::uint32_t size) { return bios('A', 0x33, {size}); }
  // Every free the tests make, including ones that change nothing, is expected to answer 0 in v0.
  void free(std::uint32_t address) { EXPECT_EQ(bios('A', 0x34, {address}), 0u); }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (int i = 0; i < hle.heapBlockCount; ++i) out.emplace_back(hle.heapBlocks[i].size, hle.heapBlocks[i].used);
    return out;
  }
};

using Blocks = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(HleHeap, SplitsTheFirstFit) {
  ChannelLog log("");
  HeapMachine m;
  // Only the BIOS's lines; building the machine logs its own.
  Lines lines = log.take();
  std::erase_if(lines, [](const std::string& line) { return !line.starts_with("[hle]"); });
  EXPECT_EQ(lines, Lines{"[hle] InitHeap(base=0x80100000, size=0x1000 = 4096 bytes) from guest a0/a1"});
  // One byte rounds up to an 8-byte block at the base, leaving 0x1000 - 8 = 0xFF8 free after it.
  EXPECT_EQ(m.malloc(1), kBase);
  EXPECT_EQ(m.blocks(), (Blocks{{8, 1}, {0xFF8, 0}}));
  EXPECT_EQ(m.malloc(0), 0u);
  EXPECT_EQ(m.hle.heapRefusals, 0u) << "malloc(0) is no refusal";
  EXPECT_EQ(m.hle.heapBlockSize(kBase), 8u);
  EXPECT_EQ(m.hle.heapBlockSize(kBase + 8), 0u) << "a free block has no size";
  // The guest frees its first block and asks again: the lowest fit wins.
  EXPECT_EQ(m.call(ROUTINE_MALLOC_PAIR, {16, 16}).returned(), true);
  EXPECT_EQ(m.core.gpr[2], kBase + 24);
  EXPECT_EQ(m.malloc(8), kBase + 8);
}

TEST(HleHeap, RefusalsAreLoggedAtPowersOfTwo) {
  HeapMachine m;
  m.malloc(1);
  ChannelLog log("");
  // With 8 bytes taken only 0xFF8 are free, so each 4096-byte request fails; refusals 1, 2 and 4
  // are logged and refusal 3 is not, giving three lines for four refusals.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.malloc(0x1000), 0u);
  const Lines lines = log.take();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[hle:warn] malloc(4096) REFUSED — heap base=0x80100000 size=0x1000 (2 block(s)); refusal #1. A "
                      "size of 0 here means InitHeap was called with a wrong a1.");
  EXPECT_NE(lines[1].find("refusal #2."), std::string::npos);
  EXPECT_NE(lines[2].find("refusal #4."), std::string::npos);
  // Rounding 0xFFFFFFFF up to a multiple of 8 would wrap to 0 in 32 bits; the request is refused
  // instead and counted as the fifth refusal.
  EXPECT_EQ(m.malloc(0xFFFFFFFF), 0u) << "rounding up never wraps to a small block";
  EXPECT_EQ(m.hle.heapRefusals, 5u);
}

TEST(HleHeap, FreeMergesNeighbours) {
  HeapMachine m;
  const std::uint32_t a = m.malloc(16);
  const std::uint32_t b = m.malloc(16);
  const std::uint32_t c = m.malloc(16);
  m.free(a + 8);
  EXPECT_EQ(m.blocks(), (Blocks{{16, 1}, {16, 1}, {16, 1}, {0xFD0, 0}})) << "inside a block: nothing";
  m.free(a);
  m.free(b);
  // Freeing a then b merges the two neighbours into one 32-byte free block; c stays used and the
  // tail is 0x1000 - 3 * 16 = 0xFD0.
  EXPECT_EQ(m.blocks(), (Blocks{{32, 0}, {16, 1}, {0xFD0, 0}}));
  m.free(b);
  EXPECT_EQ(m.blocks(), (Blocks{{32, 0}, {16, 1}, {0xFD0, 0}})) << "a second free is ignored";
  m.free(c);
  // Freeing c joins it with the free blocks on both sides: 32 + 16 + 0xFD0 = 0x1000.
  EXPECT_EQ(m.blocks(), (Blocks{{0x1000, 0}}));
}

TEST(HleHeap, ReallocMovesAndFrees) {
  HeapMachine m;
  const std::uint32_t old = m.malloc(16);
  m.putBytes(old, "0123456789abcdef");
  // Shrinking 16 bytes to 8 still takes a new block, at old + 16, so it is found while the old
  // block is still held; only the first 8 bytes are copied and the old block is then freed.
  const std::uint32_t moved = m.bios('A', 0x38, {old, 8});
  EXPECT_EQ(moved, old + 16) << "never resized in place";
  EXPECT_EQ(m.bytes(moved, 8), "01234567");
  EXPECT_EQ(m.hle.heapBlockSize(old), 0u);
  EXPECT_EQ(m.hle.heapBlockSize(moved), 8u);
  // Size 0 frees the block and answers 0; address 0 with size 24 then acts as a plain allocation
  // at kBase.
  EXPECT_EQ(m.bios('A', 0x38, {moved, 0}), 0u);
  EXPECT_EQ(m.blocks(), (Blocks{{0x1000, 0}}));
  EXPECT_EQ(m.bios('A', 0x38, {0, 24}), kBase);
  EXPECT_EQ(m.bios('A', 0x38, {kBase, 0x2000}), 0u) << "a failed move keeps the old block";
  EXPECT_EQ(m.hle.heapBlockSize(kBase), 24u);
}

TEST(HleHeap, CallocZeroesWhatWasAsked) {
  HeapMachine m;
  m.putBytes(kBase, std::string(32, '\xFF'));
  // 3 * 5 = 15 bytes round up to a 16-byte block; only the 15 asked for are zeroed, so the
  // sixteenth keeps the 0xFF written above.
  const std::uint32_t block = m.bios('A', 0x37, {3, 5});
  EXPECT_EQ(block, kBase);
  EXPECT_EQ(m.hle.heapBlockSize(block), 16u);
  EXPECT_EQ(m.bytes(kBase, 16), std::string(15, '\0') + "\xFF");
}

TEST(HleHeap, CallocRefusesAProductThatOverflows) {
  HeapMachine m;
  ChannelLog log("");
  // 0x10000 * 0x10001 = 0x100010000, which in 32 bits would wrap to 0x10000; the product is
  // refused before any block is taken.
  EXPECT_EQ(m.bios('A', 0x37, {0x10000, 0x10001}), 0u);
  EXPECT_EQ(log.take(), Lines{"[hle:warn] calloc(65536, 65537) REFUSED: 4295032832 bytes do not fit 32 bits"});
  EXPECT_EQ(m.blocks(), (Blocks{{0x1000, 0}})) << "no block of the wrapped size was handed out";
}

TEST(HleHeap, InitHeapRefusesASpanOutsideMainRam) {
  struct Case {
    std::uint32_t base, size;
  };
  // Each span fails a different way: starting outside main RAM, crossing its end (0x801FF000 +
  // 0x2000 = 0x80201000), starting at 0x80200000, lying at 0xC0100000, or wrapping past
  // 0xFFFFFFFF.
  const Case cases[] = {{0x1F800000, 0x100}, {0x801FF000, 0x2000}, {0x80200000, 0x10}, {0xC0100000, 0x10},
                        {0xFFFFFFF0, 0x20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    HeapMachine m;
    ChannelLog log("");
    // The constructor's valid heap is set up before the log opens, so only this second InitHeap is
    // captured; the refused malloc shows the earlier heap is not kept.
    m.bios('A', 0x39, {c.base, c.size});
    EXPECT_EQ(log.take().back(),
              fmt::format("[hle:error] InitHeap(base=0x{:08X}, size=0x{:X}) REFUSED: the span is not main RAM; every "
                          "malloc will be refused until a valid InitHeap",
                          c.base, c.size));
    EXPECT_EQ(m.malloc(8), 0u);
  }
  HeapMachine zero(0);
  EXPECT_EQ(zero.malloc(8), 0u) << "an empty heap refuses everything";
  EXPECT_EQ(zero.hle.heapRefusals, 1u);
}

TEST(HleHeap, AFullTableHandsOutWholeBlocks) {
  HeapMachine m(0x10000);
  // Each allocation splits the free tail and adds one entry, so kHeapBlocks - 1 allocations fill
  // the table: that many used blocks plus one free tail.
  for (int i = 0; i < Hle::kHeapBlocks - 1; ++i) ASSERT_NE(m.hle.heapAlloc(8), 0u);
  EXPECT_EQ(m.hle.heapBlockCount, Hle::kHeapBlocks);
  // With no entry left to split into, the request takes the whole tail, 0x10000 - 8 * (kHeapBlocks
  // - 1) bytes, after which nothing is free.
  const std::uint32_t rest = m.hle.heapAlloc(8);
  EXPECT_EQ(m.hle.heapBlockSize(rest), 0x10000u - 8 * (Hle::kHeapBlocks - 1));
  EXPECT_EQ(m.hle.heapAlloc(8), 0u);
}

}  // namespace
