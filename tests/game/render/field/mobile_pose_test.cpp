/*
 * Tests the mobile pose decoder against guest memory built by hand. threeVertexFrame lays out a
 * mesh header, a halfword vertex stream, per-vertex words and a delta table. The tests read that
 * memory back through decodeFrame and entryPose. The entry tests add a draw entry whose class,
 * mesh and frame words select one frame or a blend of two. They check the decoded vertices and,
 * for the blend, that the GTE registers are left as they were.
 */
#include "game/render/field/mobile_pose.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/render/field/mobile_lists.h"
#include "tests/game/render/render_machine.h"
#include "tests/support/native_harness.h"

namespace {

using render_test::Machine;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
namespace pose = zolte::mobile_pose;
namespace entry_field = zolte::guest_mobile::draw_entry;

constexpr std::uint32_t kDeltas = 0x80080000;
constexpr std::uint32_t kMesh = 0x80081000;
constexpr std::uint32_t kVertexWords = 0x80082000;
constexpr std::uint32_t kStream = 0x80083000;
constexpr std::uint32_t kEntry = 0x80084000;
constexpr std::uint32_t kModeOne = 1u << 25;

// Packs three signed fields into one word: p0 in bits 21 to 31, p1 in 11 bits from bit 10 and p2
// in the low 10 bits, so delta(3, -2, 5) is 3 << 21 | 0x7FE << 10 | 5.
std::uint32_t delta(std::int32_t p0, std::int32_t p1, std::int32_t p2) {
  return static_cast<std::uint32_t>(p0) << 21 | (static_cast<std::uint32_t>(p1) & 0x7FF) << 10 |
         (static_cast<std::uint32_t>(p2) & 0x3FF);
}

// A frame two halfwords into the stream: an absolute vertex, a relative
// one that switches to bytes, and a byte vertex through the delta table.
void threeVertexFrame(Core& core) {
  poke32(core, kMesh + 12, kVertexWords);
  poke32(core, kMesh + 32, kStream);
  const std::uint16_t halves[] = {0xDEAD, 0xBEEF, 0x0013, 0x0045, 0x0204};
  for (std::uint32_t i = 0; i < 5; ++i) poke16(core, kStream + 2 * i, halves[i]);
  poke8(core, kStream + 10, 0x05);  // the byte stream: table slot 4, stay in bytes
  poke32(core, kVertexWords + 0, 0xFFFFFFFF);  // an absolute vertex reads no word
  poke32(core, kVertexWords + 4, delta(3, -2, 5));
  poke32(core, kVertexWords + 8, delta(0, 1, 0));
  poke32(core, kDeltas + 8, delta(1, 2, -1));
}

// The low bits give the frame's start in halfwords: 2 here, and 6 for frame B, whose data sits at
// stream byte 12.
constexpr std::uint32_t kThreeVertexWord = kModeOne | 3u << 16 | 2u;

TEST(MobilePose, DecodesAbsoluteRelativeAndByteVertices) {
  Machine m;
  threeVertexFrame(m.core);
  const std::vector<pose::Triple> expected = {{2, 160, 16}, {6, 130, -2}, {7, 127, 0}};
  EXPECT_EQ(pose::decodeFrame(m.core, kDeltas, kMesh, kThreeVertexWord, 3), expected);
}

TEST(MobilePose, UnweightedEntryReordersFrameA) {
  Machine m;
  threeVertexFrame(m.core);
  poke32(m.core, kEntry + entry_field::kClass, 1);
  poke32(m.core, kEntry + entry_field::kMeshA, kMesh);
  // The six top bits set in the frame word leave the result equal to the plain decode's, only
  // reordered.
  poke32(m.core, kEntry + entry_field::kFrameA, 0xFC000000u | kThreeVertexWord);
  // Each decoded triple (a, b, c) comes back as the vertex (b, c, a), so {2, 160, 16} becomes
  // {160, 16, 2}.
  const std::vector<pose::Vertex> expected = {{160, 16, 2}, {130, -2, 6}, {127, 0, 7}};
  EXPECT_EQ(pose::entryPose(m.core, kDeltas, kEntry, 3), expected);
}

TEST(MobilePose, WeightedEntryBlendsTowardFrameBAndKeepsTheGte) {
  Machine m;
  threeVertexFrame(m.core);
  // Frame B: one absolute vertex (4, 192, 20) after the first frame's data.
  poke16(m.core, kStream + 12, 0x0017);
  poke16(m.core, kStream + 14, 0x0086);
  poke32(m.core, kEntry + entry_field::kClass, 0x8001);  // weight 128: halfway
  poke32(m.core, kEntry + entry_field::kMeshA, kMesh);
  poke32(m.core, kEntry + entry_field::kFrameA, kThreeVertexWord);
  poke32(m.core, kEntry + entry_field::kMeshB, kMesh);
  poke32(m.core, kEntry + entry_field::kFrameB, kModeOne | 6u);
  const auto before = test_support::GteRegisters::read(m.core.gte());
  // Halfway between frame A's first vertex (2, 160, 16) and frame B's (4, 192, 20) is (3, 176,
  // 18), reordered as for the unweighted entry.
  const std::vector<pose::Vertex> expected = {{176, 18, 3}};
  EXPECT_EQ(pose::entryPose(m.core, kDeltas, kEntry, 1), expected);
  // An empty difference string means every GTE register read before the pose matches the one read
  // after it.
  EXPECT_EQ(test_support::gteDifferences(before, test_support::GteRegisters::read(m.core.gte())), "");
}

}  // namespace
