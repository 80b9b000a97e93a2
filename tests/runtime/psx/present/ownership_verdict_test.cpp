/*
 * Checks the verdict that compares two frame records group by group and reports the groups whose
 * drawing changed. Writers interns two guest places and the GP0 port in a machine's ledger. Quad
 * and add turn a short description into a textured-quad primitive in a FrameRecord, and recordOf
 * builds a whole record from a list of them. judge returns true when nothing changed and leaves
 * its findings readable afterwards, and summary cuts each finding down to the fields the tests
 * compare. collect is also called directly, to show how primitives fold into groups.
 */
#include "runtime/psx/present/ownership_verdict.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/present/frame_record.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using psx::present::DrawPrimitive;
using psx::present::FrameRecord;
using psx::present::OtSlot;
using psx::present::OwnerFinding;
using psx::present::OwnerLedger;
using psx::present::OwnerReason;
using psx::present::OwnershipVerdict;
using psx::present::PrimitiveKind;
using psx::present::WriterKind;

constexpr std::array<std::uint32_t, 32> kNoRegisters{};
// Every quad copies this palette; paletteChange alters only entry 0.
constexpr std::array<std::uint16_t, 16> kPalette{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Two guest routines and the GP0 port, as the ledger names them.
struct Writers {
  // The second routine is pushed while the first is still on the latch, and each block is then
  // entered and interned, so hud and scene differ in both function and block. port is the GP0 kind
  // taken at scene's place.
  explicit Writers(Core& core) : ledger(core.ownerLedger()) {
    psx::cpu::GuestWriterLatch& latch = core.guestWriterLatch();
    latch.push(0x80011000, 0x80010008);
    latch.enterBlock(0x80011000, 0, kNoRegisters.data(), 0);
    hud = ledger.port(WriterKind::kGuest);
    latch.push(0x80012000, 0x80011008);
    latch.enterBlock(0x80012000, 0, kNoRegisters.data(), 0);
    scene = ledger.port(WriterKind::kGuest);
    port = ledger.port(WriterKind::kMmioGp0);
  }
  OwnerLedger& ledger;
  std::uint32_t hud = 0;
  std::uint32_t scene = 0;
  std::uint32_t port = 0;
};

// A textured quad drawn under a drawing offset, with every part the digest
// reads set from its arguments.
struct Quad {
  std::uint32_t writer = 0;
  std::int32_t x = 0;
  std::int32_t offset = 0;
  std::optional<OtSlot> slot;
  std::uint16_t paletteChange = 0;  // added to the CLUT's first entry
};

// The vertices, the drawing area and both offsets all shift by quad.offset, so quads that differ
// only in offset should digest alike; the offset case relies on this. With offset 64 and x 10, the
// vertices sit at x 74, 90, 74, 90 and y 32, 32, 40, 40.
void add(FrameRecord& record, const Quad& quad) {
  DrawPrimitive p;
  p.kind = PrimitiveKind::kPolygon;
  p.vertexCount = 4;
  p.opcode = 0x2C;
  p.textured = true;
  p.writer = quad.writer;
  // The packet address is derived from the writer id, so the sample packet a finding names can be
  // predicted.
  p.wordAddress = 0x80100000 + 0x40 * quad.writer;
  p.slot = quad.slot;
  p.state.offsetX = quad.offset;
  p.state.offsetY = quad.offset / 2;
  p.state.areaLeft = quad.offset;
  p.state.areaTop = quad.offset / 2;
  p.state.areaRight = quad.offset + 319;
  p.state.areaBottom = quad.offset / 2 + 239;
  p.state.pageX = 512;
  for (std::size_t i = 0; i < 4; ++i) {
    // Bit 0 of i selects the right edge (+16) and bit 1 the bottom edge (+8), giving a 16 by 8
    // quad.
    p.vertices[i] = {.x = quad.offset + quad.x + 16 * static_cast<std::int32_t>(i & 1),
                     .y = quad.offset / 2 + 8 * static_cast<std::int32_t>(i >> 1),
                     .r = 0x80,
                     .u = static_cast<std::uint8_t>(4 * i)};
  }
  std::array<std::uint16_t, 16> palette = kPalette;
  palette[0] = static_cast<std::uint16_t>(palette[0] + quad.paletteChange);
  p.clutAttribute = 0x7FC0;
  // The palette goes into the record's own CLUT store, and the primitive keeps only the returned
  // offset.
  p.clutOffset = record.appendClut(palette);
  record.append(p);
}

FrameRecord recordOf(std::uint64_t sequence, std::initializer_list<Quad> quads) {
  FrameRecord record;
  record.reset(sequence, true);
  for (const Quad& quad : quads) add(record, quad);
  return record;
}

struct Expected {
  OwnerReason reason;
  std::uint32_t writer;
  std::uint32_t primitives;
};

// Keeps only reason, writer and primitive count, so the expectations need not spell out the other
// finding fields.
std::vector<Expected> summary(std::span<const OwnerFinding> findings) {
  std::vector<Expected> out;
  for (const OwnerFinding& f : findings) out.push_back({f.reason, f.writer, f.primitives});
  return out;
}

bool operator==(const Expected& a, const Expected& b) {
  return a.reason == b.reason && a.writer == b.writer && a.primitives == b.primitives;
}

// Lets gtest print a mismatched expectation readably.
void PrintTo(const Expected& e, std::ostream* out) {
  *out << psx::present::ownerReasonName(e.reason) << " writer " << e.writer << " x" << e.primitives;
}

// Each case judges previous against current on a fresh verdict, and judge must return true exactly
// when no finding is expected. Findings for groups in the current record come first. A group found
// only in the previous record follows as kMoving with 0 primitives, as in the vanished and
// other-table cases.
TEST(OwnershipVerdict, FindsTheGroupsWhoseDrawingChanged) {
  core_test::Machine machine;
  const Writers w(machine.core);
  const OtSlot slot{3, 40};
  struct Case {
    const char* what;
    FrameRecord previous;
    FrameRecord current;
    std::vector<Expected> findings;
  };
  const Case cases[] = {
      {"identical records",
       recordOf(1, {{w.hud, 10}, {w.scene, 50, 0, slot}}),
       recordOf(2, {{w.hud, 10}, {w.scene, 50, 0, slot}}),
       {}},
      {"only the drawing offset moved",
       recordOf(1, {{w.hud, 10, 0}, {w.scene, 50, 0, slot}}),
       recordOf(2, {{w.hud, 10, 64}, {w.scene, 50, 64, slot}}),
       {}},
      {"one guest group moved",
       recordOf(1, {{w.hud, 10}, {w.scene, 50, 0, slot}}),
       recordOf(2, {{w.hud, 10}, {w.scene, 51, 0, slot}}),
       {{OwnerReason::kMoving, w.scene, 1}}},
      {"one palette entry changed",
       recordOf(1, {{w.hud, 10}, {w.hud, 30}}),
       recordOf(2, {{w.hud, 10}, {w.hud, 30, 0, std::nullopt, 1}}),
       {{OwnerReason::kMoving, w.hud, 2}}},
      {"a group vanished and another appeared",
       recordOf(1, {{w.hud, 10}, {w.scene, 50}}),
       recordOf(2, {{w.hud, 10}, {w.port, 70}, {w.port, 90}}),
       {{OwnerReason::kPort, w.port, 2}, {OwnerReason::kMoving, w.scene, 0}}},
      {"a group gained a primitive",
       recordOf(1, {{w.hud, 10}}),
       recordOf(2, {{w.hud, 10}, {w.hud, 10}}),
       {{OwnerReason::kMoving, w.hud, 2}}},
      {"the same writer in another table is another group",
       recordOf(1, {{w.hud, 10, 0, slot}}),
       recordOf(2, {{w.hud, 10, 0, OtSlot{4, 40}}}),
       {{OwnerReason::kMoving, w.hud, 1}, {OwnerReason::kMoving, w.hud, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnershipVerdict verdict;
    EXPECT_EQ(verdict.judge(c.previous, c.current, w.ledger), c.findings.empty());
    EXPECT_EQ(summary(verdict.findings()), c.findings);
  }
}

// Groups are keyed on the writer's function and the primitive's table, and kept in order of first
// appearance. That order is hud in table 1 from its two slotted quads, then scene with no slot,
// then hud again without a slot under table 0xFFFF. Buckets 7 and 2 give the first group the range
// 2 to 7, while an unslotted group keeps bucketMin at 0xFFFFFFFF.
TEST(OwnershipVerdict, FoldsInterleavedPrimitivesIntoOneGroupPerWriterAndTable) {
  core_test::Machine machine;
  const Writers w(machine.core);
  const FrameRecord record = recordOf(
      1, {{w.hud, 10, 0, OtSlot{1, 7}}, {w.scene, 20}, {w.hud, 30, 0, OtSlot{1, 2}}, {w.scene, 40}, {w.hud, 50}});
  std::vector<OwnershipVerdict::Group> groups;
  OwnershipVerdict::collect(record, w.ledger, groups);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].function, 0x80011000u);
  EXPECT_EQ(groups[0].table, 1);
  EXPECT_EQ(groups[0].primitives, 2u);
  EXPECT_EQ(groups[0].bucketMin, 2u);
  EXPECT_EQ(groups[0].bucketMax, 7u);
  EXPECT_EQ(groups[1].function, 0x80012000u);
  EXPECT_EQ(groups[1].primitives, 2u);
  EXPECT_EQ(groups[1].bucketMin, 0xFFFFFFFFu) << "no slot, no bucket";
  EXPECT_EQ(groups[2].table, 0xFFFF);
  EXPECT_EQ(groups[2].primitives, 1u);
}

TEST(OwnershipVerdict, NamesBucketsAndThePrimitiveSampled) {
  core_test::Machine machine;
  const Writers w(machine.core);
  OwnershipVerdict verdict;
  // Starting from an empty record, both scene quads form one new group in table 2, and buckets 9
  // and 5 become the range 5 to 9. The sample is the first quad's packet and its opcode.
  EXPECT_FALSE(verdict.judge(recordOf(1, {}), recordOf(2, {{w.scene, 1, 0, OtSlot{2, 9}}, {w.scene, 2, 0, OtSlot{2, 5}}}),
                             w.ledger));
  ASSERT_EQ(verdict.findings().size(), 1u);
  const OwnerFinding& f = verdict.findings()[0];
  EXPECT_EQ(f.table, 2);
  EXPECT_EQ(f.bucketMin, 5u);
  EXPECT_EQ(f.bucketMax, 9u);
  EXPECT_EQ(f.samplePacket, 0x80100000 + 0x40 * w.scene);
  EXPECT_EQ(f.gp0Command, 0x2C);
  EXPECT_EQ(f.entry, 0u);

  // A vanished group without slots reports bucketMin 0, unlike collect's 0xFFFFFFFF.
  EXPECT_FALSE(verdict.judge(recordOf(3, {{w.hud, 1}}), recordOf(4, {}), w.ledger));
  ASSERT_EQ(verdict.findings().size(), 1u);
  EXPECT_EQ(verdict.findings()[0].bucketMin, 0u) << "a group without buckets reports 0";
}

// The groups held from one judgement are the next one's previous groups:
// judging (A, B) then (B, A') must compare against B, not against A again.
TEST(OwnershipVerdict, CarriesTheCurrentGroupsIntoTheNextInterval) {
  // a to b and c to d move the hud quad, while b to c does not. a and d draw the same quad, so the
  // last judgement is true when a is grouped from its own primitives.
  core_test::Machine machine;
  const Writers w(machine.core);
  const FrameRecord a = recordOf(1, {{w.hud, 10}});
  const FrameRecord b = recordOf(2, {{w.hud, 20}});
  const FrameRecord c = recordOf(3, {{w.hud, 20}});
  const FrameRecord d = recordOf(4, {{w.hud, 10}});
  OwnershipVerdict verdict;
  EXPECT_FALSE(verdict.judge(a, b, w.ledger));
  EXPECT_TRUE(verdict.judge(b, c, w.ledger));
  EXPECT_FALSE(verdict.judge(c, d, w.ledger));
  EXPECT_TRUE(verdict.judge(a, d, w.ledger)) << "an unrelated previous record is grouped afresh";
}

}  // namespace
