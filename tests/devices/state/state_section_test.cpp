/*
 * Tests the section format behind VRSS_StateAction. With load 0 it writes a 32-byte name and a
 * 4-byte payload length, then for each field a one-byte name length, the name, a 4-byte data
 * length and the data. With load 1 it finds a section by name and copies matching records back.
 * Block and Table describe a device; Stream owns a StateBuffer's memory; Crafter builds streams by
 * hand for the malformed cases. Further tests cover buffer growth and VRSS_SaveSM and VRSS_LoadSM,
 * which wrap sections in a header and call an action back.
 */
#include "devices/state/state_section.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A device block as a core would describe it.
struct Block {
  std::uint32_t counter = 0;
  std::int16_t pair[2] = {0, 0};
  bool flags[3] = {false, false, false};
  std::uint8_t inner = 0;
  std::uint64_t wide = 0;
};

struct Table {
  // The entries with a null pointer or zero size are skipped, so only counter, pair, flags and the
  // nested inner and wide are saved.
  explicit Table(Block& b)
      : nested{{&b.inner, 1, 0, "inner"}, {&b.wide, 8, 0, "wide"}, {nullptr, 0, 0, nullptr}},
        fields{{&b.counter, 4, 0, "counter"},
               {&b.pair, 4, 0, "pair"},
               {nullptr, 4, 0, "no data"},
               {&b.counter, 0, 0, "no size"},
               {b.flags, 3, kStateFieldBool, "flags"},
               {nested, kStateFieldNested, 0, "nested"},
               {nullptr, 0, 0, nullptr}} {}
  StateField nested[3];
  StateField fields[7];
};

Block filled() {
  Block b;
  b.counter = 0xA1B2C3D4;
  b.pair[0] = -2;
  b.pair[1] = 300;
  b.flags[0] = true;
  b.flags[2] = true;
  b.inner = 0x5A;
  b.wide = 0x0102030405060708ull;
  return b;
}

bool sameBlock(const Block& a, const Block& b) {
  return a.counter == b.counter && a.pair[0] == b.pair[0] && a.pair[1] == b.pair[1] && a.flags[0] == b.flags[0] &&
         a.flags[1] == b.flags[1] && a.flags[2] == b.flags[2] && a.inner == b.inner && a.wide == b.wide;
}

// An owned stream that frees itself.
struct Stream : StateBuffer {
  Stream() = default;
  explicit Stream(const std::vector<std::uint8_t>& bytes) {
    // Allocates one byte for an empty vector so malloc is never asked for zero; VRSS_FreeBuffer
    // releases the buffer in the destructor.
    data = static_cast<std::uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    length = capacity = static_cast<std::uint32_t>(bytes.size());
  }
  // Copying is deleted because both copies would free the same buffer.
  Stream(const Stream&) = delete;
  ~Stream() { VRSS_FreeBuffer(this); }
  std::vector<std::uint8_t> bytes() const { return {data, data + length}; }
};

// Hand-made streams for the malformed cases.
struct Crafter {
  std::vector<std::uint8_t> out;
  // Writes the value least significant byte first.
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void name32(const std::string& name) {
    // Pads with zeros or cuts the name to exactly 32 bytes, so a 32-byte name carries no
    // terminator.
    for (std::size_t i = 0; i < 32; ++i) out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  }
  void record(const std::string& name, const std::vector<std::uint8_t>& data) {
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    u32(static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  // A section whose payload length is that of the records that follow.
  std::size_t beginSection(const std::string& name) {
    name32(name);
    // This placeholder length is patched by endSection; the returned offset is where the payload
    // starts.
    u32(0);
    return out.size();
  }
  void endSection(std::size_t payloadStart) {
    const auto length = static_cast<std::uint32_t>(out.size() - payloadStart);
    std::memcpy(out.data() + payloadStart - 4, &length, 4);
  }
};

TEST(StateSection, RoundTripsScalarsArraysBooleansAndNestedTables) {
  Block source = filled();
  Table sourceTable(source);
  Stream stream;
  ASSERT_EQ(VRSS_StateAction(&stream, 0, sourceTable.fields, "DEV"), 1) << VRSS_LastError();
  EXPECT_EQ(stream.cursor, stream.length);

  Block loaded;
  Table loadedTable(loaded);
  stream.cursor = 0;
  ASSERT_EQ(VRSS_StateAction(&stream, 1, loadedTable.fields, "DEV"), 1) << VRSS_LastError();
  EXPECT_TRUE(sameBlock(source, loaded));
  // A load leaves the cursor where it was, which is what lets later loads find sections in any
  // order.
  EXPECT_EQ(stream.cursor, 0u);
}

TEST(StateSection, WritesTheDocumentedLayout) {
  std::uint16_t value = 0xBEEF;
  bool flag = true;
  const StateField table[] = {{&value, 2, 0, "v"}, {&flag, 1, kStateFieldBool, "f"}, {nullptr, 0, 0, nullptr}};
  Stream stream;
  ASSERT_EQ(VRSS_StateAction(&stream, 0, table, "ABC"), 1);
  Crafter expected;
  const std::size_t start = expected.beginSection("ABC");
  // The uint16 0xBEEF is stored low byte first; the bool is stored as one byte of value 1.
  expected.record("v", {0xEF, 0xBE});
  expected.record("f", {1});
  expected.endSection(start);
  EXPECT_EQ(stream.bytes(), expected.out);
}

TEST(StateSection, TableOfSkippedEntriesWritesEmptyPayloadAndAnswersZero) {
  std::uint32_t value = 1;
  const StateField table[] = {{nullptr, 4, 0, "none"}, {&value, 0, 0, "empty"}, {nullptr, 0, 0, nullptr}};
  Stream stream;
  EXPECT_EQ(VRSS_StateAction(&stream, 0, table, "EMPTY"), 0);
  // The section is 36 bytes: the 32-byte name and a payload length of 0, with no records.
  ASSERT_EQ(stream.length, 36u);
  std::uint32_t payload = 1;
  std::memcpy(&payload, stream.data + 32, 4);
  EXPECT_EQ(payload, 0u);
}

TEST(StateSection, MissingSectionAnswersZeroAndKeepsCursor) {
  Block b = filled();
  Table table(b);
  Stream stream;
  ASSERT_EQ(VRSS_StateAction(&stream, 0, table.fields, "ONE"), 1);
  stream.cursor = 0;
  EXPECT_EQ(VRSS_StateAction(&stream, 1, table.fields, "TWO"), 0);
  EXPECT_EQ(stream.cursor, 0u);
  EXPECT_NE(std::string(VRSS_LastError()).find("TWO"), std::string::npos);
}

TEST(StateSection, ReadsSectionsInEitherOrder) {
  std::uint32_t first = 11, second = 22;
  const StateField firstTable[] = {{&first, 4, 0, "x"}, {nullptr, 0, 0, nullptr}};
  const StateField secondTable[] = {{&second, 4, 0, "x"}, {nullptr, 0, 0, nullptr}};
  Stream stream;
  ASSERT_EQ(VRSS_StateAction(&stream, 0, firstTable, "FIRST"), 1);
  ASSERT_EQ(VRSS_StateAction(&stream, 0, secondTable, "SECOND"), 1);
  first = second = 0;
  stream.cursor = 0;
  ASSERT_EQ(VRSS_StateAction(&stream, 1, secondTable, "SECOND"), 1);
  ASSERT_EQ(VRSS_StateAction(&stream, 1, firstTable, "FIRST"), 1);
  EXPECT_EQ(first, 11u);
  EXPECT_EQ(second, 22u);
}

TEST(StateSection, SkipsUnknownFieldsAndNormalisesBooleans) {
  Crafter c;
  const std::size_t start = c.beginSection("DEV");
  c.record("unknown", {1, 2, 3});
  // Raw flag bytes 7, 0 and 255 load as 1, 0 and 1; counter has no record here and keeps its
  // value.
  c.record("flags", {7, 0, 255});
  c.record("inner", {9});
  c.endSection(start);
  Stream stream(c.out);
  Block b = filled();
  const Block before = b;
  Table table(b);
  ASSERT_EQ(VRSS_StateAction(&stream, 1, table.fields, "DEV"), 1) << VRSS_LastError();
  EXPECT_EQ(b.counter, before.counter);
  std::uint8_t flagBytes[3];
  std::memcpy(flagBytes, b.flags, 3);
  EXPECT_EQ(flagBytes[0], 1);
  EXPECT_EQ(flagBytes[1], 0);
  EXPECT_EQ(flagBytes[2], 1);
  EXPECT_EQ(b.inner, 9);
}

TEST(StateSection, RefusesAFieldOfAnotherSize) {
  Crafter c;
  const std::size_t start = c.beginSection("DEV");
  c.record("inner", {9});
  c.record("counter", {1, 2});  // the table's counter is four bytes
  c.endSection(start);
  Stream stream(c.out);
  Block b = filled();
  const Block before = b;
  Table table(b);
  // The whole section is checked before any field is written, so inner, whose valid record comes
  // first, keeps its old value too.
  EXPECT_EQ(VRSS_StateAction(&stream, 1, table.fields, "DEV"), 0);
  EXPECT_STREQ(VRSS_LastError(), "section 'DEV': field 'counter' holds 2 bytes; this core's holds 4");
  EXPECT_TRUE(sameBlock(b, before)) << "the field before it stays unloaded too";
}

TEST(StateSection, FindsFieldsWrittenOutOfTableOrder) {
  Crafter c;
  const std::size_t start = c.beginSection("DEV");
  c.record("wide", {8, 7, 6, 5, 4, 3, 2, 1});
  c.record("counter", {4, 3, 2, 1});
  c.record("inner", {3});
  c.endSection(start);
  Stream stream(c.out);
  Block b;
  Table table(b);
  ASSERT_EQ(VRSS_StateAction(&stream, 1, table.fields, "DEV"), 1);
  EXPECT_EQ(b.wide, 0x0102030405060708ull);
  EXPECT_EQ(b.counter, 0x01020304u);
  EXPECT_EQ(b.inner, 3);
}

TEST(StateSection, SectionNamesAreComparedOverThirtyTwoBytes) {
  std::uint32_t value = 5;
  const StateField table[] = {{&value, 4, 0, "v"}, {nullptr, 0, 0, nullptr}};
  const std::string exact(32, 'N');
  const std::string longer = exact + "tail";
  for (const std::string& name : {exact, longer}) {
    SCOPED_TRACE(name.size());
    Stream stream;
    ASSERT_EQ(VRSS_StateAction(&stream, 0, table, name.c_str()), 1);
    // A longer name is cut to 32 bytes on save, and the load compares it the same way.
    EXPECT_EQ(std::memcmp(stream.data, exact.data(), 32), 0);
    value = 0;
    stream.cursor = 0;
    ASSERT_EQ(VRSS_StateAction(&stream, 1, table, name.c_str()), 1);
    EXPECT_EQ(value, 5u);
    value = 5;
  }
}

// Every malformed stream is refused before a single field changes, even the
// fields whose records came before the fault.
TEST(StateSection, RefusesMalformedSectionsWithoutTouchingFields) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // Says whether a refused load leaves the cursor at the end of the stream (fault found while
    // scanning section headers) or at 0 (fault inside the named section's records).
    bool cursorAtEnd;
  };
  std::vector<Case> cases;
  {
    Crafter c;
    c.name32("DEV");
    c.u32(1000);
    c.record("counter", {1, 2, 3, 4});
    cases.push_back({"payload past the end", c.out, true});
  }
  {
    Crafter c;
    c.name32("DEV");
    c.out.push_back(1);
    cases.push_back({"length cut short", c.out, true});
  }
  {
    Crafter c;
    c.name32("OTHER");
    // Skipping this payload would carry the offset past 32 bits.
    c.u32(0xFFFFFFF0u);
    cases.push_back({"skipped payload overflows", c.out, true});
  }
  {
    Crafter c;
    const std::size_t start = c.beginSection("DEV");
    c.record("counter", {1, 2, 3, 4});
    c.out.push_back(9);
    c.out.push_back('c');
    c.endSection(start);
    cases.push_back({"name runs past the payload", c.out, false});
  }
  {
    Crafter c;
    const std::size_t start = c.beginSection("DEV");
    c.record("counter", {1, 2, 3, 4});
    c.record("wide", {1, 2, 3, 4, 5, 6, 7, 8});
    c.out.resize(c.out.size() - 3);
    c.endSection(start);
    cases.push_back({"data runs past the payload", c.out, false});
  }
  {
    Crafter c;
    const std::size_t start = c.beginSection("DEV");
    c.record("counter", {1, 2, 3, 4});
    c.out.push_back(4);
    // A four-byte name, then only two of the four bytes of its data length.
    c.out.insert(c.out.end(), {'w', 'i', 'd', 'e', 8, 0});
    c.endSection(start);
    cases.push_back({"data length cut short", c.out, false});
  }
  {
    Crafter c;
    const std::size_t inner = c.beginSection("DEV");
    c.record("counter", {1, 2, 3, 4});
    c.endSection(inner);
    // Byte 32 is the low byte of the payload length; 200 exceeds the 16 bytes of record that
    // follow.
    c.out[32] = 200;  // the payload claims more than the stream holds
    cases.push_back({"header claims more than the stream", c.out, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream stream(c.bytes);
    Block b = filled();
    const Block before = b;
    Table table(b);
    EXPECT_EQ(VRSS_StateAction(&stream, 1, table.fields, "DEV"), 0);
    EXPECT_TRUE(sameBlock(b, before));
    EXPECT_STRNE(VRSS_LastError(), "");
    EXPECT_EQ(stream.cursor, c.cursorAtEnd ? stream.length : 0u);
  }
}

TEST(StateSection, RefusesOverlongFieldNameAndTakesTheSectionBack) {
  std::uint32_t value = 1;
  const std::string name(255, 'n');
  const StateField table[] = {{&value, 4, 0, "fine"}, {&value, 4, 0, name.c_str()}, {nullptr, 0, 0, nullptr}};
  Stream stream;
  EXPECT_EQ(VRSS_StateAction(&stream, 0, table, "DEV"), 0);
  EXPECT_EQ(stream.length, 0u);
  EXPECT_EQ(stream.cursor, 0u);
  // One character shorter, at 254, is accepted, so 254 is the longest field name that saves; the
  // failed save above left length and cursor at 0.
  const StateField fits[] = {{&value, 4, 0, name.c_str() + 1}, {nullptr, 0, 0, nullptr}};
  EXPECT_EQ(VRSS_StateAction(&stream, 0, fits, "DEV"), 1);
}

TEST(StateBufferGrowth, StartsAtInitialCapacityThenDoubles) {
  std::vector<std::uint8_t> big(40000, 0xAB);
  const StateField table[] = {{big.data(), 40000, 0, "big"}, {nullptr, 0, 0, nullptr}};
  Stream defaulted;
  ASSERT_EQ(VRSS_StateAction(&defaulted, 0, table, "DEV"), 1);
  EXPECT_EQ(defaulted.capacity, 65536u);

  Stream small;
  small.initialCapacity = 100;
  std::uint32_t value = 1;
  const StateField one[] = {{&value, 4, 0, "v"}, {nullptr, 0, 0, nullptr}};
  ASSERT_EQ(VRSS_StateAction(&small, 0, one, "DEV"), 1);
  EXPECT_EQ(small.capacity, 100u);
  ASSERT_EQ(VRSS_StateAction(&small, 0, one, "DEV2"), 1);
  EXPECT_EQ(small.capacity, 100u);
  ASSERT_EQ(VRSS_StateAction(&small, 0, one, "DEV3"), 1);
  // Each section here is 46 bytes (32 + 4 + 1 + 1 + 4 + 4). Two fit in 100, and the third,
  // reaching 138, doubles the capacity to 200.
  EXPECT_EQ(small.capacity, 200u);
}

TEST(StateBufferGrowth, WritesAtTheCursorAndRaisesLengthOnlyPastIt) {
  std::uint32_t value = 7;
  const StateField one[] = {{&value, 4, 0, "v"}, {nullptr, 0, 0, nullptr}};
  Stream stream;
  ASSERT_EQ(VRSS_StateAction(&stream, 0, one, "A"), 1);
  ASSERT_EQ(VRSS_StateAction(&stream, 0, one, "B"), 1);
  const std::uint32_t full = stream.length;
  stream.cursor = 0;
  value = 9;
  ASSERT_EQ(VRSS_StateAction(&stream, 0, one, "A"), 1);
  // Rewriting section A at cursor 0 overwrote it in place and left the length alone, since the
  // write ended before the old length.
  EXPECT_EQ(stream.length, full);
  value = 0;
  stream.cursor = 0;
  ASSERT_EQ(VRSS_StateAction(&stream, 1, one, "A"), 1);
  EXPECT_EQ(value, 9u);
}

std::uint32_t g_deviceValue = 0;
int g_lastLoadArgument = -1;

// This is the action handed to VRSS_SaveSM and VRSS_LoadSM; it records the load argument it
// receives for the tests to check.
int wholeAction(StateBuffer* stream, int load) {
  g_lastLoadArgument = load;
  const StateField table[] = {{&g_deviceValue, 4, 0, "value"}, {nullptr, 0, 0, nullptr}};
  return VRSS_StateAction(stream, load, table, "SPU");
}

TEST(WholeState, SavesHeaderSectionsAndLengthThenLoadsThemBack) {
  Stream stream;
  g_deviceValue = 0x1234;
  ASSERT_EQ(VRSS_SaveSM(&stream, wholeAction), 1);
  EXPECT_EQ(std::memcmp(stream.data, "VRSSSVST", 8), 0);
  std::uint32_t total = 0;
  std::memcpy(&total, stream.data + 20, 4);
  EXPECT_EQ(total, stream.length);
  // The total length is stored at offset 20, and the save leaves the cursor at 24, just past the
  // header rather than at the stream's end.
  EXPECT_EQ(stream.cursor, 24u);

  g_deviceValue = 0;
  stream.cursor = 0;
  ASSERT_EQ(VRSS_LoadSM(&stream, wholeAction), 1);
  EXPECT_EQ(g_lastLoadArgument, 1);
  EXPECT_EQ(g_deviceValue, 0x1234u);
  EXPECT_EQ(stream.length, total);
}

TEST(WholeState, AcceptsTheLongHeaderAndPassesItsLoadArgument) {
  Crafter c;
  c.out = {'V', 'E', 'R', 'U', 'R', 'O', 'S', 'A', 'V', 'E', 'S', 'T', 'A', 'T', 'E', 'S'};
  // The word after the 16-byte magic is what VRSS_LoadSM passes as the load argument, 3 here;
  // three zero words fill out a 32-byte header.
  c.u32(3);
  c.u32(0);
  c.u32(0);
  c.u32(0);
  const std::size_t start = c.beginSection("SPU");
  c.record("value", {1, 0, 0, 0});
  c.endSection(start);
  Stream stream(c.out);
  ASSERT_EQ(VRSS_LoadSM(&stream, wholeAction), 1);
  EXPECT_EQ(g_lastLoadArgument, 3);
  EXPECT_EQ(g_deviceValue, 1u);
}

TEST(WholeState, RefusesShortOrForeignHeaders) {
  g_lastLoadArgument = -1;
  Stream shortStream(std::vector<std::uint8_t>(31, 'V'));
  EXPECT_EQ(VRSS_LoadSM(&shortStream, wholeAction), 0);
  Stream foreign(std::vector<std::uint8_t>(64, 'X'));
  EXPECT_EQ(VRSS_LoadSM(&foreign, wholeAction), 0);
  // Neither stream starts with a recognised magic, and the action is never called for either.
  EXPECT_EQ(g_lastLoadArgument, -1);
}

}  // namespace
