/*
 * Checks psx::gpu::decodePackets. It walks each captured packet's span of GP0 words, with an
 * optional GTE place per word, and appends primitives, VRAM fills and copies. Each primitive is
 * recorded under the draw state set by the earlier commands of its packet. It returns false on a
 * command a draw list cannot carry, keeping the entries decoded before it.
 */
#include "runtime/psx/present/captured_packets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <variant>
#include <vector>

#include "tests/runtime/psx/present/gp0_words.h"

namespace {

using gp0_words::position;
using psx::cpu::GtePlace;
using psx::gpu::CapturedPacket;
using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;
using psx::present::RecordDrawState;
using psx::present::RecordEntry;
using Words = std::vector<std::uint32_t>;
using Places = std::vector<std::optional<GtePlace>>;

// at and std::get throw on a missing index or another entry kind, so such a case fails the test.
const DrawPrimitive& primitiveAt(const std::vector<RecordEntry>& entries, std::size_t index) {
  return std::get<DrawPrimitive>(entries.at(index));
}

TEST(DecodePackets, RebuildsEachKindUnderTheStateItCarries) {
  // One packet: a drawing offset, a textured triangle with its own page, a
  // line, a sprite, a fill, a copy and the two skipped commands.
  const Words words = {
      0xE5000000 | 10 | 20 << 11,
      0x24808080, position(0, 0), 0x7FFF0000, position(4, 0), 0x00120000, position(0, 4), 0,
      0x40FF0000, position(1, 1), position(5, 5),
      0x68000001, position(1020, 0),
      0x02FFFFFF, position(16, 8), position(32, 2),
      0x80000000, position(1, 2), position(3, 4), position(5, 6),
      0x00000000, 0x01000000,
  };
  const Places places(words.size());
  // Word addresses count from the packet address plus four: the triangle at word 1 gives
  // 0x80012340 + 4 + 4 = 0x80012348, and the line at word 8 gives 0x80012364.
  const CapturedPacket packets[] = {{0x80012340, 0, static_cast<std::uint32_t>(words.size()), 0x80020000}};
  RecordDrawState state;
  state.areaRight = 319;
  std::vector<RecordEntry> entries;
  ASSERT_TRUE(psx::gpu::decodePackets(words, places, packets, state, entries));
  ASSERT_EQ(entries.size(), 5u);

  const DrawPrimitive& triangle = primitiveAt(entries, 0);
  EXPECT_EQ(triangle.kind, PrimitiveKind::kPolygon);
  // Vertices take the drawing offset (10, 20): (4, 0) becomes x 14 and (0, 4) becomes y 24.
  EXPECT_EQ(triangle.vertices[1].x, 14);
  EXPECT_EQ(triangle.vertices[2].y, 24);
  EXPECT_EQ(triangle.clutAttribute, 0x7FFF);
  // Page word 0x0012 gives pageX 2 × 64 = 128 and, from bit 4, pageY 256.
  EXPECT_EQ(triangle.state.pageX, 128);
  EXPECT_EQ(triangle.state.pageY, 256);
  EXPECT_EQ(triangle.state.areaRight, 319);
  EXPECT_EQ(triangle.wordAddress, 0x80012348u);
  EXPECT_EQ(triangle.packet, 0x80012340u);
  EXPECT_EQ(triangle.placingSite, 0x80020000u);

  const DrawPrimitive& line = primitiveAt(entries, 1);
  EXPECT_EQ(line.kind, PrimitiveKind::kLine);
  EXPECT_EQ(line.vertices[1].x, 15);
  EXPECT_EQ(line.wordAddress, 0x80012364u);
  EXPECT_EQ(line.state.pageX, 128) << "the triangle's page stays";

  const DrawPrimitive& sprite = primitiveAt(entries, 2);
  // The 1×1 sprite at x 1020 plus offset 10 is 1030, which as a signed 11-bit value is 1030 − 2048
  // = −1018.
  EXPECT_EQ(sprite.vertices[0].x, -1018) << "sprites wrap at 11 bits";
  EXPECT_EQ(sprite.wordAddress, 0x80012370u);

  // The two commands after the copy add nothing, leaving five entries.
  EXPECT_EQ(std::get<psx::present::VramFill>(entries[3]), (psx::present::VramFill{16, 8, 32, 2, 0x7FFF, -1}));
  const auto& copy = std::get<psx::present::VramCopy>(entries[4]);
  EXPECT_EQ(copy.sourceX, 1);
  EXPECT_EQ(copy.destinationY, 4);
  EXPECT_EQ(copy.width, 5);
}

TEST(DecodePackets, PlacesRunParallelToTheWords) {
  const Words words = {0xE1000000, 0x20FFFFFF, position(10, 10), position(20, 10), position(10, 20)};
  Places places(words.size());
  // Word 3 is vertex 1 at (20, 10). Its place 20.25, 9.75 leaves offsets 0.25 and −0.25, and its
  // tag is 7.
  places[3] = GtePlace{20.25f, 9.75f, 3, 1, 7};
  // The packet starts at word 1, so the texture-page command is never decoded and the triangle's
  // address is 0x80001000 + 4.
  const CapturedPacket packets[] = {{0x80001000, 1, 4, 0}};
  std::vector<RecordEntry> entries;
  ASSERT_TRUE(psx::gpu::decodePackets(words, places, packets, RecordDrawState{}, entries));
  const DrawPrimitive& triangle = primitiveAt(entries, 0);
  EXPECT_EQ(triangle.vertices[1].subPixelX, 0.25f);
  EXPECT_EQ(triangle.vertices[1].subPixelY, -0.25f);
  EXPECT_EQ(triangle.vertices[1].tag, 7u);
  EXPECT_EQ(triangle.vertices[0].depth, 0.f);
  EXPECT_EQ(triangle.wordAddress, 0x80001004u);
  entries.clear();
  // With no places at all, vertices keep whole-pixel positions.
  ASSERT_TRUE(psx::gpu::decodePackets(words, {}, packets, RecordDrawState{}, entries));
  EXPECT_EQ(primitiveAt(entries, 0).vertices[1].subPixelX, 0.f);
}

TEST(DecodePackets, APolylineEndsItsPacket) {
  // A Gouraud polyline of three points, its terminator where a colour would
  // come, then a sprite that is never decoded.
  const Words words = {0x58000011, position(0, 0),       0x00000022, position(10, 0), 0x00000033,
                       position(10, 10), 0x55555555, 0x68000000, position(1, 1)};
  const CapturedPacket packets[] = {{0x80002000, 0, static_cast<std::uint32_t>(words.size()), 0}};
  RecordDrawState state;
  state.offsetY = 100;
  std::vector<RecordEntry> entries;
  ASSERT_TRUE(psx::gpu::decodePackets(words, {}, packets, state, entries));
  // Three points make two segments, and the terminator ends the packet, so the sprite after it
  // adds nothing.
  ASSERT_EQ(entries.size(), 2u);
  const DrawPrimitive& second = primitiveAt(entries, 1);
  EXPECT_EQ(second.vertices[0].x, 10);
  EXPECT_EQ(second.vertices[0].y, 100);
  EXPECT_EQ(second.vertices[1].y, 110);
  // The second segment ends at (10, 10) moved down by offsetY 100 and takes red 0x33 from the
  // third colour word. It shares the command's address, 0x80002000 + 4.
  EXPECT_EQ(second.vertices[1].r, 0x33);
  EXPECT_TRUE(second.gouraud);
  EXPECT_EQ(second.wordAddress, 0x80002004u);
}

TEST(DecodePackets, RefusesWhatADrawListCannotCarry) {
  struct Case {
    const char* what;
    Words words;
    std::size_t decoded;
  };
  const Case cases[] = {
      {"an upload", {0x68000000, 0, 0xA0000000, 0, 0x00010001, 0}, 1},
      {"a read", {0xC0000000, 0, 0x00010001}, 0},
      {"a command cut short", {0x68000000, 0, 0x20000000, 0, 0}, 1},
      {"a polyline without its terminator", {0x48000000, 0, position(1, 1), position(2, 2)}, 2},
      {"a polyline vertex cut short", {0x58000000, 0, 0, position(1, 1), 0}, 1},
      {"a reserved command", {0xE7000000}, 0},
      {"E0", {0xE0000000}, 0},
      {"a command below 0x20", {0x03000000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CapturedPacket packets[] = {{0x80003000, 0, static_cast<std::uint32_t>(c.words.size()), 0}};
    std::vector<RecordEntry> entries;
    EXPECT_FALSE(psx::gpu::decodePackets(c.words, {}, packets, RecordDrawState{}, entries));
    // decoded counts what came before the refusal: a sprite ahead of an upload or a short
    // triangle, or two segments of an unterminated polyline.
    EXPECT_EQ(entries.size(), c.decoded);
  }
  // A packet reaching past the captured words.
  const Words words = {0x68000000, 0};
  // Words 1 and 2 are asked for, but only words 0 and 1 exist.
  const CapturedPacket outside[] = {{0x80003000, 1, 2, 0}};
  std::vector<RecordEntry> entries;
  EXPECT_FALSE(psx::gpu::decodePackets(words, {}, outside, RecordDrawState{}, entries));
}

}  // namespace
