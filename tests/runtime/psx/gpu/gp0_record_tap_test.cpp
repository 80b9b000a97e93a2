/*
 * Tests the recorder that sits on a `GpuDevice`'s GP0 port. Each word fed to the device's core is
 * also decoded by the recorder, and `sealRecord` hands over a `FrameRecord` of entries (primitives
 * with their draw state, CLUT, slot and origin, plus fills, copies and uploads) along with a
 * pooled copy of each CLUT. A record is complete only if the recorder stayed in step with the core
 * for the whole record. Commands split across seals, resets, reads and loaded states cost
 * completeness, and saved taps must resume identically. Seeded random streams then compare
 * word-by-word delivery with run delivery by entry counts and digests, and death tests show that a
 * disagreement with the core is fatal.
 */
#include "runtime/psx/gpu/gp0_record_tap.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_state.h"
#include "runtime/psx/gpu/core_probe.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/platform/blob.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/gp0_primitive.h"
#include "tests/runtime/psx/present/gp0_words.h"

namespace {

using gp0_words::position;
using gp0_words::texel;
using psx::gpu::GpuDevice;
using psx::present::DrawPrimitive;
using psx::present::FrameRecord;
using psx::present::PrimitiveKind;
using psx::present::RecordEntry;
using psx::present::VramCopy;
using psx::present::VramFill;
using psx::present::VramUpload;
using Words = std::vector<std::uint32_t>;

// The whole of VRAM as the draw area, no offset.
const Words kWholeArea = {0xE3000000, 0xE4000000 | 1023 | 511 << 10, 0xE5000000};
constexpr std::uint32_t kClutRow = 480;
// The CLUT attribute keeps the row from bit 6 upward, so row 480 at x 0 is 480 << 6 = 0x7800. The
// random streams OR small x values into the low bits.
constexpr std::uint32_t kClut = kClutRow << 6;

// One device fed GP0 words the way its ports feed it.
class RecordTap : public testing::Test {
 protected:
  // Every word gets an empty origin; tests that check origins call `gp0` directly.
  void send(const Words& words) {
    for (const std::uint32_t word : words) device.gp0(word, {});
  }
  // Sealing ends the current record, and the next word starts a new one with the next sequence
  // number.
  FrameRecord seal() {
    FrameRecord record;
    device.sealRecord(record);
    return record;
  }
  // Sixteen distinct CLUT entries at the CLUT position, by upload.
  void loadClut() {
    // Fills 256 entries with 0x1000 + i in row 480. A 4-bit draw sees the first 16
    // (0x1000..0x100F), and an 8-bit draw sees all of them, ending at 0x10FF.
    std::vector<std::uint16_t> clut(256);
    for (std::size_t i = 0; i < clut.size(); ++i) clut[i] = static_cast<std::uint16_t>(0x1000 + i);
    device.loadImage({0, kClutRow, 256, 1}, clut, 0);
  }

  GpuDevice device;
};

const DrawPrimitive& primitive(const FrameRecord& record, std::size_t index) {
  // `std::get` throws if the entry at that index is a fill, copy or upload rather than a
  // primitive.
  return std::get<DrawPrimitive>(record.entries()[index]);
}

TEST_F(RecordTap, RecordsPolygonsWithTheirStateAndClut) {
  loadClut();
  send(kWholeArea);
  // Draw offset x 10 and y 20 (y starts at bit 11). The recorded vertices carry it, so (8, 0)
  // becomes x 18 and (0, 8) becomes y 28.
  send({0xE5000000 | 10 | 20 << 11});
  send({0x20112233, position(0, 0), position(8, 0), position(0, 8)});
  // A Gouraud textured quad: CLUT in word 2, page in word 5, 4-bit.
  send({0x3C808080, position(0, 0), texel(0, 0, kClut), 0x00404040, position(16, 0), texel(15, 0, 0x0005),
        0x00202020, position(0, 16), texel(0, 15, 0), 0x00101010, position(16, 16), texel(15, 15, 0)});
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  // The CLUT upload is entry 0, so the drawn primitives start at index 1.
  ASSERT_EQ(record.entries().size(), 3u) << "the upload, the triangle and the quad";

  const DrawPrimitive& triangle = primitive(record, 1);
  EXPECT_EQ(triangle.kind, PrimitiveKind::kPolygon);
  EXPECT_EQ(triangle.vertexCount, 3);
  EXPECT_FALSE(triangle.textured);
  EXPECT_EQ(triangle.vertices[1].x, 18);
  EXPECT_EQ(triangle.vertices[2].y, 28);
  // Red is the low byte of 0x112233.
  EXPECT_EQ(triangle.vertices[2].r, 0x33) << "flat vertices keep the first colour";
  // A triangle leaves the fourth vertex slot default.
  EXPECT_EQ(triangle.vertices[3], psx::present::RecordVertex{});
  EXPECT_EQ(triangle.clutOffset, psx::present::kNoClut);
  EXPECT_EQ(triangle.opcode, 0x20);
  EXPECT_EQ(triangle.state.offsetY, 20);

  const DrawPrimitive& quad = primitive(record, 2);
  EXPECT_EQ(quad.vertexCount, 4);
  EXPECT_TRUE(quad.textured && quad.gouraud && quad.modulated);
  EXPECT_EQ(quad.vertices[3].x, 26);
  EXPECT_EQ(quad.vertices[3].y, 36);
  EXPECT_EQ(quad.vertices[3].r, 0x10);
  EXPECT_EQ(quad.vertices[3].u, 15);
  // The page word's value 5 gives pageX 5 * 64 = 320.
  EXPECT_EQ(quad.state.pageX, 320);
  EXPECT_EQ(quad.clutAttribute, kClut);
  const auto clut = record.clut(quad);
  ASSERT_EQ(clut.size(), 16u);
  EXPECT_EQ(clut[0], 0x1000);
  EXPECT_EQ(clut[15], 0x100F);
}

// The core culls polygons too large to draw, yet takes their words and loads
// their CLUT; the record keeps them all.
TEST_F(RecordTap, RecordsPolygonsTheCoreCulls) {
  loadClut();
  send(kWholeArea);
  // Pages at (512, 256), away from what they would draw.
  send({0x2C808080, position(-1000, 0), texel(0, 0, kClut), position(1000, 0), texel(10, 0, 0x18), position(-1000, 10),
        texel(0, 10, 0), position(1000, 10), texel(10, 10, 0)});
  send({0x34808080, position(0, -600), texel(0, 0, kClut | 1), 0, position(5, 600), texel(1, 1, 0x18), 0,
        position(10, 0), texel(2, 2, 0)});
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  ASSERT_EQ(record.entries().size(), 3u);
  EXPECT_EQ(primitive(record, 1).vertexCount, 4);
  // The two polygons use different CLUT positions (kClut and kClut | 1), each 4-bit, so the pool
  // holds two 16-entry copies.
  EXPECT_EQ(record.clutPool().size(), 32u);
}

// A 4-bit draw after an 8-bit load of the same palette position is served
// by the core's cache, so the record takes the cached entries, not the ones
// uploaded over them since.
TEST_F(RecordTap, RecordsTheCachedPaletteAcrossADepthChange) {
  loadClut();
  send(kWholeArea);
  send({0xE1000000 | 0x18 | 1 << 7});  // 8-bit, a page away from the drawing
  send({0x7C808080, position(50, 60), texel(4, 5, kClut)});
  device.loadImage({0, kClutRow, 16, 1}, std::vector<std::uint16_t>(16, 0x7777), 0);
  send({0xE1000000 | 0x18});  // 4-bit
  send({0x7C808080, position(80, 60), texel(4, 5, kClut)});
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  // Entries are the first upload, the 8-bit sprite, the 16-entry overwrite, and the 4-bit sprite.
  // The 4-bit palette still reads 0x1000, not the 0x7777 written over it.
  ASSERT_EQ(record.entries().size(), 4u) << "two uploads and two sprites";
  const auto eightBit = record.clut(primitive(record, 1));
  ASSERT_EQ(eightBit.size(), 256u);
  EXPECT_EQ(eightBit[255], 0x10FF);
  const auto fourBit = record.clut(primitive(record, 3));
  ASSERT_EQ(fourBit.size(), 16u);
  EXPECT_EQ(fourBit[0], 0x1000);
  EXPECT_EQ(fourBit[15], 0x100F);
}

TEST_F(RecordTap, RecordsLinesPolylinesAndSprites) {
  loadClut();
  send(kWholeArea);
  send({0xE1003008});  // both sprite flips, a page away from the drawing
  send({0x40FF0000, position(1, 2), position(3, 4)});
  // A flat polyline of three points, then a Gouraud one whose position word
  // has the terminator's pattern and is still a coordinate.
  send({0x48000011, position(0, 0), position(10, 0), position(10, 10), 0x55555555});
  send({0x58000022, position(0, 0), 0x00000033, 0x51235456, 0x55555555});
  send({0x7C808080, position(50, 60), texel(4, 5, kClut)});
  send({0x60000044, position(70, 80), position(32, 3)});
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  std::vector<PrimitiveKind> kinds;
  for (std::size_t i = 1; i < record.entries().size(); ++i) kinds.push_back(primitive(record, i).kind);
  EXPECT_EQ(kinds, (std::vector<PrimitiveKind>{PrimitiveKind::kLine, PrimitiveKind::kLine, PrimitiveKind::kLine,
                                               PrimitiveKind::kLine, PrimitiveKind::kSprite,
                                               PrimitiveKind::kSprite}));
  const DrawPrimitive& segment = primitive(record, 3);
  EXPECT_EQ(segment.vertices[0].x, 10);
  EXPECT_EQ(segment.vertices[1].y, 10);
  EXPECT_EQ(segment.opcode, 0x48) << "every segment is stamped with its polyline";
  const DrawPrimitive& gouraud = primitive(record, 4);
  // Each coordinate keeps 11 bits with the sign in bit 10. x is 0x456, which has bit 10 set, so it
  // becomes 0x456 - 0x800 = -938. y is taken from the high half, 0x5123, as 0x123.
  EXPECT_EQ(gouraud.vertices[1].x, 0x456 - 0x800);
  EXPECT_EQ(gouraud.vertices[1].y, 0x123);
  EXPECT_EQ(gouraud.vertices[1].r, 0x33);
  const DrawPrimitive& textured = primitive(record, 5);
  EXPECT_TRUE(textured.flipX && textured.flipY);
  // Opcode 0x7C is a fixed-size sprite, so its width comes from the opcode rather than a size
  // word.
  EXPECT_EQ(textured.width, 16);
  EXPECT_EQ(record.clut(textured).size(), 16u);
  const DrawPrimitive& plain = primitive(record, 6);
  EXPECT_FALSE(plain.flipX || plain.flipY) << "only textured sprites flip";
  EXPECT_EQ(plain.width, 32);
  EXPECT_EQ(plain.height, 3);
}

// Sprites are decoded straight into their entries: every sprite command
// records what the packet decoder makes of its words, with the draw state
// applied and the packet stamped on top.
TEST_F(RecordTap, EverySpriteCommandRecordsWhatThePacketDecoderDecodes) {
  loadClut();
  send(kWholeArea);
  // The draw offset is (7, 3), which is added to every recorded sprite's first vertex below.
  send({0xE1000000 | 0x18 | 0x3000, 0xE5000000 | 7 | 3 << 11});  // both flips; page at (512, 256), away
  std::vector<Words> sent;
  for (std::uint32_t opcode = 0x60; opcode <= 0x7F; ++opcode) {
    Words words = {opcode << 24 | 0x00A0B0C0, position(40 + opcode, 20)};
    // Bit 2 of the opcode adds a texture word, and size bits of zero add a variable size word.
    if ((opcode & 0x04) != 0) words.push_back(texel(opcode, 200 - opcode, kClut | (opcode & 0x0F)));
    if ((opcode & 0x18) == 0) words.push_back(position(24, 9));
    send(words);
    sent.push_back(words);
  }
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  ASSERT_EQ(record.entries().size(), sent.size() + 1) << "the CLUT upload, then one entry a sprite";
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(fmt::format("GP0 0x{:08X}", sent[i][0]));
    const DrawPrimitive& recorded = primitive(record, i + 1);
    // The packet decoder sees only the words, with no draw state, so the fields that depend on
    // state are compared first and then copied over before the whole structure is compared.
    std::optional<DrawPrimitive> decoded = psx::gpu::decodePacketPrimitive({sent[i], {}});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(recorded.vertices[0].x, decoded->vertices[0].x + 7);
    EXPECT_EQ(recorded.vertices[0].y, decoded->vertices[0].y + 3);
    EXPECT_EQ(recorded.flipX, decoded->textured);
    EXPECT_EQ(recorded.clutOffset == psx::present::kNoClut, !decoded->textured);
    EXPECT_EQ(recorded.opcode, sent[i][0] >> 24);
    // The rest is the decoder's.
    decoded->vertices[0].x = recorded.vertices[0].x;
    decoded->vertices[0].y = recorded.vertices[0].y;
    decoded->flipX = recorded.flipX;
    decoded->flipY = recorded.flipY;
    decoded->clutOffset = recorded.clutOffset;
    decoded->state = recorded.state;
    decoded->opcode = recorded.opcode;
    EXPECT_EQ(recorded, *decoded);
  }
}

TEST_F(RecordTap, APolylineGoesOnIntoTheNextRecord) {
  // The first word carries the origin. Segments later in the same polyline keep it even after a
  // seal.
  device.gp0(0x48000011, {.wordAddress = 0x80001004, .node = 0x80001000, .writer = 3});
  send({position(0, 0), position(5, 5)});
  // The segment from (0,0) to (5,5) is sealed into the first record. The next segment starts at
  // (5,5), so its first x is 5.
  EXPECT_EQ(seal().entries().size(), 1u);
  send({position(9, 9), 0x55555555, 0x68000000, position(1, 1)});
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  ASSERT_EQ(record.entries().size(), 2u);
  EXPECT_EQ(primitive(record, 0).vertices[0].x, 5);
  EXPECT_EQ(primitive(record, 0).wordAddress, 0x80001004u);
  EXPECT_EQ(primitive(record, 0).packet, 0x80001000u);
  EXPECT_EQ(primitive(record, 0).writer, 3u);
  EXPECT_EQ(primitive(record, 1).opcode, 0x68);
}

TEST_F(RecordTap, RecordsFillsCopiesAndUploads) {
  send({0x02FF0000, position(3, 4), position(17, 2)});
  send({0x80000000, position(0, 0), position(100, 100), position(0, 0)});
  // Three pixels: the last word's high half is not a pixel.
  send({0xA0000000, position(10, 20), position(3, 1), 0x22221111, 0x77773333, 0xE1000000});
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  ASSERT_EQ(record.entries().size(), 3u);
  // The fill's x 3 is taken down to 0 and its width 17 up to 32. Colour 0xFF in the blue byte
  // becomes 15-bit 0x7C00.
  EXPECT_EQ(std::get<VramFill>(record.entries()[0]), (VramFill{0, 4, 32, 2, 0x7C00, -1}));
  const auto& copy = std::get<VramCopy>(record.entries()[1]);
  // A copy size of zero is recorded as the whole of VRAM, 1024 by 512.
  EXPECT_EQ(copy.width, 1024);
  EXPECT_EQ(copy.height, 512);
  const auto& upload = std::get<VramUpload>(record.entries()[2]);
  EXPECT_EQ(upload.width, 3);
  EXPECT_EQ(Words(record.pixels(upload).begin(), record.pixels(upload).end()), (Words{0x1111, 0x2222, 0x3333}));
}

TEST_F(RecordTap, AnUploadOfSizeZeroCoversAllOfVram) {
  send({0xA0000000, 0, 0});
  // 1024 * 512 pixels at two a word is 262,144 words, after which 0x68 starts a new command.
  const Words pixels(512 * 1024 / 2, 0x00010001);
  send(pixels);
  send({0x68000000, 0});
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  ASSERT_EQ(record.entries().size(), 2u);
  const auto& upload = std::get<VramUpload>(record.entries()[0]);
  EXPECT_EQ(upload.width, 1024);
  EXPECT_EQ(upload.height, 512);
  EXPECT_EQ(record.pixels(upload).size(), 1024u * 512);
}

TEST_F(RecordTap, AQuadFinishedInTheNextFieldIsNotExtended) {
  send({0x28FFFFFF, position(0, 0), position(8, 0), position(0, 8)});
  const FrameRecord first = seal();
  ASSERT_TRUE(first.complete());
  ASSERT_EQ(first.entries().size(), 1u);
  // The quad is sealed after three of its four vertices and kept as a triangle of those three.
  EXPECT_EQ(primitive(first, 0).vertexCount, 3);
  // The next record starts without the tail's quad: it cannot be whole.
  send({position(8, 8)});
  send({0x20FFFFFF, position(0, 0), position(8, 0), position(0, 8)});
  const FrameRecord second = seal();
  // The second record opens in the middle of the quad, so it is incomplete and keeps none of its
  // entries, including the whole triangle that follows.
  EXPECT_FALSE(second.complete());
  EXPECT_TRUE(second.entries().empty());
  send({0x20FFFFFF, position(0, 0), position(8, 0), position(0, 8)});
  const FrameRecord third = seal();
  EXPECT_TRUE(third.complete());
  EXPECT_EQ(third.entries().size(), 1u);
}

TEST_F(RecordTap, AnUploadSealedHalfwayIsMissingFromItsRecord) {
  send({0xA0000000, position(0, 0), position(4, 1), 0x00020001});
  const FrameRecord first = seal();
  EXPECT_FALSE(first.complete());
  send({0x00040003});
  const FrameRecord second = seal();
  ASSERT_TRUE(second.complete());
  ASSERT_EQ(second.entries().size(), 1u);
  const auto& upload = std::get<VramUpload>(second.entries()[0]);
  // The upload left out of the first record lands whole in the second, with all four pixels.
  EXPECT_EQ(Words(second.pixels(upload).begin(), second.pixels(upload).end()), (Words{1, 2, 3, 4}));
  // A command reset in the middle of one costs the record too.
  send({0xA0000000, position(0, 0), position(4, 1), 0x00020001});
  // A command reset in the middle of the upload leaves that record incomplete. The record after it
  // is whole again.
  device.gp1(0x01000000, 0);
  send({0x68000000, 0});
  EXPECT_FALSE(seal().complete());
  send({0x68000000, 0});
  EXPECT_EQ(seal().entries().size(), 1u);
}

TEST_F(RecordTap, WordsSentDuringAReadAreNeverRecorded) {
  send({0x68000000, 0});
  send({0xC0000000, position(0, 0), position(2, 2)});
  // The guest writes before it has read the rectangle out: the core queues
  // the word and the recorder loses track.
  send({0x68000000});
  // Two reads give the 2 * 2 pixels at two a word, but the queued dot was sent before them.
  for (int i = 0; i < 2; ++i) device.read();
  // The queued command runs once the display is clocked; only then is the
  // core idle again and the recorder back in step.
  device.status(1000);
  device.status(5000);
  send({0x68000000, 0});
  const FrameRecord lost = seal();
  EXPECT_FALSE(lost.complete());
  EXPECT_TRUE(lost.entries().empty());
  send({0x68000000, 0});
  const FrameRecord next = seal();
  EXPECT_TRUE(next.complete());
  EXPECT_EQ(next.entries().size(), 1u);
}

TEST_F(RecordTap, AReadOfAllItsWordsKeepsTheRecord) {
  send({0xC0000000, position(0, 0), position(3, 1)});
  for (int i = 0; i < 2; ++i) device.read();
  // A read of no rows never starts.
  send({0xC0000000, position(0, 0), position(3, 0)});
  send({0x68000000, 0});
  const FrameRecord record = seal();
  EXPECT_TRUE(record.complete());
  EXPECT_EQ(record.entries().size(), 1u);
}

TEST_F(RecordTap, SpritesOfOneClutShareOnePoolCopy) {
  loadClut();
  send(kWholeArea);
  const Words sprite = {0x7C808080, position(600, 300), texel(0, 0, kClut)};
  send(sprite);
  send(sprite);
  // Two sprites with the same CLUT in one record share one 16-entry copy.
  EXPECT_EQ(seal().clutPool().size(), 16u);
  // A new record copies it again; so does a cache clear between two.
  send(sprite);
  send({0x01000000});
  send(sprite);
  send({0xE1000080});  // 8-bit
  send(sprite);
  send(sprite);
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  // Entry 0 uses pool offset 0. After the cache clear, entry 1 copies again at 16. The two 8-bit
  // sprites share one 256-entry copy at 32, for 16 + 16 + 256 entries in all.
  EXPECT_EQ(record.clutPool().size(), 16u + 16 + 256);
  EXPECT_EQ(primitive(record, 1).clutOffset, 16u);
  EXPECT_EQ(primitive(record, 3).clutOffset, 32u);
  EXPECT_EQ(record.clut(primitive(record, 3))[255], 0x10FF);
}

TEST_F(RecordTap, RenderedTexturesAreRecordedAsTheCoresPixels) {
  send(kWholeArea);
  send({0xE1000100});  // page 0, 15-bit
  // A red fill of a 16 by 16 area, stored as 0x001F.
  send({0x020000FF, position(0, 0), position(16, 16)});
  // A raw textured sprite sampling the fill it follows.
  send({0x7D000000, position(100, 100), texel(0, 0, 0)});
  // One sampling VRAM nobody drew is left alone.
  send({0x7D000000, position(200, 100), texel(64, 64, 0)});
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  ASSERT_EQ(record.entries().size(), 3u);
  const auto& upload = std::get<VramUpload>(record.entries()[1]);
  // The first raw sprite is recorded as an upload of the 16 by 16 pixels the core produced at
  // (100, 100). The second, which samples undrawn VRAM, stays a sprite at entry 2.
  EXPECT_EQ(upload, (VramUpload{100, 100, 16, 16, false, false, 0, 0}));
  const auto pixels = record.pixels(upload);
  ASSERT_EQ(pixels.size(), 256u);
  EXPECT_EQ(pixels[0], 0x001F);
  // The last pixel is at row and column 100 + 15 = 115.
  EXPECT_EQ(pixels[255], device.vram()[115 * 1024 + 115]);
  EXPECT_EQ(primitive(record, 2).kind, PrimitiveKind::kSprite);
}

TEST_F(RecordTap, EntriesCarryTheirSlotAndOrigin) {
  device.enterSlot(psx::present::OtSlot{2, 7}, true);
  // Starts a dot inside slot {2, 7}. The next call supplies its position word, then a copy runs in
  // the same slot.
  device.gp0(0x68000000, {.wordAddress = 0x80004000, .node = 0x80003FFC, .writer = 9});
  device.gp0(0, {});
  send({0x80000000, 0, 0, 0x00010001});
  device.enterSlot(std::nullopt, true);
  send({0x68000000, 0});
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  EXPECT_EQ(primitive(record, 0).slot, (psx::present::OtSlot{2, 7}));
  EXPECT_EQ(primitive(record, 0).wordAddress, 0x80004000u);
  EXPECT_EQ(primitive(record, 0).packet, 0x80003FFCu);
  EXPECT_EQ(primitive(record, 0).writer, 9u);
  EXPECT_EQ(std::get<VramCopy>(record.entries()[1]).slot, (psx::present::OtSlot{2, 7}));
  EXPECT_FALSE(primitive(record, 2).slot);
  ASSERT_EQ(record.slotStarts().size(), 1u);
  // Leaving the tables after entry 2 is recorded as one table exit.
  ASSERT_EQ(record.tableExits().size(), 1u);
  EXPECT_EQ(record.tableExits()[0].entry, 2u);
}

// The displayed field turns with the clock; each GP1 write or GPUSTAT read
// that clocks it tells the recorder, a command reset included.
TEST_F(RecordTap, InterlacedFieldsTurnTheSkippedRowsWithTheDisplay) {
  // Sets an interlaced display mode so the displayed field alternates.
  device.gp1(0x08000024, 0);
  // Reads the parity of the displayed rows from the core after binding this device's core.
  const auto displayedParity = [&] {
    device.bind();
    return static_cast<std::int32_t>((GPU_CurState()->field_ram_readout + GPU_CurState()->DisplayFB_YStart) & 1);
  };
  std::vector<std::int32_t> expected;
  int turnsByReset = 0;
  std::uint64_t ticks = 0;
  // Even steps clock the field with a command reset and odd steps with a status read. Each step
  // then draws one dot with the E1 bit 0x400 set and one with it clear, giving 24 entries.
  for (int step = 0; step < 12; ++step) {
    const std::int32_t before = displayedParity();
    ticks += 250'000;
    if (step % 2 == 0) {
      device.gp1(0x01000000, ticks);
      turnsByReset += displayedParity() != before;
    } else {
      device.status(ticks);
    }
    expected.push_back(displayedParity());
    send({0x68000000, 0, 0xE1000400, 0x68000000, 0, 0xE1000000});
  }
  ASSERT_GT(turnsByReset, 0) << "a command reset clocked the field over";
  const FrameRecord record = seal();
  ASSERT_TRUE(record.complete());
  ASSERT_EQ(record.entries().size(), 24u);
  std::vector<std::int32_t> parities;
  for (std::size_t i = 0; i < 24; i += 2) {
    parities.push_back(primitive(record, i).state.skipParity);
    // With 0x400 set, drawing to the displayed field is allowed, so no rows are skipped and the
    // parity is -1.
    EXPECT_EQ(primitive(record, i + 1).state.skipParity, -1) << "drawing to the displayed field skips nothing";
  }
  EXPECT_EQ(parities, expected);
}

TEST_F(RecordTap, ResetsAndLoadedStatesKeepTheDecoderInStep) {
  send({0xE1000000 | 0x3FFF, 0xE2012345, 0xE6000003, 0xE5000123});
  // Writes to GP1 and E1 state before the reset, which must clear all of it.
  device.gp1(0x09000001, 0);
  send({0xE1000800});
  device.gp1(0x00000000, 0);
  send({0x68000000, 0});
  const FrameRecord afterReset = seal();
  ASSERT_TRUE(afterReset.complete());
  // After a full reset the recorder's state must equal a default draw state.
  EXPECT_EQ(primitive(afterReset, 0).state, psx::present::RecordDrawState{});

  send({0xE5000010});
  const std::vector<std::uint8_t> state = device.saveState();
  send({0xE5000020, 0x68000000, 0});
  std::string error;
  // The loaded state has offset 0x10, not the 0x20 sent after saving.
  ASSERT_TRUE(device.loadState(state, std::nullopt, error)) << error;
  send({0x68000000, 0});
  // The recorder was following a state the load replaced, so the first record after the load is
  // incomplete.
  EXPECT_FALSE(seal().complete()) << "what was recorded no longer follows the core";
  send({0x68000000, 0});
  const FrameRecord loaded = seal();
  ASSERT_TRUE(loaded.complete());
  EXPECT_EQ(primitive(loaded, 0).state.offsetX, 0x10);
}

// Serialises only the recorder, apart from the core's saved state.
std::vector<std::uint8_t> savedTap(GpuDevice& device) {
  psx::platform::BlobWriter writer;
  device.recordTap().save(writer);
  return writer.take();
}

TEST_F(RecordTap, ASavedTapResumesItsRecordOnAnotherDevice) {
  loadClut();
  send(kWholeArea);
  send({0x020000FF, position(0, 0), position(16, 16), 0xE1000100, 0x7D000000, position(100, 100), 0});
  send({0x7C808080, position(0, 0), texel(0, 0, kClut)});
  // The field number of the draw entry must come out of the resumed record.
  device.noteDrawEntry(41);
  const std::vector<std::uint8_t> core = device.saveState();
  const std::vector<std::uint8_t> tap = savedTap(device);

  GpuDevice other;
  std::string error;
  ASSERT_TRUE(other.loadState(core, std::nullopt, error)) << error;
  psx::gpu::TapResume resume;
  psx::platform::BlobReader reader(tap);
  // Reads the tap into a resume structure, then hands it to another device that has loaded the
  // same core state.
  ASSERT_TRUE(psx::gpu::Gp0RecordTap::read(reader, resume, error)) << error;
  other.recordTap().resume(resume);
  // Saving the resumed tap yields the same bytes, so every saved field was restored.
  EXPECT_EQ(savedTap(other), tap);
  // Both go on alike: the same next sprite samples the fill either way.
  const Words sprite = {0x7D000000, position(300, 100), texel(8, 8, 0)};
  send(sprite);
  for (const std::uint32_t word : sprite) other.gp0(word, {});
  FrameRecord resumed;
  other.sealRecord(resumed);
  // The resumed record equals the original's, and its sequence is 1. The next seal gives 2.
  EXPECT_EQ(resumed, seal());
  EXPECT_EQ(resumed.drawEntryField(), 41);
  EXPECT_EQ(resumed.sequence(), 1u);
  FrameRecord next;
  other.sealRecord(next);
  EXPECT_EQ(next.sequence(), 2u);
}

TEST_F(RecordTap, ATapSavedMidCommandResumesIncomplete) {
  send({0x68000000});
  const std::vector<std::uint8_t> tap = savedTap(device);
  // 8 + 8 + 1 = 17 bytes, with nothing after the flag because no record is in progress.
  ASSERT_EQ(tap.size(), 17u) << "two sequences and the flag: no record";
  psx::gpu::TapResume resume;
  psx::platform::BlobReader reader(tap);
  std::string error;
  ASSERT_TRUE(psx::gpu::Gp0RecordTap::read(reader, resume, error)) << error;
  EXPECT_FALSE(resume.record);
  GpuDevice other;
  other.recordTap().resume(resume);
  FrameRecord record;
  other.sealRecord(record);
  EXPECT_FALSE(record.complete());
  EXPECT_EQ(record.sequence(), 1u);
}

TEST_F(RecordTap, MalformedSavedTapsAreRefused) {
  send({0x68000000, 0});
  const std::vector<std::uint8_t> good = savedTap(device);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  std::vector<std::uint8_t> backwards = good;
  // Byte 8 is where the second eight-byte sequence starts.
  backwards[8] = 1;  // next sequence 1, not above the record's
  std::vector<std::uint8_t> otherSequence = good;
  otherSequence[0] = 5;
  otherSequence[8] = 10;
  // The texture map's length, 65,536, from its third byte.
  std::vector<std::uint8_t> badMap = good;
  badMap[good.size() - 10 - 64 - 4 - 65536 - 4 + 2] = 0;
  const Case cases[] = {
      {"sequences cut short", {good.begin(), good.begin() + 12}, "record tap: its sequences do not decode"},
      {"sequences out of order", backwards, "record tap: its sequences do not decode"},
      {"no flag", {good.begin(), good.begin() + 16},
       "record tap: the record in progress or its texture writes do not decode"},
      {"a record cut short", {good.begin(), good.begin() + 40}, "frame record: its entry count does not decode"},
      {"a record of another sequence", otherSequence,
       "record tap: the record in progress or its texture writes do not decode"},
      {"a texture map of another size", badMap,
       "record tap: the record in progress or its texture writes do not decode"},
      {"texture writes cut short", {good.begin(), good.end() - 1},
       "record tap: the record in progress or its texture writes do not decode"},
  };
  // Each case copies its bytes so the reader works on a vector that lives through the read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bytes = c.bytes;
    psx::platform::BlobReader reader(bytes);
    psx::gpu::TapResume resume;
    std::string error;
    EXPECT_FALSE(psx::gpu::Gp0RecordTap::read(reader, resume, error));
    EXPECT_EQ(error, c.error);
  }
}

// Random valid command streams for two machines at once, their words
// interleaved one at a time: every command whole, every read read out, the
// display clocked and reset now and then. Each record must come out complete
// with one entry per drawing command, polyline segment, fill, copy and
// upload, whatever the polygon rows of the core draw.
class StreamMachine {
 public:
  // Words one gp0 call each, or each unbroken run of them in one gp0Words
  // call, as the draw-list walk hands a node over.
  enum class Delivery { kWords, kRuns };

  // The seed is spread by a multiply before it feeds the xorshift state, so neighbouring seeds
  // give unrelated streams.
  explicit StreamMachine(std::uint32_t seed, Delivery delivery = Delivery::kWords)
      : state_(seed * 2654435761u + 1), delivery_(delivery) {}

  // Lays out the next command, or a GP1 write, clock step, slot or seal.
  void plan() {
    // Out of 100: 3 seal, 5 GP1 write, 3 status read, 3 read-back, 3 slot change, and the
    // remaining 83 a command with a new node.
    const std::uint32_t pick = below(100);
    if (pick < 3) return seal();
    if (pick < 8) return gp1();
    if (pick < 11) return actions_.push_back({Action::kStatus, 0});
    if (pick < 14) return read();
    if (pick < 17) return actions_.push_back({Action::kSlot, below(8)});
    ++node_;
    command();
  }
  // True once every planned action has been stepped.
  bool idle() const { return next_ == actions_.size(); }
  void step() {
    const Action& action = actions_[next_++];
    switch (action.kind) {
      case Action::kGp0:
        if (delivery_ == Delivery::kWords) {
          device.gp0(action.word, action.origin);
        } else {
          sendRun();
        }
        break;
      case Action::kRead: device.read(); break;
      // The clock given to GP1 and status only moves forward, by a random amount each time.
      case Action::kGp1: device.gp1(action.word, ticks_ += below(200'000)); break;
      case Action::kStatus: device.status(ticks_ += below(700'000)); break;
      case Action::kSeal: {
        FrameRecord record;
        device.sealRecord(record);
        // `ASSERT` only returns from `step`, so callers check `HasFatalFailure` after each call.
        ASSERT_TRUE(record.complete()) << "record " << record.sequence();
        // For a seal, `word` is the number of entries planned since the previous seal.
        EXPECT_EQ(record.entries().size(), action.word) << "record " << record.sequence();
        std::string error;
        EXPECT_TRUE(record.validate(error)) << error;
        ++seals;
        psx::platform::BlobWriter writer;
        record.save(writer);
        device.recordTap().save(writer);
        // Folds each byte in by xor and then multiply, so a change to any byte or its order
        // changes the digest.
        for (const std::uint8_t byte : writer.take()) digest = (digest ^ byte) * 0x100000001B3u;
        for (const std::uint8_t byte : device.saveState()) coreDigest = (coreDigest ^ byte) * 0x100000001B3u;
        break;
      }
      case Action::kSlot:
        // Table 3 stands for leaving the tables.
        device.enterSlot(action.word / 2 == 3 ? std::nullopt
                                              : std::optional(psx::present::OtSlot{
                                                    static_cast<std::uint16_t>(action.word / 2), action.word}),
                         (action.word & 1) != 0);
        break;
    }
  }

  GpuDevice device;
  int seals = 0;
  // Of every sealed record and of the recorder after it, byte for byte.
  std::uint64_t digest = 0xCBF29CE484222325u;
  // Of the core's saved state at every seal.
  std::uint64_t coreDigest = 0xCBF29CE484222325u;

 private:
  struct Action {
    // `word` holds a GP0 or GP1 word, an expected entry count for a seal, or a slot code,
    // depending on the kind.
    enum Kind { kGp0, kRead, kGp1, kStatus, kSeal, kSlot } kind;
    std::uint32_t word;
    psx::gpu::Gp0Origin origin{};
  };

  // The GP0 action just taken and the ones right after it.
  void sendRun() {
    // `step` has already advanced past the action being sent, so the run starts one back and takes
    // every GP0 action that follows, up to the next other kind.
    const std::size_t first = next_ - 1;
    while (next_ < actions_.size() && actions_[next_].kind == Action::kGp0) ++next_;
    Words words;
    std::vector<psx::gpu::Gp0Origin> origins;
    for (std::size_t i = first; i < next_; ++i) {
      words.push_back(actions_[i].word);
      origins.push_back(actions_[i].origin);
    }
    device.gp0Words(words, origins);
  }

  // An xorshift32 step; the state must not be zero.
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::uint32_t below(std::uint32_t bound) { return next() % bound; }
  std::uint32_t colour() { return next() & 0xFFFFFF; }
  // x lies in -16..79 and y in 0..95.
  std::uint32_t point() { return position(static_cast<std::int32_t>(below(96)) - 16, below(96)); }
  // Words of one command share a node; every other word carries a noted
  // place from one of a few routines, near the position the word would be.
  void gp0(std::uint32_t word) {
    // Each word is four bytes on from the last. Words of one command share the node set by `plan`,
    // and the writer is 1..4 from the node's low bits.
    address_ += 4;
    psx::gpu::Gp0Origin origin{.wordAddress = address_, .node = node_ << 4, .writer = 1 + (node_ & 3)};
    if (below(2) == 0) {
      // Sign-extends the 11-bit x in bits 0..10 and the 11-bit y in bits 16..26, the coordinates
      // the word would hold if it were a position.
      const float x = static_cast<float>(static_cast<std::int32_t>(word << 21) >> 21);
      const float y = static_cast<float>(static_cast<std::int32_t>(word << 5) >> 21);
      origin.place = psx::cpu::NotedPlace{.x = x + 0.25f * static_cast<float>(below(4)),
                                          .y = y - 0.5f,
                                          .depth = static_cast<float>(below(4096)),
                                          .step = 0.5f,
                                          .tag = below(3),
                                          .site = 0x80030000 + 0x40 * below(3)};
    }
    actions_.push_back({Action::kGp0, word, origin});
  }
  // Adds to the count that the next seal expects.
  void entries(std::uint32_t count) { expected_ += count; }

  void seal() {
    actions_.push_back({Action::kSeal, expected_});
    expected_ = 0;
  }

  void gp1() {
    static constexpr std::uint32_t kModes[] = {0x00, 0x01, 0x24, 0x25, 0x2C, 0x08};
    switch (below(5)) {
      // A full reset one time in eight, otherwise a command reset.
      case 0: return actions_.push_back({Action::kGp1, below(8) == 0 ? 0x00000000u : 0x01000000u});
      case 1: return actions_.push_back({Action::kGp1, 0x08000000 | kModes[below(6)]});
      case 2: return actions_.push_back({Action::kGp1, 0x09000000 | below(2)});
      case 3: return actions_.push_back({Action::kGp1, 0x05000000 | below(1 << 19)});
      default: return actions_.push_back({Action::kGp1, 0x02000000});
    }
  }

  void read() {
    const std::uint32_t width = 1 + below(5);
    // A height of zero makes a read that never starts, and it plans no read-back actions.
    const std::uint32_t height = below(4);
    for (const std::uint32_t word : {0xC0000000u, position(below(1000), below(500)), position(width, height)}) {
      gp0(word);
    }
    // One read per two pixels, rounded up.
    for (std::uint32_t i = 0; i < (width * height + 1) / 2; ++i) actions_.push_back({Action::kRead, 0});
  }

  // A texture word: CLUTs from a handful, pages and depths of every kind.
  std::uint32_t texture(std::uint32_t attribute) { return texel(below(256), below(256), attribute); }
  // Rows 480..482 with a low x of 0..3, so CLUTs repeat and share pool copies.
  std::uint32_t clut() { return (480 + below(3)) << 6 | below(4); }
  std::uint32_t page() { return below(1 << 12); }

  void command() {
    // Out of 100: 20 state words E1..E6, 25 polygons, 10 lines, 15 sprites, 5 fills, 5 copies, 7
    // uploads, and 13 single words from kQuiet that add no entry.
    const std::uint32_t pick = below(100);
    if (pick < 20) return gp0((0xE1 + below(6)) << 24 | (next() & 0xFFFFFF));
    if (pick < 45) return polygon();
    if (pick < 55) return line();
    if (pick < 70) return sprite();
    if (pick < 75) {
      entries(1);
      const std::uint32_t size = position(1 + below(40), 1 + below(20));
      for (const std::uint32_t word : {0x02000000 | colour(), point(), size}) gp0(word);
      return;
    }
    if (pick < 80) {
      entries(1);
      for (const std::uint32_t word : {0x80000000u, point(), point(), position(1 + below(9), 1 + below(9))}) gp0(word);
      return;
    }
    if (pick < 87) return upload();
    static constexpr std::uint32_t kQuiet[] = {0x00, 0x01, 0x1F, 0x03, 0x1E, 0xE0, 0xE7, 0xFF};
    gp0(kQuiet[below(8)] << 24 | (next() & 0xFFFFFF));
  }

  void polygon() {
    const std::uint32_t opcode = 0x20 + below(32);
    const bool textured = opcode & 0x04;
    const bool gouraud = opcode & 0x10;
    const int vertices = (opcode & 0x08) ? 4 : 3;
    entries(1);
    gp0(opcode << 24 | colour());
    for (int i = 0; i < vertices; ++i) {
      if (i > 0 && gouraud) gp0(colour());
      gp0(point());
      // The first vertex's texture word carries the CLUT and the second's carries the page.
      if (textured) gp0(texture(i == 0 ? clut() : i == 1 ? page() : below(1 << 16)));
    }
  }

  void line() {
    const std::uint32_t opcode = 0x40 + below(32);
    const bool gouraud = opcode & 0x10;
    const std::uint32_t points = (opcode & 0x08) ? 2 + below(5) : 2;
    // A polyline of n points records n - 1 segments, and a single line records one.
    entries(points - 1);
    gp0(opcode << 24 | colour());
    gp0(point());
    for (std::uint32_t i = 1; i < points; ++i) {
      if (gouraud) gp0(colour());
      gp0(point());
    }
    // Keeps the high nibble of each halfword as 5, so the word has the terminator's pattern that
    // ends a polyline.
    if (opcode & 0x08) gp0(0x50005000 | (next() & 0x0FFF0FFF));
  }

  void sprite() {
    const std::uint32_t opcode = 0x60 + below(32);
    entries(1);
    gp0(opcode << 24 | colour());
    gp0(point());
    if (opcode & 0x04) gp0(texture(clut()));
    if ((opcode & 0x18) == 0) gp0(position(below(48), below(48)));
  }

  void upload() {
    const std::uint32_t width = 1 + below(9);
    const std::uint32_t height = 1 + below(5);
    entries(1);
    for (const std::uint32_t word : {0xA0000000u, position(below(1000), below(500)), position(width, height)}) {
      gp0(word);
    }
    // Pixels at two a word, rounded up. The random data includes the high half of the last word.
    for (std::uint32_t i = 0; i < (width * height + 1) / 2; ++i) gp0(next());
  }

  std::uint32_t state_;
  Delivery delivery_;
  std::vector<Action> actions_;
  std::size_t next_ = 0;
  std::uint32_t expected_ = 0;
  std::uint64_t ticks_ = 0;
  std::uint32_t address_ = 0x80010000;
  std::uint32_t node_ = 0x08001000;
};

TEST(RecordTapStreams, NoValidStreamTripsTheChecks) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    // One machine takes its words in runs.
    StreamMachine a(seed);
    StreamMachine b(seed + 1000, StreamMachine::Delivery::kRuns);
    for (int command = 0; command < 1500; ++command) {
      a.plan();
      b.plan();
    }
    // One word of either machine at a time, in a seeded order.
    std::uint32_t order = seed;
    while (!a.idle() || !b.idle()) {
      order = order * 1103515245u + 12345u;
      // When one machine is idle the other goes. Otherwise bit 16 of a linear congruential state
      // picks between them.
      StreamMachine& machine = a.idle() ? b : b.idle() ? a : (order >> 16) & 1 ? a : b;
      machine.step();
      // A fatal failure inside `step` only leaves that call, so the test stops here.
      if (testing::Test::HasFatalFailure()) return;
    }
    // The machines' expected entry counts are checked at each seal, which is why enough seals must
    // occur to cover them.
    EXPECT_GT(a.seals + b.seals, 40);
  }
}

// What fixed streams record, byte for byte, whether the words come one by
// one or in runs: a recorder made faster must record exactly what it did.
TEST(RecordTapStreams, FixedStreamsRecordWhatTheyAlwaysRecorded) {
  for (const auto delivery : {StreamMachine::Delivery::kWords, StreamMachine::Delivery::kRuns}) {
    SCOPED_TRACE(delivery == StreamMachine::Delivery::kWords ? "words" : "runs");
    std::uint64_t digest = 0;
    for (std::uint32_t seed = 101; seed <= 103; ++seed) {
      StreamMachine machine(seed, delivery);
      for (int command = 0; command < 1500; ++command) machine.plan();
      while (!machine.idle()) {
        machine.step();
        if (testing::Test::HasFatalFailure()) return;
      }
      EXPECT_GT(machine.seals, 20);
      // Combines each seed's digest in order. Both deliveries must reach the same value.
      digest = digest * 31 + machine.digest;
    }
    EXPECT_EQ(digest, 0xF3DFE027AED47F2Eu) << fmt::format("0x{:016X}", digest);
  }
}

// Runs of words leave the core as single words do: its FIFO, draw-time
// budget and registers at every seal, and the census of what it took.
TEST(RecordTapStreams, RunsLeaveTheCoreAsSingleWordsDo) {
  for (std::uint32_t seed = 201; seed <= 204; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::uint64_t coreDigests[2] = {};
    std::uint64_t census[2][kGpuCensusSize] = {};
    for (const auto delivery : {StreamMachine::Delivery::kWords, StreamMachine::Delivery::kRuns}) {
      const auto index = static_cast<std::size_t>(delivery);
      StreamMachine machine(seed, delivery);
      for (int command = 0; command < 600; ++command) machine.plan();
      // The census is a global shared by every device, so it is snapshotted before this run and
      // differenced after.
      const std::vector<std::uint64_t> before(corvane_gpu_census, corvane_gpu_census + kGpuCensusSize);
      while (!machine.idle()) {
        machine.step();
        if (testing::Test::HasFatalFailure()) return;
      }
      coreDigests[index] = machine.coreDigest;
      // Counts, except the last other command byte, which is a value.
      for (int i = 0; i < kGpuCensusSize; ++i) census[index][i] = corvane_gpu_census[i] - (i == 13 ? 0 : before[i]);
    }
    // The cores' saved states at every seal must match between the two deliveries.
    EXPECT_EQ(coreDigests[0], coreDigests[1]);
    for (int i = 0; i < kGpuCensusSize; ++i) EXPECT_EQ(census[0][i], census[1][i]) << "census " << i;
  }
}

// A recorder beside a device's core that sees the words through a broken
// decoder: the core takes one word, the recorder decodes another.
class BrokenDecoder {
 public:
  // Writes `word` straight to the core, after binding it and granting draw time, but tells the
  // recorder it saw `seen`. The recorder then checks its decoding against what the core probe
  // found since the mark.
  void send(std::uint32_t word, std::uint32_t seen) {
    device.bind();
    corvane_gpu_grant_drawtime();
    const psx::gpu::CensusMark mark = psx::gpu::CensusMark::now();
    GPU_Write(0x1F801810, word);
    tap.onGp0(seen, {}, psx::gpu::probeCore(*GPU_CurState(), mark));
  }
  void send(const Words& words) {
    for (const std::uint32_t word : words) send(word, word);
  }

  GpuDevice device;
  psx::gpu::Gp0RecordTap tap;
};

TEST(RecordTapDeathTest, ADecoderThatDisagreesWithTheCoreStopsTheProgram) {
  struct Case {
    const char* what;
    std::uint32_t word;
    std::uint32_t seen;
    std::string message;
  };
  // A 0x7FF offset in 11 bits is -1 to the core, while 0x3FF reads as 1023. In the CLUT case the
  // recorder reads 0x21 against the core's cached 0x20.
  const Case cases[] = {
      {"an offset without its sign", 0xE50007FF, 0xE50003FF,
       "FATAL: draw state after GP0 0xE50003FF decodes as \\[area \\(0,0\\)-\\(0,0\\) offset \\(1023,0\\) .*\\] but "
       "the device holds \\[area \\(0,0\\)-\\(0,0\\) offset \\(-1,0\\) .*\\]"},
      {"a depth missed", 0xE1000080, 0xE1000000, "decodes as \\[.* mode 0 .*\\] but the device holds \\[.* mode 1 "},
      {"a flip missed", 0xE1002000, 0xE1000000, "flip -- dfe false displaySkip -1\\] but the device holds .*flip -y"},
      {"a CLUT misread", texel(0, 0, 0x20), texel(0, 0, 0x21),
       "FATAL: CLUT 0x0021 at texture mode 0 decoded but the device cached 0x00000020"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          BrokenDecoder decoder;
          decoder.send({0xE3000000, 0xE4000000, 0x7C808080, position(1, 1), texel(0, 0, 0x40)});
          if (c.word >> 24 >= 0xE0) {
            decoder.send(c.word, c.seen);
          } else {
            decoder.send({0x7C808080, position(1, 1)});
            decoder.send(c.word, c.seen);
          }
        },
        c.message);
  }
}

TEST(RecordTapDeathTest, AWordTheRecorderNeverSawStopsTheProgram) {
  EXPECT_DEATH(
      {
        GpuDevice device;
        device.gp0(0xE1000000, {});
        // Behind the recorder's back.
        device.bind();
        GPU_Write(0x1F801810, 0xE1000010);
        device.gp0(0x00000000, {});
      },
      "FATAL: draw state after GP0 0x00000000 decodes as \\[.* page \\(0,0\\) .*\\] but the device holds \\[.* page "
      "\\(0,256\\) ");
}

// A run reaching the word that completes its command would be noted and
// never executed.
TEST(RecordTapDeathTest, AQuietRunPastItsCommandStopsTheProgram) {
  const auto noteWholeTriangle = [] {
    psx::gpu::Gp0RecordTap tap;
    const std::uint32_t triangle[] = {0x20808080, 0, 0, 0};
    // All four words of a triangle in one quiet run would complete the command without it ever
    // being executed.
    tap.noteQuietWords(triangle, [](std::size_t) { return psx::gpu::Gp0Origin{}; });
  };
  EXPECT_DEATH(noteWholeTriangle(), "FATAL: a quiet run of 4 words after 0 reaches past a command of 4");
}

TEST(BrokenDecoder, KeepsAnHonestDecoderInStep) {
  BrokenDecoder decoder;
  // The same words go to both sides. The E1 and E5 state words plus a sprite and a triangle give
  // two entries in a complete record.
  decoder.send({0xE1000080, 0xE50007FF, 0x7C808080, position(1, 1), texel(0, 0, 0x20), 0x20000000, 0, 0, 0});
  FrameRecord record;
  decoder.tap.seal(record);
  EXPECT_TRUE(record.complete());
  EXPECT_EQ(record.entries().size(), 2u);
}

}  // namespace

