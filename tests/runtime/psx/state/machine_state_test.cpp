#include "runtime/psx/state/machine_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "devices/spu/spu_state.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/cd/cd.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/psx/state/state_file.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/state/state_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::render::CanvasWindows;
using psx::state::MachineState;
using state_test::Bytes;
using state_test::CardFile;
using state_test::StateMachine;

constexpr std::uint64_t kWarmUp = 50'000;
constexpr std::uint64_t kRunOn = 30'000;

Bytes capture(StateMachine& m) {
  std::string error;
  auto bytes = MachineState(m.game).capture(error);
  EXPECT_TRUE(bytes) << error;
  return bytes.value_or(Bytes{});
}

void writeCardFrame(StateMachine& m, std::uint32_t frame, std::uint8_t fill) {
  std::array<std::uint8_t, Memcard::kFrameBytes> bytes;
  bytes.fill(fill);
  ASSERT_TRUE(m.game.memcard().writeFrame(frame, bytes));
}

Bytes sectionOf(const Bytes& image, std::string_view name) {
  std::string error;
  const auto file = psx::state::StateFile::open(image, error);
  const auto payload = file->section(name);
  return Bytes(payload->begin(), payload->end());
}

TEST(MachineState, RestoredMachineRunsOnAsTheFirstDid) {
  CardFile card;
  StateMachine m(card.path);
  m.run(kWarmUp);
  const Bytes saved = capture(m);
  m.run(kRunOn);
  const Bytes first = capture(m);
  for (const char* section : {"cpu", "ram", "scratchpad", "gte", "veruro.spu", "veruro.mdec"}) {
    ASSERT_NE(sectionOf(first, section), sectionOf(saved, section)) << "the program must change " << section;
  }

  std::string error;
  const auto outcome = MachineState(m.game).restore(saved, error);
  ASSERT_TRUE(outcome) << error;
  EXPECT_EQ(outcome->invalidationRanges, 2u);
  EXPECT_EQ(outcome->bytes, saved.size());
  EXPECT_EQ(capture(m), saved) << "a restore brings back exactly what was captured";
  m.run(kRunOn);
  EXPECT_EQ(capture(m), first);

  // A machine that never ran the program gets all of it from the state.
  StateMachine fresh(card.path, false);
  ASSERT_TRUE(MachineState(fresh.game).restore(saved, error)) << error;
  fresh.run(kRunOn);
  EXPECT_EQ(fresh.core.gpr, m.core.gpr);
  EXPECT_EQ(fresh.core.ram, m.core.ram);
  EXPECT_EQ(fresh.core.scratchpad, m.core.scratchpad);
  EXPECT_EQ(fresh.core.gte().saveRaw().registers, m.core.gte().saveRaw().registers);
  EXPECT_EQ(capture(fresh), first);
}

// A TRZ transfer that carried a place stages adjustments for the vertices
// after it; a loaded machine has staged none, so its projected vertices
// keep their own tag, depth and step until its next TRZ transfer.
TEST(MachineState, LoadClearsTheStagedProjectionAdjustments) {
  CardFile card;
  StateMachine m(card.path);
  m.run(kWarmUp);
  psx::cpu::Gte& gte = m.core.gte();
  const Bytes saved = capture(m);
  const psx::gte::ProjectedVertex plain = gte.projected(0);
  gte.adjustment = {2.0f, -5.0f, 0.5f, 7, 1};
  const psx::gte::ProjectedVertex adjusted = gte.projected(0);
  ASSERT_NE(adjusted.tag, plain.tag);
  ASSERT_NE(adjusted.depth, plain.depth);
  ASSERT_NE(adjusted.step, plain.step);

  std::string error;
  ASSERT_TRUE(MachineState(m.game).restore(saved, error)) << error;
  EXPECT_EQ(gte.adjustment.adjusts, 0u);
  const psx::gte::ProjectedVertex loaded = gte.projected(0);
  EXPECT_EQ(loaded.tag, plain.tag);
  EXPECT_EQ(loaded.depth, plain.depth);
  EXPECT_EQ(loaded.step, plain.step);
}

// The ram section holds the memory's bytes with no count: what follows them
// is ignored.
TEST(MachineState, RamSectionLongerThanRamLoadsItsFirstBytes) {
  CardFile card;
  StateMachine m(card.path);
  m.run(kWarmUp);
  const Bytes saved = capture(m);
  const Bytes longer = state_test::editSection(saved, "ram", [](Bytes& p) {
    ASSERT_EQ(p.size(), 2097152u);
    p.insert(p.end(), 8, 0xEE);
  });
  m.run(kRunOn);
  std::string error;
  ASSERT_TRUE(MachineState(m.game).restore(longer, error)) << error;
  EXPECT_EQ(capture(m), saved);
}

// The buttons a state was saved with come back as the last field's too: a
// button held in the state and still held after the load is no new press,
// and one pressed after it is.
TEST(MachineState, PadButtonsComeBackWithoutAButtonEdge) {
  CardFile card;
  StateMachine m(card.path, false);
  Pad& pad = m.game.pad();
  const auto key = [&](const char* name, psx::input::InjectedPress press) {
    m.game.hostInput().injection().key(0, name, press, 1);
  };
  const auto field = [&] {
    pad.serviceFrame();
    return pad.pressedEdges();
  };
  constexpr std::uint16_t kStart = 0x0008;
  constexpr std::uint16_t kCross = 0x4000;
  key("Return", psx::input::InjectedPress::kDown);
  field();
  const Bytes saved = capture(m);
  key("Return", psx::input::InjectedPress::kUp);
  field();
  key("Return", psx::input::InjectedPress::kDown);
  EXPECT_EQ(field(), kStart) << "pressed again before the load";

  key("Return", psx::input::InjectedPress::kUp);
  field();
  ASSERT_EQ(pad.releasedEdges(), kStart) << "let go before the load";
  std::string error;
  ASSERT_TRUE(MachineState(m.game).restore(saved, error)) << error;
  EXPECT_EQ(pad.portOneMask(), static_cast<std::uint16_t>(~kStart)) << "what the port answers";
  EXPECT_EQ(pad.pressedEdges(), 0);
  EXPECT_EQ(pad.releasedEdges(), 0);
  key("Return", psx::input::InjectedPress::kDown);
  EXPECT_EQ(field(), 0) << "held in the state and still held";
  EXPECT_EQ(field(), 0);
  key("K", psx::input::InjectedPress::kDown);
  EXPECT_EQ(field(), kCross);
}

// A Getstat written but not yet answered: the command pipeline and the
// response ring move while the program runs on.
TEST(MachineState, CdCommandInFlightFinishesAlikeAfterRestore) {
  CardFile card;
  StateMachine m(card.path);
  m.run(1000);
  core_test::writeCdCommand(m.game, 0x01);
  const Bytes saved = capture(m);
  m.run(kRunOn);
  const Bytes first = capture(m);
  ASSERT_NE(sectionOf(first, "cdc"), sectionOf(saved, "cdc"));
  std::string error;
  ASSERT_TRUE(MachineState(m.game).restore(saved, error)) << error;
  m.run(kRunOn);
  EXPECT_EQ(capture(m), first);
}

// A native read owes its data-ready completions for later; a state saved
// before they fall due must bring them back, or the guest waits forever.
TEST(MachineState, OwedReadCompletionsComeBackWithTheState) {
  CardFile card;
  StateMachine m(card.path);
  m.run(1000);
  ASSERT_TRUE(m.game.cd().postDataReadyAfterRead(16, 2, 0, psx::cd::ReadTiming::kModelled));
  ASSERT_TRUE(m.game.cd().postDataReadyAfterRead(18, 1, 0, psx::cd::ReadTiming::kModelled));
  const std::uint64_t firstDue = m.game.cd().owedDeadline(0);
  const std::uint64_t secondDue = m.game.cd().owedDeadline(1);
  const Bytes saved = capture(m);

  StateMachine fresh(card.path, false);
  std::string error;
  ASSERT_TRUE(MachineState(fresh.game).restore(saved, error)) << error;
  ASSERT_EQ(fresh.game.cd().owedCount(), 2u);
  EXPECT_EQ(fresh.game.cd().owedDeadline(0), firstDue);
  EXPECT_EQ(fresh.game.cd().owedDeadline(1), secondDue);
  EXPECT_EQ(capture(fresh), saved);
}

// Whether the drive has read since power-on decides what Init leaves for
// GetlocL; a state restored into a machine fresh from power-on keeps it.
TEST(MachineState, DriveThatHasReadComesBackWithTheState) {
  CardFile card;
  StateMachine m(card.path);
  m.run(1000);
  ASSERT_TRUE(m.game.cd().postDataReadyAfterRead(16, 1, 0, psx::cd::ReadTiming::kAtOnce));
  const Bytes saved = capture(m);

  StateMachine fresh(card.path, false);
  ASSERT_FALSE(fresh.game.cd().saved().readSincePowerOn);
  std::string error;
  ASSERT_TRUE(MachineState(fresh.game).restore(saved, error)) << error;
  EXPECT_TRUE(fresh.game.cd().saved().readSincePowerOn);
}

// What the machine keeps about the picture between fields: the frame
// number the title stamped, the renderer's canvases and the presenter's held
// records, which the restore hands the renderer; the in-between frame
// synthesizer starts afresh.
TEST(MachineState, PictureStateComesBackWithTheMachine) {
  CardFile card;
  StateMachine m(card.path);
  state_test::CountingReplay replay;
  m.runtime.replay = &replay;
  m.run(kWarmUp);
  for (int field = 0; field < 3; ++field) m.game.framePresenter().commit(m.core, 1);
  ASSERT_FALSE(m.game.framePresenter().heldRecords().empty());
  m.game.frameNumber = 41;
  const std::vector<CanvasWindows> windows = {{0, 0, 640, 480, {{{-2, 3}, {4, 5}}}}, {640, 0, 1024, 512, {}}};
  m.game.renderState().restoreRecords(windows, {});
  const Bytes saved = capture(m);

  m.run(kRunOn);
  m.game.framePresenter().commit(m.core, 1);
  m.game.frameNumber = 50;
  m.game.renderState().restoreRecords({}, {});
  std::string error;
  EXPECT_FALSE(MachineState(m.game).restore(state_test::editSection(saved, "cpu", [](Bytes& p) { p.pop_back(); }),
                                            error));
  EXPECT_EQ(replay.forgets, 0);
  ASSERT_TRUE(MachineState(m.game).restore(saved, error)) << error;
  EXPECT_EQ(replay.forgets, 1);
  EXPECT_EQ(m.game.frameNumber, 41u);
  EXPECT_EQ(m.game.renderState().canvasWindows(), windows);
  const auto held = m.game.framePresenter().heldRecords();
  ASSERT_EQ(m.game.renderState().restoredRecords().size(), held.size());
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(m.game.renderState().restoredRecords()[i], *held[i]);
  EXPECT_EQ(capture(m), saved);
}

TEST(MachineState, CanvasWindowsAreRangeChecked) {
  struct Case {
    const char* what;
    CanvasWindows canvas;
    bool accepted;
  };
  const Case cases[] = {
      {"right at left", {10, 0, 10, 240, {}}, false},
      {"bottom past VRAM", {0, 0, 640, 513, {}}, false},
      {"right past VRAM", {0, 0, 1025, 240, {}}, false},
      {"negative top", {0, -1, 640, 240, {}}, false},
      {"negative second margin", {0, 0, 640, 480, {{{0, 0}, {0, -1}}}}, false},
      {"negative first margin", {0, 0, 640, 480, {{{-1, -1}, {0, 0}}}}, true},
      {"all of VRAM", {0, 0, 1024, 512, {}}, true},
  };
  CardFile card;
  StateMachine m(card.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.game.renderState().restoreRecords({c.canvas}, {});
    const Bytes image = capture(m);
    m.game.renderState().restoreRecords({}, {});
    std::string error;
    EXPECT_EQ(MachineState(m.game).restore(image, error).has_value(), c.accepted) << error;
    if (c.accepted) {
      EXPECT_EQ(m.game.renderState().canvasWindows(), std::vector<CanvasWindows>{c.canvas});
    } else {
      EXPECT_EQ(error, "gpu section: a record canvas's buffer or windows do not decode");
      EXPECT_TRUE(m.game.renderState().canvasWindows().empty());
    }
  }
}

// A state saved with the SPU's interrupt line up and acknowledged: the
// restore raises the line on a machine where it was down, which must not
// post the interrupt again.
TEST(MachineState, SpuInterruptLineComesBackWithoutANewInterrupt) {
  CardFile card;
  StateMachine m(card.path);
  m.run(1000);
  SPU_CurState()->IRQAsserted = true;
  m.game.spu().irqLine = 1u << 9;
  m.game.iStat = 0;
  const Bytes saved = capture(m);

  StateMachine fresh(card.path, false);
  std::string error;
  ASSERT_TRUE(MachineState(fresh.game).restore(saved, error)) << error;
  EXPECT_EQ(fresh.game.iStat, 0u);
  EXPECT_EQ(fresh.game.spu().irqLine, 1u << 9);
  EXPECT_EQ(capture(fresh), saved);
}

// A guest streaming through the native CD library and reading a sector in
// pieces goes on with both after a restore; any nonzero valid byte is valid.
TEST(MachineState, NativeCdLibraryStreamAndSectorComeBack) {
  CardFile card;
  StateMachine m(card.path);
  Cd& cd = m.game.stockCd();
  cd.lastResponse.bytes = {0x02, 0x10, 0x20, 0x30, 0, 0, 0, 0};
  cd.position = 301;
  cd.streaming = 1;
  cd.streamStarted = true;
  cd.streamStartField = 77;
  cd.streamStartLba = 290;
  cd.bufferedLba = 300;
  cd.sectorCursor = 1036;
  cd.sectorEnd = static_cast<std::int32_t>(Cd::kRawSectorBytes);
  cd.sectorBuffer.fill(0x5A);
  const Bytes saved = state_test::editSection(capture(m), "cd", [](Bytes& p) { p[13] = 2; });

  StateMachine fresh(card.path, false);
  std::string error;
  ASSERT_TRUE(MachineState(fresh.game).restore(saved, error)) << error;
  const Cd& back = fresh.game.stockCd();
  EXPECT_TRUE(back.lastResponseValid);
  EXPECT_EQ(back.lastResponse.bytes, cd.lastResponse.bytes);
  EXPECT_EQ(back.position, 301);
  EXPECT_EQ(back.streaming, 1u);
  EXPECT_TRUE(back.streamStarted);
  EXPECT_EQ(back.streamStartField, 77u);
  EXPECT_EQ(back.streamStartLba, 290);
  EXPECT_EQ(back.bufferedLba, 300);
  EXPECT_EQ(back.sectorCursor, 1036);
  EXPECT_EQ(back.sectorEnd, cd.sectorEnd);
  EXPECT_EQ(back.sectorBuffer, cd.sectorBuffer);
}

TEST(MachineState, ClockPast32BitsOfTicksRestoresExactly) {
  CardFile card;
  StateMachine m(card.path);
  psx::frame::Timing::ClockSnapshot late = m.game.timing().clockSnapshot();
  late.now += psx::frame::Time{(std::uint64_t{1} << 33) + 12345} << 32;
  std::string error;
  ASSERT_TRUE(m.game.timing().restoreClockSnapshot(late, error)) << error;
  m.run(1000);
  const std::uint64_t ticks = m.game.timing().emulatedCpuTicks();
  ASSERT_GT(ticks, std::uint64_t{1} << 33);
  const Bytes saved = capture(m);
  m.run(kRunOn);
  ASSERT_TRUE(MachineState(m.game).restore(saved, error)) << error;
  EXPECT_EQ(m.game.timing().emulatedCpuTicks(), ticks);
  EXPECT_EQ(capture(m), saved);
}

// Each damage is found while decoding, so the machine and the card file are
// exactly as before the attempt; the card section is the file's last.
TEST(MachineState, RefusedLoadChangesNothing) {
  const auto setU32 = [](std::size_t at, std::uint32_t value) {
    return [=](Bytes& p) {
      for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
  };
  // Messages whose tail names the core's own reason are matched by their start.
  // hle: layout, 16 event slots of 28 bytes, I_STAT, I_MASK, then the chain count.
  constexpr std::size_t kHleChainCount = 1 + 16 * 28 + 8;
  // timing: layout, 2 × u32, u64, three timers of 41 bytes, now and boundary
  // (2 × 16 bytes), the phase numerator (16), then the denominator.
  constexpr std::size_t kTimingDenominator = 1 + 8 + 8 + 3 * 41 + 32 + 16;
  // cdc: the data FIFO's read position, the owed completions, the ring's
  // current entry.
  constexpr std::size_t kCdcDataRead = 1 + 4 + 20 + 4 + 2344 + 4;
  constexpr std::size_t kCdcOwed = 2457;
  constexpr std::size_t kCdcRingHead = kCdcOwed + 1 + 36;
  struct Case {
    const char* section;
    std::function<void(Bytes&)> damage;
    std::string error;
  };
  // cd: layout, response (4 + 8), valid, LBA, finite read, then the read in
  // progress; the stream, then the sector cursor and its end.
  constexpr std::size_t kCdReadInProgress = 1 + 12 + 1 + 4 + 4;
  constexpr std::size_t kCdSectorCursor = kCdReadInProgress + 4 + 4 + 1 + 8 + 4 + 4;
  // veruro.spu: layout, the blob's count, the SPU section's 36-byte header,
  // then the first field's name length, its name and its size.
  constexpr std::size_t kSpuFirstField = 1 + 4 + 36;
  const auto spuFirstFieldSize = [](Bytes& p) {
    const std::size_t at = kSpuFirstField + 1 + p[kSpuFirstField];
    p[at] -= 2;
  };
  // The SPU's field run ends in the run's length, the ticks run and the
  // catch-up step, 32 bits each.
  const auto spuFieldRun = [](std::size_t fromEnd, std::uint32_t value) {
    return [=](Bytes& p) {
      for (int i = 0; i < 4; ++i) p[p.size() - fromEnd + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
  };
  const Case cases[] = {
      {"cd", setU32(kCdReadInProgress, 1),
       "the cd section claims a native stock read is IN PROGRESS; that is only true while the guest is inside the "
       "read call, and a state cannot be taken there"},
      {"cd", setU32(kCdSectorCursor, 2353), "the cd section carries a position or sector cursor outside its range"},
      {"cd", [](Bytes& p) { p.pop_back(); }, "the cd section is 2410 bytes and did not decode"},
      {"card", [](Bytes& p) { p.pop_back(); }, "the card section did not decode to its end"},
      {"card", setU32(1, 131071), "the card section carries 131071 bytes of card image; 131072 were needed"},
      {"card", setU32(1 + 4 + 131072, 10), "the card section declares 10 descriptors; this build has 11"},
      {"card", setU32(1 + 4 + 131072 + 4 + 11 * 13, 65),
       "the card section's enumeration cursor names a 65-byte pattern; this build's slot is 64"},
      {"card",
       [&](Bytes& p) {
         p[1 + 4 + 131072 + 4] = 1;
         setU32(1 + 4 + 131072 + 4 + 1, 16)(p);
       },
       "the card section's descriptor 0 names directory frame 16, outside 1..15"},
      {"sio", [](Bytes& p) { p.resize(p.size() - 1); }, "the sio section is 41 bytes and did not decode (41 consumed)"},
      {"cdc", [](Bytes& p) { p[kCdcOwed] = 5; }, "the cdc section owes 5 read completions; the model holds 4"},
      {"cdc",
       [&](Bytes& p) {
         setU32(kCdcRingHead, 0)(p);
         setU32(kCdcRingHead + 4, 8)(p);
       },
       "the cdc section carries queue cursors (0,8) outside the 0..7 ring"},
      {"cdc", setU32(kCdcDataRead, 2341), "the cdc section carries a cursor outside its buffer"},
      {"hle", setU32(kHleChainCount, 9), "the hle section carries 9 registered interrupt elements, outside 0..8"},
      {"hle", setU32(kHleChainCount + 4 + 36 + 36 + 16 + 12, 4097),
       "the hle section carries 4097 heap blocks, outside 0..4096"},
      {"timing", [&](Bytes& p) { std::fill_n(p.begin() + kTimingDenominator, 16, 0); },
       "the timing section carries a zero display-phase denominator, which would divide by zero on the next pacing "
       "call"},
      {"hle",
       [&](Bytes& p) {
         setU32(p.size() - 16, 0x12C22772)(p);
         setU32(p.size() - 12, 4)(p);
       },
       "the hle section carries a pad buffer of 4 bytes at 0x12C22772, outside guest memory"},
      {"dma", [](Bytes& p) { p[0] = 7; }, "dma section layout 7, this build writes 13"},
      {"veruro.mdec", [](Bytes& p) { p.clear(); }, "Veruro MDEC section is empty"},
      {"veruro.mdec", [](Bytes& p) { p[0] = 'X'; },
       "Veruro MDEC_StateAction could not read its section (1780 bytes offered): section 'MDEC' is not in the stream"},
      {"veruro.spu", [](Bytes& p) { p[0] = 2; }, "veruro.spu section layout 2, this build writes 1"},
      {"veruro.spu", spuFirstFieldSize, "Veruro SPU_StateAction could not read its section"},
      {"veruro.spu", spuFieldRun(12, 0xFFFFFFFF), "veruro.spu section: the SPU's field run does not decode"},
      {"veruro.spu", spuFieldRun(4, 769), "veruro.spu section: the SPU's field run does not decode"},
      {"gpu", setU32(5 + 32, 0xFFFFFF), "the GPU device did not accept its "},
      {"gte", setU32(0, 252), "the gte section is 264 bytes and did not decode (4 consumed)"},
      {"scratchpad", [](Bytes& p) { p.resize(1023); }, "the scratchpad section is 1023 bytes; 1024 were needed"},
      {"images", setU32(1, 4097), "images: 4097 residencies is past any machine's"},
      {"ram", [](Bytes& p) { p.resize(2097151); }, "the ram section is 2097151 bytes; 2097152 were needed"},
      {"cpu", setU32(1, 124), "the cpu section is 217 bytes and did not decode (5 consumed)"},
  };
  CardFile card;
  StateMachine m(card.path);
  m.run(kWarmUp);
  writeCardFrame(m, 40, 0x11);
  const Bytes saved = capture(m);
  m.run(kRunOn);
  writeCardFrame(m, 40, 0x22);
  const Bytes now = capture(m);
  const std::string cardNow = test_support::readText(card.path);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}: {}", c.section, c.error));
    const Bytes damaged = state_test::editSection(saved, c.section, c.damage);
    std::string error;
    EXPECT_FALSE(MachineState(m.game).restore(damaged, error));
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    EXPECT_EQ(capture(m), now);
    EXPECT_EQ(test_support::readText(card.path), cardNow);
  }
  std::string error;
  ASSERT_TRUE(MachineState(m.game).restore(saved, error)) << error;
  EXPECT_NE(test_support::readText(card.path), cardNow) << "a whole load rewrites the card file";
}

// The BIOS goes on filling the buffers a game gave InitPad after a load.
TEST(MachineState, PadBuffersComeBackWithTheState) {
  CardFile card;
  StateMachine m(card.path);
  m.game.hle().padBuffers = {GuestSpan{0x80100000, 4}, GuestSpan{0x80100100, 1}};
  const Bytes saved = capture(m);
  m.game.hle().padBuffers = {};
  std::string error;
  ASSERT_TRUE(MachineState(m.game).restore(saved, error)) << error;
  EXPECT_EQ(m.game.hle().padBuffers[0].address, 0x80100000u);
  EXPECT_EQ(m.game.hle().padBuffers[0].size, 4u);
  EXPECT_EQ(m.game.hle().padBuffers[1].address, 0x80100100u);
  EXPECT_EQ(m.game.hle().padBuffers[1].size, 1u);
}

// The card file is the one thing a load can fail to change after every
// section decoded; then the title's state is put back and nothing else was
// touched.
TEST(MachineState, CardFileThatCannotBeRewrittenRefusesTheLoad) {
  CardFile card;
  state_test::CounterPort port;
  StateMachine m(card.path);
  m.runtime.port = &port;
  port.value = 1;
  const Bytes saved = capture(m);
  m.run(kRunOn);
  writeCardFrame(m, 3, 0x33);
  port.value = 2;
  const Bytes now = capture(m);
  std::filesystem::remove(card.path);
  std::filesystem::create_directory(card.path);  // the rename over it fails
  std::string error;
  EXPECT_FALSE(MachineState(m.game).restore(saved, error));
  EXPECT_EQ(error.rfind("the memory card file could not be rewritten: ", 0), 0u) << error;
  EXPECT_EQ(port.value, 2u);
  EXPECT_EQ(port.restoredCalls, 0);
  EXPECT_EQ(capture(m), now);
}

TEST(MachineState, RestoreNeedsEveryBuiltSectionInTableOrder) {
  CardFile card;
  StateMachine m(card.path);
  const Bytes saved = capture(m);
  std::string error;
  auto file = psx::state::StateFile::open(saved, error);
  ASSERT_TRUE(file) << error;
  psx::state::StateImage withoutCpuAndCard;
  for (const std::string& name : file->names()) {
    if (name == "cpu" || name == "card") continue;
    withoutCpuAndCard.add(name, *file->section(name));
  }
  EXPECT_FALSE(MachineState(m.game).restore(withoutCpuAndCard.take(), error));
  EXPECT_EQ(error, fmt::format("the file carries {} sections and none of them is 'cpu', which this machine needs",
                               file->sectionCount() - 2));
  EXPECT_FALSE(MachineState(m.game).restore(Bytes{1, 2, 3}, error));
  EXPECT_EQ(error, "shorter than the 16-byte header");
}

TEST(MachineState, TitleSectionMustMatchTheTitlesPort) {
  CardFile card;
  state_test::CounterPort port;
  port.value = 7;
  StateMachine titled(card.path);
  titled.runtime.port = &port;
  const Bytes withTitle = capture(titled);
  StateMachine plain(card.path);
  const Bytes withoutTitle = capture(plain);

  const Bytes envelope2 = state_test::editSection(withTitle, "title", [](Bytes& p) { p[0] = 2; });
  const Bytes fourBytes = state_test::editSection(withTitle, "title", [](Bytes& p) { p.resize(4); });
  const Bytes version2 = state_test::editSection(withTitle, "title", [](Bytes& p) { p[1] = 2; });
  struct Case {
    const char* what;
    StateMachine* machine;
    const Bytes* bytes;
    std::string error;
  };
  const Case cases[] = {
      {"title file into a plain title", &plain, &withTitle,
       "this file carries a title state section and this title declares none (GameRuntime::nativeState(Core &) "
       "returns null); loading it would resume a guest whose native owners are at their power-on values"},
      {"plain file into a titled machine", &titled, &withoutTitle,
       "this title owns native state (section 'counter' version 1) and this file carries no title section; loading "
       "it would desync on the first field"},
      {"envelope", &titled, &envelope2, "the title section envelope is 2, this build writes 1"},
      {"short envelope", &titled, &fourBytes, "the title section envelope is 1, this build writes 1"},
      {"version", &titled, &version2,
       "the file's title state is section 'counter' version 2; this title writes version 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = capture(*c.machine);
    std::string error;
    EXPECT_FALSE(MachineState(c.machine->game).restore(*c.bytes, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(capture(*c.machine), before);
  }

  // A port that refuses after changing is put back as it was.
  port.value = 9;
  port.refuseNextLoad = true;
  std::string error;
  EXPECT_FALSE(MachineState(titled.game).restore(withTitle, error));
  EXPECT_EQ(error, "the title's native state refused to load: counter refused");
  EXPECT_EQ(port.value, 9u);
  ASSERT_TRUE(MachineState(titled.game).restore(withTitle, error)) << error;
  EXPECT_EQ(port.value, 7u);
  EXPECT_EQ(port.restoredCalls, 1);
}

TEST(MachineState, SavesAndLoadsThroughAFile) {
  CardFile card;
  StateMachine m(card.path);
  m.run(kWarmUp);
  test_support::TempDir dir;
  const std::string path = dir.file("state.bin");
  std::string error;
  EXPECT_FALSE(psx::state::saveToFile(m.core, "", error));
  EXPECT_EQ(error, "no path given");
  EXPECT_FALSE(psx::state::loadFromFile(m.core, "", error));
  EXPECT_EQ(error, "no path given");
  ASSERT_TRUE(psx::state::saveToFile(m.core, path, error)) << error;
  EXPECT_EQ(test_support::entryNames(dir.path()), std::vector<std::string>{"state.bin"});
  const Bytes saved = capture(m);
  m.run(kRunOn);
  const auto outcome = psx::state::loadFromFile(m.core, path, error);
  ASSERT_TRUE(outcome) << error;
  EXPECT_EQ(capture(m), saved);
  EXPECT_FALSE(psx::state::loadFromFile(m.core, dir.file("missing.bin"), error));
  EXPECT_NE(error.find("missing.bin"), std::string::npos) << error;
}

// A save cut short leaves its temporary beside the file; the next save of
// that file removes those old enough that no live save can own them. A file
// that only looks like one, holding no state, is the player's.
TEST(MachineState, SavingRemovesTheTemporariesOfSavesThatDidNotFinish) {
  CardFile card;
  StateMachine m(card.path);
  m.run(kWarmUp);
  std::string error;
  // A crash leaves the first part of a save; a player may keep a whole one
  // under a temporary's name.
  test_support::TempDir earlier;
  ASSERT_TRUE(psx::state::saveToFile(m.core, earlier.file("whole.bin"), error)) << error;
  const std::string whole = test_support::readText(earlier.file("whole.bin"));
  test_support::TempDir dir;
  const std::string path = dir.file("state.bin");
  const std::string stale = path + ".tmp.Ab3xZ9";
  const std::string live = path + ".tmp.Qq0000";
  const std::string notes = path + ".tmp.sunset";
  const std::string kept = path + ".tmp.keep01";
  for (const std::string& temporary : {stale, live}) test_support::writeText(temporary, whole.substr(0, 100));
  test_support::writeText(notes, "a player's notes");
  test_support::writeText(kept, whole);
  for (const std::string& old : {stale, notes, kept}) {
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  }
  ASSERT_TRUE(psx::state::saveToFile(m.core, path, error)) << error;
  EXPECT_EQ(test_support::entryNames(dir.path()), (std::vector<std::string>{"state.bin", "state.bin.tmp.Qq0000",
                                                                            "state.bin.tmp.keep01",
                                                                            "state.bin.tmp.sunset"}));
}

}  // namespace
