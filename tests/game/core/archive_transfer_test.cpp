/*
 * Tests the archive reader that copies sector-aligned stretches of a disc into guest main RAM. A
 * request gives a first sector, a guest destination, a byte count and a byte offset into the
 * archive. Each read also takes a flag asking for a completion and a sector source: either a
 * pattern disc or, when none is passed, the game's opened disc. A request that cannot be served is
 * refused with a fault exit and leaves RAM alone. A sector the disc cannot give is reported as
 * unreadable, with no fault and no change to RAM. A good read writes exactly the requested bytes
 * and leaves a completion to be taken once.
 */
#include "game/core/archive_transfer.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/psx/cd/disc.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/game/game.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/disc_image.h"
#include "tests/support/temp_dir.h"

namespace {

using zolte::ArchiveRead;
using zolte::ArchiveTransfer;
constexpr std::uint32_t kSector = ArchiveTransfer::kSectorBytes;

// Sector s holds the byte (s + i) & 0xFF at offset i; sectors from `missing`
// on cannot be read.
struct PatternDisc {
  // By default every sector can be read. A test lowers this to make sector 12 and every later
  // sector fail.
  std::uint32_t missing = 0xFFFFFFFF;
  // Records each sector asked for, in order, so a test can check which sectors were staged.
  std::vector<std::uint32_t> asked;
  bool operator()(std::uint32_t sector, std::span<std::uint8_t, kSector> out) {
    asked.push_back(sector);
    if (sector >= missing) return false;
    // The cast keeps only the low byte, so byte 4 of sector 105 is 109.
    for (std::uint32_t i = 0; i < kSector; ++i) out[i] = static_cast<std::uint8_t>(sector + i);
    return true;
  }
};

class ArchiveTransferTest : public testing::Test {
 protected:
  // Filling RAM with 0xEE makes any byte a read writes visible, including one it should have left
  // alone.
  ArchiveTransferTest() { std::fill(machine.core.ram.begin(), machine.core.ram.end(), std::uint8_t{0xEE}); }

  // Gives the pending exit's message, or "none" when no exit is pending; a pending exit must be a
  // fault.
  std::string exitMessage() {
    const auto& pending = machine.core.executionControl().pending();
    if (!pending) return "none";
    EXPECT_EQ(pending->reason, psx::cpu::ExecutionExitReason::kFault);
    return pending->message;
  }

  core_test::Machine machine;
  ArchiveTransfer transfer;
};

TEST_F(ArchiveTransferTest, RefusesRequestsItCannotServe) {
  struct Case {
    ArchiveRead request;
    std::string message;
  };
  const std::string prefix = "Zolte WAD read refused: ";
  // 0x80000000 plus 0x200001 bytes runs one byte past the 0x200000 of main RAM, and 0 lies outside
  // RAM. 0x80200000 starts at RAM's end even for zero bytes, and 0xA01FFFFF plus 2 crosses the
  // end. Offsets 2047 and 1 are not whole sectors. Sector 0xFFFFFFFF plus one sector, and
  // 0xFFFFFF00 plus 0x80000 / kSector = 0x100 sectors, both pass 2^32.
  const Case cases[] = {
      {{0, 0x80000000, 0x200001, 0}, "destination does not fit guest main RAM"},
      {{0, 0, 16, 0}, "destination does not fit guest main RAM"},
      {{0, 0x80200000, 0, 0}, "destination does not fit guest main RAM"},
      {{0, 0xA01FFFFF, 2, 0}, "destination does not fit guest main RAM"},
      {{0, 0x80010000, 0, 2047}, "archive offset is not sector aligned"},
      {{0, 0x80010000, 16, 1}, "archive offset is not sector aligned"},
      {{0xFFFFFFFF, 0x80010000, 1, 0}, "sector range overflows"},
      {{0xFFFFFF00, 0x80010000, 16, 0x80000}, "sector range overflows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Takes the exit the previous case left pending, so exitMessage() sees only this case's exit.
    machine.core.executionControl().consume(0, 0);
    PatternDisc disc{.missing = 12};
    const ArchiveTransfer::Result result = transfer.read(machine.core, c.request, true, std::ref(disc));
    EXPECT_TRUE(result.refused);
    // A refusal still reports the requested size, with nothing transferred and no completion.
    EXPECT_EQ(result.requested, c.request.size);
    EXPECT_EQ(result.transferred, 0u);
    EXPECT_FALSE(transfer.takeCompletion());
    EXPECT_EQ(exitMessage(), prefix + c.message);
    EXPECT_TRUE(std::all_of(machine.core.ram.begin(), machine.core.ram.end(), [](std::uint8_t b) { return b == 0xEE; }))
        << "guest RAM changed";
  }
}

// A disc that cannot give a sector is a read error for the guest's loader
// to see, not a fault of the run.
TEST_F(ArchiveTransferTest, ReportsAnUnreadableSectorWithoutAFault) {
  struct Case {
    ArchiveRead request;
    std::uint32_t failedSector;
  };
  // The first case reads sectors 10, 11 and 12 and fails at the third. The second starts at 0 + 12
  // * kSector / kSector = 12 and fails at once.
  const Case cases[] = {{{10, 0x80010000, 3 * kSector, 0}, 12}, {{0, 0x80010000, 100, 12 * kSector}, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failedSector);
    machine.core.executionControl().consume(0, 0);
    const std::vector<std::uint8_t> before(machine.core.ram.begin(), machine.core.ram.end());
    PatternDisc disc{.missing = 12};
    const ArchiveTransfer::Result result = transfer.read(machine.core, c.request, true, std::ref(disc));
    EXPECT_FALSE(result.refused);
    EXPECT_TRUE(result.unreadable);
    EXPECT_EQ(result.failedSector, c.failedSector);
    EXPECT_EQ(result.transferred, 0u);
    EXPECT_FALSE(transfer.takeCompletion());
    EXPECT_EQ(exitMessage(), "none");
    // Sectors 10 and 11 were read before the failure, yet nothing is written: the read is all or
    // nothing.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.core.ram.begin()));
  }
}

TEST_F(ArchiveTransferTest, StagesWholeSectorsAndWritesOnlyTheRequestedBytes) {
  PatternDisc disc;
  const ArchiveTransfer::Result result =
      transfer.read(machine.core, {100, 0xA0010000, 2 * kSector + 5, 3 * kSector}, true, std::ref(disc));
  EXPECT_FALSE(result.refused);
  EXPECT_EQ(result.transferred, 2 * kSector + 5);
  EXPECT_EQ(disc.asked, (std::vector<std::uint32_t>{103, 104, 105}));
  EXPECT_EQ(machine.core.ram[0x10000], 103);
  EXPECT_EQ(machine.core.ram[0x10000 + kSector], 104);
  // The last requested byte is byte 4 of sector 105, at offset 2 * kSector + 4.
  EXPECT_EQ(machine.core.ram[0x10000 + 2 * kSector + 4], static_cast<std::uint8_t>(105 + 4));
  EXPECT_EQ(machine.core.ram[0x10000 + 2 * kSector + 5], 0xEE) << "the rest of the last sector stays on the disc";
  EXPECT_EQ(machine.core.ram[0xFFFF], 0xEE);
  EXPECT_EQ(exitMessage(), "none");
  // The written range resolves in the image catalog afterwards.
  EXPECT_TRUE(machine.core.imageCatalog().resolve({0x10000, 0x10000 + 2 * kSector + 5}));
  EXPECT_TRUE(transfer.takeCompletion());
  // A completion is handed out by the first take only.
  EXPECT_FALSE(transfer.takeCompletion()) << "taken once";
}

TEST_F(ArchiveTransferTest, FillsAllOfMainRamAndServesEmptyRequests) {
  PatternDisc disc;
  EXPECT_FALSE(transfer.read(machine.core, {0, 0x80000000, 0x200000, 0}, false, std::ref(disc)).refused);
  // 0x200000 bytes are 1024 whole sectors, so RAM's last byte is byte 2047 of sector 1023, cut to
  // its low byte by the pattern.
  EXPECT_EQ(machine.core.ram[0x1FFFFF], static_cast<std::uint8_t>(1023 + 2047));
  EXPECT_FALSE(transfer.takeCompletion()) << "the request did not ask for completion";

  disc.asked.clear();
  // A zero-byte request at the last RAM byte is accepted, asks the disc for nothing, and still
  // leaves a completion.
  const ArchiveTransfer::Result empty = transfer.read(machine.core, {0, 0x801FFFFF, 0, 0}, true, std::ref(disc));
  EXPECT_FALSE(empty.refused);
  EXPECT_EQ(empty.requested, 0u);
  EXPECT_TRUE(disc.asked.empty());
  EXPECT_TRUE(transfer.takeCompletion());
}

// The archive as the title reads it: a file of the disc image.
TEST_F(ArchiveTransferTest, ReadsTheArchiveFromTheGamesDisc) {
  test_support::TempDir dir;
  std::string archive(3 * kSector, '\0');
  // Archive sector k holds the byte k + 1, so a RAM value names the archive sector it came from.
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i / kSector + 1);
  test_support::writeTree(dir.file("tree"), {{"WAD.WAD", archive}});
  std::string error;
  ASSERT_TRUE(test_support::buildDisc({.tree = dir.file("tree")}, dir.file("disc.chd"), error)) << error;
  Game& game = machine.game;
  ASSERT_TRUE(game.disc().openImage(dir.file("disc.chd")));
  const auto file = game.disc().findFile("WAD.WAD");
  ASSERT_TRUE(file);
  const std::uint32_t base = static_cast<std::uint32_t>(file->lba);

  // With no source given, the read uses the game's opened disc. The offset of one sector starts
  // the read at the archive's second sector.
  EXPECT_FALSE(transfer.read(machine.core, {base, 0x80040000, kSector + 10, kSector}, true).refused);
  EXPECT_EQ(machine.core.ram[0x40000], 2);
  EXPECT_EQ(machine.core.ram[0x40000 + kSector + 9], 3);
  EXPECT_EQ(machine.core.ram[0x40000 + kSector + 10], 0xEE);

  // A request whose last sector lies past the end of the image changes
  // nothing, not even the bytes of the sectors that were read.
  ASSERT_EQ(game.disc().tracks().size(), 1u);
  // end is the first frame past the image's only track.
  const std::uint32_t end = static_cast<std::uint32_t>(game.disc().tracks()[0].start) + game.disc().tracks()[0].frames;
  // Sectors base to end inclusive, less 7 bytes, so the last sector needed is end itself.
  const std::uint32_t size = (end - base + 1) * kSector - 7;
  const std::vector<std::uint8_t> before(machine.core.ram.begin(), machine.core.ram.end());
  const ArchiveTransfer::Result past = transfer.read(machine.core, {base, 0x80080000, size, 0}, true);
  EXPECT_TRUE(past.unreadable);
  EXPECT_EQ(past.failedSector, end);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), machine.core.ram.begin()));
  EXPECT_EQ(exitMessage(), "none");
}

}  // namespace
