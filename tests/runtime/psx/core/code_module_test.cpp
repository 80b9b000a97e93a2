/*
 * Checks how guest code modules are recognised and entered as images in the core's image catalog.
 * WindowTitle gives a machine a fixed RAM window. A CD landing that lies wholly inside that window
 * hashes the whole window with SHA-256, logs one line and activates one image named by the module
 * and its digest. Stock CdRead landings are published as images of their own landed range when
 * they fit the given window, and an empty given window lets any range through. A landing that is
 * empty or runs past main RAM queues a fault exit at the current pc instead. Each case builds a
 * fresh machine, so image and generation numbers start at 1.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/cd/stock_read_landing.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "tests/support/bare_title.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using core_test::ChannelLog;
using psx::code_module::Digest;
using psx::cpu::ExecutionExitReason;
using Lines = std::vector<std::string>;

// Test setup writes use the native write source, not a guest store.
constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;
// Physical RAM offsets of a 32 KiB window; the log prints it in KSEG0 form as
// 0x80010000..0x80018000.
constexpr GuestAddressRange kWindow{0x10000, 0x18000};

// A bare title that differs only in answering the code-module window with the range it was built
// with.
class WindowTitle final : public test_support::BareTitle {
 public:
  explicit WindowTitle(GuestAddressRange window) : window_(window) {}
  GuestAddressRange guestCodeModuleWindow() const override { return window_; }

 private:
  GuestAddressRange window_;
};

// A machine whose title loads code modules into a window of RAM.
struct WindowMachine {
  // runtime is declared before game and game before core, so they are built in that order: Game
  // takes the title by reference, and core binds to the Core that game then owns.
  explicit WindowMachine(GuestAddressRange window = kWindow) : runtime(window) {}
  WindowTitle runtime;
  Game game{runtime};
  Core& core = *game.core;
};

// Copies the characters of text, without a terminator, to a guest virtual address such as
// 0x80010000 through the core's memory path.
void place(Core& core, std::uint32_t address, std::string_view text) {
  core.mem_write(address, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, kNative);
}

// Hashes host RAM directly at range.begin, so range must be physical offsets like kWindow and not
// a KSEG0 address; tests compare this with what the code under test hashed.
Digest digestOf(Core& core, GuestAddressRange range) {
  return psx::code_module::digest({core.ram.data() + range.begin, range.end - range.begin});
}

TEST(CodeModule, DigestKeyIsTheFirstEightBytesReadBigEndian) {
  const std::string_view abc = "abc";
  const Digest digest = psx::code_module::digest({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()});
  EXPECT_EQ(digest.hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The first 16 hex digits, ba7816bf8f01cfea, become the 64-bit key with the first byte most
  // significant.
  EXPECT_EQ(digest.key, 0xba7816bf8f01cfeaull);
}

TEST(CodeModule, ActivationNamesTheImageByModuleAndDigest) {
  core_test::Machine machine;
  const Digest digest{"00ff", 0x1234};
  // The digest is passed in rather than computed from RAM, so the name and content must echo
  // exactly the hex 00ff and the key 0x1234 given here.
  const psx::cpu::ImageIdentity image = psx::code_module::activate(machine.core, "overlay", kWindow, digest);
  EXPECT_EQ(image, (psx::cpu::ImageIdentity{1, 1}));
  const auto description = machine.core.imageCatalog().describe(image);
  ASSERT_TRUE(description);
  EXPECT_EQ(description->name, "overlay SHA-256 00ff");
  EXPECT_EQ(description->content, 0x1234u);
  ASSERT_EQ(description->ranges.size(), 1u);
  EXPECT_EQ(description->ranges[0].begin, kWindow.begin);
  EXPECT_EQ(description->ranges[0].end, kWindow.end);
}

TEST(CodeModule, LandingWhollyInsideTheWindowActivatesItOnce) {
  struct Case {
    GuestAddressRange landed;
    bool activates;
  };
  // Only non-empty ranges with begin >= 0x10000 and end <= 0x18000 activate: 0x0F000..0x10800
  // starts below the window, 0x17800..0x18800 ends past it, 0x12000..0x12000 is empty and
  // 0x20000..0x20800 lies outside.
  const Case cases[] = {
      {{0x12000, 0x12800}, true},  {{0x10000, 0x18000}, true},   {{0x0F000, 0x10800}, false},
      {{0x17800, 0x18800}, false}, {{0x12000, 0x12000}, false},  {{0x20000, 0x20800}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:X}..{:X}", c.landed.begin, c.landed.end));
    WindowMachine machine;
    // Puts text at the window's start, so the digest checked below covers written content.
    place(machine.core, 0x80010000, "module text");
    ChannelLog log("");
    psx::code_module::publishLanding(machine.core, c.landed);
    // A second landing into a window that is already active must add no log line and no second
    // image: the log holds exactly one line and the image is still generation 1.
    psx::code_module::publishLanding(machine.core, c.landed);
    // Resolved by the whole window, not by the landed range, because the image covers the window.
    const auto image = machine.core.imageCatalog().resolve(kWindow);
    EXPECT_EQ(image.has_value(), c.activates);
    if (!c.activates) {
      EXPECT_EQ(log.take(), Lines{});
      continue;
    }
    // The landed address is logged in KSEG0 form: 0x12000 | 0x80000000 gives 0x80012000.
    EXPECT_EQ(log.take(), Lines{fmt::format("[code-module] activated guest code module 0x80010000..0x80018000 (image 1 "
                                            "generation 1) after a CD transfer landed at 0x{:08X}",
                                            c.landed.begin | 0x80000000u)});
    // The name uses the guest-code-module prefix and the digest of the whole window, not just of
    // the landed bytes.
    EXPECT_EQ(machine.core.imageCatalog().describe(*image)->name,
              "guest-code-module SHA-256 " + digestOf(machine.core, kWindow).hex);
  }
}

TEST(CodeModule, TitleWithoutAWindowPublishesNoLanding) {
  core_test::Machine machine;
  // core_test::Machine's title gives no window, so the same landing that activates above must
  // register nothing.
  psx::code_module::publishLanding(machine.core, {0x12000, 0x12800});
  EXPECT_FALSE(machine.core.imageCatalog().resolve({0x12000, 0x12800}));
}

TEST(CodeModule, CdTransferIntoTheWindowActivatesTheModule) {
  WindowMachine machine;
  // Three words as CD sector 0; enabling the DMA channels lets the CHCR store below run the
  // transfer at once.
  core_test::loadCdSector(machine.game, 0, std::vector<std::uint32_t>{0x27BDFFE8, 0xAFBF0010, 0x03E00008});
  core_test::enableDmaChannels(machine.core);
  ChannelLog log("");
  // Programs channel 3's MADR, BCR and CHCR (0x1F801080 + 0x30 and the next two words): 0x80 words
  // land at 0x14000..0x14200, inside the window.
  machine.core.io_write(0x1F8010B0, 0x80014000, 4);
  machine.core.io_write(0x1F8010B4, 0x00000080, 4);
  machine.core.io_write(0x1F8010B8, 0x01000000, 4);
  EXPECT_EQ(log.take(), Lines{"[code-module] activated guest code module 0x80010000..0x80018000 (image 1 generation 1) "
                              "after a CD transfer landed at 0x80014000"});
  const auto image = machine.core.imageCatalog().resolve(kWindow);
  ASSERT_TRUE(image);
  // The content key equals the window's digest after the transfer, so the window was hashed once
  // the words had landed.
  EXPECT_EQ(machine.core.imageCatalog().describe(*image)->content, digestOf(machine.core, kWindow).key);
}

TEST(CodeModule, StockReadLandingIsPublishedWhenInsideTheWindow) {
  struct Case {
    GuestAddressRange window;
    std::uint32_t address, bytes;
    bool published;
  };
  // An empty window still publishes. 0xA0017800 + 0x800 ends exactly at the window's end 0x18000
  // and fits. 0x80017800 + 0x1000 ends at 0x18800, past the window. 0x80020000 lies outside it.
  const Case cases[] = {
      {{}, 0x80012000, 0x800, true},
      {kWindow, 0x80012000, 0x800, true},
      {kWindow, 0xA0017800, 0x800, true},
      {kWindow, 0x80017800, 0x1000, false},
      {kWindow, 0x80020000, 0x800, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X}+{:X}", c.address, c.bytes));
    core_test::Machine machine;
    place(machine.core, c.address, "sector data");
    // One sector per 2048 bytes, so 0x800 bytes is 1 sector.
    const psx::cd::StockReadLanding landing{.lba = 1500, .sectors = c.bytes / 2048, .address = c.address,
                                            .bytes = c.bytes};
    ChannelLog log("cd");
    const auto published = psx::code_module::publishStockReadLanding(machine.core, landing, c.window);
    // A range within RAM never queues an exit, whether it is published or not.
    EXPECT_FALSE(machine.core.executionControl().pending());
    if (!c.published) {
      EXPECT_FALSE(published);
      EXPECT_EQ(log.take(), Lines{});
      continue;
    }
    // The catalog keys images by physical range: masking with 0x1FFFFF turns 0xA0017800 into
    // 0x17800.
    const GuestAddressRange range{c.address & 0x1FFFFF, (c.address & 0x1FFFFF) + c.bytes};
    ASSERT_TRUE(published);
    EXPECT_EQ(published->hex, digestOf(machine.core, range).hex);
    const auto image = machine.core.imageCatalog().resolve(range);
    ASSERT_TRUE(image);
    EXPECT_EQ(machine.core.imageCatalog().describe(*image)->name, "CD read SHA-256 " + published->hex);
    // The log line keeps the address as given, KSEG1 form included.
    EXPECT_EQ(log.take(), Lines{fmt::format("[cd] stock CdRead of {} sector(s) from LBA 1500 published as image 1 "
                                            "generation 1: 0x{:08X}..0x{:08X}, SHA-256 {}",
                                            c.bytes / 2048, c.address, c.address + c.bytes, published->hex)});
  }
}

TEST(CodeModule, StockReadLandingOutsideMainRamStopsTheGuestRun) {
  struct Case {
    std::uint32_t address, bytes;
  };
  // Zero bytes is empty. 0x801FFF00 + 0x200 ends at 0x80200100, past the end of 2 MiB of RAM.
  // 0x80200000 starts past it. 0x1F800000 is not a main RAM address.
  const Case cases[] = {{0x80012000, 0}, {0x801FFF00, 0x200}, {0x80200000, 4}, {0x1F800000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{:08X}+{:X}", c.address, c.bytes));
    core_test::Machine machine;
    // A known pc so the queued exit can be checked to carry it.
    machine.core.pc = 0x80045670;
    ChannelLog log("cd");
    const psx::cd::StockReadLanding landing{.lba = 22, .sectors = 1, .address = c.address, .bytes = c.bytes};
    // With an empty window the window check passes, so the refusal can only come from the main RAM
    // check.
    EXPECT_FALSE(psx::code_module::publishStockReadLanding(machine.core, landing, {}));
    const auto& pending = machine.core.executionControl().pending();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->reason, ExecutionExitReason::kFault);
    EXPECT_EQ(pending->pc, 0x80045670u);
    EXPECT_EQ(pending->message,
              "stock CdRead landing refused: the landed range is empty or does not fit guest main RAM");
    EXPECT_EQ(log.take(), Lines{fmt::format("[cd:error] stock CdRead landing of {} byte(s) at 0x{:08X} from LBA 22 was "
                                            "NOT published as an image: the landed range is empty or does not fit "
                                            "guest main RAM",
                                            c.bytes, c.address)});
  }
}

}  // namespace
