/*
 * Tests HostMemory, a set of byte ranges keyed by guest address with vertex places noted per word,
 * and EmitMemory, which reads and writes either through those ranges or, when none are given,
 * through the machine. The HostMemory tests cover segment and mirror addressing, merging of
 * touching ranges, places surviving merges, buffer reuse after clear, and fatal accesses that run
 * off a range. The EmitMemory tests cover falling through to guest memory, writes that stay out of
 * guest RAM, dropped writes outside RAM and the scratchpad, decoding a word without a place, and
 * host memory hiding the machine's places.
 */
#include "runtime/psx/present/emit_memory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "tests/support/bare_title.h"
#include "tests/support/log_capture.h"
#include "runtime/psx/present/host_memory.h"

namespace {

using psx::cpu::GtePlace;
using psx::gte::ProjectedVertex;
using psx::present::EmitMemory;
using psx::present::HostMemory;
using Bytes = std::vector<std::uint8_t>;

class NoTitle final : public test_support::BareTitle {};

struct Machine {
  NoTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

std::uint32_t read32(HostMemory& host, std::uint32_t address) {
  std::uint32_t value = 0;
  // The read must succeed; the bytes come back little-endian, so 1, 2, 3, 4 reads as 0x04030201.
  EXPECT_TRUE(host.read(address, &value, 4)) << fmt::format("{:08X}", address);
  return value;
}

TEST(HostMemory, EverySegmentAndMirrorOfARamWordMeetsAtOneAddress) {
  HostMemory host;
  host.provide(0x80010000, Bytes{1, 2, 3, 4});
  // KUSEG, KSEG0, KSEG1, and a RAM mirror 6 MB up (three 2 MB mirrors) all reach the same word.
  for (const std::uint32_t address : {0x80010000u, 0x00010000u, 0xA0010000u, 0x00610000u}) {
    EXPECT_EQ(read32(host, address), 0x04030201u);
  }
  host.provide(0x1F800010, Bytes{9});
  // The scratchpad range keeps its 0x1F800010 start, and ranges() lists it first.
  EXPECT_EQ(host.ranges().front().start, 0x1F800010u);
  std::uint8_t byte = 0;
  // 0x9F800010 reaches the same scratchpad byte through another segment.
  EXPECT_TRUE(host.read(0x9F800010, &byte, 1));
  EXPECT_EQ(byte, 9);
  // A read lying wholly outside every range returns false rather than being fatal.
  EXPECT_FALSE(host.read(0x80010004, &byte, 1));
}

TEST(HostMemory, TouchingAndOverlappingRangesMergeKeepingTheirBytes) {
  struct Provide {
    std::uint32_t address;
    Bytes bytes;
  };
  struct Case {
    std::vector<Provide> steps;
    std::uint32_t start;
    Bytes held;
  };
  // The cases are: ranges touching in either order; an overlap where the later bytes win; a wider
  // range covering one range and touching another; and ranges with gaps that stay apart, so the
  // first holds only {1}.
  const Case cases[] = {
      {{{0x80000010, {1, 2}}, {0x80000012, {3, 4}}}, 0x80000010, {1, 2, 3, 4}},
      {{{0x80000012, {3, 4}}, {0x80000010, {1, 2}}}, 0x80000010, {1, 2, 3, 4}},
      {{{0x80000010, {1, 2, 3, 4, 5, 6}}, {0x80000012, {9, 9}}}, 0x80000010, {1, 2, 9, 9, 5, 6}},
      {{{0x80000010, {1}}, {0x80000014, {5}}, {0x8000000F, {7, 8, 8, 8, 8}}}, 0x8000000F, {7, 8, 8, 8, 8, 5}},
      {{{0x80000010, {1}}, {0x80000018, {2}}, {0x80000012, {3}}}, 0x80000010, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} steps to {:08X}", c.steps.size(), c.start));
    HostMemory host;
    for (const Provide& step : c.steps) host.provide(step.address, step.bytes);
    EXPECT_EQ(host.ranges().front().start, c.start);
    EXPECT_EQ(host.ranges().front().bytes, c.held);
  }
  HostMemory apart;
  apart.provide(0x80000010, Bytes{1});
  apart.provide(0x80000012, Bytes{2});
  EXPECT_EQ(apart.ranges().size(), 2u);
  // Zeroing the one-byte gap joins the two ranges into one.
  apart.zero(0x80000011, 1);
  ASSERT_EQ(apart.ranges().size(), 1u);
  EXPECT_EQ(apart.ranges().front().bytes, (Bytes{1, 0, 2}));
}

TEST(HostMemory, PlacesSurviveAMergeButNotAWriteOverTheirWord) {
  HostMemory host;
  host.provide(0x80000100, Bytes(8, 0));
  // Writes the screen word and notes a place for that word.
  host.writeVertex(0x80000104, {0x00200010, 16.25f, 32.5f, 4.f, 0.f, 7});
  host.provide(0x80000108, Bytes(4, 0xFF));
  std::array<std::optional<GtePlace>, 3> places;
  // One place is read per word: 0x80000100 has none, 0x80000104 has the place kept through the
  // merge, and 0x80000108 has none.
  host.readPlaces(0x80000100, places);
  EXPECT_FALSE(places[0]);
  ASSERT_TRUE(places[1]);
  EXPECT_EQ(*places[1], (GtePlace{16.25f, 32.5f, 4.f, 0.f, 7}));
  EXPECT_FALSE(places[2]);
  EXPECT_EQ(read32(host, 0x80000104), 0x00200010u);
  const std::uint16_t half = 0x1234;
  // A halfword write inside the word drops that word's place.
  host.write(0x80000106, &half, 2);
  host.readPlaces(0x80000104, places);
  EXPECT_FALSE(places[0]);
  // An address that no range holds gives no place.
  host.readPlaces(0x80000200, places);
  EXPECT_FALSE(places[0]);
}

TEST(HostMemory, ClearedBuffersAreReused) {
  HostMemory host;
  host.provide(0x80000000, Bytes(64, 1));
  // After clear, a smaller provide gets back the first range's buffer.
  const std::uint8_t* buffer = host.ranges().front().bytes.data();
  host.clear();
  EXPECT_TRUE(host.ranges().empty());
  host.provide(0x80004000, Bytes(32, 2));
  EXPECT_EQ(host.ranges().front().bytes.data(), buffer);
}

TEST(HostMemoryDeathTest, AccessesThatLeaveTheirRangesAreFatal) {
  HostMemory host;
  host.provide(0x80000010, Bytes(8, 0));
  std::uint32_t value = 0;
  // The range covers 0x10 to 0x17, so 4 bytes from 0x16 run two bytes past its end.
  EXPECT_DEATH(host.write(0x80000016, &value, 4), "FATAL: a 4-byte write at 0x80000016 runs past its host range");
  EXPECT_DEATH(host.write(0x00000020, &value, 4),
               "FATAL: a render wrote 4 bytes to 0x00000020, outside its host ranges");
  EXPECT_DEATH(host.read(0x80000016, &value, 4), "FATAL: a 4-byte read at 0x80000016 runs past its host range");
  // view is fatal when the 8 bytes run past the range, just as reads and writes are.
  EXPECT_DEATH(host.view(0x80000012, 8), "FATAL: no host range holds 8 bytes at 0x80000012");
}

TEST(EmitMemory, HostMemoryFallsThroughToGuestMemoryWhereNothingIsHeld) {
  Machine machine;
  machine.core.mem_w32(0x80000200, 0xCAFEF00D, psx::cpu::ExecutableWriteSource::kNative);
  machine.core.mem_w32(0x80000204, 0x11223344, psx::cpu::ExecutableWriteSource::kNative);
  HostMemory host;
  host.provide(0x80000204, Bytes{0x88, 0x77, 0x66, 0x55});
  const EmitMemory emit{machine.core, &host};
  EXPECT_EQ(emit.mem_r32(0x80000200), 0xCAFEF00Du);
  // Mirrors fall through to guest memory; the halfword at 0x202 is the word's upper half, 0xCAFE.
  EXPECT_EQ(emit.mem_r16(0x00000202), 0xCAFE);
  EXPECT_EQ(emit.mem_r8(0xA0000201), 0xF0);
  // Where host memory holds bytes, they take precedence over guest RAM.
  EXPECT_EQ(emit.mem_r32(0x80000204), 0x55667788u);
  std::array<std::uint32_t, 2> words{};
  // readWords picks its source per word: guest for the first, host for the second.
  emit.readWords(0x80000200, words);
  EXPECT_EQ(words, (std::array<std::uint32_t, 2>{0xCAFEF00D, 0x55667788}));
  // With host memory, a write lands only in the host range.
  emit.mem_w32(0x80000204, 0x01020304);
  EXPECT_EQ(machine.core.mem_r32(0x80000204), 0x11223344u) << "guest RAM is left alone";
  EXPECT_EQ(emit.mem_r32(0x80000204), 0x01020304u);
}

TEST(EmitMemory, WithoutHostMemoryVerticesKeepTheirPlacesInTheMachine) {
  Machine machine;
  Core& core = machine.core;
  // Place tracking must be on for the machine to note places at all.
  core.vertexPlaces().track(true);
  core.nativeEntry = 0x80045670;
  const EmitMemory emit{core};
  emit.storeVertex(0x80000300, {0x00400020, 32.75f, 64.25f, 10.f, 1.f, 3});
  emit.storeVertex(0x80000304, {0x00500030, 48.5f, 80.f, 11.f, 0.f, 0});
  emit.mem_w32(0x80000308, 0x12345678);
  EXPECT_EQ(core.mem_r32(0x80000300), 0x00400020u);
  const ProjectedVertex loaded = emit.loadVertex(0xA0000300);
  EXPECT_EQ(loaded.x, 32.75f);
  EXPECT_EQ(loaded.y, 64.25f);
  EXPECT_EQ(loaded.depth, 10.f);
  EXPECT_EQ(loaded.tag, 3u);
  // The placing site is the nativeEntry set before the store.
  EXPECT_EQ(emit.placingSite(0x80000300, 3), 0x80045670u);
  std::array<std::optional<GtePlace>, 3> places;
  emit.readPlaces(0x80000300, places);
  EXPECT_TRUE(places[0] && places[1]);
  // The plain 32-bit write to 0x80000308 noted no place.
  EXPECT_FALSE(places[2]);
  // A place is answered only while its word holds the value it was noted with.
  core.mem_w32(0x80000304, 0x00500030, psx::cpu::ExecutableWriteSource::kNative);
  EXPECT_EQ(emit.loadVertex(0x80000304).x, 48.f);
}

// Packets and vertices live in RAM and the scratchpad. A write a guest
// pointer aims at a device register (a DMA channel's, which would start a
// transfer) or past the end of RAM or the scratchpad is dropped, and only
// the first is reported.
TEST(EmitMemory, WritesOutsideGuestMemoryAreDropped) {
  Machine machine;
  Core& core = machine.core;
  const EmitMemory emit{core};
  constexpr std::uint32_t kDmaAddress = 0x1F8010A0;
  // The register keeps the 24 bits of a RAM address.
  core.mem_w32(kDmaAddress, 0x00100000, psx::cpu::ExecutableWriteSource::kNative);
  // These are the last words of RAM and of the scratchpad.
  core.mem_w32(0x801FFFFC, 0xAAAAAAAA, psx::cpu::ExecutableWriteSource::kNative);
  core.mem_w32(0x1F8003FC, 0xBBBBBBBB, psx::cpu::ExecutableWriteSource::kNative);
  const test_support::LogCapture log;
  emit.mem_w32(kDmaAddress, 0x80000100);
  emit.mem_w16(kDmaAddress, 0x0100);
  emit.mem_w8(kDmaAddress, 0x01);
  emit.storeVertex(kDmaAddress, {0x00400020, 32.f, 64.f, 1.f, 0.f, 0});
  // These 4-byte writes start 2 bytes before the end of RAM and of the scratchpad, so they are
  // dropped whole.
  emit.mem_w32(0x801FFFFE, 0x12345678);
  emit.mem_w32(0x1F8003FE, 0x12345678);
  EXPECT_EQ(core.mem_r32(kDmaAddress), 0x00100000u);
  EXPECT_EQ(core.mem_r32(0x801FFFFC), 0xAAAAAAAAu);
  EXPECT_EQ(core.mem_r32(0x1F8003FC), 0xBBBBBBBBu);
  // Six writes were dropped, but only one line was logged.
  EXPECT_EQ(log.lines.size(), 1u);
  // A halfword write at the scratchpad's last halfword fits and lands, as does a whole write to
  // RAM's last word.
  emit.mem_w16(0x1F8003FE, 0x1234);
  emit.mem_w32(0x801FFFFC, 0x12345678);
  EXPECT_EQ(core.mem_r32(0x1F8003FC), 0x1234BBBBu) << "the scratchpad's last halfword is its own";
  EXPECT_EQ(core.mem_r32(0x801FFFFC), 0x12345678u);
}

TEST(EmitMemory, AWordWithoutAPlaceGivesItsSignedFields) {
  Machine machine;
  machine.core.mem_w32(0x80000400, 0x07FF0400, psx::cpu::ExecutableWriteSource::kNative);
  HostMemory host;
  host.provide(0x80000404, Bytes{0x00, 0x04, 0xFF, 0x07});
  struct Case {
    EmitMemory emit;
    std::uint32_t address;
  };
  // The same word is read from guest RAM, through host memory that does not hold it, and from host
  // bytes 00 04 FF 07.
  const Case cases[] = {{{machine.core}, 0x80000400}, {{machine.core, &host}, 0x80000400}, {{machine.core, &host}, 0x80000404}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {:08X}", c.emit.host ? "host" : "guest", c.address));
    const ProjectedVertex vertex = c.emit.loadVertex(c.address);
    EXPECT_EQ(vertex.screen, 0x07FF0400u);
    // Both fields are read as 11-bit signed values: 0x0400 gives -1024 and 0x07FF gives -1, with
    // depth 0.
    EXPECT_EQ(vertex.x, -1024.f);
    EXPECT_EQ(vertex.y, -1.f);
    EXPECT_EQ(vertex.depth, 0.f);
  }
}

TEST(EmitMemory, HostMemoryHidesTheMachinesPlaces) {
  Machine machine;
  Core& core = machine.core;
  core.vertexPlaces().track(true);
  const EmitMemory guest{core};
  // The place, with x 1.5, is noted in the machine.
  guest.storeVertex(0x80000500, {0x00010001, 1.5f, 1.5f, 1.f, 0.f, 0});
  HostMemory host;
  const EmitMemory hosted{core, &host};
  std::array<std::optional<GtePlace>, 1> places;
  // With host memory present, the machine's places are not consulted, so no place is found and the
  // placing site is 0.
  hosted.readPlaces(0x80000500, places);
  EXPECT_FALSE(places[0]);
  EXPECT_EQ(hosted.placingSite(0x80000500, 1), 0u);
  // x falls back to the word's field value of 1.
  EXPECT_EQ(hosted.loadVertex(0x80000500).x, 1.f);
}

}  // namespace
