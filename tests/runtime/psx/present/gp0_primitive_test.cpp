/*
 * Checks the GP0 packet decoders. commandWordCount sizes a packet from its first word, and
 * decodePacketPrimitive turns a PacketView of words into a DrawPrimitive. The fill, copy,
 * polyline, line and texture helpers each pick out their own parts. A PacketView pairs the words
 * with an optional GtePlace per word, which counts only on a position word. moveVerticesX edits a
 * whole word buffer in place, and DrawModeTracker carries a kept E1 page onto primitives that lack
 * one.
 */
#include "runtime/psx/present/gp0_primitive.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "runtime/psx/present/draw_mode_tracker.h"
#include "tests/runtime/psx/present/gp0_words.h"

namespace {

using gp0_words::position;
using gp0_words::texel;
using psx::cpu::GtePlace;
using psx::gpu::PacketView;
using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;
using psx::present::RecordDrawState;
using psx::present::RecordVertex;
using Words = std::vector<std::uint32_t>;
using Places = std::vector<std::optional<GtePlace>>;

// An empty Places gives no word a place.
std::optional<DrawPrimitive> decode(const Words& words, const Places& places = {}) {
  return psx::gpu::decodePacketPrimitive(PacketView{words, places});
}

TEST(CommandWordCount, FollowsTheCommandLayout) {
  struct Case {
    std::uint32_t command;
    std::size_t words;
  };
  // Counts include the command word. A 0x3C quad is 1 command word + 4 * 2 position and texel
  // words + 3 more colour words = 12; a 0x68 sprite is a command plus a position, 2.
  const Case cases[] = {
      {0x20000000, 4},  {0x24000000, 7},  {0x28000000, 5},  {0x2C000000, 9}, {0x30000000, 6},
      {0x34000000, 9},  {0x38000000, 8},  {0x3C000000, 12}, {0x40000000, 3}, {0x50000000, 4},
      {0x48000000, 3},  {0x58000000, 4},  {0x60000000, 3},  {0x64000000, 4}, {0x68000000, 2},
      {0x7C000000, 3},  {0x80000000, 4},  {0x9F000000, 4},  {0xA0000000, 3}, {0xC0000000, 3},
      {0x02000000, 3},  {0x01000000, 1},  {0xE1000000, 1},  {0x00000000, 1}, {0x1F000000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command >> 24);
    EXPECT_EQ(psx::gpu::commandWordCount(c.command), c.words);
  }
}

TEST(DecodePacketPrimitive, FlatTexturedTriangleNeedsSevenWords) {
  // The command word holds the colour, then each vertex has a position and a texel. The first
  // texel holds the CLUT and the second the page.
  const Words words = {0x24102030,           position(10, 20), texel(1, 2, 0xFFC0), position(30, 40),
                       texel(3, 4, 0x01A5), position(50, 60), texel(5, 6, 0)};
  const auto primitive = decode(words);
  ASSERT_TRUE(primitive);
  EXPECT_EQ(primitive->kind, PrimitiveKind::kPolygon);
  EXPECT_EQ(primitive->vertexCount, 3);
  EXPECT_TRUE(primitive->textured);
  EXPECT_FALSE(primitive->gouraud);
  // Command bit 24 is clear, so the texture is modulated by the colour.
  EXPECT_TRUE(primitive->modulated);
  // The CLUT keeps its low 15 bits, so 0xFFC0 becomes 0x7FC0.
  EXPECT_EQ(primitive->clutAttribute, 0x7FC0);
  // 0x01A5: page x 5 * 64, page y 256, blend 1, mode 3 left unclamped.
  EXPECT_EQ(primitive->state.pageX, 320);
  EXPECT_EQ(primitive->state.pageY, 0);
  EXPECT_EQ(primitive->state.blendMode, 1);
  // The mode is kept as written; Gp0DrawState instead stores a page's mode 3 as 2.
  EXPECT_EQ(primitive->state.textureMode, 3);
  const int expected[3][4] = {{10, 20, 1, 2}, {30, 40, 3, 4}, {50, 60, 5, 6}};
  for (int i = 0; i < 3; ++i) {
    const RecordVertex& v = primitive->vertices[i];
    EXPECT_EQ((std::array{v.x, v.y, int{v.u}, int{v.v}}), (std::array{expected[i][0], expected[i][1], expected[i][2],
                                                                        expected[i][3]}));
    // Colour 0x102030 reads with red in the low byte and is copied onto each vertex.
    EXPECT_EQ((std::array{v.r, v.g, v.b}), (std::array<std::uint8_t, 3>{0x30, 0x20, 0x10}));
  }
  // The unused fourth vertex is left at its default.
  EXPECT_EQ(primitive->vertices[3], RecordVertex{});
  EXPECT_EQ(primitive->clutOffset, psx::present::kNoClut);
  EXPECT_EQ(primitive->state.skipParity, -1);
  // Decoding sets no slot.
  EXPECT_FALSE(primitive->slot);

  // Dropping the last word fails the decode rather than yielding a partial primitive.
  EXPECT_FALSE(decode(Words(words.begin(), words.end() - 1)));
  EXPECT_FALSE(decode({}));
}

TEST(DecodePacketPrimitive, QuadsTakeTheirPageFromTheSecondTextureWord) {
  // In this Gouraud quad, the vertex colours come from the command word's low 24 bits and from
  // words 3, 6 and 9.
  const Words gouraud = {0x3C000001, position(0, 0), texel(0, 0, 0x1234), 0x02, position(1, 0),
                         texel(0, 0, 0x0010), 0x03, position(0, 1), texel(0, 0, 0), 0x04, position(1, 1), texel(9, 9, 0)};
  const auto quad = decode(gouraud);
  ASSERT_TRUE(quad);
  EXPECT_EQ(quad->vertexCount, 4);
  EXPECT_TRUE(quad->gouraud);
  EXPECT_TRUE(quad->modulated);
  EXPECT_EQ(quad->clutAttribute, 0x1234);
  // The page comes from the second texel, 0x0010, whose bit 4 gives y 256; the first texel's
  // 0x1234 is the CLUT.
  EXPECT_EQ(quad->state.pageY, 256);
  EXPECT_EQ((std::array{quad->vertices[0].r, quad->vertices[1].r, quad->vertices[2].r, quad->vertices[3].r}),
            (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(quad->vertices[3].u, 9);
  EXPECT_FALSE(decode(Words(gouraud.begin(), gouraud.end() - 1)));

  // 0x2D sets bit 24 for raw texture, and page 0x000F gives x 15 * 64 = 960.
  const Words flat = {0x2D0000FF, position(0, 0), texel(0, 0, 0), position(1, 0), texel(0, 0, 0x000F),
                      position(0, 1), texel(0, 0, 0), position(1, 1), texel(0, 0, 0)};
  const auto flatQuad = decode(flat);
  ASSERT_TRUE(flatQuad);
  EXPECT_EQ(flatQuad->state.pageX, 960);
  EXPECT_FALSE(flatQuad->modulated);  // raw texture
  // The flat colour still fills every vertex, the fourth included.
  EXPECT_EQ(flatQuad->vertices[3].r, 0xFF);
}

TEST(DecodePacketPrimitive, PositionsAreSignedElevenBits) {
  // 0x400 in an 11-bit field is the sign bit alone, giving -1024; 0x3FF is 1023.
  const auto line = decode({0x40000000, 0x03FF0400, 0x04000400});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->vertices[0].x, -1024);
  EXPECT_EQ(line->vertices[0].y, 1023);
  EXPECT_EQ(line->vertices[1].y, -1024);
}

TEST(DecodePacketPrimitive, PlacesLandOnPositionWords) {
  // After the command, the words alternate colour and position, so the position words sit at 1, 3
  // and 5.
  const Words words = {0x30000000, position(100, 50), 0x00FF00, position(10, 10), 0x0000FF, position(20, 20)};
  Places places(6);
  // Place (100.5, 50.25) against position (100, 50) leaves offsets 0.5 and 0.25 and carries its
  // tag.
  places[1] = GtePlace{100.5f, 50.25f, 7, 1, 11};
  places[3] = GtePlace{13, 10, 8, 2, 12};  // too far: offsets stay zero
  places[4] = GtePlace{30, 30, 9, 9, 9};   // a colour word: ignored
  const auto primitive = decode(words, places);
  ASSERT_TRUE(primitive);
  const RecordVertex& a = primitive->vertices[0];
  EXPECT_FLOAT_EQ(a.subPixelX, 0.5f);
  EXPECT_FLOAT_EQ(a.subPixelY, 0.25f);
  EXPECT_EQ(a.tag, 11u);
  const RecordVertex& b = primitive->vertices[1];
  EXPECT_EQ(b.subPixelX, 0);
  // A place too far for offsets still gives its depth and tag.
  EXPECT_EQ(b.depth, 8);
  EXPECT_EQ(b.tag, 12u);
  // Word 4 is a colour, so vertex 2 has no place at all.
  EXPECT_EQ(primitive->vertices[2], (RecordVertex{.x = 20, .y = 20, .r = 0xFF}));
}

TEST(ApplyPlace, TakesOffsetsOnlyWithinTwoPixels) {
  RecordVertex near{.x = 100, .y = 50};
  // The far case shows the field order of GtePlace: x, y, depth, step, tag.
  psx::gpu::applyPlace(near, GtePlace{100.6f, 50.2f, 3, 4, 5});
  EXPECT_NEAR(near.subPixelX, 0.6f, 1e-4);
  EXPECT_NEAR(near.subPixelY, 0.2f, 1e-4);
  RecordVertex far{.x = 100, .y = 50};
  psx::gpu::applyPlace(far, GtePlace{103, 50, 3, 4, 5});
  // At three pixels off, depth, step and tag are kept and both offsets stay zero.
  EXPECT_EQ(far, (RecordVertex{.x = 100, .y = 50, .depth = 3, .step = 4, .tag = 5}));
}

TEST(DecodePacketPrimitive, Sprites) {
  // 0x7C is a fixed 16 x 16 textured sprite. Colour 0x405060 reads r 0x60, and CLUT 0xFFFF keeps
  // its low 15 bits.
  const auto fixed = decode({0x7C000000 | 0x405060, position(5, 6), texel(7, 8, 0xFFFF)});
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->kind, PrimitiveKind::kSprite);
  EXPECT_EQ(fixed->vertexCount, 1);
  EXPECT_EQ(fixed->width, 16);
  EXPECT_EQ(fixed->height, 16);
  EXPECT_EQ(fixed->clutAttribute, 0x7FFF);
  EXPECT_EQ(fixed->vertices[0], (RecordVertex{.x = 5, .y = 6, .r = 0x60, .g = 0x50, .b = 0x40, .u = 7, .v = 8}));
  EXPECT_TRUE(fixed->gouraud);  // bit 28 belongs to the size code here

  // In a variable-size textured sprite, size word 0x00F00140 gives width 0x140 = 320 and height
  // 0xF0 = 240; without that word the decode fails.
  const auto variable = decode({0x64000000, position(0, 0), texel(0, 0, 0), 0x00F00140});
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->width, 320);
  EXPECT_EQ(variable->height, 240);
  EXPECT_FALSE(decode({0x64000000, position(0, 0), texel(0, 0, 0)}));

  // An all-ones size word is cut to 1023 by 511.
  const auto untextured = decode({0x60000000, position(0, 0), 0xFFFFFFFF});
  ASSERT_TRUE(untextured);
  EXPECT_EQ(untextured->width, 1023);
  EXPECT_EQ(untextured->height, 511);

  // 0x68 gives width 1 and 0x70 width 8.
  for (const auto& [command, size] : {std::pair{0x68000000u, 1}, std::pair{0x70000000u, 8}}) {
    const auto sprite = decode({command, position(0, 0)});
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->width, size);
  }

  // The sprite's one position is word 1, so the place goes there; 4.5 against 4 gives 0.5.
  Places places = {std::nullopt, GtePlace{4.5f, 6, 1, 2, 3}};
  const auto placed = decode({0x68000000, position(4, 6)}, places);
  ASSERT_TRUE(placed);
  EXPECT_FLOAT_EQ(placed->vertices[0].subPixelX, 0.5f);
}

TEST(DecodePacketPrimitive, LinesButNotPolylines) {
  Places places(4);
  places[3] = GtePlace{8.25f, 9, 1, 0, 0};
  // Command bits 28 and 25 make this line Gouraud and semi-transparent. Its second colour is word
  // 2 and its second position is word 3, where the place sits.
  const auto gouraud = decode({0x52000001, position(1, 2), 0x000003, position(8, 9)}, places);
  ASSERT_TRUE(gouraud);
  EXPECT_EQ(gouraud->kind, PrimitiveKind::kLine);
  EXPECT_EQ(gouraud->vertexCount, 2);
  EXPECT_TRUE(gouraud->semiTransparent);
  EXPECT_EQ(gouraud->vertices[1].r, 3);
  EXPECT_FLOAT_EQ(gouraud->vertices[1].subPixelX, 0.25f);

  const auto flat = decode({0x40000005, position(1, 2), position(3, 4)});
  ASSERT_TRUE(flat);
  // A flat line copies the command colour to its second vertex.
  EXPECT_EQ(flat->vertices[1].r, 5);
  // Polylines (0x48 and 0x58, ended by 0x55555555), fills and environment words do not decode.
  EXPECT_FALSE(decode({0x48000000, position(1, 2), position(3, 4), 0x55555555}));
  EXPECT_FALSE(decode({0x58000000, position(1, 2), 0, position(3, 4), 0x55555555}));
  EXPECT_FALSE(decode({0x02000000, 0, 0}));
  EXPECT_FALSE(decode({0xE1000000}));
}

TEST(PolyLinePoint, FlatPointsCarryThePreviousPoint) {
  const Words words = {0x00ABCDEF, position(7, 8)};
  Places places = {std::nullopt, GtePlace{7.5f, 8, 4, 0, 0}};
  const RecordVertex previous{.x = 1, .y = 1, .r = 9, .subPixelX = 0.5f, .depth = 2, .tag = 6};
  // With arguments 1 and 1, the point takes its position from word 1. It takes colour, depth and
  // tag from the previous point, but not its sub-pixel offset.
  const RecordVertex flat = psx::gpu::polyLinePoint({words, {}}, 1, 1, previous);
  EXPECT_EQ(flat, (RecordVertex{.x = 7, .y = 8, .r = 9, .depth = 2, .tag = 6}));
  // A place on word 1 supplies its own offset and depth.
  const RecordVertex placed = psx::gpu::polyLinePoint({words, places}, 1, 1, previous);
  EXPECT_FLOAT_EQ(placed.subPixelX, 0.5f);
  EXPECT_EQ(placed.depth, 4);
  // With 0 first, the colour comes from word 0's low 24 bits and nothing else is carried over.
  const RecordVertex shaded = psx::gpu::polyLinePoint({words, {}}, 0, 1, previous);
  EXPECT_EQ(shaded, (RecordVertex{.x = 7, .y = 8, .r = 0xEF, .g = 0xCD, .b = 0xAB}));
}

TEST(LineSegment, IsABareLine) {
  const RecordVertex a{.x = 1};
  const RecordVertex b{.x = 2};
  // Only kind, count, the Gouraud and semi-transparent bits of the command and the two vertices
  // are set; everything else stays default.
  const DrawPrimitive line = psx::gpu::lineSegment(0x56000000, a, b);
  DrawPrimitive expected{.kind = PrimitiveKind::kLine, .vertexCount = 2, .gouraud = true, .semiTransparent = true};
  expected.vertices[0] = a;
  expected.vertices[1] = b;
  EXPECT_EQ(line, expected);
}

TEST(DecodeFill, AlignsAndRoundsToSixteen) {
  RecordDrawState state;
  state.skipParity = 1;
  // x 0x3F7 is aligned down to 0x3F0 and y 0x1FF is kept. Width 1 rounds up to 16, and height 16
  // stays 16.
  const auto fill = psx::gpu::decodeFill(Words{0x02F8F808, 0x01FF03F7, 0x00100001}, state);
  EXPECT_EQ(fill.x, 0x3F0);
  EXPECT_EQ(fill.y, 0x1FF);
  EXPECT_EQ(fill.width, 16);
  EXPECT_EQ(fill.height, 16);
  // Colour 0xF8F808 keeps the top five bits of each byte, with red, the low byte, in the low bits
  // of a 15-bit value.
  EXPECT_EQ(fill.colour, (0x08 >> 3) | (0xF8 >> 3) << 5 | (0xF8 >> 3) << 10);
  // The fill takes the skip parity of the state passed in.
  EXPECT_EQ(fill.skipParity, 1);
  // Width 0x3F1 rounds up to 0x400.
  EXPECT_EQ(psx::gpu::decodeFill(Words{0x02000000, 0, 0x000003F1}, state).width, 0x400);
}

TEST(DecodeCopy, SizeZeroMeansFullAndOffsetsStayBelowAPixel) {
  RecordDrawState state;
  state.maskSet = true;
  // Source (10,20), destination (30,40) and size word 0.
  const Words words = {0x80000000, position(10, 20), position(30, 40), 0};
  Places places(4);
  places[1] = GtePlace{11.5f, 20.5f, 0, 0, 0};
  places[2] = GtePlace{30.25f, 39.75f, 0, 0, 0};
  // Source x is 1.5 off, so only its y offset of 0.5 is taken. The destination offsets are 0.25
  // and -0.25. The size place 1024.5 against width 1024 gives 0.5.
  places[3] = GtePlace{1024.5f, 512, 0, 0, 0};
  const auto copy = psx::gpu::decodeCopy({words, places}, state);
  // Size 0 reads as full width and height.
  EXPECT_EQ(copy.width, 1024);
  EXPECT_EQ(copy.height, 512);
  // The mask bits come from the state passed in.
  EXPECT_TRUE(copy.maskSet);
  EXPECT_FALSE(copy.maskCheck);
  EXPECT_EQ(copy.sourceSubPixelX, 0);
  EXPECT_EQ(copy.sourceSubPixelY, 0.5f);
  EXPECT_EQ(copy.destinationSubPixelX, 0.25f);
  EXPECT_EQ(copy.destinationSubPixelY, -0.25f);
  EXPECT_EQ(copy.sizeSubPixelX, 0.5f);
  EXPECT_FALSE(copy.slot);

  // x is the low ten bits and y starts at bit 16: 0x01FF03FF gives (1023, 511) and 0x00010002
  // gives (2, 1).
  const auto plain = psx::gpu::decodeCopy({Words{0x80000000, 0x01FF03FF, 0x00010002, 0x01FF03FF}, {}}, state);
  EXPECT_EQ((std::array{plain.sourceX, plain.sourceY, plain.destinationX, plain.destinationY, plain.width,
                        plain.height}),
            (std::array{1023, 511, 2, 1, 1023, 511}));
}

TEST(PolygonTexture, PacksPageAndClut) {
  // In the flat layout the CLUT is word 2 and the page word 4.
  const Words flat = {0x24000000, 0, 0xFFFF0000, 0, 0xABCD0000, 0, 0};
  // The page fills the upper half and the CLUT's low 15 bits the lower, so 0xABCD and 0xFFFF give
  // 0xABCD7FFF.
  EXPECT_EQ(psx::gpu::polygonTexture(flat), 0xABCD7FFFu);
  const Words gouraud = {0x34000000, 0, 0x12340000, 0, 0, 0x56780000, 0, 0, 0};
  // In the Gouraud layout the CLUT is still word 2 but the page is word 5.
  EXPECT_EQ(psx::gpu::polygonTexture(gouraud), 0x56781234u);
}

TEST(MoveVerticesX, ShiftsEveryPositionWord) {
  // Two primitives and an environment word share one buffer, with positions at 1, 3, 5 and 7.
  Words words = {0x68000000, position(10, 5),                                       // 1 x 1 sprite
                 0x30000000, position(1, 1), 0, position(2, 2), 0, position(3, 3),  // gouraud triangle
                 0xE1000000};
  Words expected = words;
  for (std::size_t index : {1, 3, 5, 7}) expected[index] += 0x10;
  // 0x10 is added to x in each position word, and the E1 word is passed over.
  ASSERT_TRUE(psx::gpu::moveVerticesX(words, 0x10));
  EXPECT_EQ(words, expected);

  // 0xFFFF + 2 leaves 0x0001 in the low half-word, and y is untouched.
  Words wrapping = {0x68000000, 0x1234FFFF};
  ASSERT_TRUE(psx::gpu::moveVerticesX(wrapping, 2));
  EXPECT_EQ(wrapping[1], 0x12340001u);

  // The Gouraud textured quad has positions at 1, 4, 7 and 10, then the Gouraud line has positions
  // at 13 and 15.
  Words textured = {0x3C000000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x50000000, 1, 2, 3};
  ASSERT_TRUE(psx::gpu::moveVerticesX(textured, -1));
  EXPECT_EQ(textured, (Words{0x3C000000, 0, 2, 3, 3, 5, 6, 6, 8, 9, 9, 11, 0x50000000, 0, 2, 2}));

  Words empty;
  // An empty buffer moves nothing and still returns true.
  EXPECT_TRUE(psx::gpu::moveVerticesX(empty, 5));
}

TEST(MoveVerticesX, RefusesPolylinesAndShortCommandsUntouched) {
  // A polyline, or a 0x20 triangle missing one of its four words, makes the whole call return
  // false.
  for (Words words : {Words{0x68000000, 1, 0x48000000, 2, 3, 0x55555555}, Words{0x68000000, 1, 0x20000000, 1, 2}}) {
    const Words before = words;
    EXPECT_FALSE(psx::gpu::moveVerticesX(words, 7));
    // The sprite ahead of the refused command is not moved either.
    EXPECT_EQ(words, before);
  }
}

TEST(DrawModeTracker, GivesTheKeptPageToPrimitivesWithoutTheirOwn) {
  psx::present::DrawModeTracker tracker;
  // An E2 word and an empty packet both return false.
  EXPECT_FALSE(tracker.take(Words{0xE2000000}));
  EXPECT_FALSE(tracker.take(Words{}));
  // 0x1B3 gives page x 3 * 64 = 192, y 256, blend 1 and mode 3, kept as 3.
  EXPECT_TRUE(tracker.take(Words{0xE10001B3}));

  DrawPrimitive sprite{.kind = PrimitiveKind::kSprite, .textured = true};
  tracker.apply(sprite);
  EXPECT_EQ(sprite.state.pageX, 3 * 64);
  EXPECT_EQ(sprite.state.pageY, 256);
  EXPECT_EQ(sprite.state.blendMode, 1);
  EXPECT_EQ(sprite.state.textureMode, 3);

  // An untextured polygon still takes the kept page.
  DrawPrimitive flatPolygon{.kind = PrimitiveKind::kPolygon};
  tracker.apply(flatPolygon);
  EXPECT_EQ(flatPolygon.state.pageX, 192);

  DrawPrimitive texturedPolygon{.kind = PrimitiveKind::kPolygon, .textured = true};
  texturedPolygon.state.pageX = 64;
  // A textured polygon keeps the page decoded from its own words.
  tracker.apply(texturedPolygon);
  EXPECT_EQ(texturedPolygon.state.pageX, 64);
}

}  // namespace
