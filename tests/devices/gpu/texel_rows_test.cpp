#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "devices/gpu/gpu_common.h"
#include "devices/gpu/pixel_groups.h"
#include "tests/devices/gpu/gpu_fixture.h"

namespace {

// What a fetch leaves: the texels of its rows, the texture cache and the
// draw time.
struct FetchResult {
  std::vector<std::uint16_t> texels, cache;
  std::int32_t drawTime;
  bool operator==(const FetchResult&) const = default;
};

// One row of a batch: count columns from texture column u on texture row v,
// u stepping du (8.24) a column.
struct Row {
  std::uint32_t u, v;
  std::int32_t count;
};

// The rows' texels against single GetTexel calls in column order, at every
// vector level: rows that start and end anywhere in a cache line, that
// straddle one line or many, whose u wraps from 255 to 0 (once or more), on
// pages whose 8-bit and 15-bit columns wrap from 1023 to 0, on rows that
// evict each other's lines, with and without a texture window, from a
// cache whose lines no longer match VRAM. The lanes past a row to the end
// of its last group must read 0.
class GpuTexelRows : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    std::uint32_t seed = 7;
    for (std::uint32_t i = 0; i < 1024 * 512; ++i) {
      seed = seed * 1664525u + 1013904223u;
      gpu().GPURAM[i] = static_cast<std::uint16_t>(seed >> 16);
    }
    for (std::uint16_t& entry : gpu().CLUT_Cache) {
      seed = seed * 1664525u + 1013904223u;
      entry = static_cast<std::uint16_t>(seed >> 16);
    }
  }
  void TearDown() override {
    GPU_LimitVectorLevel(GPU_VectorLevel::permutes);
    GpuTest::TearDown();
  }

  void setTexture(std::uint32_t depth, std::uint32_t pageX, std::uint32_t pageY, std::uint8_t window) {
    gpu().TexMode = depth;
    gpu().TexPageX = pageX;
    gpu().TexPageY = pageY;
    gpu().tww = gpu().twh = window;
    gpu().twx = gpu().twy = window == 0 ? 0 : 1;
    RecalcTexWindowStuff(gpu());
  }

  // A cache holding some of the lines the rows ask for: some hit, some miss.
  template <int depth>
  void seedCache() {
    // An empty line's data is whatever it last held: the same for every fetch.
    for (TexCacheEntry& entry : gpu().TexCache) entry = {{}, kGpuInvalidTag};
    for (const std::uint8_t v : {3, 35, 200}) {
      for (std::uint32_t u = 0; u < 256; u += 40) GetTexel<depth>(gpu(), static_cast<std::uint8_t>(u), v);
    }
    // VRAM written since the lines were filled: a hit must read the line,
    // not VRAM.
    for (TexCacheEntry& entry : gpu().TexCache) {
      if (entry.Tag != kGpuInvalidTag) {
        for (std::uint16_t& word : entry.Data) word ^= 0x5A5A;
      }
    }
    gpu().DrawTimeAvail = 100000;
  }

  FetchResult finish(std::vector<std::uint16_t> texels) {
    FetchResult result{std::move(texels), {}, gpu().DrawTimeAvail};
    for (const TexCacheEntry& entry : gpu().TexCache) {
      result.cache.insert(result.cache.end(), entry.Data, entry.Data + 4);
      result.cache.push_back(static_cast<std::uint16_t>(entry.Tag));
      result.cache.push_back(static_cast<std::uint16_t>(entry.Tag >> 16));
    }
    return result;
  }

  // The texels of each row from its start to the end of its last group.
  template <int depth>
  FetchResult reference(const std::vector<Row>& rows, std::int32_t du) {
    seedCache<depth>();
    std::vector<std::uint16_t> texels;
    for (const Row& row : rows) {
      for (std::int32_t k = 0; k < row.count; ++k) {
        const std::uint32_t u = row.u + static_cast<std::uint32_t>(k) * static_cast<std::uint32_t>(du);
        texels.push_back(GetTexel<depth>(gpu(), static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(row.v >> 24)));
      }
      texels.resize((texels.size() + kGroup - 1) & ~std::size_t{kGroup - 1}, 0);
    }
    return finish(std::move(texels));
  }

  template <int depth>
  FetchResult batched(const std::vector<Row>& rows, std::int32_t du) {
    seedCache<depth>();
    std::vector<TexelRowRequest> requests;
    std::int32_t used = 0;
    for (const Row& row : rows) {
      requests.push_back({row.u, row.v, row.count, used});
      used += groupRowStride(row.count);
    }
    std::vector<std::uint16_t> room(static_cast<std::size_t>(used), 0xDEAD);
    const TexelRows<depth> fetcher(gpu(), du, 0);
    fetcher.fetchRows(gpu(), requests.data(), static_cast<std::int32_t>(requests.size()), room.data());
    std::vector<std::uint16_t> texels;
    for (const TexelRowRequest& request : requests) {
      const std::int32_t end = (request.count + kGroup - 1) & ~(kGroup - 1);
      texels.insert(texels.end(), room.begin() + request.at, room.begin() + request.at + end);
    }
    return finish(std::move(texels));
  }

  // rows rows of count columns from u, v on, v stepping dvRow a row.
  template <int depth>
  FetchResult rect(std::uint32_t u, std::uint32_t v, std::int32_t dvRow, std::int32_t count, std::int32_t rows,
                   std::int32_t du) {
    seedCache<depth>();
    const std::int32_t stride = groupRowStride(count), end = (count + kGroup - 1) & ~(kGroup - 1);
    std::vector<std::uint16_t> room(static_cast<std::size_t>(stride * rows), 0xDEAD);
    const TexelRows<depth> fetcher(gpu(), du, 0);
    fetcher.fetchRect(gpu(), u, v, dvRow, count, rows, room.data());
    std::vector<std::uint16_t> texels;
    for (std::int32_t r = 0; r < rows; ++r) texels.insert(texels.end(), room.begin() + r * stride, room.begin() + r * stride + end);
    return finish(std::move(texels));
  }

  template <int depth>
  void compareEveryLevel(const std::string& what) {
    constexpr std::uint32_t kStarts[] = {0, 1, 7, 14, 15, 16, 100, 239, 240, 241, 250, 255};
    constexpr std::int32_t kCounts[] = {1, 2, 7, 8, 9, 15, 16, 17, 24, 31, 33, 64, 65, 200, 600};
    // Rows 3 and 67 share the 4-bit cache lines, 3 and 35 the others.
    constexpr std::uint32_t kLines[] = {3, 3, 67, 35, 200, 3};
    constexpr std::int32_t kSteps[] = {1 << 24, 3 << 23};
    std::vector<Row> rows;
    std::size_t n = 0;
    for (const std::uint32_t u : kStarts) {
      for (const std::int32_t count : kCounts) rows.push_back({u << 24, kLines[n++ % std::size(kLines)] << 24, count});
    }
    for (const std::int32_t du : kSteps) {
      const FetchResult expected = reference<depth>(rows, du);
      for (const GPU_VectorLevel level :
           {GPU_VectorLevel::baseline, GPU_VectorLevel::shuffles, GPU_VectorLevel::wide, GPU_VectorLevel::permutes}) {
        if (GPU_LimitVectorLevel(level) != level) continue;
        const std::string where = fmt::format("{} du {:X} level {}", what, du, static_cast<int>(level));
        EXPECT_TRUE(batched<depth>(rows, du) == expected) << where;
        for (const std::uint32_t u : kStarts) {
          for (const std::int32_t count : {1, 9, 16, 17, 64}) {
            for (const std::int32_t dvRow : {1 << 24, -(1 << 24)}) {
              std::vector<Row> column;
              for (std::int32_t r = 0; r < 5; ++r) {
                column.push_back({u << 24, static_cast<std::uint32_t>(254 + r * (dvRow >> 24)) << 24, count});
              }
              EXPECT_TRUE(rect<depth>(u << 24, 254u << 24, dvRow, count, 5, du) == reference<depth>(column, du))
                  << where << fmt::format(" rect u {} count {} dv {}", u, count, dvRow >> 24);
            }
          }
        }
      }
    }
  }
};

TEST_F(GpuTexelRows, EveryLevelFetchesWhatSingleTexelsFetch) {
  for (const std::uint32_t pageX : {0u, 576u, 960u}) {
    for (const std::uint32_t pageY : {0u, 256u}) {
      for (const std::uint8_t window : {0, 2}) {
        const std::string what = fmt::format("page {},{} window {}", pageX, pageY, window);
        setTexture(0, pageX, pageY, window);
        compareEveryLevel<0>("4-bit " + what);
        setTexture(1, pageX, pageY, window);
        compareEveryLevel<1>("8-bit " + what);
        setTexture(2, pageX, pageY, window);
        compareEveryLevel<2>("15-bit " + what);
      }
    }
  }
}

}  // namespace
