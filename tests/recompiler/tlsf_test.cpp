#include "recompiler/tlsf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

struct Pool {
  explicit Pool(std::size_t bytes) : memory(bytes / 8 + 1) { tlsf = tlsf_create_with_pool(memory.data(), bytes); }
  std::vector<std::uint64_t> memory;
  tlsf_t tlsf;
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
  EXPECT_EQ(tlsf_malloc(pool.tlsf, 0), nullptr);
}

TEST(Tlsf, RunsOutAndRecovers) {
  Pool pool(16 << 10);
  const std::size_t whole = walk(pool.tlsf).freeBytes;
  EXPECT_EQ(tlsf_malloc(pool.tlsf, whole + 1), nullptr);
  std::vector<void*> blocks;
  while (void* p = tlsf_malloc(pool.tlsf, 100)) blocks.push_back(p);
  EXPECT_GT(blocks.size(), 50u);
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
  void* blocker = tlsf_malloc(pool.tlsf, 100);
  void* moved = tlsf_realloc(pool.tlsf, p, 4000);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, p);
  EXPECT_EQ(static_cast<std::uint8_t*>(moved)[199], 0x5A);
  EXPECT_EQ(tlsf_realloc(pool.tlsf, nullptr, 16) != nullptr, true);
  EXPECT_EQ(tlsf_realloc(pool.tlsf, blocker, 0), nullptr);
  EXPECT_EQ(tlsf_check(pool.tlsf), 0);
}

TEST(Tlsf, SurvivesRandomUse) {
  Pool pool(256 << 10);
  std::mt19937 random(42);
  std::vector<std::pair<void*, std::uint8_t>> live;
  for (int step = 0; step < 5000; ++step) {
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
  EXPECT_EQ(tlsf_create(reinterpret_cast<std::uint8_t*>(memory.data()) + 4), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_create: Memory must be aligned to 8 bytes.\n");
  tlsf_t tlsf = tlsf_create(memory.data());
  ASSERT_NE(tlsf, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tlsf_add_pool(tlsf, memory.data() + 1000, 16), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(tlsf_add_pool(tlsf, reinterpret_cast<std::uint8_t*>(memory.data() + 1000) + 2, 64), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_add_pool: Memory must be aligned by 8 bytes.\n");
  EXPECT_EQ(tlsf_create_with_pool(memory.data(), 100), nullptr);  // no room for the control structure
}

}  // namespace
