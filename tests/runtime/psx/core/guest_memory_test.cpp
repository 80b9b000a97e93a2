/*
 * Tests how Core maps guest addresses onto its host RAM and scratchpad arrays, and what its typed,
 * block and string accessors do with them. Stores are also followed through the order in which
 * they are booked to the store watch, owners and invalidation, and through write rollback. Most
 * tests build a fresh Machine, drive Core's mem_* calls and compare the lines a ChannelLog
 * captured for the named channels, in the order they were emitted. The JournalledDevices tests
 * bind a SideEffectJournal to the core through a Scope and check which device reads and writes
 * reach the hardware, get recorded or get replayed in each mode.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/side_effect_journal.h"
#include "runtime/psx/debug/store_watch.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using core_test::Machine;
using psx::cpu::ExecutableWriteSource;
using Lines = std::vector<std::string>;

// Native-source stores show up in the invalidation lines below as source 6, next to kCpu as 0,
// kMappedStore as 1 and kModuleLoad as 3.
constexpr auto kNative = ExecutableWriteSource::kNative;

// Which host array a case expects host_ptr to point into; kNone means host_ptr must return
// nullptr.
enum class Storage { kNone, kRam, kScratchpad };

// host_ptr yields a pointer only when the whole span lies inside one backing array. For example,
// 0x801FFFFE with size 2 fits RAM's last halfword, but with size 4 it crosses the RAM end and
// gives null.
TEST(GuestMemory, DecodesSegmentsMirrorsAndSpans) {
  struct Case {
    std::uint32_t address;
    std::uint32_t size;
    Storage storage;
    std::uint32_t offset;
  };
  // RAM repeats every 0x200000 within the low 8 MiB window, so 0x807FFFFC folds to offset 0x1FFFFC
  // and 0x00800000 is unmapped. The scratchpad is the 0x400 bytes from 0x1F800000, and the last
  // case checks that a wrapping size is refused.
  const Case cases[] = {
      {0x00000010, 4, Storage::kRam, 0x10},
      {0x80000010, 4, Storage::kRam, 0x10},
      {0xA0000010, 4, Storage::kRam, 0x10},
      {0x00200010, 4, Storage::kRam, 0x10},
      {0x80400010, 4, Storage::kRam, 0x10},
      {0xA0600010, 4, Storage::kRam, 0x10},
      // Only bits 23 to 28 decide, so the top segment folds onto RAM as well.
      {0xE0000010, 4, Storage::kRam, 0x10},
      {0x807FFFFC, 4, Storage::kRam, 0x1FFFFC},
      {0x801FFFFE, 2, Storage::kRam, 0x1FFFFE},
      {0x801FFFFE, 4, Storage::kNone, 0},
      {0x003FFFFF, 2, Storage::kNone, 0},
      {0x80000000, Core::kRamBytes, Storage::kRam, 0},
      {0x80000001, Core::kRamBytes, Storage::kNone, 0},
      {0x00800000, 1, Storage::kNone, 0},
      {0x1F800000, 4, Storage::kScratchpad, 0},
      {0x9F800005, 1, Storage::kScratchpad, 5},
      {0xBF8003FC, 4, Storage::kScratchpad, 0x3FC},
      {0x1F800000, Core::kScratchpadBytes, Storage::kScratchpad, 0},
      {0x1F8003FE, 4, Storage::kNone, 0},
      {0x1F800400, 1, Storage::kNone, 0},
      {0x1F7FFFFF, 1, Storage::kNone, 0},
      {0x1F801070, 4, Storage::kNone, 0},
      {0x1FC00000, 4, Storage::kNone, 0},
      {0xFFFFFFFF, 0xFFFFFFFF, Storage::kNone, 0},
  };
  Machine machine;
  Core& core = machine.core;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X}+{:X}", c.address, c.size));
    // The case's offset turns into the exact host address, so a mirror that resolved to the wrong
    // offset would fail here too.
    const std::uint8_t* expected = c.storage == Storage::kRam          ? core.ram.data() + c.offset
                                   : c.storage == Storage::kScratchpad ? core.scratchpad.data() + c.offset
                                                                       : nullptr;
    EXPECT_EQ(core.host_ptr({c.address, c.size}), expected);
  }
}

// A word written through kseg0 must read back identically through kuseg, kseg1 and the 0x200000
// and 0x600000 mirrors.
TEST(GuestMemory, EveryViewOfAWordReadsTheSameWord) {
  Machine machine;
  Core& core = machine.core;
  core.mem_w32(0x80000010, 0xDEADBEEF, kNative);
  for (const std::uint32_t view : {0x00000010u, 0x80000010u, 0xA0000010u, 0x00200010u, 0x80600010u}) {
    SCOPED_TRACE(fmt::format("{:08X}", view));
    EXPECT_EQ(core.mem_r32(view), 0xDEADBEEFu);
  }
  core.scratchpad[5] = 0x5A;
  // 0x1F800005 + 0x80000000 is the kseg0 view 0x9F800005 of scratchpad byte 5.
  EXPECT_EQ(core.mem_r8(0x1F800005 + 0x80000000), 0x5A);
  EXPECT_EQ(core.mem_r8(0x1F800005), 0x5A);
}

// Unaligned stores write each byte in place, with no alignment rounding. The word at 0x101 puts
// 44, 33, 22, 11 into bytes 0x101 to 0x104, so a halfword read at 0x103 gives 0x1122.
TEST(GuestMemory, UnalignedAccessesAreLittleEndianBytesInPlace) {
  Machine machine;
  Core& core = machine.core;
  core.mem_w32(0x80000101, 0x11223344, kNative);
  EXPECT_EQ(core.ram[0x101], 0x44);
  EXPECT_EQ(core.ram[0x104], 0x11);
  EXPECT_EQ(core.mem_r16(0x80000103), 0x1122);
  EXPECT_EQ(core.mem_r16(0x80000101), 0x3344);
  // The scratchpad's last halfword still fits the array, so it is stored directly.
  core.mem_w16(0x1F8003FE, 0xABCD, kNative);
  EXPECT_EQ(core.scratchpad[0x3FE], 0xCD);
  EXPECT_EQ(core.scratchpad[0x3FF], 0xAB);
}

// A 4-byte read at 0x1F8003FE runs past the scratchpad, so the whole access goes to the bus, which
// logs it and returns 0 despite the 0x11 and 0x22 held in the scratchpad.
TEST(GuestMemory, SpanPastTheScratchpadGoesToTheBus) {
  Machine machine;
  Core& core = machine.core;
  core.scratchpad[0x3FE] = 0x11;
  core.scratchpad[0x3FF] = 0x22;
  ChannelLog log("io");
  EXPECT_EQ(core.mem_r32(0x1F8003FE), 0u);
  EXPECT_EQ(log.take(), Lines{"[io] read32 @ 0x1F8003FE -> 0 (ra=00000000 pc=00000000)"});
}

// Every typed store reports its half-open byte range and source to invalidation, scratchpad stores
// included; mem_w32_unnotified reports nothing.
TEST(GuestMemory, TypedStoresReportTheirRangeToInvalidation) {
  Machine machine;
  Core& core = machine.core;
  ChannelLog log("invalidate");
  core.mem_w8(0x80000100, 1, ExecutableWriteSource::kCpu);
  core.mem_w16(0x80000102, 2, ExecutableWriteSource::kMappedStore);
  core.mem_w32(0x00200104, 3, kNative);
  core.mem_w32(0x1F800010, 4, kNative);
  core.mem_w32_unnotified(0x80000108, 5);
  EXPECT_EQ(log.take(), (Lines{
                            "[invalidate] [80000100,80000101) source 0",
                            "[invalidate] [80000102,80000104) source 1",
                            "[invalidate] [00200104,00200108) source 6",
                            "[invalidate] [1F800010,1F800014) source 6",
                        }));
  // The unnotified store still lands in RAM.
  EXPECT_EQ(core.mem_r32(0x80000108), 5u);
}

// Each booking step logs its call, and the note shows the word in RAM as the
// call happens, so the lines show what is booked, in which order, and when
// the bytes land. The draw-list attribution shows itself at the first store
// it books, where it finds that the bare title keeps no packet pool.
class StoreBooking : public testing::Test {
 protected:
  static constexpr std::uint32_t kAddress = 0x80000200;

  // The seed word is written before the watch is armed, so it is not logged. The noted place for
  // kAddress is what later stores must forget.
  StoreBooking() {
    core.mem_w32(kAddress, 0x11111111, kNative);
    core.storeWatch().arm({0, 0x1F802000});  // RAM and the I/O registers
    core.vertexPlaces().track(true);
    core.vertexPlaces().note(kAddress, 0x11111111, {});
  }

  // Appended by ChannelLog as a suffix to each line, this shows the RAM word at the moment the
  // line is logged.
  std::string word() const { return fmt::format("{:08X}", machine.core.mem_r32(kAddress)); }

  Machine machine;
  Core& core = machine.core;
};

// The watch, packet attribution and owners lines all see 11111111, so they run before the bytes
// land; invalidation sees CAFEF00D, after. Word index 0x80 is RAM offset 0x200 / 4, whose place
// the store forgets.
TEST_F(StoreBooking, BooksEveryStoreBeforeItLandsAndReportsItAfter) {
  ChannelLog log("cw,otattr,owners,invalidate", [this] { return word(); });
  core.mem_w32(kAddress, 0xCAFEF00D, kNative);
  EXPECT_EQ(log.take(), (Lines{
                            "[cw] #1 f0 store w4 [80000200]=CAFEF00D pc=00000000 ra=00000000 sp=00000000 | 11111111",
                            "[otattr:warn] the title declares no packet pool, so packet attribution and GuestPacketFilter see nothing | 11111111",
                            "[owners] noteStore 80000200+4 | 11111111",
                            "[invalidate] [80000200,80000204) source 6 | CAFEF00D",
                        }));
  EXPECT_FALSE(core.vertexPlaces().placed(0x80));
}

// A halfword at 0x203 covers bytes 0x203 and 0x204, so it touches words 0x80 and 0x81 and must
// forget both places.
TEST_F(StoreBooking, ForgetsEveryPlaceOfAStoreThatCrossesAWord) {
  core.vertexPlaces().note(kAddress + 4, 0, {});
  core.mem_w16(kAddress + 3, 0xFFFF, kNative);
  EXPECT_FALSE(core.vertexPlaces().placed(0x80));
  EXPECT_FALSE(core.vertexPlaces().placed(0x81));
}

// I/O stores go through the watch and owners too, then reach the interrupt device; there is no
// invalidation line because the target is not RAM.
TEST_F(StoreBooking, DeviceStoresAreBookedToo) {
  ChannelLog log("cw,owners,invalidate,irq");
  core.mem_w32(0x1F801074, 0x1, kNative);
  EXPECT_EQ(log.take(), (Lines{
                            "[cw] #1 f0 store w4 [1F801074]=00000001 pc=00000000 ra=00000000 sp=00000000",
                            "[owners] noteStore 1F801074+4",
                            "[irq] w I_MASK 0x001 ra=00000000",
                        }));
}

// With the watch disarmed and rollback armed, a store lands silently while rollback saves the
// forgotten place's bits and then the old bytes. keepStores makes stores in its span book
// normally, and rollBack restores only stores outside kept spans: kAddress + 4 returns to 0 while
// kAddress keeps 0x33333333.
TEST_F(StoreBooking, RedrawStoresAreTransientUntilKept) {
  core.storeWatch().arm({0, 0});
  core.writeRollback.arm();
  ChannelLog log("otattr,owners,invalidate");
  core.mem_w32(kAddress, 0x22222222, kNative);
  EXPECT_EQ(core.mem_r32(kAddress), 0x22222222u);
  EXPECT_TRUE(log.take().empty());
  // The forgotten place's bits word first, then the word's bytes.
  ASSERT_EQ(core.writeRollback.entries.size(), 2u);
  EXPECT_EQ(core.writeRollback.entries.back().host, core.host_ptr({kAddress, 4}));
  EXPECT_EQ(std::vector<std::uint8_t>(core.writeRollback.saved.end() - 4, core.writeRollback.saved.end()),
            (std::vector<std::uint8_t>{0x11, 0x11, 0x11, 0x11}));

  core.keepStores({kAddress, 4});
  core.mem_w32(kAddress, 0x33333333, kNative);
  EXPECT_EQ(log.take(), (Lines{
                            "[otattr:warn] the title declares no packet pool, so packet attribution and GuestPacketFilter see nothing",
                            "[owners] noteStore 80000200+4",
                            "[invalidate] [80000200,80000204) source 6",
                        }));

  core.mem_w32(kAddress + 4, 0x44444444, kNative);
  core.writeRollback.rollBack();
  EXPECT_EQ(core.mem_r32(kAddress), 0x33333333u);
  EXPECT_EQ(core.mem_r32(kAddress + 4), 0u);
}

// A block store is watched once per byte but booked to owners and invalidation once for the whole
// range. The word after it lands reads 11C3B2A1, the three new bytes little-endian over the old
// top byte.
TEST_F(StoreBooking, BlockStoreIsWatchedByteByByteAndBookedOnce) {
  ChannelLog log("cw,owners,invalidate", [this] { return word(); });
  const std::uint8_t bytes[] = {0xA1, 0xB2, 0xC3};
  core.mem_write(kAddress, bytes, ExecutableWriteSource::kModuleLoad);
  EXPECT_EQ(log.take(), (Lines{
                            "[cw] #1 f0 store w1 [80000200]=000000A1 pc=00000000 ra=00000000 sp=00000000 | 11111111",
                            "[cw] #2 f0 store w1 [80000201]=000000B2 pc=00000000 ra=00000000 sp=00000000 | 11111111",
                            "[cw] #3 f0 store w1 [80000202]=000000C3 pc=00000000 ra=00000000 sp=00000000 | 11111111",
                            "[owners] noteStore 80000200+3 | 11111111",
                            "[invalidate] [80000200,80000203) source 3 | 11C3B2A1",
                        }));
}

// Starting at the scratchpad's last byte, a 3-byte block cannot be stored as one span. Each byte
// is booked alone, the first landing in the scratchpad and the other two going to the bus, while
// invalidation still covers the full range once.
TEST_F(StoreBooking, BlockStoreThatLeavesStorageGoesByteByByte) {
  core.storeWatch().arm({0, 0});
  ChannelLog log("owners,invalidate,io");
  const std::uint8_t bytes[] = {0xA1, 0xB2, 0xC3};
  core.mem_write(0x1F8003FF, bytes, kNative);
  EXPECT_EQ(log.take(), (Lines{
                            "[owners] noteStore 1F8003FF+1",
                            "[owners] noteStore 1F800400+1",
                            "[io] write8 @ 0x1F800400 = 0x000000B2",
                            "[owners] noteStore 1F800401+1",
                            "[io] write8 @ 0x1F800401 = 0x000000C3",
                            "[invalidate] [1F8003FF,1F800402) source 6",
                        }));
  EXPECT_EQ(core.scratchpad[0x3FF], 0xA1);
}

// An empty span books nothing.
TEST(GuestMemory, EmptyBlockStoreDoesNothing) {
  Machine machine;
  ChannelLog log("owners,invalidate");
  machine.core.mem_write(0x80000000, {}, kNative);
  EXPECT_TRUE(log.take().empty());
}

// Bytes inside storage are copied, and the rest come from the bus, which reads 0. The second read
// goes through a kseg1 mirror and fills only the first three entries.
TEST(GuestMemory, ReadBytesTakesUnmappedBytesFromTheBus) {
  Machine machine;
  Core& core = machine.core;
  core.scratchpad[0x3FE] = 0x11;
  core.scratchpad[0x3FF] = 0x22;
  std::array<std::uint8_t, 4> out{0xEE, 0xEE, 0xEE, 0xEE};
  core.readBytes(0x1F8003FE, out);
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x11, 0x22, 0, 0}));

  core.mem_w32(0x80001000, 0x04030201, kNative);
  core.readBytes(0xA0001001, std::span(out).first(3));
  EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x02, 0x03, 0x04, 0}));
}

// readCString writes at most capacity - 1 characters plus a terminator and returns the number of
// characters copied; it never touches buffer[capacity]. Capacity 6 gives "HELLO" (5 + NUL), and
// capacity 0 writes nothing at all.
TEST(GuestMemory, ReadCStringAlwaysTerminates) {
  Machine machine;
  Core& core = machine.core;
  const char text[] = "HELLO WORLD";
  core.mem_write(0x80002000, {reinterpret_cast<const std::uint8_t*>(text), sizeof text}, kNative);
  struct Case {
    std::size_t capacity;
    std::string expected;
  };
  const Case cases[] = {{1, ""}, {2, "H"}, {6, "HELLO"}, {12, "HELLO WORLD"}, {64, "HELLO WORLD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::vector<char> buffer(c.capacity + 1, '#');
    EXPECT_EQ(core.readCString(0x80002000, buffer.data(), c.capacity), c.expected.size());
    EXPECT_EQ(std::string(buffer.data()), c.expected);
    EXPECT_EQ(buffer[c.capacity], '#');
  }
  char untouched = '#';
  EXPECT_EQ(core.readCString(0x80002000, &untouched, 0), 0u);
  EXPECT_EQ(untouched, '#');
}

class JournalledDevices : public testing::Test {
 protected:
  Machine machine;
  Core& core = machine.core;
};

// In discarded mode, reads of these timer registers go to the live devices and leave no record;
// the value stored before the scope is read back.
TEST_F(JournalledDevices, DiscardedRunReadsTheClockLiveAndUnrecorded) {
  core.mem_w16(0x1F801110, 0x0123, kNative);
  psx::cpu::SideEffectJournal journal(psx::cpu::SideEffectMode::kDiscarded, {});
  psx::cpu::SideEffectJournal::Scope scope(core, journal);
  EXPECT_EQ(core.mem_r16(0x1F801110), 0x0123);
  EXPECT_EQ(core.mem_r16(0x9F801120), 0);
  EXPECT_TRUE(journal.effects().empty());
}

// Original mode records each device read as kind, address, size and value. Native mode replays
// recorded values without touching the device, repeats the last one past the end of the record,
// and still logs both reads as effects.
TEST_F(JournalledDevices, OriginalReadsAreRecordedAndNativeOnesReplayed) {
  std::vector<psx::cpu::SideEffect> recorded;
  {
    psx::cpu::SideEffectJournal original(psx::cpu::SideEffectMode::kOriginal, {});
    psx::cpu::SideEffectJournal::Scope scope(core, original);
    const std::uint32_t live = core.mem_r32(0x1F801814);
    ASSERT_EQ(original.effects().size(), 1u);
    EXPECT_EQ(original.effects()[0], (psx::cpu::SideEffect{psx::cpu::SideEffectKind::kDeviceRead, 0x1F801814, 4, live}));
  }
  // The GPU device's clock shows whether it was read: its first status read sets it.
  Machine fresh;
  const psx::cpu::SideEffect record[] = {{psx::cpu::SideEffectKind::kDeviceRead, 0x1F801814, 4, 0x1234ABCD}};
  psx::cpu::SideEffectJournal native(psx::cpu::SideEffectMode::kNative, record);
  psx::cpu::SideEffectJournal::Scope scope(fresh.core, native);
  EXPECT_EQ(fresh.core.mem_r32(0x1F801814), 0x1234ABCDu);
  EXPECT_EQ(fresh.core.mem_r32(0x1F801814), 0x1234ABCDu) << "past the record: the last read of the register";
  EXPECT_FALSE(fresh.core.gpu().clockTicks()) << "a native call never reaches the device";
  EXPECT_EQ(native.effects().size(), 2u);
}

// Only original mode lets a device store reach the interrupt mask. Native mode drops it, and
// discarded mode throws DiscardedRunTouchedDevice before the store is applied.
TEST_F(JournalledDevices, OnlyTheOriginalCallStoresToDevices) {
  {
    psx::cpu::SideEffectJournal journal(psx::cpu::SideEffectMode::kNative, {});
    psx::cpu::SideEffectJournal::Scope scope(core, journal);
    core.mem_w32(0x1F801074, 0x7FF, kNative);
    EXPECT_EQ(machine.game.iMask, 0u);
  }
  {
    psx::cpu::SideEffectJournal journal(psx::cpu::SideEffectMode::kDiscarded, {});
    psx::cpu::SideEffectJournal::Scope scope(core, journal);
    EXPECT_THROW(core.mem_w32(0x1F801074, 0x7FF, kNative), psx::cpu::DiscardedRunTouchedDevice);
    EXPECT_EQ(machine.game.iMask, 0u);
  }
  // The Scope unbinds the journal when it ends, including when the throw unwound it.
  EXPECT_EQ(core.journal, nullptr);
  psx::cpu::SideEffectJournal journal(psx::cpu::SideEffectMode::kOriginal, {});
  psx::cpu::SideEffectJournal::Scope scope(core, journal);
  core.mem_w32(0x1F801074, 0x7FF, kNative);
  EXPECT_EQ(machine.game.iMask, 0x7FFu);
}

// A 4-byte read at 0x801FFFFE crosses the RAM end, returns 0 and logs an error with the physical
// address. Only the line's prefix is matched because more text may follow it.
TEST(GuestMemory, SpanPastTheEndOfRamIsAnUnmappedAccess) {
  Machine machine;
  ChannelLog log("");
  EXPECT_EQ(machine.core.mem_r32(0x801FFFFE), 0u);
  const Lines lines = log.take();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.rfind("[mem:error] UNMAPPED RAM read32 @ 0x801FFFFE (phys 0x001FFFFE)", 0) == 0;
                         }),
            lines.end());
}

// With rollback armed, keeping a span that is I/O, or one that runs past RAM as 0x801FFFFC + 8
// does, aborts.
TEST(GuestMemoryDeathTest, KeepingSpansOutsideGuestStorageIsFatal) {
  Machine machine;
  machine.core.writeRollback.arm();
  EXPECT_DEATH(machine.core.keepStores({0x1F801070, 4}), "kept span 0x1F801070\\+0x4 is not guest storage");
  EXPECT_DEATH(machine.core.keepStores({0x801FFFFC, 8}), "kept span 0x801FFFFC\\+0x8 is not guest storage");
}

// isRamWord accepts only word-aligned RAM addresses in kuseg, kseg0 or kseg1. Unlike host_ptr, it
// rejects the 0x80200000 mirror, as well as the scratchpad, I/O, BIOS and the other segments.
// allRamWords is constexpr, so it can be checked in a static_assert.
TEST(GuestRam, NamesItsWordsThroughEverySegment) {
  struct Case {
    std::uint32_t address;
    bool word;
  };
  const Case cases[] = {{0x80000000, true},  {0x801FFFFC, true},  {0x00010000, true},  {0xA0010000, true},
                        {0x80010002, false}, {0x80010001, false}, {0x80200000, false}, {0x1F800000, false},
                        {0x1F801040, false}, {0xBFC00000, false}, {0xC0010000, false}, {0x60010000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    EXPECT_EQ(isRamWord(c.address), c.word);
  }
  constexpr std::uint32_t kTable[] = {0x80010000, 0x80010004};
  static_assert(allRamWords(kTable));
  EXPECT_FALSE(allRamWords(std::array<std::uint32_t, 2>{0x80010000, 0x80010006}));
}

}  // namespace
