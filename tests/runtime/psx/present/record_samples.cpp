/*
 * Builds one frame record that uses each entry kind the record takes: a textured polygon with its
 * own CLUT and a sprite, then, inside a chain, a slot, a fill, a copy, a table exit, an upload
 * with its pixels and a read-back. saved and loadBytes turn a record into bytes through BlobWriter
 * and back through BlobReader. The seeds handed to state and vertex make each entry's draw state
 * and vertices differ from the others, so a round trip that drops or swaps one of them shows.
 */
#include "tests/runtime/psx/present/record_samples.h"

#include <algorithm>
#include <memory>

#include "runtime/psx/platform/blob.h"

namespace record_samples {

using psx::present::DrawPrimitive;
using psx::present::FrameRecord;
using psx::present::OtSlot;
using psx::present::PrimitiveKind;
using psx::present::ReadBackTexture;
using psx::present::RecordDrawState;
using psx::present::RecordVertex;
using psx::present::VramCopy;
using psx::present::VramFill;
using psx::present::VramUpload;

namespace {

// The area and offset fields follow the seed, so state(3) gives an area from 3, 4 to 303, 203 and
// an offset of -3, 6; the other fields are fixed.
RecordDrawState state(std::int32_t seed) {
  return RecordDrawState{.areaLeft = seed,
                         .areaTop = seed + 1,
                         .areaRight = seed + 300,
                         .areaBottom = seed + 200,
                         .offsetX = -seed,
                         .offsetY = seed * 2,
                         .pageX = 640,
                         .pageY = 256,
                         .textureMode = 1,
                         .blendMode = 3,
                         .windowMaskX = 31,
                         .windowMaskY = 2,
                         .windowOffsetX = 4,
                         .windowOffsetY = 5,
                         .skipParity = 1,
                         .maskSet = true,
                         .maskCheck = true};
}

// x and y follow the seed. The fractional values are exact in binary, so a loaded vertex can be
// compared exactly.
RecordVertex vertex(std::int32_t seed) {
  return RecordVertex{.x = -seed,
                      .y = seed + 7,
                      .r = 1,
                      .g = 2,
                      .b = 3,
                      .u = 250,
                      .v = 4,
                      .subPixelX = 0.25f,
                      .subPixelY = -0.5f,
                      .depth = 1234.5f,
                      .step = 0.125f,
                      .tag = 0xDEADBEEFu};
}

}  // namespace

FrameRecord sampleRecord() {
  FrameRecord record;
  // The first reset argument needs more than 32 bits.
  record.reset(0x0123456789ABCDEFull, true);
  record.noteDrawEntryField(-42);
  record.setWindows({{-1, 2}, {30, -40}});

  const std::vector<std::uint16_t> clut(256, 0x7C1F);
  // appendClut runs while the initializer is evaluated, before the primitive is appended, so
  // clutOffset names the 256 entries just added.
  DrawPrimitive quad{.kind = PrimitiveKind::kPolygon,
                     .vertexCount = 4,
                     .textured = true,
                     .gouraud = true,
                     .semiTransparent = true,
                     .modulated = true,
                     .clutOffset = record.appendClut(clut),
                     .clutAttribute = 0x7FFF,
                     .state = state(3),
                     .wordAddress = 0x80012340,
                     .packet = 0x80012330,
                     .placingSite = 0x80045678,
                     .slot = OtSlot{7, 0x10203},
                     .writer = 99,
                     .opcode = 0x3C,
                     .uiLayer = true,
                     .glyphFont = 2};
  // Seeds 1 to 4 give the four corners distinct positions.
  for (int i = 0; i < 4; ++i) quad.vertices[i] = vertex(i + 1);
  record.append(quad);

  DrawPrimitive sprite{.kind = PrimitiveKind::kSprite,
                       .vertexCount = 1,
                       .flipX = true,
                       .flipY = true,
                       .width = 320,
                       .height = 240,
                       .state = state(9),
                       .opcode = 0x64};
  sprite.vertices[0] = vertex(9);
  record.append(sprite);

  // The fill, copy, table exit, upload and read-back are all recorded between beginChain and
  // endChain.
  record.beginChain(0x800F0000, state(1));
  record.beginSlot({7, 3}, true, state(2));
  record.append(VramFill{.x = 16, .y = 2, .width = 32, .height = 8, .colour = 0x1234, .skipParity = 0});
  record.append(VramCopy{.sourceX = 1,
                         .sourceY = 2,
                         .destinationX = 3,
                         .destinationY = 4,
                         .width = 5,
                         .height = 6,
                         .maskSet = true,
                         .sourceSubPixelX = 0.5f,
                         .sourceSubPixelY = -0.25f,
                         .destinationSubPixelX = 0.75f,
                         .destinationSubPixelY = 0.125f,
                         .sizeSubPixelX = -0.75f,
                         .sizeSubPixelY = 0.0625f,
                         .slot = OtSlot{1, 2}});
  record.exitTable(7, state(4));
  std::vector<std::uint16_t> pixels(12);
  // Twelve pixels for the 4 x 3 upload, each with bit 15 set and its own index below it.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint16_t>(0x8000 | i);
  record.appendUpload(VramUpload{.x = 100, .y = 200, .width = 4, .height = 3, .maskCheck = true,
                                 .wordAddress = 0x80030000},
                      pixels);
  record.append(ReadBackTexture{.sourceX = 0,
                                .sourceY = 8,
                                .sourceWidth = 512,
                                .sourceHeight = 224,
                                .targetX = 512,
                                .targetWidth = 256,
                                .targetHeight = 224,
                                .textureMode = 1,
                                .conversion = {4, 3, 1, 3}});
  record.endChain();
  return record;
}

std::vector<std::uint8_t> saved(const FrameRecord& record) {
  psx::platform::BlobWriter writer;
  record.save(writer);
  // take hands back the bytes written so far.
  return writer.take();
}

bool loadBytes(FrameRecord& record, const std::vector<std::uint8_t>& bytes, std::string& error) {
  const std::size_t size = bytes.size();
  // An empty vector still gets a valid zero-length allocation from new[], so the reader always has
  // a pointer.
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  psx::platform::BlobReader reader({exact.get(), size});
  // Returns whatever load returns; the error text is whatever load writes.
  return record.load(reader, error);
}

}  // namespace record_samples
