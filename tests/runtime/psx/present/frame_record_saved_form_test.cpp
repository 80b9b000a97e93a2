/*
 * Checks the byte form a FrameRecord saves to and loads from: an exact round trip, the
 * little-endian field layout, incomplete records, and refusal of malformed streams, each with its
 * own error text. Most helpers save a small record through savedWith and then patch a count or cut
 * the bytes at a fixed offset, taken from the layout that WritesLittleEndianFieldsInOrder spells
 * out. Every refused load is loaded into a record that already holds a sample. The record must
 * then match expectRefusedAndEmpty, so a refusal discards what the record held before.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/psx/platform/blob.h"
#include "runtime/psx/present/frame_record.h"
#include "tests/runtime/psx/present/record_samples.h"

namespace {

using psx::present::DrawPrimitive;
using psx::present::FrameRecord;
using psx::present::kNoClut;
using psx::present::PrimitiveKind;
using psx::present::RecordEntry;
using psx::present::VramFill;
using psx::present::VramUpload;
using record_samples::loadBytes;
using record_samples::sampleRecord;
using record_samples::saved;
using Bytes = std::vector<std::uint8_t>;

// Sequence, complete flag, draw-entry field and windows come first.
constexpr std::size_t kCompleteAt = 8;
// The header is 8 bytes of sequence, the complete flag at 8, 5 bytes of draw-entry field and 16 of
// margins, so the entry count sits at 30 and entries begin at 34.
constexpr std::size_t kEntryCountAt = 30;
constexpr std::size_t kEntriesAt = 34;
// A fill is one kind byte, then four 32-bit position and size fields, a 32-bit skip parity and a
// 16-bit colour.
constexpr std::size_t kFillSize = 1 + 22;

// Writes value low byte first over four existing bytes; the caller must leave room, as the
// mutation loop does by checking at + 4 first.
void putU32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Saves a record with sequence 3, begun complete, after build has filled it.
Bytes savedWith(const std::function<void(FrameRecord&)>& build) {
  FrameRecord record;
  record.reset(3, true);
  build(record);
  return saved(record);
}

// A refused load leaves a record that looks default-built: complete, sequence 0, nothing in
// entries, pools or marks, no draw-entry field and default windows.
void expectRefusedAndEmpty(const FrameRecord& record) {
  EXPECT_TRUE(record.complete());
  EXPECT_EQ(record.sequence(), 0u);
  EXPECT_TRUE(record.entries().empty());
  EXPECT_TRUE(record.clutPool().empty());
  EXPECT_TRUE(record.uploadPool().empty());
  EXPECT_TRUE(record.slotStarts().empty());
  EXPECT_TRUE(record.tableExits().empty());
  EXPECT_TRUE(record.chainRuns().empty());
  EXPECT_FALSE(record.drawEntryField().has_value());
  EXPECT_EQ(record.windows(), psx::present::RecordWindows{});
}

TEST(FrameRecordSavedForm, RoundTripsEveryField) {
  const FrameRecord original = sampleRecord();
  const Bytes bytes = saved(original);
  // Header 34; primitives 2 x 247; fill 23, copy 58, upload 27, read-back
  // 41; pools 8 + 512 and 8 + 24; one slot start 4 + 78, one table exit
  // 4 + 72, one chain run 4 + 82.
  EXPECT_EQ(bytes.size(), 34u + 494 + 23 + 58 + 27 + 41 + 520 + 32 + 82 + 76 + 86);

  // Loading must reproduce the record, and saving the loaded record must give the same bytes, so
  // neither direction drops or reorders a field.
  FrameRecord loaded;
  std::string error;
  ASSERT_TRUE(loadBytes(loaded, bytes, error)) << error;
  EXPECT_EQ(loaded, original);
  EXPECT_EQ(saved(loaded), bytes);
}

TEST(FrameRecordSavedForm, WritesLittleEndianFieldsInOrder) {
  FrameRecord record;
  // Each byte of the sequence differs, so the expected bytes show it is written low byte first.
  record.reset(0x0102030405060708ull, true);
  record.noteDrawEntryField(-2);
  record.setWindows({{1, -1}, {2, 3}});
  record.append(VramFill{.x = 0x10, .y = 0x20, .width = 0x30, .height = 0x40, .colour = 0xABCD, .skipParity = -1});
  // Each pool is written as a 32-bit halfword count and a 32-bit byte count, and the marks as
  // three 32-bit counts; all are zero here.
  const Bytes expected = {
      0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,              // sequence
      1,    1,    0xFE, 0xFF, 0xFF, 0xFF,                          // complete, draw-entry field
      1,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF,              // picture margins
      2,    0,    0,    0,    3,    0,    0,    0,                 // drawn margins
      1,    0,    0,    0,                                         // entry count
      1,                                                           // a fill
      0x10, 0,    0,    0,    0x20, 0,    0,    0,    0x30, 0, 0, 0, 0x40, 0, 0, 0,
      0xFF, 0xFF, 0xFF, 0xFF, 0xCD, 0xAB,                          // skip parity, colour
      0,    0,    0,    0,    0,    0,    0,    0,                 // CLUT pool
      0,    0,    0,    0,    0,    0,    0,    0,                 // upload pool
      0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0};    // no marks
  EXPECT_EQ(saved(record), expected);
}

// Appending a fill and then marking the record incomplete leaves a saved form with no entries;
// loading it over a sample must drop the sample's entries and chain runs but keep sequence 5.
TEST(FrameRecordSavedForm, IncompleteRecordLoadsIncompleteAndEmpty) {
  FrameRecord record;
  record.reset(5, true);
  record.append(VramFill{});
  record.markIncomplete();
  FrameRecord loaded = sampleRecord();
  std::string error;
  ASSERT_TRUE(loadBytes(loaded, saved(record), error)) << error;
  EXPECT_FALSE(loaded.complete());
  EXPECT_EQ(loaded.sequence(), 5u);
  EXPECT_TRUE(loaded.entries().empty());
  EXPECT_TRUE(loaded.chainRuns().empty());
}

// bytes is a function, so each case's stream is built only when the case runs.
struct Malformed {
  const char* name;
  std::function<Bytes()> bytes;
  std::string error;
};

// Overwrites the kind byte of the third fill (index 2, at 34 + 2 x 23) with 5, which the loader
// does not decode.
Bytes sevenFillsWithIndexFiveAtTheThird() {
  Bytes bytes = savedWith([](FrameRecord& record) {
    for (int i = 0; i < 7; ++i) record.append(VramFill{});
  });
  bytes[kEntriesAt + 2 * kFillSize] = 5;
  return bytes;
}

// Saves an empty record, pads or cuts it to `following` bytes after the entry count, then writes a
// count that need not match.
Bytes withEntryCount(std::uint32_t count, std::size_t following) {
  Bytes bytes = savedWith([](FrameRecord&) {});
  bytes.resize(kEntriesAt + following);
  putU32(bytes, kEntryCountAt, count);
  return bytes;
}

// No entries: the CLUT pool's count sits right after the entry count.
constexpr std::size_t kClutCountAt = kEntriesAt;

// One CLUT of the given size; with no entries its halfword count is at 34, its byte count at 38
// and the upload pool's counts follow at 42.
Bytes clutPoolOf(std::size_t halfwords) {
  return savedWith([halfwords](FrameRecord& record) {
    record.appendClut(std::vector<std::uint16_t>(halfwords, 1));
  });
}

// One slot start, one table exit and one chain run, all at entry 0 of an empty record.
Bytes withMarks() {
  return savedWith([](FrameRecord& record) {
    record.beginChain(1, {});
    record.beginSlot({1, 2}, false, {});
    record.exitTable(1, {});
    record.endChain();
  });
}

// With no entries and empty pools the marks begin here.
constexpr std::size_t kMarksAt = kEntriesAt + 16;
// The sizes in RoundTripsEveryField put a slot start at 78 bytes after its 4-byte count, and this
// sum matches them.
constexpr std::size_t kSlotStartSize = 7 + 8 + 1 + 62;

// Takes the bytes by value so the caller's copy is not shortened.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes withVertexCount(std::int32_t count) {
  return savedWith([count](FrameRecord& record) { record.append(DrawPrimitive{.vertexCount = count}); });
}

// A CLUT at halfword 10 of a 200-halfword pool: mode 0 needs 16 halfwords (10 + 16 fits), mode 1
// needs 256 (10 + 256 does not).
Bytes clutPrimitive(std::int32_t textureMode) {
  return savedWith([textureMode](FrameRecord& record) {
    record.appendClut(std::vector<std::uint16_t>(200, 0));
    DrawPrimitive primitive{.vertexCount = 3, .clutOffset = 10};
    primitive.state.textureMode = textureMode;
    record.append(primitive);
  });
}

// The first upload puts 4 halfwords in the pool; the second entry points into that pool with the
// given width, height 2 and offset, so width 2 at offset 1 asks for halfwords 1 to 4 of a
// 4-halfword pool.
Bytes uploadOf(std::int32_t width, std::uint32_t poolOffset) {
  return savedWith([&](FrameRecord& record) {
    record.appendUpload(VramUpload{.width = 2, .height = 2}, std::vector<std::uint16_t>(4, 0));
    record.append(VramUpload{.width = width, .height = 2, .poolOffset = poolOffset});
  });
}

const std::string kEntryCount = "frame record: its entry count does not decode";
const std::string kPoolSize = "frame record: a pool's size does not decode";
const std::string kPoolHalfwords = "frame record: a pool's halfwords do not decode";
const std::string kPrimitive = "frame record: a primitive's kind, vertex count or CLUT does not decode";
const std::string kUpload = "frame record: an upload's pixels lie past the pool";
const std::string kMark = "frame record: a slot start, table exit or chain run lies past its entries";
const std::string kIncomplete = "frame record: an incomplete record holds entries, pools or marks";

// A complete record's bytes with the complete flag cleared.
Bytes incompleteWith(const std::function<void(FrameRecord&)>& build) {
  // Byte 8 is the complete flag; clearing it leaves entries, pools or marks that an incomplete
  // record must not hold.
  Bytes bytes = savedWith(build);
  bytes[kCompleteAt] = 0;
  return bytes;
}

// The cap cases pad the stream to its full claimed length (262145 = 262144 + 1 entries, 8388609 =
// 8388608 + 1 halfwords), so running past the bytes is not what refuses them. Vertex counts 0 and
// 5 are refused, and the kind-3 case uses count 1 so that only its kind is at fault. The chain run
// begins at 5, and dropLast leaves 4 entries when it ends. The upload pool case writes 1000 at 42,
// the upload pool's count, since the CLUT pool before it is empty.
const Malformed kMalformed[] = {
    {"entry count past the cap", [] { return withEntryCount(262145, 262145 * kFillSize); }, kEntryCount},
    {"entry count past the bytes", [] { return withEntryCount(17, 16); }, kEntryCount},
    {"stream ends in the header", [] { return cut(withEntryCount(0, 0), 20); }, kEntryCount},
    {"empty stream", [] { return Bytes{}; }, kEntryCount},
    {"alternative index 5", sevenFillsWithIndexFiveAtTheThird, "frame record: entry 2 of 7 does not decode"},
    {"stream ends inside an entry",
     [] { return cut(savedWith([](FrameRecord& r) { r.append(VramFill{}); }), kEntriesAt + 10); },
     "frame record: entry 0 of 1 does not decode"},
    {"pool bytes not twice its halfwords",
     [] {
       Bytes bytes = clutPoolOf(4);
       putU32(bytes, kClutCountAt + 4, 7);
       return bytes;
     },
     kPoolHalfwords},
    {"pool bytes past the stream", [] { return cut(clutPoolOf(4), kClutCountAt + 8 + 6); }, kPoolHalfwords},
    {"pool halfwords past the cap",
     [] {
       Bytes bytes = clutPoolOf(0);
       putU32(bytes, kClutCountAt, 8388609);
       bytes.resize(bytes.size() + 8388609 * 2);
       return bytes;
     },
     kPoolSize},
    {"pool halfwords past the stream",
     [] {
       Bytes bytes = clutPoolOf(0);
       putU32(bytes, kClutCountAt, 1000);
       return bytes;
     },
     kPoolSize},
    {"upload pool halfwords past the stream",
     [] {
       Bytes bytes = clutPoolOf(0);
       putU32(bytes, kClutCountAt + 8, 1000);
       return bytes;
     },
     kPoolSize},
    {"slot start count past the stream",
     [] {
       Bytes bytes = withMarks();
       putU32(bytes, kMarksAt, 1000);
       return bytes;
     },
     "frame record: its slot starts do not decode"},
    {"stream ends inside a slot start", [] { return cut(withMarks(), kMarksAt + 4 + 50); },
     "frame record: its table exits do not decode"},
    {"stream ends inside a table exit", [] { return cut(withMarks(), kMarksAt + 8 + kSlotStartSize + 20); },
     "frame record: its chain runs do not decode"},
    {"stream ends inside the last chain run",
     [] {
       const Bytes bytes = withMarks();
       return cut(bytes, bytes.size() - 1);
     },
     "frame record: it is truncated"},
    {"vertex count 0", [] { return withVertexCount(0); }, kPrimitive},
    {"vertex count 5", [] { return withVertexCount(5); }, kPrimitive},
    {"kind 3",
     [] {
       return savedWith([](FrameRecord& record) {
         record.append(DrawPrimitive{.kind = static_cast<PrimitiveKind>(3), .vertexCount = 1});
       });
     },
     kPrimitive},
    {"256-entry CLUT past the pool", [] { return clutPrimitive(1); }, kPrimitive},
    {"upload of negative width", [] { return uploadOf(-1, 0); }, kUpload},
    {"upload past the pool", [] { return uploadOf(2, 1); }, kUpload},
    {"chain run ending before it begins",
     [] {
       return savedWith([](FrameRecord& record) {
         for (int i = 0; i < 5; ++i) record.append(VramFill{});
         record.beginChain(1, {});
         record.dropLast();
         record.endChain();
       });
     },
     kMark},
    {"slot start past the entries",
     [] {
       return savedWith([](FrameRecord& record) {
         record.append(VramFill{});
         record.beginSlot({1, 1}, false, {});
         record.dropLast();
       });
     },
     kMark},
    {"table exit past the entries",
     [] {
       return savedWith([](FrameRecord& record) {
         record.append(VramFill{});
         record.exitTable(1, {});
         record.dropLast();
       });
     },
     kMark},
    {"incomplete with an entry", [] { return incompleteWith([](FrameRecord& r) { r.append(VramFill{}); }); },
     kIncomplete},
    {"incomplete with a CLUT", [] { return incompleteWith([](FrameRecord& r) { r.appendClut(std::vector<std::uint16_t>(16, 1)); }); },
     kIncomplete},
    {"incomplete with a chain run", [] { return incompleteWith([](FrameRecord& r) { r.beginChain(1, {}); }); },
     kIncomplete},
};

// Each case loads into a sample so the check also covers clearing old content on refusal.
TEST(FrameRecordSavedForm, RefusesEachMalformedRecordWithItsReason) {
  for (const Malformed& c : kMalformed) {
    SCOPED_TRACE(c.name);
    FrameRecord record = sampleRecord();
    std::string error;
    EXPECT_FALSE(loadBytes(record, c.bytes(), error));
    EXPECT_EQ(error, c.error);
    expectRefusedAndEmpty(record);
  }
}

TEST(FrameRecordSavedForm, AcceptsWhatValidationAllows) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Accepted edges: a 16-halfword CLUT at offset 10 fits, a zero-width upload claims no pixels so
  // its offset is not checked, and a chain begun but never ended still saves and loads.
  const Case cases[] = {
      {"16-entry CLUT inside a 200-halfword pool", clutPrimitive(0)},
      {"upload of width 0 at any offset", uploadOf(0, 1000000)},
      {"chain run still open", savedWith([](FrameRecord& record) {
         record.append(VramFill{});
         record.beginChain(1, {});
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameRecord record;
    std::string error;
    EXPECT_TRUE(loadBytes(record, c.bytes, error)) << error;
  }
}

// Every proper prefix, the empty one included, must be refused with an error under the "frame
// record: " prefix (rfind at 0 checks the prefix).
TEST(FrameRecordSavedForm, EveryTruncationIsRefused) {
  const Bytes bytes = saved(sampleRecord());
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    FrameRecord record = sampleRecord();
    std::string error;
    ASSERT_FALSE(loadBytes(record, cut(bytes, size), error));
    EXPECT_EQ(error.rfind("frame record: ", 0), 0u) << error;
    expectRefusedAndEmpty(record);
  }
}

// What a loaded record promises its readers: every CLUT and upload it
// references lies inside its pools, every mark inside its entries.
void expectConsistent(const FrameRecord& record) {
  // A primitive has CLUT halfwords exactly when its offset is not kNoClut, and an upload's pixels
  // number width x height, multiplied in 64 bits so large sizes cannot overflow.
  for (const RecordEntry& entry : record.entries()) {
    if (const auto* primitive = std::get_if<DrawPrimitive>(&entry)) {
      EXPECT_EQ(record.clut(*primitive).empty(), primitive->clutOffset == kNoClut);
    } else if (const auto* upload = std::get_if<VramUpload>(&entry)) {
      EXPECT_EQ(record.pixels(*upload).size(), std::uint64_t(upload->width) * std::uint64_t(upload->height));
    }
  }
  for (const auto& run : record.chainRuns()) EXPECT_LE(run.end, record.entries().size());
}

TEST(FrameRecordSavedForm, MutatedInputNeverReadsPastItsEnd) {
  const Bytes original = saved(sampleRecord());
  // A fixed seed makes each round's mutations the same on every run.
  std::mt19937 random(20240917);
  // Edge values for 32-bit fields: small counts, sign and all-ones patterns, and the entry cap
  // 262144 and pool cap 8388608 named by the record's warnings.
  const std::uint32_t interesting[] = {0, 1, 2, 0xFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 262144, 8388608};
  int loaded = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes bytes = original;
    // Each round makes 1 to 4 edits: flip a bit, set a random byte, write an edge value where 4
    // bytes fit, or truncate at the chosen offset.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 1: bytes[at] = static_cast<std::uint8_t>(random()); break;
        case 2:
          if (at + 4 <= bytes.size()) putU32(bytes, at, interesting[random() % std::size(interesting)]);
          break;
        default: bytes.resize(at); break;
      }
      // Stops once everything is cut away, since the next edit takes random() % bytes.size() and
      // would divide by zero.
      if (bytes.empty()) break;
    }
    FrameRecord record;
    std::string error;
    // A mutated stream may still load, and then it must be internally consistent; otherwise it
    // must be refused with a prefixed error and left empty.
    if (loadBytes(record, bytes, error)) {
      ++loaded;
      expectConsistent(record);
    } else {
      ASSERT_EQ(error.rfind("frame record: ", 0), 0u) << error;
      expectRefusedAndEmpty(record);
    }
  }
  // Mutations of plain values (colours, positions) still load.
  EXPECT_GT(loaded, 0);
}

}  // namespace
