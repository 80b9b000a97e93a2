#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "quorin/digest.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/game/host_identity.h"
#include "runtime/psx/hle/memcard.h"
#include "tests/runtime/psx/hle/hle_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using hle_test::CardMachine;
using hle_test::ChannelLog;
using hle_test::kData;
using hle_test::Lines;
using hle_test::Machine;

constexpr std::uint32_t kName = kData;
constexpr std::uint32_t kBuffer = kData + 0x1000;
constexpr std::uint32_t kBlock = 8064;

TEST(Memcard, CreatesAFormattedCard) {
  CardMachine m;
  ChannelLog log("");
  m.card.init();
  EXPECT_EQ(log.take(), (Lines{"[card] formatted blank card image (MC header + 15 free dir entries)",
                               fmt::format("[card] {} (1024 frames / 128 KB)", m.path)}));
  const std::string image = m.file();
  ASSERT_EQ(image.size(), 131072u);
  EXPECT_EQ(image.substr(0, 2), "MC");
  EXPECT_EQ(static_cast<std::uint8_t>(image[127]), 0x0E);
  for (int k = 1; k <= 15; ++k) {
    const std::string frame = m.frame(k);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0xA0);
    EXPECT_EQ(frame.substr(8, 2), "\xFF\xFF");
    EXPECT_EQ(static_cast<std::uint8_t>(frame[127]), 0xA0);
  }
}

TEST(Memcard, PadsAShortFileAndKeepsAFormattedOne) {
  CardMachine m;
  test_support::writeText(m.path, std::string(1000, '\0'));
  m.card.init();
  EXPECT_EQ(m.file().size(), 131072u);
  EXPECT_EQ(m.file().substr(0, 2), "MC");
  std::string image = m.file();
  image.replace(128 * 100, 5, "kept!");
  test_support::writeText(m.path, image);
  CardMachine again;
  again.path = m.path;
  EXPECT_TRUE(psx::config::set_runtime("CORVANE_CARD", m.path));
  again.card.init();
  Memcard::Frame frame;
  ASSERT_TRUE(again.card.readFrame(100, frame));
  EXPECT_EQ(std::string(frame.begin(), frame.begin() + 5), "kept!");
}

TEST(Memcard, FrameAccessFailsWithoutACard) {
  CardMachine m;
  std::filesystem::create_directory(m.path);
  ChannelLog log("");
  Memcard::Frame frame;
  frame.fill(7);
  EXPECT_FALSE(m.card.readFrame(5, frame));
  EXPECT_EQ(frame, Memcard::Frame{}) << "zeros";
  EXPECT_FALSE(m.card.writeFrame(5, frame));
  EXPECT_FALSE(m.card.readFrame(1024, frame));
  EXPECT_FALSE(m.card.writeFrame(1024, frame));
  const Lines lines = log.take();
  EXPECT_EQ(lines[0], "[card:error] FAILED to open/create card image: " + m.path);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[card:error] read frame 5: no card image is open (" + m.path + ")"),
            lines.end());
  EXPECT_EQ(lines[lines.size() - 2], "[card:error] read frame 1024 is past the end of a 1024-frame card — refusing");
  EXPECT_EQ(lines.back(), "[card:error] write frame 1024 is past the end of a 1024-frame card — refusing");
}

TEST(Memcard, GuestSavesAndLoadsAFile) {
  CardMachine m;
  m.putString(kName, "bu00:SAVE01");
  m.putString(kData + 0x100, "hello card");
  ASSERT_TRUE(m.call(ROUTINE_CARD_ROUND_TRIP, {kName, kData + 0x100, 10, kBuffer}).returned());
  EXPECT_EQ(m.core.gpr[2], 3u);
  EXPECT_EQ(m.bytes(kBuffer, 10), "hello card");
  EXPECT_EQ(m.events(), "ok");
  const std::string directory = m.frame(1);
  EXPECT_EQ(static_cast<std::uint8_t>(directory[0]), 0x51);
  EXPECT_EQ(directory.substr(4, 4), std::string("\x80\x1F\0\0", 4)) << "one block of 8064 bytes";
  EXPECT_EQ(directory.substr(8, 2), "\xFF\xFF");
  EXPECT_EQ(directory.substr(10, 7), std::string("SAVE01\0", 7));
  EXPECT_EQ(m.frame(65).substr(0, 10), "hello card");
  EXPECT_EQ(m.open("bu00:SAVE01", 1), 3u) << "found again without the create bit";
  EXPECT_EQ(m.open("bu00:OTHER", 1), 0xFFFFFFFFu);
}

TEST(Memcard, WritesCrossFramesAndMoveThePosition) {
  CardMachine m;
  const std::uint32_t fd = m.open("bu00:DATA", 0x200);
  ASSERT_EQ(fd, 3u);
  EXPECT_EQ(m.bios('B', 0x33, {fd, 100, 0}), 100u);
  m.putBytes(kBuffer, std::string(200, 'w'));
  EXPECT_EQ(m.bios('B', 0x35, {fd, kBuffer, 200}), 0u);
  EXPECT_EQ(m.events(), "ok");
  EXPECT_EQ(m.bios('B', 0x33, {fd, 0, 1}), 300u);
  EXPECT_EQ(m.frame(65), std::string(100, '\0') + std::string(28, 'w'));
  EXPECT_EQ(m.frame(66), std::string(172, 'w').substr(0, 128));
  EXPECT_EQ(m.frame(67).substr(0, 44), std::string(44, 'w'));
  EXPECT_EQ(m.bios('B', 0x33, {fd, 0xFFFFFFF0, 2}), kBlock - 16) << "from the end";
}

TEST(Memcard, ReadsAndWritesStopAtTheFilesEnd) {
  CardMachine m;
  const std::uint32_t fd = m.open("bu00:DATA", 0x200);
  m.bios('B', 0x33, {fd, kBlock - 4, 0});
  m.putBytes(kBuffer, "abcdefgh");
  m.bios('B', 0x35, {fd, kBuffer, 8});
  EXPECT_EQ(m.events(), "error") << "the write did not fit";
  EXPECT_EQ(m.bios('B', 0x33, {fd, 0, 1}), kBlock);
  EXPECT_EQ(m.frame(128), std::string(128, '\0')) << "the frame past the block is untouched";
  m.bios('B', 0x33, {fd, kBlock - 4, 0});
  m.putBytes(kBuffer, "........");
  m.bios('B', 0x34, {fd, kBuffer, 8});
  EXPECT_EQ(m.events(), "error");
  EXPECT_EQ(m.bytes(kBuffer, 8), "abcd....");
}

TEST(Memcard, MultiBlockFilesReserveTheirBlocks) {
  CardMachine m;
  ASSERT_EQ(m.open("bu00:BIG", 0x30200), 3u);
  EXPECT_EQ(static_cast<std::uint8_t>(m.frame(1)[0]), 0x51);
  EXPECT_EQ(m.frame(1).substr(8, 2), std::string("\x01\x00", 2)) << "links to the next block";
  EXPECT_EQ(static_cast<std::uint8_t>(m.frame(2)[0]), 0x52);
  EXPECT_EQ(static_cast<std::uint8_t>(m.frame(3)[0]), 0x53);
  EXPECT_EQ(m.frame(3).substr(8, 2), "\xFF\xFF");
  ASSERT_EQ(m.open("bu00:SMALL", 0x200), 4u);
  EXPECT_EQ(m.card.dirFind("SMALL"), 4) << "past the big file's blocks";
  m.putBytes(kBuffer, std::string(3 * kBlock + 100, 'B'));
  m.bios('B', 0x35, {3, kBuffer, 3 * kBlock + 100});
  EXPECT_EQ(m.events(), "error");
  EXPECT_EQ(m.frame(64 * 4 + 1), std::string(128, '\0')) << "the small file's data is untouched";
  EXPECT_EQ(m.frame(64 + 3 * 63), std::string(128, 'B')) << "the big file's last frame";
  EXPECT_EQ(m.open("bu00:HUGE", 0xC0200), 0xFFFFFFFFu) << "twelve blocks left, not in one run";
  EXPECT_EQ(m.open("bu00:ALL", 0x100200), 0xFFFFFFFFu) << "more blocks than the card has";
  EXPECT_EQ(m.open("bu00:LAST", 0xB0200), 5u) << "entries 5 to 15";
  EXPECT_EQ(m.bios('B', 0x45, {kName}), 1u);
  m.putString(kName, "bu00:BIG");
  EXPECT_EQ(m.bios('B', 0x45, {kName}), 1u);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(static_cast<std::uint8_t>(m.frame(k)[0]), 0xA0) << k;
  EXPECT_EQ(m.frame(65), std::string(128, 'B')) << "data frames keep their bytes";
  EXPECT_EQ(m.bios('B', 0x45, {kName}), 0u) << "not found";
}

TEST(Memcard, DirectoryScanMatchesWildcards) {
  CardMachine m;
  for (const char* name : {"bu00:AB1", "bu00:AB2", "bu00:CD"}) m.open(name, 0x200);
  m.putString(kName, "bu00:AB*");
  EXPECT_EQ(m.bios('B', 0x42, {kName, kBuffer}), kBuffer);
  EXPECT_EQ(m.events(), "ok");
  EXPECT_EQ(m.string(kBuffer), "AB1");
  EXPECT_EQ(m.word(kBuffer + 24), kBlock);
  EXPECT_EQ(m.word(kBuffer + 32), 1u);
  EXPECT_EQ(m.bios('B', 0x43, {kBuffer}), kBuffer);
  EXPECT_EQ(m.string(kBuffer), "AB2");
  EXPECT_EQ(m.bios('B', 0x43, {kBuffer}), 0u);
  EXPECT_EQ(m.events(), "ok");
  struct Case {
    const char* pattern;
    const char* first;
  };
  const Case cases[] = {{"bu00:?D", "CD"}, {"bu00:*2", "AB2"}, {"bu00:*", "AB1"}, {"bu00:A?*", "AB1"},
                        {"bu00:X*", ""},   {"bu00:AB", ""},    {"bu00:C*D**", "CD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    m.putString(kName, c.pattern);
    const std::uint32_t found = m.bios('B', 0x42, {kName, kBuffer});
    EXPECT_EQ(found, *c.first ? kBuffer : 0u);
    if (*c.first) {
      EXPECT_EQ(m.string(kBuffer), c.first);
    }
    EXPECT_EQ(m.events(), "ok");
  }
}

TEST(Memcard, RefusesFileNumbersThatAreNotOpen) {
  CardMachine m;
  m.open("bu00:A", 0x200);
  m.open("bu00:B", 0x200);
  m.open("bu00:C", 0x200);
  m.bios('B', 0x36, {5});
  for (const std::uint32_t fd : {11u, 5u}) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(m.bios('B', 0x33, {fd, 0, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(m.bios('B', 0x34, {fd, kBuffer, 4}), 0xFFFFFFFFu);
    EXPECT_EQ(m.bios('B', 0x35, {fd, kBuffer, 4}), 0xFFFFFFFFu);
    EXPECT_EQ(m.bios('B', 0x36, {fd}), 0xFFFFFFFFu);
    EXPECT_EQ(m.events(), "") << "no event";
  }
  EXPECT_EQ(m.bios('B', 0x36, {2}), 2u);
  EXPECT_EQ(m.bios('B', 0x33, {1, 5, 0}), 0u);
}

TEST(Memcard, ConsoleFilesGoToTheLog) {
  CardMachine m;
  m.putBytes(kBuffer, "out text");
  ChannelLog log("");
  EXPECT_EQ(m.bios('B', 0x35, {1, kBuffer, 8}), 8u);
  EXPECT_EQ(m.bios('B', 0x35, {2, kBuffer, 3}), 3u);
  EXPECT_EQ(hle_test::withPrefix(log.take(), "[guest"), (Lines{"[guest-stdout] out text", "[guest-stderr:error] out"}));
}

// Files of this process cannot grow past a few bytes while it lives, as on
// a full disk.
class FullDisk {
 public:
  FullDisk() : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    const rlimit tiny{16, previous_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  void (*handler_)(int);
  rlimit previous_{};
};

TEST(Memcard, FrameCallsReportHostFailures) {
  CardMachine m;
  m.putBytes(kBuffer, std::string(128, 'f'));
  EXPECT_EQ(m.bios('B', 0x4E, {0, 100, kBuffer}), 1u);
  EXPECT_EQ(m.events(), "ok");
  EXPECT_EQ(m.frame(100), std::string(128, 'f'));
  EXPECT_EQ(m.bios('B', 0x4F, {0, 100, kBuffer + 0x100}), 1u);
  EXPECT_EQ(m.bytes(kBuffer + 0x100, 128), std::string(128, 'f'));
  EXPECT_EQ(m.events(), "ok");
  EXPECT_EQ(m.bios('B', 0x4E, {0, 101, 0}), 1u) << "a probe writes nothing";
  EXPECT_EQ(m.events(), "ok");
  // The host refuses the next write: the game hears of it, the file keeps its bytes.
  m.putBytes(kBuffer, std::string(128, 'g'));
  {
    const FullDisk full;
    EXPECT_EQ(m.bios('B', 0x4E, {0, 100, kBuffer}), 1u);
  }
  EXPECT_EQ(m.events(), "error");
  EXPECT_EQ(m.frame(100), std::string(128, 'f'));
  m.bios('B', 0x4F, {0, 100, kBuffer + 0x100});
  EXPECT_EQ(m.bytes(kBuffer + 0x100, 128), std::string(128, 'f')) << "memory matches the file";
  EXPECT_EQ(m.events(), "ok");
  m.bios('B', 0x4F, {0, 1024, kBuffer + 0x100});
  EXPECT_EQ(m.events(), "error");
  EXPECT_EQ(m.bytes(kBuffer + 0x100, 128), std::string(128, '\0'));
}

TEST(Memcard, AnswersTheStatusCallsAndCountsEveryCall) {
  CardMachine m;
  EXPECT_EQ(m.bios('A', 0xAB, {0}), 1u);
  EXPECT_EQ(m.events(), "ok");
  EXPECT_EQ(m.bios('B', 0x4C, {}), 1u);
  EXPECT_EQ(m.bios('B', 0x50, {}), 0u);
  EXPECT_EQ(m.bios('B', 0x5C, {}), 1u);
  m.core.gpr[9] = 0x99;
  EXPECT_FALSE(m.call(ROUTINE_CALL_B0, {}).returned());
  ChannelLog log("");
  m.card.syscallLog.report("now");
  EXPECT_EQ(log.take(), Lines{"[card] BIOS card syscalls (now): 5 call(s), 1 unhandled. called: A0:0xAB=1, B0:0x4C=1, "
                              "B0:0x50=1, B0:0x5C=1, B0:0x99=1. unhandled: B0:0x99=1"});
}

TEST(Memcard, SnapshotDigestsTheImage) {
  CardMachine m;
  const psx::input::CardSnapshot blank = m.card.snapshot();
  EXPECT_EQ(blank.identity.kind, 2);
  ASSERT_EQ(blank.bytes.size(), 131072u);
  EXPECT_FALSE(std::filesystem::exists(m.path)) << "a snapshot creates nothing";
  m.open("bu00:X", 0x200);
  const psx::input::CardSnapshot used = m.card.snapshot();
  const std::string image = m.file();
  EXPECT_EQ(used.bytes, std::vector<std::uint8_t>(image.begin(), image.end()));
  EXPECT_EQ(used.identity.digest, quorin::content::sha256(used.bytes));
  EXPECT_NE(used.identity.digest, blank.identity.digest);
}

TEST(Memcard, ResolvesThePathInOrder) {
  psx::game::HostIdentity identity{"title.mcr"};
  EXPECT_EQ(Memcard::resolvePath(nullptr), "scratch/saves/card.mcr");
  EXPECT_EQ(Memcard::resolvePath(&identity), "title.mcr");
  EXPECT_TRUE(psx::config::set_runtime("CORVANE_CARD", "  knob.mcr "));
  EXPECT_EQ(Memcard::resolvePath(&identity), "knob.mcr");
  psx::config::clear_runtime("CORVANE_CARD");
}

}  // namespace
