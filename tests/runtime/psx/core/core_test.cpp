/*
 * Checks the Core machine state: what a newly built core holds, how building it arms the override
 * differential from runtime settings, and how it routes interrupts through the Game's I_STAT and
 * I_MASK and the CD controller's latch. It also checks that the core dies with a stated message
 * when asked for a Game or pad port it was never given. Most tests use the fixture Machine, whose
 * Game wires itself into the core. The death tests build a bare Core on a NoTitle runtime, which
 * has no Game.
 */
#include "runtime/psx/core/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/guest_call_census.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/host_turn_clock.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/debug/store_watch.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/platform/fs.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using core_test::ChannelLog;
using core_test::Machine;
using core_test::NoTitle;

// Works on any range of integer-like words; an empty range counts as all zero.
bool allZero(const auto& words) {
  return std::all_of(words.begin(), words.end(), [](auto word) { return word == 0; });
}

TEST(Core, StartsZeroedWithTheDmaControllerReset) {
  NoTitle runtime;
  const auto core = std::make_unique<Core>(runtime);
  EXPECT_EQ(core->game, nullptr);
  EXPECT_EQ(&core->runtime, &runtime);
  EXPECT_TRUE(allZero(core->gpr));
  EXPECT_EQ(core->hi, 0u);
  EXPECT_EQ(core->lo, 0u);
  EXPECT_EQ(core->pc, 0u);
  EXPECT_TRUE(allZero(core->cop0));
  EXPECT_TRUE(allZero(core->ram));
  EXPECT_TRUE(allZero(core->scratchpad));
  // DPCR is the one DMA field with a non-zero reset value; DICR, the owed callbacks and the MDEC
  // transfer state start clear.
  EXPECT_EQ(core->dma.dpcr, 0x07654321u);
  EXPECT_EQ(core->dma.dicr, 0u);
  EXPECT_EQ(core->dma.owed, 0u);
  EXPECT_FALSE(core->dma.mdecInFlight());
  EXPECT_EQ(core->catalogGeneration, 1u);
  EXPECT_EQ(core->announcedPicture.aspect, 0);
  EXPECT_EQ(core->announcedPicture.nativeWidth, -1);
  EXPECT_EQ(core->announcedPicture.renderWidth, -1);
  EXPECT_EQ(core->writerDepth, 0);
  EXPECT_EQ(core->pendingWork, 0u);
  EXPECT_EQ(core->journal, nullptr);
  EXPECT_FALSE(core->writeRollback.armed());
  EXPECT_FALSE(core->storeWatch().armed());
  EXPECT_FALSE(core->vertexPlaces().tablesExist());
  EXPECT_NE(&core->gpu(), nullptr);
  EXPECT_EQ(core->nativeEntry, 0u);
  EXPECT_EQ(core->guestWriterLatch().depth(), 0u);
  EXPECT_EQ(core->guestCallCensus().completed(), 0u);
  EXPECT_FALSE(core->hostTurnClock().armed());
  EXPECT_FALSE(core->executionControl().pending());
  EXPECT_EQ(core->nativeDispatcher().differential(), nullptr);
}

TEST(Core, ArmsTheOverrideDifferentialOnlyWhenItsSettingsAllow) {
  struct Case {
    const char* selectors;
    bool attached;
    std::vector<std::string> lines;
  };
  // A blank selector list arms nothing and logs nothing. A selector that starts with 0x but is not
  // hex is refused with one error line. Two valid selectors arm and log their count and list. The
  // armed case comes last, so the earlier cases can expect no report file at the shared path.
  const Case cases[] = {
      {" ", false, {}},
      {"0xZZ",
       false,
       {"[override-diff:error] REFUSED, not armed: selector '0xZZ' starts with 0x but is not a 32-bit hex address"}},
      {"0x80010000,camera",
       true,
       {"[override-diff] ARMED for 2 selector(s) [0x80010000, camera]: sampling the first 16 call(s) of each "
        "override and every 64th after; report {report}"}},
  };
  const test_support::TempDir dir;
  const std::string report = dir.file("report.json");
  // The report path is set once for every case and cleared after the loop.
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_OVERRIDE_DIFF_REPORT", report));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selectors);
    ASSERT_TRUE(psx::config::set_runtime("CORVANE_OVERRIDE_DIFF", c.selectors));
    NoTitle runtime;
    ChannelLog log("");
    const auto core = std::make_unique<Core>(runtime);
    std::vector<std::string> lines = c.lines;
    for (std::string& line : lines) {
      // Swaps the placeholder for the temporary path; 8 is the length of "{report}".
      if (const std::size_t at = line.find("{report}"); at != std::string::npos) line.replace(at, 8, report);
    }
    EXPECT_EQ(log.take(), lines) << "logged once, at construction";
    EXPECT_EQ(core->nativeDispatcher().differential() != nullptr, c.attached);
    EXPECT_EQ(Fs::exists(report), c.attached) << "an armed differential writes its first report at once";
    // Cleared for each case, so the next Core sees only its own selectors.
    psx::config::clear_runtime("CORVANE_OVERRIDE_DIFF");
  }
  psx::config::clear_runtime("CORVANE_OVERRIDE_DIFF_REPORT");
}

TEST(Core, GameWiresItselfIntoTheMachine) {
  Machine machine;
  EXPECT_EQ(machine.core.game, &machine.game);
}

TEST(Core, MaskedInterruptIsRecordedButNotEnabled) {
  Machine machine;
  // Raising sets I_STAT bit 7 (0x80) and bit 0 of pendingWork even while I_MASK is 0; the enabled
  // queries AND I_STAT with the mask.
  machine.core.raiseInterrupt(IrqBit::kController);
  EXPECT_EQ(machine.game.iStat, 0x80u);
  EXPECT_EQ(machine.core.pendingWork & 1u, 1u);
  EXPECT_FALSE(machine.core.irqPendingEnabled(IrqBit::kController));
  EXPECT_EQ(machine.core.irqPendingEnabled(), 0u);

  // Setting only mask bit 0x80 enables exactly that source, and the query with no argument returns
  // the set of enabled bits.
  machine.game.iMask = 0x80;
  EXPECT_TRUE(machine.core.irqPendingEnabled(IrqBit::kController));
  EXPECT_FALSE(machine.core.irqPendingEnabled(IrqBit::kVBlank));
  EXPECT_EQ(machine.core.irqPendingEnabled(), 0x80u);
}

TEST(Core, LatchMovesAPendingCdInterruptOnce) {
  Machine machine;
  // The latch moves the CD controller's pending interrupt into I_STAT bit 2 and clears the
  // controller's latch, so a second latch after I_STAT is cleared adds nothing.
  core_test::latchCdInterrupt(machine.game);
  EXPECT_EQ(machine.core.irqStatLatch(), 0x4u);
  EXPECT_FALSE(machine.game.cd().irqLatch());
  EXPECT_EQ(machine.core.pendingWork & 1u, 1u);

  machine.game.iStat = 0;
  machine.core.pendingWork = 0;
  EXPECT_EQ(machine.core.irqStatLatch(), 0u);
  EXPECT_EQ(machine.core.pendingWork, 0u);
}

TEST(Core, EveryInterruptQueryLatchesFirst) {
  Machine machine;
  machine.game.iMask = 0x4;
  core_test::latchCdInterrupt(machine.game);
  // A query latches before it answers.
  EXPECT_TRUE(machine.core.irqPendingEnabled(IrqBit::kCdRom));
  core_test::latchCdInterrupt(machine.game);
  machine.game.iStat = 0;
  // Even with I_STAT cleared after the second CD latch, the query returns 0x4, because it latched
  // the controller first.
  EXPECT_EQ(machine.core.irqPendingEnabled(), 0x4u);
}

TEST(Core, LogsEveryRaisedInterrupt) {
  Machine machine;
  ChannelLog log("irq");
  machine.core.raiseInterrupt(IrqBit::kVBlank);
  machine.game.iMask = 0x4;
  core_test::latchCdInterrupt(machine.game);
  machine.core.irqStatLatch();
  // VBlank alone gives I_STAT 0x001 while masked; the CD bit then gives 0x001 | 0x004 = 0x005 with
  // its mask bit set.
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "[irq] IRQ0 raised -> I_STAT=0x001 (mask=0x000, masked by the guest)",
                            "[irq] IRQ2 raised -> I_STAT=0x005 (mask=0x004, enabled)",
                        }));
}

TEST(CoreDeathTest, InterruptWithoutAGameIsFatal) {
  NoTitle runtime;
  const auto core = std::make_unique<Core>(runtime);
  // I_STAT lives in the Game, so raising an interrupt on a core without one must abort with the
  // message instead of following a null pointer.
  EXPECT_DEATH(core->raiseInterrupt(IrqBit::kVBlank), "FATAL: the machine was asked for its Game before one was wired");
}

// The pad port is reached through the machine's own wiring, not its Game: a
// bare machine touching the port's registers must stop loudly, not follow a
// null port.
TEST(CoreDeathTest, PadPortAccessWithoutAPortIsFatal) {
  NoTitle runtime;
  const auto core = std::make_unique<Core>(runtime);
  constexpr std::uint32_t kJoyStat = 0x1F801044;
  EXPECT_DEATH(core->io_read(kJoyStat, 4), "FATAL: the machine was asked for its pad serial port before one was wired");
}

}  // namespace
