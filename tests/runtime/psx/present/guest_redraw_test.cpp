/*
 * Tests GuestRedraw, which runs or dispatches guest routines on a Core and, once it goes out of
 * scope, leaves the machine as it found it. That covers memory, registers, COP0 and GTE state, the
 * HLE interrupt flag, host packets, journal, rollback runs and writer latch. Each test loads the
 * redraw program through RedrawMachine, opens a GuestRedraw in a block, calls a routine through it
 * and checks its effects inside, then checks what remains after the block. Stores survive only
 * inside spans given to keep. A device read or a spent budget makes a call fail and is logged,
 * skips and resume legs steer a call, and vertex and copy writes carry places that vanish with the
 * redraw.
 */
#include "runtime/psx/present/guest_redraw.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/machine_snapshot.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/present/record_entry.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/present/guest/redraw_guest.h"

namespace {

using psx::present::GuestRedraw;

// kBuffer is a RAM address, kScratch lies in the scratchpad, and kTable is the address host
// packets are filed under.
constexpr std::uint32_t kBuffer = 0x80100000;
constexpr std::uint32_t kScratch = 0x1F800100;
constexpr std::uint32_t kTable = 0x80180000;
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

// A machine holding the sandbox test program, with calls returning to its
// halt routine.
struct RedrawMachine : core_test::Machine {
  RedrawMachine()
      : image(core_test::loadGuestImage(core, std::string(GUEST_DIR) + "/psx_present_redraw.exe", "redraw")) {
    // Bit 30 of COP0 register 12, the status register, enables coprocessor 2, so the scribble
    // routine's RTPS can run.
    core.cop0[12] = 0x40000000;
    // With ra on the halt routine, a routine's return lands on its BREAK, which ends the call.
    core.gpr[31] = routine(REDRAW_HALT);
  }
  // Word N of the table at the image base holds routine N's address.
  std::uint32_t routine(unsigned index) { return core.mem_r32(image.base + 4 * index); }

  core_test::GuestImage image;
};

// The nodes and words of the host packets a walk of the table would draw.
std::vector<std::uint32_t> hostPacketsAt(Core& core, std::uint32_t table) {
  // select picks the packets filed under the table. Each packet is flattened as its node followed
  // by its words, so a changed, added or removed packet changes the vector.
  psx::gpu::HostPackets& packets = core.hostPackets();
  packets.select(table);
  std::vector<std::uint32_t> seen;
  for (std::size_t i = 0; i < packets.selectedCount(); ++i) {
    seen.push_back(packets.selectedPacket(i).node);
    for (const std::uint32_t word : packets.words(packets.selectedPacket(i))) seen.push_back(word);
  }
  return seen;
}

// Everything of the machine a redraw could leave changed.
struct Everything {
  explicit Everything(Core& core) : latch(core.guestWriterLatch()) {
    machine.capture(core);
    interruptsEnabled = core.game->hle().interruptsEnabled;
    packets = hostPacketsAt(core, kTable);
    // The journal is compared by pointer, so the same journal object must be back in place
    // afterwards.
    journal = core.journal;
    // Only the count of rollback runs is kept, which is enough to catch a run left behind.
    rollbackRuns = core.writeRollback.runs.size();
  }
  psx::cpu::MachineSnapshot machine;
  psx::cpu::GuestWriterLatch latch;
  std::uint32_t interruptsEnabled = 0;
  std::vector<std::uint32_t> packets;
  const void* journal = nullptr;
  std::size_t rollbackRuns = 0;
};

void expectSame(const Everything& before, const Everything& after) {
  // No differing range means every byte of guest memory matches.
  EXPECT_EQ(psx::cpu::MachineSnapshot::differingRanges(before.machine, after.machine),
            std::vector<GuestAddressRange>{});
  EXPECT_EQ(before.machine.registers.gpr, after.machine.registers.gpr);
  EXPECT_EQ(before.machine.registers.hi, after.machine.registers.hi);
  EXPECT_EQ(before.machine.registers.lo, after.machine.registers.lo);
  EXPECT_EQ(before.machine.registers.pc, after.machine.registers.pc);
  EXPECT_EQ(before.machine.cop0, after.machine.cop0);
  EXPECT_EQ(before.machine.gte.registers, after.machine.gte.registers);
  EXPECT_EQ(before.machine.gte.flags, after.machine.gte.flags);
  // The GTE precision data is compared byte for byte with memcmp.
  EXPECT_EQ(std::memcmp(before.machine.gte.precision.data(), after.machine.gte.precision.data(),
                        sizeof before.machine.gte.precision),
            0);
  EXPECT_EQ(before.interruptsEnabled, after.interruptsEnabled);
  EXPECT_EQ(before.packets, after.packets);
  EXPECT_EQ(before.journal, after.journal);
  EXPECT_EQ(before.rollbackRuns, after.rollbackRuns);
  EXPECT_EQ(before.latch.depth(), after.latch.depth());
  // Each of the latch's kFrames frames is compared, not only the depth.
  for (std::uint64_t i = 0; i < psx::cpu::GuestWriterLatch::kFrames; ++i) {
    EXPECT_EQ(before.latch.frame(i), after.latch.frame(i)) << "frame " << i;
  }
}

TEST(GuestRedraw, LeavesEveryByteOfTheMachineAsItFoundIt) {
  enum class Kind { kRun, kDispatch };
  // run and dispatch must both restore the machine.
  for (const Kind kind : {Kind::kRun, Kind::kDispatch}) {
    SCOPED_TRACE(kind == Kind::kRun ? "run" : "dispatch");
    RedrawMachine m;
    const std::array<std::uint32_t, 1> dot = {0x60FF0000};
    const std::array<std::uint32_t, 1> outerDot = {0x60000FF0};
    // A packet filed before the snapshot lets the inside walk show that it is hidden, and lets the
    // later comparison show that it is back.
    m.core.hostPackets().insertBefore(m.core, kTable, kTable, outerDot);
    // Marker values in memory and in r8 that must come back unchanged.
    m.core.mem_w32(kBuffer, 0xCAFEF00D, kNative);
    m.core.gpr[8] = 0xAAAA5555;
    const Everything before(m.core);
    {
      GuestRedraw redraw(m.core);
      const std::array<std::uint32_t, 2> arguments = {kBuffer, kScratch};
      const std::uint32_t entry = m.routine(REDRAW_SCRIBBLE);
      // The scribble routine gets kBuffer in a0 and the scratchpad address in a1.
      ASSERT_TRUE(kind == Kind::kRun ? redraw.run(entry, arguments) : redraw.dispatch(entry, arguments));
      redraw.writeHalf(kBuffer + 16, 0xBEEF);
      m.core.hostPackets().insertBefore(m.core, kTable, kTable + 8, dot);
      // Each effect did happen inside, so the comparison after it means something.
      EXPECT_EQ(m.core.gpr[2], 0x77u);
      EXPECT_EQ(m.core.mem_r32(kBuffer), 0x12345678u);
      EXPECT_EQ(m.core.mem_r32(kScratch + 12), 0x12345678u);
      EXPECT_NE(m.core.mem_r32(kBuffer + 4), 0u) << "RTPS projected the vertex";
      EXPECT_EQ(m.core.game->hle().interruptsEnabled, 0u);
      // The node is kept as a physical word address: 0x80180008 & 0x1FFFFC = 0x180008.
      EXPECT_EQ(hostPacketsAt(m.core, kTable), (std::vector<std::uint32_t>{(kTable + 8) & 0x1FFFFC, dot[0]}))
          << "a walk inside sees only the packets added inside";
    }
    // Everything is captured again once the redraw is gone and must match the snapshot field by
    // field.
    expectSame(before, Everything(m.core));
  }
}

TEST(GuestRedraw, KeepsOnlyStoresWhollyInsideMergedKeptSpans) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
    bool keepNothing;
    bool survives;
  };
  // The stores routine writes a whole word at the target. A span of 2 bytes does not cover it, and
  // two touching 2-byte spans merge into one covering all 4 bytes. Spans that leave out byte
  // kBuffer + 1 leave a gap the word crosses.
  const Case cases[] = {
      {"inside one span", {{kBuffer, 8}}, false, true},
      {"past the span's end", {{kBuffer, 2}}, false, false},
      {"across the seam of two touching spans", {{kBuffer + 2, 2}, {kBuffer, 2}}, false, true},
      {"across a gap between two spans", {{kBuffer, 1}, {kBuffer + 2, 2}}, false, false},
      {"kept, then nothing kept", {{kBuffer, 8}}, true, false},
      {"in the scratchpad", {{kScratch, 4}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedrawMachine m;
    // The stored word is the first span's start rounded down to a multiple of 4. It is seeded so
    // that a rolled-back store shows the old value.
    const std::uint32_t target = c.kept.front().first & ~3u;
    m.core.mem_w32(target, 0x01020304, kNative);
    {
      GuestRedraw redraw(m.core);
      for (const auto& [address, size] : c.kept) redraw.keep(address, size);
      if (c.keepNothing) redraw.keepNothing();
      // a0 and a1 make the store under test; a2 and a3 make a store to kBuffer + 0x100, which no
      // span covers.
      const std::array<std::uint32_t, 4> arguments = {target, 0xA1B2C3D4, kBuffer + 0x100, 0x5555};
      ASSERT_TRUE(redraw.run(m.routine(REDRAW_STORES), arguments));
    }
    EXPECT_EQ(m.core.mem_r32(target), c.survives ? 0xA1B2C3D4u : 0x01020304u);
    // The word at kBuffer + 0x100 was zero before, so zero means its store was rolled back.
    EXPECT_EQ(m.core.mem_r32(kBuffer + 0x100), 0u) << "a store outside every kept span";
  }
}

TEST(GuestRedraw, RefusesARunThatReachesADeviceAndSaysWhere) {
  RedrawMachine m;
  // ChannelLog gathers the lines of the redraw and owners channels for the checks below.
  core_test::ChannelLog log("redraw,owners");
  const std::uint32_t entry = m.routine(REDRAW_GPUSTAT);
  // The GPU's tick count is taken before the call, to show afterwards that the device was never
  // read.
  const std::optional<std::uint64_t> gpuTicks = m.core.gpu().clockTicks();
  {
    GuestRedraw redraw(m.core);
    // The GPUSTAT routine reads a device register, so dispatch refuses it and returns false.
    EXPECT_FALSE(redraw.dispatch(entry, {}));
  }
  EXPECT_EQ(m.core.gpu().clockTicks(), gpuTicks) << "the device was never read";
  // The machine runs guest code again once the sandbox is gone.
  const std::array<std::uint32_t, 4> arguments = {kBuffer, 7, kBuffer + 4, 8};
  // A plain dispatch stores a3 = 8 at a2 = kBuffer + 4, which the next check reads back.
  EXPECT_TRUE(
      psx::cpu::dispatchGuestWithArguments(m.core, m.routine(REDRAW_STORES), arguments, {1'000'000, 1'000}).returned());
  EXPECT_EQ(m.core.mem_r32(kBuffer + 4), 8u);
  const std::string reached =
      fmt::format("the redraw of 0x{:08X} reached device-read 32-bit @0x1F801814 = 0x00000000 (stopped at pc", entry);
  const std::vector<std::string> lines = log.take();
  // Exactly one refusal line naming the entry and the device read is expected, and exactly one
  // ReplayRefused record finding.
  std::size_t refusals = 0;
  std::size_t findings = 0;
  for (const std::string& line : lines) {
    if (line.find(reached) != std::string::npos) ++refusals;
    if (line.find("record ReplayRefused/") != std::string::npos) ++findings;
  }
  EXPECT_EQ(refusals, 1u) << fmt::format("{}", fmt::join(lines, "\n"));
  EXPECT_EQ(findings, 1u) << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST(GuestRedraw, CutsARunawayAtItsBudget) {
  RedrawMachine m;
  core_test::ChannelLog log("redraw");
  const Everything before(m.core);
  const std::uint32_t entry = m.routine(REDRAW_SPIN);
  {
    GuestRedraw redraw(m.core);
    // The spinning routine never returns, so run stops it at its budget and returns false.
    EXPECT_FALSE(redraw.run(entry, {}));
  }
  // Even a cut-off run leaves every byte as it was.
  expectSame(before, Everything(m.core));
  const std::string stopped = fmt::format("the redraw of 0x{:08X} stopped: budget-exhausted at", entry);
  const std::vector<std::string> lines = log.take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(stopped) != std::string::npos;
  })) << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST(GuestRedraw, SkipWithoutResumePcGoesOnAtTheReturnAddress) {
  RedrawMachine m;
  const std::uint32_t sp = m.core.gpr[29];
  const std::uint32_t halt = m.core.gpr[31];
  bool called = false;
  // A skip with resume pc 0 calls its callback in place of the GPUSTAT routine and goes on at the
  // return address.
  const std::array<GuestRedraw::Skip, 1> skips = {
      GuestRedraw::Skip{m.routine(REDRAW_GPUSTAT), 0, [&called] { called = true; }}};
  GuestRedraw redraw(m.core);
  EXPECT_TRUE(redraw.dispatchTo(m.routine(REDRAW_SKIPPING), halt, {}, skips));
  EXPECT_TRUE(called);
  // 0x11 set before the skipped call plus 0x22 added after it gives 0x33.
  EXPECT_EQ(m.core.gpr[2], 0x33u) << "both halves ran, the device read did not";
  EXPECT_EQ(m.core.gpr[29], sp);
  EXPECT_EQ(m.core.gpr[31], halt);
}

TEST(GuestRedraw, ResumesOneLegAndKeepsTheStackAndReturnAddress) {
  // The skipping routine: its prologue, v0 = 0x11, a call of the GPUSTAT
  // routine, then from offset 20 v0 += 0x22 and a return through the word
  // its prologue saved at sp + 4.
  constexpr std::uint32_t kAfterCall = 20;
  struct Case {
    const char* name;
    std::uint32_t resume;  // offset into the routine, or 0 to start at its entry
    bool toGpustat;        // stop at the GPUSTAT routine, else at the halt routine
    std::uint32_t v0;
  };
  const Case cases[] = {
      {"from the entry up to the call", 0, true, 0x11},
      {"from after the call to the return", kAfterCall, false, 0x122},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedrawMachine m;
    const std::uint32_t entry = m.routine(REDRAW_SKIPPING);
    const std::uint32_t halt = m.routine(REDRAW_HALT);
    const std::uint32_t sp = m.core.gpr[29];
    // ra gets a value the leg must leave as it was, and v0 gets the value the second leg adds to.
    m.core.gpr[31] = 0x80012340;
    m.core.gpr[2] = 0x100;
    // Resuming past the prologue, nothing saves ra. The word at sp + 4 is therefore set to the
    // halt routine, so the return lands there.
    m.core.mem_w32(sp + 4, halt, kNative);
    GuestRedraw redraw(m.core);
    // resumeTo takes the entry, a pc to start at (0 for the entry) and the pc to stop at. From the
    // entry it stops at the GPUSTAT call with v0 = 0x11; from offset 20 it adds 0x22 to 0x100 and
    // stops at halt with v0 = 0x122.
    EXPECT_TRUE(redraw.resumeTo(entry, c.resume != 0 ? entry + c.resume : 0,
                                c.toGpustat ? m.routine(REDRAW_GPUSTAT) : halt));
    EXPECT_EQ(m.core.gpr[2], c.v0);
    EXPECT_EQ(m.core.gpr[29], sp) << "the leg moved the stack pointer; it is put back";
    EXPECT_EQ(m.core.gpr[31], 0x80012340u);
  }
}

TEST(GuestRedraw, WritesVerticesAndCopyWordsWithTheirPlacesForTheRedrawOnly) {
  RedrawMachine m;
  // Places are noted only while tracking is on.
  m.core.vertexPlaces().track(true);
  m.core.mem_w32(kBuffer, 0x11111111, kNative);
  // The vertex's word 0x00200010 is expected at kBuffer with place x 16.25, y 32.5, depth 400 and
  // tag 7.
  const psx::gte::ProjectedVertex vertex{0x00200010, 16.25f, 32.5f, 400.0f, 2.0f, 7};
  psx::present::VramCopy copy;
  copy.sourceX = 320;
  copy.sourceY = -2;
  copy.destinationX = 8;
  copy.destinationY = 16;
  copy.width = 64;
  copy.height = 32;
  copy.destinationSubPixelX = 0.5f;
  copy.sizeSubPixelY = -0.25f;
  struct Word {
    std::uint32_t address;
    std::uint32_t value;
    float x, y, depth;
    std::uint32_t tag;
  };
  // The copy fills three words from kBuffer + 8. Source 320 and -2 pack as 0xFFFE0140. Destination
  // 8 and 16 pack as 0x00100008 with place x 8 + 0.5. Size 64 by 32 packs as 0x00200040 with place
  // y 32 - 0.25.
  const Word words[] = {
      {kBuffer, 0x00200010, 16.25f, 32.5f, 400.0f, 7},
      {kBuffer + 8, 0xFFFE0140, 320.0f, -2.0f, 0, 0},
      {kBuffer + 12, 0x00100008, 8.5f, 16.0f, 0, 0},
      {kBuffer + 16, 0x00200040, 64.0f, 31.75f, 0, 0},
  };
  {
    GuestRedraw redraw(m.core);
    redraw.writeVertex(kBuffer, vertex);
    redraw.writeCopy(kBuffer + 8, copy);
    for (const Word& word : words) {
      SCOPED_TRACE(fmt::format("0x{:08X}", word.address));
      EXPECT_EQ(m.core.mem_r32(word.address), word.value);
      // A place is looked up by address and value together.
      const std::optional<psx::cpu::NotedPlace> place = m.core.vertexPlaces().at(word.address, word.value);
      ASSERT_TRUE(place.has_value());
      EXPECT_EQ(place->x, word.x);
      EXPECT_EQ(place->y, word.y);
      EXPECT_EQ(place->depth, word.depth);
      EXPECT_EQ(place->tag, word.tag);
    }
  }
  // After the redraw the old word is back, and the places noted for the redraw's words are gone.
  EXPECT_EQ(m.core.mem_r32(kBuffer), 0x11111111u) << "the vertex was the redraw's alone";
  EXPECT_FALSE(m.core.vertexPlaces().at(kBuffer, 0x00200010).has_value());
  EXPECT_FALSE(m.core.vertexPlaces().at(kBuffer + 12, 0x00100008).has_value());
  m.core.vertexPlaces().track(false);
}

TEST(GuestRedrawDeathTest, RefusesGuestCodeAsAnAppliedService) {
  RedrawMachine m;
  // Passing a guest routine address to applied aborts with a message naming the callee.
  const std::array<std::uint32_t, 1> callee = {m.routine(REDRAW_STORES)};
  EXPECT_DEATH(
      {
        GuestRedraw redraw(m.core);
        redraw.applied(callee);
      },
      fmt::format("applied callee 0x{:08X} is guest code, not a host service", callee[0]));
}

}  // namespace
