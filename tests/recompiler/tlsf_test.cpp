/*
 * Tests the tlsf allocator over regions made from vectors of 64-bit words, which keeps them 8-byte
 * aligned. Pool creates an allocator with a single pool, and walk counts used and free blocks
 * through the pool walker. The tests cover alignment and sizes, running out and merging back,
 * reallocation in place and by moving, random use, refused memory, the stated size constants,
 * aligned allocation, pool removal, and the pool check catching corrupted block headers.
 */
#include "recompiler/tlsf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Pool {
  // bytes / 8 + 1 words always covers bytes; tlsf is null if the region was refused.
  explicit Pool(std::size_t bytes) : memory(bytes / 8 + 1) { tlsf = tlsf_create_with_pool(memory.data(), bytes); }
  std::vector<std::uint64_t> memory;
  tlsf_t tlsf;
  // True when the whole range [p, p + bytes) lies inside the region.
  bool holds(const void* p, std::size_t bytes) const {
    auto at = reinterpret_cast<std::uintptr_t>(p);
    auto start = reinterpret_cast<std::uintptr_t>(memory.data());
    return at >= start && at + bytes <= start + memory.size() * 8;
  }
};

struct Walk {
  int used = 0;
  int free = 0;
  std::size_t freeBytes = 0;
};

// Walker callback: a nonzero used counts a used block, otherwise the block is counted as free and
// its size added to freeBytes.
void count(void*, std::size_t size, int used, void* user) {
  auto& walk = *static_cast<Walk*>(user);
  if (used) {
    ++walk.used;
  } else {
    ++walk.free;
    walk.freeBytes += size;
  }
}

Walk walk(tlsf_t tlsf) {
  Walk w;
  tlsf_walk_pool(tlsf_get_pool(tlsf), count, &w);
  return w;
}

TEST(Tlsf, AllocatesAlignedBlocksInsideItsPool) {
  Pool pool(64 << 10);
  ASSERT_NE(pool.tlsf, nullptr);
  std::vector<void*> blocks;
  // The sizes straddle the 24-byte minimum and the 256 boundary. Requests below 24 still get a
  // block of at least 24.
  for (std::size_t size : {1u, 7u, 8u, 24u, 25u, 100u, 255u, 256u, 257u, 1000u, 4096u}) {
    void* p = tlsf_malloc(pool.tlsf, size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    EXPECT_GE(tlsf_block_size(p), size < 24 ? 24 : size);
    EXPECT_TRUE(pool.holds(p, size));
    std::memset(p, 0xAB, size);
    blocks.push_back(p);
  }
  EXPECT_EQ(tlsf_check(pool.tlsf), 0);
  EXPECT_EQ(walk(pool.tlsf).used, static_cast<int>(blocks.size()));
  for (void* p : blocks) tlsf_free(pool.tlsf, p);
  EXPECT_EQ(tlsf_check(pool.tlsf), 0);
  const Walk empty = walk(pool.tlsf);
  EXPECT_EQ(empty.used, 0);
  EXPECT_EQ(empty.free, 1);  // neighbours merged back into one block
  // A request for zero bytes gets no block.
  EXPECT_EQ(tlsf_malloc(pool.tlsf, 0), nullptr);
}

TEST(Tlsf, RunsOutAndRecovers) {
  Pool pool(16 << 10);
  // whole is the single free block of a fresh pool, so one byte more cannot fit.
  const std::size_t whole = walk(pool.tlsf).freeBytes;
  EXPECT_EQ(tlsf_malloc(pool.tlsf, whole + 1), nullptr);
  std::vector<void*> blocks;
  while (void* p = tlsf_malloc(pool.tlsf, 100)) blocks.push_back(p);
  EXPECT_GT(blocks.size(), 50u);
  // Freeing every other block leaves only 100-byte holes between used blocks, so 1000 bytes fail.
  // Freeing the rest lets the holes merge and 1000 bytes fit again.
  for (std::size_t i = 0; i < blocks.size(); i += 2) tlsf_free(pool.tlsf, blocks[i]);
  EXPECT_EQ(tlsf_check(pool.tlsf), 0);
  EXPECT_EQ(tlsf_malloc(pool.tlsf, 1000), nullptr);  // free space is scattered
  for (std::size_t i = 1; i < blocks.size(); i += 2) tlsf_free(pool.tlsf, blocks[i]);
  EXPECT_NE(tlsf_malloc(pool.tlsf, 1000), nullptr);
}

TEST(Tlsf, ReallocatesInPlaceWhenItCan) {
  Pool pool(16 << 10);
  void* p = tlsf_malloc(pool.tlsf, 1000);
  std::memset(p, 0x5A, 1000);
  EXPECT_EQ(tlsf_realloc(pool.tlsf, p, 200), p);  // shrinking
  EXPECT_LT(tlsf_block_size(p), 1000u);
  EXPECT_EQ(tlsf_realloc(pool.tlsf, p, 800), p);  // growing into the freed tail
  // blocker takes the space right after p, so growing p to 4000 bytes must move it.
  void* blocker = tlsf_malloc(pool.tlsf, 100);
  void* moved = tlsf_realloc(pool.tlsf, p, 4000);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, p);
  // Byte 199 lies within the 200 bytes kept through the shrink, so the move must copy it.
  EXPECT_EQ(static_cast<std::uint8_t*>(moved)[199], 0x5A);
  // A null pointer makes realloc allocate, and a size of zero frees the block and returns null.
  EXPECT_EQ(tlsf_realloc(pool.tlsf, nullptr, 16) != nullptr, true);
  EXPECT_EQ(tlsf_realloc(pool.tlsf, blocker, 0), nullptr);
  EXPECT_EQ(tlsf_check(pool.tlsf), 0);
}

TEST(Tlsf, SurvivesRandomUse) {
  Pool pool(256 << 10);
  std::mt19937 random(42);
  std::vector<std::pair<void*, std::uint8_t>> live;
  for (int step = 0; step < 5000; ++step) {
    // Allocates on about two steps in three, and always when nothing is live. Each block is filled
    // with the step's low byte, so a later free first checks that its first byte was not
    // overwritten.
    if (live.empty() || random() % 3 != 0) {
      const std::size_t size = 1 + random() % 2000;
      if (void* p = tlsf_malloc(pool.tlsf, size)) {
        const auto mark = static_cast<std::uint8_t>(step);
        std::memset(p, mark, size);
        live.emplace_back(p, mark);
      }
    } else {
      const std::size_t index = random() % live.size();
      auto [p, mark] = live[index];
      ASSERT_EQ(*static_cast<std::uint8_t*>(p), mark);
      tlsf_free(pool.tlsf, p);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
    }
  }
  EXPECT_EQ(tlsf_check(pool.tlsf), 0);
}

TEST(Tlsf, RefusesBadMemory) {
  std::vector<std::uint64_t> memory(1024);
  testing::internal::CaptureStdout();
  // Four bytes past an aligned address is refused, and the reason is printed to stdout.
  EXPECT_EQ(tlsf_create(reinterpret_cast<std::uint8_t*>(memory.data()) + 4), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_create: Memory must be aligned to 8 bytes.\n");
  tlsf_t tlsf = tlsf_create(memory.data());
  ASSERT_NE(tlsf, nullptr);
  testing::internal::CaptureStdout();
  // 16 bytes is below the smallest pool of 0x28 bytes.
  EXPECT_EQ(tlsf_add_pool(tlsf, memory.data() + 1000, 16), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(tlsf_add_pool(tlsf, reinterpret_cast<std::uint8_t*>(memory.data() + 1000) + 2, 64), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_add_pool: Memory must be aligned by 8 bytes.\n");
  // 100 bytes cannot hold the control structure, so creation fails.
  EXPECT_EQ(tlsf_create_with_pool(memory.data(), 100), nullptr);  // no room for the control structure
}

TEST(Tlsf, StatesItsSizes) {
  EXPECT_EQ(tlsf_align_size(), 8u);
  EXPECT_EQ(tlsf_block_size_min(), 24u);
  EXPECT_EQ(tlsf_block_size_max(), std::size_t{1} << 32);
  EXPECT_EQ(tlsf_pool_overhead(), 16u);
  EXPECT_EQ(tlsf_alloc_overhead(), 8u);
  // The smallest region that holds the control structure and a pool of one
  // smallest block.
  const std::size_t least = tlsf_size() + tlsf_pool_overhead() + tlsf_block_size_min();
  std::vector<std::uint64_t> memory(least / 8 + 1);
  testing::internal::CaptureStdout();
  // One byte short of least is refused; the captured message is only discarded.
  EXPECT_EQ(tlsf_create_with_pool(memory.data(), least - 1), nullptr);
  testing::internal::GetCapturedStdout();
  tlsf_t tlsf = tlsf_create_with_pool(memory.data(), least);
  ASSERT_NE(tlsf, nullptr);
  void* p = tlsf_malloc(tlsf, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tlsf_block_size(p), tlsf_block_size_min());
  // A one-byte request gets the whole pool: its block ends alloc_overhead bytes before the
  // region's end.
  EXPECT_EQ(static_cast<std::uint8_t*>(p) + tlsf_block_size_min(),
            reinterpret_cast<std::uint8_t*>(memory.data()) + least - tlsf_alloc_overhead())
      << "the block ends at the pool's end marker";
}

TEST(Tlsf, AlignsWhatItIsAskedTo) {
  Pool pool(256 << 10);
  const std::size_t whole = walk(pool.tlsf).freeBytes;
  // The small block lands below first, so the space skipped to align first was returned to the
  // free list.
  void* first = tlsf_memalign(pool.tlsf, 4096, 100);
  void* small = tlsf_malloc(pool.tlsf, 8);
  EXPECT_LT(small, first) << "the gap before an aligned block is free again";
  tlsf_free(pool.tlsf, small);
  tlsf_free(pool.tlsf, first);
  std::vector<void*> blocks;
  for (std::size_t align : {8u, 16u, 32u, 64u, 128u, 256u, 4096u}) {
    // An odd-sized block first, so the free space does not start aligned.
    for (std::size_t size : {1u, 40u, 1000u}) {
      SCOPED_TRACE(testing::Message() << "align " << align << " size " << size);
      // 8 * (align % 7) + 1 gives sizes such as 9, 17 or 33, so the free space that follows is
      // usually not aligned. For example, align 32 gives 32 % 7 = 4 and so 33 bytes.
      blocks.push_back(tlsf_malloc(pool.tlsf, 8 * (align % 7) + 1));
      void* p = tlsf_memalign(pool.tlsf, align, size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u);
      EXPECT_GE(tlsf_block_size(p), size);
      EXPECT_TRUE(pool.holds(p, size));
      std::memset(p, 0xC3, size);
      blocks.push_back(p);
      ASSERT_EQ(tlsf_check(pool.tlsf), 0);
      ASSERT_EQ(tlsf_check_pool(tlsf_get_pool(pool.tlsf)), 0);
    }
  }
  for (void* p : blocks) tlsf_free(pool.tlsf, p);
  EXPECT_EQ(tlsf_check(pool.tlsf), 0);
  EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(pool.tlsf)), 0);
  const Walk empty = walk(pool.tlsf);
  EXPECT_EQ(empty.free, 1);
  EXPECT_EQ(empty.freeBytes, whole) << "every leading gap came back";
  // Alignments that are not powers of two (0, 3, 24) are refused, as are 2^32, a zero size, and a
  // request that only fits with no slack to align it.
  for (std::size_t align : {0u, 3u, 24u}) EXPECT_EQ(tlsf_memalign(pool.tlsf, align, 16), nullptr) << align;
  EXPECT_EQ(tlsf_memalign(pool.tlsf, std::size_t{1} << 32, 16), nullptr);
  EXPECT_EQ(tlsf_memalign(pool.tlsf, 64, 0), nullptr);
  EXPECT_EQ(tlsf_memalign(pool.tlsf, 64, whole), nullptr) << "no room to align";
}

TEST(Tlsf, RemovesAPoolNothingUses) {
  std::vector<std::uint64_t> control(tlsf_size() / 8 + 1);
  std::vector<std::uint64_t> small(512);
  std::vector<std::uint64_t> large(4096);
  tlsf_t tlsf = tlsf_create(control.data());
  ASSERT_NE(tlsf, nullptr);
  // The small pool is 4 KiB and the large one 32 KiB, so only the second can hold 20000 bytes.
  pool_t first = tlsf_add_pool(tlsf, small.data(), small.size() * 8);
  pool_t second = tlsf_add_pool(tlsf, large.data(), large.size() * 8);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  void* big = tlsf_malloc(tlsf, 20000);
  ASSERT_NE(big, nullptr) << "only the second pool holds it";
  std::memset(big, 0xAB, 20000);
  // Removing a pool that still holds a used block leaves it in place, as the later 20000-byte
  // allocation shows.
  tlsf_remove_pool(tlsf, second);
  EXPECT_EQ(tlsf_check(tlsf), 0);
  tlsf_free(tlsf, big);
  big = tlsf_malloc(tlsf, 20000);
  ASSERT_NE(big, nullptr) << "a pool in use stays";
  tlsf_free(tlsf, big);
  // With its block freed, the second pool is removed this time.
  tlsf_remove_pool(tlsf, second);
  EXPECT_EQ(tlsf_check(tlsf), 0);
  EXPECT_EQ(tlsf_malloc(tlsf, 20000), nullptr) << "the second pool is gone";
  void* p = tlsf_malloc(tlsf, 1000);
  ASSERT_NE(p, nullptr);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto start = reinterpret_cast<std::uintptr_t>(small.data());
  EXPECT_TRUE(at >= start && at + 1000 <= start + small.size() * 8) << "from the pool that stayed";
  tlsf_free(tlsf, p);
  tlsf_remove_pool(tlsf, first);
  EXPECT_EQ(tlsf_check(tlsf), 0);
  EXPECT_EQ(tlsf_malloc(tlsf, 8), nullptr) << "no pool left";
  // The same memory can be added back as a pool once it has been removed.
  EXPECT_NE(tlsf_add_pool(tlsf, large.data(), large.size() * 8), nullptr);
  EXPECT_NE(tlsf_malloc(tlsf, 20000), nullptr) << "a removed pool can be added again";
}

TEST(Tlsf, PoolCheckFindsCorruptedHeaders) {
  struct Case {
    const char* name;
    std::size_t flip;  // bits flipped in the size word of the second block
  };
  // The size word sits just before a block's memory; bit 0 says free, bit 1
  // says the block before is free.
  const Case cases[] = {{"used block marked free", 1}, {"previous block marked free", 2}, {"size off the grid", 4}};
  // Each case flips one bit of the middle block's size word: bit 0 marks it free, bit 1 marks the
  // block before it free, and bit 2 leaves the size off the 8-byte grid. The pool check must
  // report an error, then pass again once the bit is flipped back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool pool(16 << 10);
    tlsf_malloc(pool.tlsf, 100);
    void* second = tlsf_malloc(pool.tlsf, 100);
    tlsf_malloc(pool.tlsf, 100);
    ASSERT_EQ(tlsf_check_pool(tlsf_get_pool(pool.tlsf)), 0);
    // The size word lies alloc_overhead bytes before the block's memory.
    auto* size = reinterpret_cast<std::size_t*>(static_cast<std::uint8_t*>(second) - tlsf_alloc_overhead());
    *size ^= c.flip;
    EXPECT_GT(tlsf_check_pool(tlsf_get_pool(pool.tlsf)), 0);
    *size ^= c.flip;
    EXPECT_EQ(tlsf_check_pool(tlsf_get_pool(pool.tlsf)), 0);
  }
}

}  // namespace
