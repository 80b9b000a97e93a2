/*
 * Turns GuestPacketPoolWindows layouts into PacketPoolExtent windows read through a core, and
 * checks that only windows lying wholly inside RAM are kept. Fixed layouts take their bounds from
 * the layout and record no source words. Word-bound layouts read their bounds from guest words and
 * record those words' addresses. The extent's overlaps and readFrom answer whether a guest span
 * touches a window or one of those source words.
 */
#include "runtime/psx/gpu/packet_pool.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runtime/psx/cpu/executable_write.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using psx::gpu::GuestPacketPoolWindows;
using psx::gpu::PacketPoolExtent;

struct Window {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool operator==(const Window&) const = default;
};

// Copies only the first extent.windows bound pairs.
std::vector<Window> windowsOf(const PacketPoolExtent& extent) {
  std::vector<Window> windows;
  for (std::uint32_t i = 0; i < extent.windows; ++i) windows.push_back({extent.begin[i], extent.end[i]});
  return windows;
}

TEST(GuestPacketPoolWindows, FixedLayoutsKeepOnlyWindowsInsideRam) {
  core_test::Machine m;
  struct Case {
    GuestPacketPoolWindows layout;
    std::vector<Window> windows;
  };
  // A fixed pair spans twice the given size from its base. A base of 0x801F8000 with 0x4004 would
  // run past the end of RAM, so it gives no window.
  const Case cases[] = {
      {{GuestPacketPoolWindows::kFixedPair, 0x80100000, 0x8000}, {{0x80100000, 0x80110000}}},
      // An uncached base is seen through KSEG0.
      {{GuestPacketPoolWindows::kFixedPair, 0x00100000, 0x8000}, {{0x80100000, 0x80110000}}},
      {{GuestPacketPoolWindows::kFixedPair, 0x801F8000, 0x4000}, {{0x801F8000, 0x80200000}}},
      {{GuestPacketPoolWindows::kFixedPair, 0x801F8000, 0x4004}, {}},
      {{GuestPacketPoolWindows::kFixedBounds, 0x80080000, 0, 0x80090000}, {{0x80080000, 0x80090000}}},
      {{GuestPacketPoolWindows::kFixedBounds, 0x80090000, 0, 0x80080000}, {}},
      {{7, 0x80100000, 0x8000}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("kind {} base 0x{:08X}", c.layout.kind, c.layout.base));
    const PacketPoolExtent extent = c.layout.extent(m.core);
    EXPECT_EQ(windowsOf(extent), c.windows);
    // Fixed layouts read no guest words.
    EXPECT_EQ(extent.sourceWords, (std::array<std::uint32_t, 4>{}));
  }
}

TEST(GuestPacketPoolWindows, WordBoundsRecordTheirWordsEvenWhenTheWindowIsRefused) {
  core_test::Machine m;
  const auto store = [&](std::uint32_t address, std::uint32_t value) {
    m.core.mem_w32(address, value, psx::cpu::ExecutableWriteSource::kMappedStore);
  };
  store(0x80001000, 0x00120000);  // uncached begin
  store(0x80001004, 0x80130000);
  store(0x80001008, 0x80140000);
  store(0x8000100C, 0x80200004);  // past the end of RAM
  // The bound words come as begin of window 0, begin of window 1, end of window 0, end of window
  // 1.
  const GuestPacketPoolWindows layout{GuestPacketPoolWindows::kWordBounds, 0, 0, 0,
                                      {0x80001000, 0x80001008, 0x80001004, 0x8000100C}};
  PacketPoolExtent extent = layout.extent(m.core);
  // Window 1 would end at 0x80200004, past RAM, so it is dropped; window 0's uncached begin is
  // seen through KSEG0.
  EXPECT_EQ(windowsOf(extent), (std::vector<Window>{{0x80120000, 0x80130000}}));
  // Source words are recorded per window, begin then end, even for the dropped window.
  EXPECT_EQ(extent.sourceWords, (std::array<std::uint32_t, 4>{0x80001000, 0x80001004, 0x80001008, 0x8000100C}));

  store(0x8000100C, 0x80150000);
  store(0x80001000, 0);  // a cleared cursor names no window yet
  extent = layout.extent(m.core);
  // Window 0's begin is now zero, so only window 1 is kept.
  EXPECT_EQ(windowsOf(extent), (std::vector<Window>{{0x80140000, 0x80150000}}));

  const GuestPacketPoolWindows oneWindow{GuestPacketPoolWindows::kWordBounds, 0, 0, 0, {0x80001000, 0, 0x80001004, 0}};
  // Zero source addresses stay zero in the record.
  EXPECT_EQ(oneWindow.extent(m.core).sourceWords, (std::array<std::uint32_t, 4>{0x80001000, 0x80001004, 0, 0}));
}

TEST(PacketPoolExtent, OverlapsAndReadsFromHalfOpenSpans) {
  PacketPoolExtent extent;
  extent.begin = {0x80100000, 0x80180000};
  extent.end = {0x80110000, 0x80190000};
  extent.windows = 2;
  extent.sourceWords = {0x80001000, 0, 0x00001008, 0};
  struct Case {
    GuestSpan span;
    bool overlaps;
    bool readFrom;
  };
  // Spans are half-open. 0x800FFFFC+4 ends at 0x80100000 and misses, while +5 touches it;
  // 0x80110000 is the first window's end. Source words are 4 bytes each and matched through
  // mirrors, as with 0x00001002 and 0x80001008. A span wrapping past the top of the address space
  // matches nothing.
  const Case cases[] = {
      {{0x800FFFFC, 4}, false, false},  {{0x800FFFFC, 5}, true, false},  {{0x8010FFFF, 1}, true, false},
      {{0x80110000, 4}, false, false},  {{0x8018FFFC, 8}, true, false},  {{0x80001000, 4}, false, true},
      {{0x00001002, 1}, false, true},   {{0x80000FFC, 4}, false, false}, {{0x80001008, 2}, false, true},
      {{0xFFFFFFFC, 8}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("span 0x{:08X}+{}", c.span.address, c.span.size));
    EXPECT_EQ(extent.overlaps(c.span), c.overlaps);
    EXPECT_EQ(extent.readFrom(c.span), c.readFrom);
  }
  const PacketPoolExtent empty;
  EXPECT_FALSE(empty.overlaps({0x80000000, 0x200000}));
  // An empty extent reads from nothing, even for a span over the whole address space.
  EXPECT_FALSE(empty.readFrom({0, 0xFFFFFFFF}));
}

}  // namespace
