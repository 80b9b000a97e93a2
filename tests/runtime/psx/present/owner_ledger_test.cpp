/*
 * Checks the ledger that records, for each RAM word, which writer last stored to it, and how
 * writers get their ids. Each test sets the machine's guest writer latch with push and enter. It
 * then calls port, noteStore or knownPort and reads the result back through ownerOf and writer.
 * Writer ids are numbered from 1 up to writerCount, and 0 means no owner. Each test builds a fresh
 * Machine, so ids and counts start from that machine's own state. The last test runs a real guest
 * copy routine through the recompiler, to show that its stores reach the ledger only while noting
 * is on.
 */
#include "runtime/psx/present/owner_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/host_call_path.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/cpu/guest/runtime_guest.h"

namespace {

using psx::present::GuestWriter;
using psx::present::OwnerLedger;
using psx::present::WriterKind;

// The latch is handed 32 zero registers, since no test here depends on register values.
constexpr std::array<std::uint32_t, 32> kNoRegisters{};

// Puts the machine's writer latch in a block, as the executor does at a
// block entry no call leads to.
void enter(Core& core, std::uint32_t blockPc) {
  core.guestWriterLatch().enterBlock(blockPc, 0, kNoRegisters.data(), 0);
}

// Each case stores through one address and size on a fresh machine, then checks which addresses
// resolve to the writer. A word is stamped under every view of it: 0x80610002 masks to offset
// 0x010002, which is the word 0x00010000 that 0x80010000 also names. A halfword at 0x80020006 owns
// its whole word at 0x80020004. Stores that run past RAM's end, cross into the scratchpad window,
// or land in scratchpad or I/O stamp nothing.
TEST(OwnerLedger, StampsEachRamWordOnceWhateverViewOfItIsStored) {
  struct Case {
    const char* what;
    GuestSpan store;
    std::vector<std::uint32_t> owned;      // addresses that must name the writer
    std::vector<std::uint32_t> untouched;  // addresses that must stay unowned
  };
  // In the span case, 8 bytes from 0x80030002 touch bytes 0x02 through 0x09, so three words are
  // stamped, not two.
  const Case cases[] = {
      {"cached segment", {0x80010000, 4}, {0x80010000, 0x00010000, 0xA0010000, 0x00210000, 0x80610002}, {0x80010004}},
      {"user segment", {0x00010000, 4}, {0x80010000}, {0x8000FFFC}},
      {"a halfword marks its word", {0x80020006, 2}, {0x80020004}, {0x80020008}},
      {"a span marks every word it covers", {0x80030002, 8}, {0x80030000, 0x80030004, 0x80030008}, {0x8003000C}},
      {"wrapping past the end of RAM", {0x801FFFFE, 4}, {}, {0x801FFFFC, 0x80000000}},
      {"leaving RAM for the scratchpad window", {0x807FFFFE, 4}, {}, {0x807FFFFC}},
      {"the scratchpad", {0x1F800000, 4}, {}, {0x1F800000, 0x00000000}},
      {"an I/O register", {0x1F801810, 4}, {}, {0x1F801810}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core_test::Machine machine;
    OwnerLedger& ledger = machine.core.ownerLedger();
    enter(machine.core, 0x80012340);
    // Taken before the store, so that cases owning nothing can prove the store interned no writer.
    const std::size_t writers = ledger.writerCount();
    ledger.noteStore(c.store);
    // Every owned address must carry the same id as the first one. Cases with nothing owned use 0
    // and skip that loop.
    const std::uint32_t id = c.owned.empty() ? 0 : ledger.ownerOf(c.owned.front());
    for (const std::uint32_t address : c.owned) {
      EXPECT_NE(ledger.ownerOf(address), 0u) << fmt::format("0x{:08X}", address);
      EXPECT_EQ(ledger.ownerOf(address), id) << fmt::format("0x{:08X}", address);
    }
    for (const std::uint32_t address : c.untouched) {
      EXPECT_EQ(ledger.ownerOf(address), 0u) << fmt::format("0x{:08X}", address);
    }
    if (c.owned.empty()) {
      EXPECT_EQ(ledger.writerCount(), writers) << "a store stamping nothing interns nobody";
    }
  }
}

// A pushed function, an entered block and a live HostCallPath together give a guest writer that
// records all three places: block 0x80011010, function 0x80011000 and dispatched routine
// 0x80015000.
TEST(OwnerLedger, NamesWhereTheMachineWasWhenItWrote) {
  core_test::Machine machine;
  Core& core = machine.core;
  OwnerLedger& ledger = core.ownerLedger();
  core.guestWriterLatch().push(0x80011000, 0x80010008);
  enter(core, 0x80011010);
  // It stays in scope across noteStore, so its routine becomes the writer's dispatched field.
  const psx::cpu::HostCallPath dispatched(core, 0x80015000);
  ledger.noteStore({0x80100000, 4});
  const GuestWriter* writer = ledger.writer(ledger.ownerOf(0x80100000));
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->kind, WriterKind::kGuest);
  EXPECT_EQ(writer->blockPc, 0x80011010u);
  EXPECT_EQ(writer->function, 0x80011000u);
  EXPECT_EQ(writer->dispatched, 0x80015000u);

  // port interns a writer for the latch's current place under a given kind, with no store needed.
  // The GP0 kind at the same place must give a separate id.
  const std::uint32_t gp0 = ledger.port(WriterKind::kMmioGp0);
  EXPECT_NE(gp0, ledger.ownerOf(0x80100000)) << "the same place under another kind is another writer";
  EXPECT_EQ(ledger.writer(gp0)->kind, WriterKind::kMmioGp0);

  // Id 0 means unowned and ids past writerCount name nothing, so both return nullptr.
  EXPECT_EQ(ledger.writer(0), nullptr);
  EXPECT_EQ(ledger.writer(static_cast<std::uint32_t>(ledger.writerCount()) + 1), nullptr);
}

// Ids are per place: the same block gives back the same id, and another block gets another id.
// Blocks at 0x80100100 lie in the image activated over physical 0x00100000, so their writer
// carries its identity. An image activated elsewhere leaves the id unchanged. Deactivating the
// image and activating another over the same range yields a new writer, for three new writers in
// all: a, b and c.
TEST(OwnerLedger, KeepsOneIdPerPlaceAndTellsOverlaysApart) {
  core_test::Machine machine;
  Core& core = machine.core;
  OwnerLedger& ledger = core.ownerLedger();
  const psx::code_module::Digest digest{"00", 0};
  const std::size_t writers = ledger.writerCount();
  const psx::cpu::ImageIdentity first = psx::code_module::activate(core, "first", {0x00100000, 0x00101000}, digest);

  enter(core, 0x80100100);
  const std::uint32_t a = ledger.port(WriterKind::kGuest);
  EXPECT_EQ(ledger.writer(a)->image, first);
  enter(core, 0x80100200);
  const std::uint32_t b = ledger.port(WriterKind::kGuest);
  enter(core, 0x80100100);
  EXPECT_EQ(ledger.port(WriterKind::kGuest), a) << "the same place again";
  EXPECT_NE(a, b);

  psx::code_module::activate(core, "elsewhere", {0x00180000, 0x00181000}, digest);
  EXPECT_EQ(ledger.port(WriterKind::kGuest), a) << "a new image elsewhere keeps the writer";

  ASSERT_TRUE(core.imageCatalog().deactivate(first));
  const psx::cpu::ImageIdentity second = psx::code_module::activate(core, "second", {0x00100000, 0x00101000}, digest);
  const std::uint32_t c = ledger.port(WriterKind::kGuest);
  EXPECT_NE(c, a) << "the same addresses running another image";
  EXPECT_EQ(ledger.writer(c)->image, second);
  EXPECT_EQ(ledger.writerCount(), writers + 3);
}

// What the ledger already knows must be what port would give: the place
// it was learnt at gives its id, any other place, kind or revision none.
TEST(OwnerLedger, KnowsAPortOnlyWherePortWouldGiveIt) {
  core_test::Machine machine;
  Core& core = machine.core;
  OwnerLedger& ledger = core.ownerLedger();
  constexpr std::uint32_t kBlock = 0x80100100;
  // A block sharing the first's slot among the remembered places.
  constexpr std::uint32_t kSameSlot = kBlock + 0x40;
  psx::cpu::GuestWriterLatch& latch = core.guestWriterLatch();
  enter(core, kBlock);
  EXPECT_EQ(ledger.knownPort(WriterKind::kGuest, kBlock), 0u) << "nothing learnt yet";
  const std::uint32_t id = ledger.port(WriterKind::kGuest);
  enter(core, kSameSlot);
  const std::uint32_t other = ledger.port(WriterKind::kGuest);
  enter(core, kBlock);
  // Learning kSameSlot evicted kBlock's entry, so the lookup misses even though kBlock's writer is
  // still interned.
  EXPECT_EQ(ledger.knownPort(WriterKind::kGuest, kBlock), 0u) << "pushed out by the block sharing its slot";
  // Relearns kBlock's place and evicts kSameSlot in turn; the check after the cases expects id
  // again.
  ledger.port(WriterKind::kGuest);
  struct Case {
    const char* what;
    void (*change)(Core&);  // from the place the id was learnt at
    std::uint32_t block;    // the block asked about
    WriterKind kind;
    bool known;
  };
  const Case cases[] = {
      {"the same place", [](Core&) {}, kBlock, WriterKind::kGuest, true},
      {"another kind", [](Core&) {}, kBlock, WriterKind::kMmioGp0, false},
      {"asked for another block", [](Core&) {}, kSameSlot, WriterKind::kGuest, false},
      {"the latch in another block", [](Core& c) { enter(c, kSameSlot); }, kBlock, WriterKind::kGuest, false},
      {"another function",
       [](Core& c) {
         // Pushing a function changes the place even though the same block is re-entered.
         c.guestWriterLatch().push(0x80011000, 0x80010008);
         enter(c, kBlock);
       },
       kBlock, WriterKind::kGuest, false},
      {"another dispatched routine", [](Core& c) { c.writerStack[c.writerDepth++] = 0x80015000; }, kBlock,
       WriterKind::kGuest, false},
      {"another catalog revision",
       [](Core& c) { psx::code_module::activate(c, "later", {0x00180000, 0x00181000}, {"00", 0}); }, kBlock,
       WriterKind::kGuest, false},
  };
  // Each case runs on its own fresh machine, so the outer ledger's cache is not disturbed. It
  // learns kBlock's id, applies one change, and expects a hit only when the place, kind and
  // catalog revision are all unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core_test::Machine fresh;
    Core& at = fresh.core;
    OwnerLedger& owners = at.ownerLedger();
    enter(at, kBlock);
    const std::uint32_t learnt = owners.port(WriterKind::kGuest);
    c.change(at);
    EXPECT_EQ(owners.knownPort(c.kind, c.block), c.known ? learnt : 0u);
    // On a hit, port must return the same id, so the cached answer agrees with a full lookup.
    if (c.known) {
      EXPECT_EQ(owners.port(c.kind), learnt);
    }
  }
  EXPECT_EQ(ledger.knownPort(WriterKind::kGuest, kBlock), id);
  EXPECT_NE(id, other);
  // The block is re-entered after clear because clear also resets the latch, as the next test
  // checks.
  ledger.clear();
  enter(core, kBlock);
  EXPECT_EQ(ledger.knownPort(WriterKind::kGuest, kBlock), 0u) << "clear forgets what was learnt";
  EXPECT_EQ(latch.currentBlock(), kBlock);
}

// Fills the ledger to kMaxWriters with one new block per word from 0x80100000. Two more places
// then both stamp as id 1, and the warning appears only once.
TEST(OwnerLedger, ReportsWritersPastItsRoomAsTheFirstAndWarnsOnce) {
  core_test::Machine machine;
  Core& core = machine.core;
  OwnerLedger& ledger = core.ownerLedger();
  enter(core, 0x80100000);
  const std::uint32_t held = ledger.port(WriterKind::kGuest);
  // Each step enters a fresh place, so writerCount grows by one per call and the new id equals it.
  // The loop stops exactly at the limit.
  for (std::uint32_t pc = 0x80100004; ledger.writerCount() < OwnerLedger::kMaxWriters; pc += 4) {
    enter(core, pc);
    const std::uint32_t id = ledger.port(WriterKind::kGuest);
    ASSERT_EQ(id, ledger.writerCount()) << "each new place is a new writer";
  }
  // The log is opened once the ledger is full, so the single expected line comes from the two
  // overflowing stores.
  core_test::ChannelLog log("");
  for (const std::uint32_t pc : {0x80200000u, 0x80200004u}) {
    enter(core, pc);
    ledger.noteStore({0x80000100, 4});
    EXPECT_EQ(ledger.ownerOf(0x80000100), 1u);
  }
  enter(core, 0x80100000);
  // Overflow affects only new places; a place already interned still resolves to its own id.
  EXPECT_EQ(ledger.port(WriterKind::kGuest), held) << "writers already held keep their ids";
  EXPECT_EQ(log.take(),
            (std::vector<std::string>{"[owners:warn] 65536 writers interned; later writers are reported as the first"}));
  EXPECT_EQ(ledger.writerCount(), OwnerLedger::kMaxWriters);
}

// clear empties the per-word owners and resets the latch to depth 0 and block 0. The writer table
// survives, so the same place later gives back the old id.
TEST(OwnerLedger, ClearForgetsOwnersButKeepsWriters) {
  core_test::Machine machine;
  Core& core = machine.core;
  OwnerLedger& ledger = core.ownerLedger();
  core.guestWriterLatch().push(0x80011000, 0x80010008);
  enter(core, 0x80011010);
  ledger.noteStore({0x80100000, 4});
  const std::uint32_t before = ledger.ownerOf(0x80100000);
  ledger.clear();
  EXPECT_EQ(ledger.ownerOf(0x80100000), 0u);
  EXPECT_EQ(core.guestWriterLatch().depth(), 0u);
  EXPECT_EQ(core.guestWriterLatch().currentBlock(), 0u);
  EXPECT_NE(ledger.writer(before), nullptr);
  // The exact function and block are rebuilt because clear emptied the latch.
  core.guestWriterLatch().push(0x80011000, 0x80010008);
  enter(core, 0x80011010);
  EXPECT_EQ(ledger.port(WriterKind::kGuest), before) << "the cache was forgotten, the writer was not";
}

// Guest code, recompiled, copying words into RAM: the compiled stores must
// reach the ledger while it notes stores, and may bypass it while it does
// not.
TEST(OwnerLedger, SeesCompiledGuestStoresWhileOn) {
  // The same copy runs on two separate machines, one for each noting setting.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    core_test::Machine machine;
    Core& core = machine.core;
    core.ownerLedger().setNoting(on);
    const core_test::GuestImage image =
        core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_present_owner_guest.exe", "owner-guest");
    // Reads the index-th word after image.base, which the test uses as that routine's entry
    // address.
    const auto routine = [&](unsigned index) { return core.mem_r32(image.base + 4 * index); };
    const std::uint32_t source = 0x80120000;
    const std::uint32_t target = 0x80130000;
    // Writes byte i+1 at the lowest address of each source word, giving words 1 to 16 on this
    // little-endian machine. Masking with 0x1FFFFF turns the cached address into an index into
    // core.ram.
    for (std::uint32_t i = 0; i < 16; ++i) core.ram[(source & 0x1FFFFF) + 4 * i] = static_cast<std::uint8_t>(i + 1);
    const std::uint32_t arguments[] = {source, target, 16};
    for (int pass = 0; pass < 2; ++pass) {  // the second pass runs compiled code the first made
      // Register 31 is the return address, so the copy returns into the halt routine.
      core.gpr[31] = routine(ROUTINE_HALT);
      psx::cpu::dispatchGuestWithArguments(core, routine(ROUTINE_COPY_WORDS), arguments, {1'000'000, 1'000});
    }
    ASSERT_EQ(core.mem_r32(target + 60), 16u) << "the copy ran";
    // The words on either side of the 64-byte target stay unowned, so stamping covers exactly the
    // copied span.
    EXPECT_EQ(core.ownerLedger().ownerOf(target - 4), 0u);
    EXPECT_EQ(core.ownerLedger().ownerOf(target + 64), 0u);
    for (std::uint32_t i = 0; i < 16; ++i) {
      SCOPED_TRACE(fmt::format("word {}", i));
      EXPECT_EQ(core.ownerLedger().ownerOf(source + 4 * i), 0u) << "loaded, not stored";
      const GuestWriter* writer = core.ownerLedger().writer(core.ownerLedger().ownerOf(target + 4 * i));
      if (!on) {
        EXPECT_EQ(writer, nullptr);
        continue;
      }
      // The first turn may still run in the routine's entry block.
      ASSERT_NE(writer, nullptr);
      // dispatched is the routine the host called. blockPc may be any block from that routine's
      // entry up to the end of the image.
      EXPECT_EQ(writer->dispatched, routine(ROUTINE_COPY_WORDS));
      EXPECT_GE(writer->blockPc, routine(ROUTINE_COPY_WORDS));
      EXPECT_LT(writer->blockPc, image.base + image.size);
      EXPECT_NE(writer->image, psx::cpu::ImageIdentity{}) << "the guest image holds the writing block";
    }
  }
}

}  // namespace
