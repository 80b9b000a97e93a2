/*
 * Tests the emulated memory card, a 131072-byte image of 1024 frames of 128 bytes. Frame 0 is the
 * "MC" header and frames 1..15 are directory entries, whose last byte is the XOR of the first 127.
 * File data is kept in 8064-byte blocks starting at frame 64 * n + 1. Guest calls go through
 * CardMachine (open, B0 seek/read/write/close, firstfile/nextfile, delete, frame read/write), with
 * outcomes read back as events "ok" or "error" and checked against the image file. Other tests
 * cover refusing files that are not cards, a card locked by another instance, host write failures,
 * snapshots, path resolution and the one-time copy of a shared card.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "quorin/digest.h"
#include "quorin/user_data.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/game/host_identity.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/host/title_identity.h"
#include "tests/runtime/psx/hle/hle_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using hle_test::CardMachine;
using hle_test::ChannelLog;
using hle_test::kData;
using hle_test::Lines;
using hle_test::Machine;
using hle_test::withPrefix;

constexpr std::uint32_t kName = kData;
constexpr std::uint32_t kBuffer = kData + 0x1000;
// One block's data: 63 frames of 128 bytes.
constexpr std::uint32_t kBlock = 8064;

TEST(Memcard, CreatesAFormattedCard) {
  CardMachine m;
  ChannelLog log("");
  m.card.init();
  // An absent file is formatted and sized on init.
  EXPECT_EQ(log.take(), (Lines{"[card] formatted blank card image (MC header + 15 free dir entries)",
                               fmt::format("[card] {} (1024 frames / 128 KB)", m.path)}));
  const std::string image = m.file();
  ASSERT_EQ(image.size(), 131072u);
  EXPECT_EQ(image.substr(0, 2), "MC");
  // 0x0E is 'M' ^ 'C', the XOR of the header frame's first 127 bytes.
  EXPECT_EQ(static_cast<std::uint8_t>(image[127]), 0x0E);
  for (int k = 1; k <= 15; ++k) {
    const std::string frame = m.frame(k);
    // A free entry is 0xA0 with no next link (0xFFFF); its checksum stays 0xA0 because 0xFF ^ 0xFF
    // cancels.
    EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0xA0);
    EXPECT_EQ(frame.substr(8, 2), "\xFF\xFF");
    EXPECT_EQ(static_cast<std::uint8_t>(frame[127]), 0xA0);
  }
}

// The header and directory of a card as this program formats it.
std::string formattedCard() {
  // Header and directory only, 2048 bytes (16 frames), so tests append 129024 bytes for a full
  // card.
  const auto formatted = Memcard::formattedDirectory();
  return std::string(formatted.begin(), formatted.end());
}

TEST(Memcard, PadsAShortCardAndKeepsAFormattedOne) {
  CardMachine m;
  // 2048 + 998 bytes: a valid but short card that init must pad without altering.
  const std::string shortCard = formattedCard() + std::string(998, '\x11');
  test_support::writeText(m.path, shortCard);
  m.card.init();
  EXPECT_EQ(m.file().size(), 131072u);
  EXPECT_EQ(m.file().substr(0, shortCard.size()), shortCard);
  std::string image = m.file();
  // Byte 128 * 100 is the start of frame 100.
  image.replace(128 * 100, 5, "kept!");
  test_support::writeText(m.path, image);
  CardMachine again;
  again.path = m.path;
  // The runtime override points the second machine at the same path, so it opens the card the
  // first one wrote.
  EXPECT_TRUE(psx::config::set_runtime("CORVANE_CARD", m.path));
  again.card.init();
  EXPECT_TRUE(again.card.isWritable()) << "machines of one process share the card";
  Memcard::Frame frame;
  ASSERT_TRUE(again.card.readFrame(100, frame));
  EXPECT_EQ(std::string(frame.begin(), frame.begin() + 5), "kept!");
}

// Formatting a file that is not a card would destroy whatever it holds: it
// is refused, said once, and left byte for byte. Starting with "MC" does not
// make a file a card: its header and directory frames must hold their
// checksums. An empty file holds nothing and becomes a blank card like a
// missing one.
TEST(Memcard, RefusesAFileThatIsNotACardAndLeavesItUntouched) {
  struct Case {
    std::string contents;
    bool opens;
    std::string reason;
  };
  std::string badDirectory = formattedCard() + std::string(129024, '\0');
  // Changes a directory byte without fixing the checksum.
  badDirectory[7 * 128 + 5] = 'x';
  std::string goodCard = formattedCard() + std::string(129024, '\0');
  goodCard[7 * 128 + 5] = 'x';
  // XORing the checksum byte with the same 'x' restores it, so goodCard is valid.
  goodCard[7 * 128 + 127] ^= 'x';
  // A file of zeros still lacks "MC", and "MC, my notes" is 12 bytes, short of the directory. An
  // empty file opens and is formatted.
  const Case cases[] = {
      {"my notes, not a card", false, "it does not start with \"MC\""},
      {std::string(131072, '\0'), false, "it does not start with \"MC\""},
      {"M", false, "it does not start with \"MC\""},
      {"MC, my notes", false, "it ends within the card's directory, after 12 of its 2048 bytes"},
      {"MC" + std::string(131070, '\0'), false, "the checksum of its header frame does not hold"},
      {"MCbook" + std::string(131066, ' '), false, "the checksum of its header frame does not hold"},
      {badDirectory, false, "the checksum of its directory frame 7 does not hold"},
      {goodCard, true, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents.substr(0, 20));
    CardMachine m;
    test_support::writeText(m.path, c.contents);
    ChannelLog log("");
    Memcard::Frame frame{};
    // Reading, writing and isOpen all follow whether the file was accepted.
    EXPECT_EQ(m.card.readFrame(1, frame), c.opens);
    EXPECT_EQ(m.card.writeFrame(1, frame), c.opens);
    EXPECT_EQ(m.card.isOpen(), c.opens);
    if (c.opens) {
      EXPECT_EQ(m.file().substr(0, 2), "MC");
      continue;
    }
    // A refused file is left byte for byte, and exactly one refusal line is logged.
    EXPECT_EQ(m.file(), c.contents);
    const Lines refusals = withPrefix(log.take(), "[card:error] " + m.path + " is not a memory card image");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("image (" + c.reason + "); it is left untouched"), std::string::npos) << refusals[0];
  }
}

// Another running program holds the card (a lock on its own descriptor of
// the lock file): this one reads what is there but never writes the file,
// and each refused save fails as the guest sees it.
TEST(Memcard, ASecondInstanceReadsTheCardButDoesNotWriteIt) {
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "a card" : "no card yet");
    CardMachine m;
    std::string card(131072, '\0');
    const auto formatted = Memcard::formattedDirectory();
    card.replace(0, formatted.size(), std::string(formatted.begin(), formatted.end()));
    if (exists) test_support::writeText(m.path, card);
    // Taking the exclusive lock on the card's .lock file, on this test's own descriptor, stands in
    // for another running instance.
    const int held = ::open((m.path + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ChannelLog log("");
    Memcard::Frame frame{};
    EXPECT_TRUE(m.card.readFrame(0, frame));
    // Frame 0 reads the file's header, or a blank formatted one when no file exists; both equal
    // the first frame of card.
    EXPECT_EQ(std::string(frame.begin(), frame.end()), card.substr(0, 128));
    EXPECT_FALSE(m.card.isWritable());
    frame.fill(0x5A);
    EXPECT_FALSE(m.card.writeFrame(20, frame));
    EXPECT_FALSE(m.card.writeFrame(21, frame));
    // A missing card is not created while the lock is held.
    EXPECT_EQ(std::filesystem::exists(m.path), exists);
    if (exists) {
      EXPECT_EQ(m.file(), card);
    }
    const Lines lines = log.take();
    EXPECT_EQ(withPrefix(lines, "[card:error] " + m.path +
                                    ": the memory card is in use by another running instance; this run reads the "
                                    "card but does not write it")
                  .size(),
              1u);
    EXPECT_EQ(withPrefix(lines, "[card:error] write frame 20: " + m.path + " is in use").size(), 1u);
    // Only the first refused write is logged.
    EXPECT_TRUE(withPrefix(lines, "[card:error] write frame 21").empty()) << "said once";
    ::close(held);
  }
}

TEST(Memcard, FrameAccessFailsWithoutACard) {
  CardMachine m;
  // A directory at the card path makes opening and creating the image fail.
  std::filesystem::create_directory(m.path);
  ChannelLog log("");
  Memcard::Frame frame;
  frame.fill(7);
  EXPECT_FALSE(m.card.readFrame(5, frame));
  // A failed read zero-fills the frame rather than leaving the caller's bytes.
  EXPECT_EQ(frame, Memcard::Frame{}) << "zeros";
  EXPECT_FALSE(m.card.writeFrame(5, frame));
  EXPECT_FALSE(m.card.readFrame(1024, frame));
  EXPECT_FALSE(m.card.writeFrame(1024, frame));
  const Lines lines = log.take();
  EXPECT_EQ(lines[0], "[card:error] FAILED to open/create card image: " + m.path);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[card:error] read frame 5: no card image is open (" + m.path + ")"),
            lines.end());
  // Frame 1024 is one past the last valid frame, 1023.
  EXPECT_EQ(lines[lines.size() - 2], "[card:error] read frame 1024 is past the end of a 1024-frame card — refusing");
  EXPECT_EQ(lines.back(), "[card:error] write frame 1024 is past the end of a 1024-frame card — refusing");
}

TEST(Memcard, GuestSavesAndLoadsAFile) {
  CardMachine m;
  m.putString(kName, "bu00:SAVE01");
  m.putString(kData + 0x100, "hello card");
  // The guest routine creates the file, writes 10 bytes, reads them back and returns the file
  // number 3.
  ASSERT_TRUE(m.call(ROUTINE_CARD_ROUND_TRIP, {kName, kData + 0x100, 10, kBuffer}).returned());
  EXPECT_EQ(m.core.gpr[2], 3u);
  EXPECT_EQ(m.bytes(kBuffer, 10), "hello card");
  EXPECT_EQ(m.events(), "ok");
  const std::string directory = m.frame(1);
  // 0x51 marks the first block of a file; the size word holds 0x1F80 = 8064 little-endian and the
  // name starts at byte 10.
  EXPECT_EQ(static_cast<std::uint8_t>(directory[0]), 0x51);
  EXPECT_EQ(directory.substr(4, 4), std::string("\x80\x1F\0\0", 4)) << "one block of 8064 bytes";
  EXPECT_EQ(directory.substr(8, 2), "\xFF\xFF");
  EXPECT_EQ(directory.substr(10, 7), std::string("SAVE01\0", 7));
  // The file in directory entry 1 starts its data at frame 65.
  EXPECT_EQ(m.frame(65).substr(0, 10), "hello card");
  EXPECT_EQ(m.open("bu00:SAVE01", 1), 3u) << "found again without the create bit";
  EXPECT_EQ(m.open("bu00:OTHER", 1), 0xFFFFFFFFu);
}

TEST(Memcard, WritesCrossFramesAndMoveThePosition) {
  CardMachine m;
  // Flag 0x200 creates the file; file numbers start at 3.
  const std::uint32_t fd = m.open("bu00:DATA", 0x200);
  ASSERT_EQ(fd, 3u);
  // B0:0x33 is seek(fd, offset, whence) with whence 0 from the start, 1 from the current position
  // and 2 from the end.
  EXPECT_EQ(m.bios('B', 0x33, {fd, 100, 0}), 100u);
  m.putBytes(kBuffer, std::string(200, 'w'));
  EXPECT_EQ(m.bios('B', 0x35, {fd, kBuffer, 200}), 0u);
  EXPECT_EQ(m.events(), "ok");
  EXPECT_EQ(m.bios('B', 0x33, {fd, 0, 1}), 300u);
  // 200 bytes from offset 100 fill bytes 100..127 of frame 65 (28), all of frame 66 (128) and 44
  // bytes of frame 67: 28 + 128 + 44 = 200.
  EXPECT_EQ(m.frame(65), std::string(100, '\0') + std::string(28, 'w'));
  EXPECT_EQ(m.frame(66), std::string(172, 'w').substr(0, 128));
  EXPECT_EQ(m.frame(67).substr(0, 44), std::string(44, 'w'));
  // Offset 0xFFFFFFF0 is -16, so seeking from the end gives 8064 - 16.
  EXPECT_EQ(m.bios('B', 0x33, {fd, 0xFFFFFFF0, 2}), kBlock - 16) << "from the end";
}

TEST(Memcard, ReadsAndWritesStopAtTheFilesEnd) {
  CardMachine m;
  const std::uint32_t fd = m.open("bu00:DATA", 0x200);
  m.bios('B', 0x33, {fd, kBlock - 4, 0});
  m.putBytes(kBuffer, "abcdefgh");
  // Only 4 of the 8 bytes fit before offset 8064; the position stops at the file's end and the
  // event is "error".
  m.bios('B', 0x35, {fd, kBuffer, 8});
  EXPECT_EQ(m.events(), "error") << "the write did not fit";
  EXPECT_EQ(m.bios('B', 0x33, {fd, 0, 1}), kBlock);
  EXPECT_EQ(m.frame(128), std::string(128, '\0')) << "the frame past the block is untouched";
  m.bios('B', 0x33, {fd, kBlock - 4, 0});
  m.putBytes(kBuffer, "........");
  m.bios('B', 0x34, {fd, kBuffer, 8});
  EXPECT_EQ(m.events(), "error");
  // The read returns the 4 bytes left, "abcd", and leaves the rest of the buffer as it was.
  EXPECT_EQ(m.bytes(kBuffer, 8), "abcd....");
}

TEST(Memcard, MultiBlockFilesReserveTheirBlocks) {
  CardMachine m;
  // The upper bits 0x3 of 0x30200 ask for three blocks, which take directory entries 1..3.
  ASSERT_EQ(m.open("bu00:BIG", 0x30200), 3u);
  EXPECT_EQ(static_cast<std::uint8_t>(m.frame(1)[0]), 0x51);
  // The link 0x0001 names the next entry by 0-based index, frame 2.
  EXPECT_EQ(m.frame(1).substr(8, 2), std::string("\x01\x00", 2)) << "links to the next block";
  // 0x52 marks a middle block and 0x53 the last one.
  EXPECT_EQ(static_cast<std::uint8_t>(m.frame(2)[0]), 0x52);
  EXPECT_EQ(static_cast<std::uint8_t>(m.frame(3)[0]), 0x53);
  EXPECT_EQ(m.frame(3).substr(8, 2), "\xFF\xFF");
  ASSERT_EQ(m.open("bu00:SMALL", 0x200), 4u);
  EXPECT_EQ(m.card.dirFind("SMALL"), 4) << "past the big file's blocks";
  m.putBytes(kBuffer, std::string(3 * kBlock + 100, 'B'));
  // 3 * 8064 + 100 bytes overflow the three blocks: the 189 data frames 65..253 fill and the
  // remaining 100 bytes are refused.
  m.bios('B', 0x35, {3, kBuffer, 3 * kBlock + 100});
  EXPECT_EQ(m.events(), "error");
  EXPECT_EQ(m.frame(64 * 4 + 1), std::string(128, '\0')) << "the small file's data is untouched";
  EXPECT_EQ(m.frame(64 + 3 * 63), std::string(128, 'B')) << "the big file's last frame";
  // 0xC0200 asks for 12 blocks and 0x100200 for 16, against 11 free entries out of 15.
  EXPECT_EQ(m.open("bu00:HUGE", 0xC0200), 0xFFFFFFFFu) << "twelve blocks left, not in one run";
  EXPECT_EQ(m.open("bu00:ALL", 0x100200), 0xFFFFFFFFu) << "more blocks than the card has";
  // Eleven blocks fit exactly in entries 5..15.
  EXPECT_EQ(m.open("bu00:LAST", 0xB0200), 5u) << "entries 5 to 15";
  // B0:0x45 deletes: 1 on success, 0 when the name is not found.
  EXPECT_EQ(m.bios('B', 0x45, {kName}), 1u);
  m.putString(kName, "bu00:BIG");
  EXPECT_EQ(m.bios('B', 0x45, {kName}), 1u);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(static_cast<std::uint8_t>(m.frame(k)[0]), 0xA0) << k;
  // Deleting frees only the directory entries; the data frames keep their bytes.
  EXPECT_EQ(m.frame(65), std::string(128, 'B')) << "data frames keep their bytes";
  EXPECT_EQ(m.bios('B', 0x45, {kName}), 0u) << "not found";
}

TEST(Memcard, DirectoryScanMatchesWildcards) {
  CardMachine m;
  for (const char* name : {"bu00:AB1", "bu00:AB2", "bu00:CD"}) m.open(name, 0x200);
  m.putString(kName, "bu00:AB*");
  // B0:0x42 finds the first match and fills the buffer with its name, size at +24 and another word
  // at +32. B0:0x43 continues the scan from that match.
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
  // Closing file 5 makes it one of the numbers to refuse, alongside 11, which was never opened.
  m.bios('B', 0x36, {5});
  for (const std::uint32_t fd : {11u, 5u}) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(m.bios('B', 0x33, {fd, 0, 0}), 0xFFFFFFFFu);
    EXPECT_EQ(m.bios('B', 0x34, {fd, kBuffer, 4}), 0xFFFFFFFFu);
    EXPECT_EQ(m.bios('B', 0x35, {fd, kBuffer, 4}), 0xFFFFFFFFu);
    EXPECT_EQ(m.bios('B', 0x36, {fd}), 0xFFFFFFFFu);
    // Refused file numbers raise no card event.
    EXPECT_EQ(m.events(), "") << "no event";
  }
  // Files 1 and 2 are the console; closing 2 returns its number, and seeking file 1 returns 0.
  EXPECT_EQ(m.bios('B', 0x36, {2}), 2u);
  EXPECT_EQ(m.bios('B', 0x33, {1, 5, 0}), 0u);
}

TEST(Memcard, ConsoleFilesGoToTheLog) {
  CardMachine m;
  m.putBytes(kBuffer, "out text");
  ChannelLog log("");
  // Writes to file 1 go to the guest stdout log and writes to file 2 to its stderr channel; each
  // returns the byte count.
  EXPECT_EQ(m.bios('B', 0x35, {1, kBuffer, 8}), 8u);
  EXPECT_EQ(m.bios('B', 0x35, {2, kBuffer, 3}), 3u);
  EXPECT_EQ(hle_test::withPrefix(log.take(), "[guest"), (Lines{"[guest-stdout] out text", "[guest-stderr:error] out"}));
}

// Files of this process cannot grow past a few bytes while it lives, as on
// a full disk.
class FullDisk {
 public:
  // SIGXFSZ is ignored so exceeding the 16-byte file-size limit fails the write instead of ending
  // the process.
  FullDisk() : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    const rlimit tiny{16, previous_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tiny);
  }
  // Restores the limit and the previous handler; copies are deleted so they are restored only
  // once.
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
  // B0:0x4E writes a frame (port, frame, address) and B0:0x4F reads one; both return 1 when
  // accepted and report the outcome as an event.
  EXPECT_EQ(m.bios('B', 0x4E, {0, 100, kBuffer}), 1u);
  EXPECT_EQ(m.events(), "ok");
  EXPECT_EQ(m.frame(100), std::string(128, 'f'));
  EXPECT_EQ(m.bios('B', 0x4F, {0, 100, kBuffer + 0x100}), 1u);
  EXPECT_EQ(m.bytes(kBuffer + 0x100, 128), std::string(128, 'f'));
  EXPECT_EQ(m.events(), "ok");
  // An address of 0 only probes the card and writes nothing.
  EXPECT_EQ(m.bios('B', 0x4E, {0, 101, 0}), 1u) << "a probe writes nothing";
  EXPECT_EQ(m.events(), "ok");
  // The host refuses the next write: the game hears of it, the file keeps its bytes.
  m.putBytes(kBuffer, std::string(128, 'g'));
  {
    const FullDisk full;
    // The call is still accepted; the host failure arrives as the "error" event.
    EXPECT_EQ(m.bios('B', 0x4E, {0, 100, kBuffer}), 1u);
  }
  EXPECT_EQ(m.events(), "error");
  EXPECT_EQ(m.frame(100), std::string(128, 'f'));
  m.bios('B', 0x4F, {0, 100, kBuffer + 0x100});
  EXPECT_EQ(m.bytes(kBuffer + 0x100, 128), std::string(128, 'f')) << "memory matches the file";
  EXPECT_EQ(m.events(), "ok");
  // Frame 1024 is out of range: the read reports "error" and zero-fills the guest buffer.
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
  // 0x99 is no B0 service, so the dispatch faults but still counts the call as unhandled.
  m.core.gpr[9] = 0x99;
  EXPECT_FALSE(m.call(ROUTINE_CALL_B0, {}).returned());
  ChannelLog log("");
  m.card.syscallLog.report("now");
  EXPECT_EQ(log.take(), Lines{"[card] BIOS card syscalls (now): 5 call(s), 1 unhandled. called: A0:0xAB=1, B0:0x4C=1, "
                              "B0:0x50=1, B0:0x5C=1, B0:0x99=1. unhandled: B0:0x99=1"});
}

TEST(Memcard, SnapshotDigestsTheImage) {
  CardMachine m;
  // Before any file exists the snapshot carries a blank formatted image of full size, with
  // identity kind 2.
  const psx::input::CardSnapshot blank = m.card.snapshot();
  EXPECT_EQ(blank.identity.kind, 2);
  ASSERT_EQ(blank.bytes.size(), 131072u);
  EXPECT_FALSE(std::filesystem::exists(m.path)) << "a snapshot creates nothing";
  m.open("bu00:X", 0x200);
  const psx::input::CardSnapshot used = m.card.snapshot();
  const std::string image = m.file();
  EXPECT_EQ(used.bytes, std::vector<std::uint8_t>(image.begin(), image.end()));
  // The digest is the SHA-256 of exactly the snapshot bytes.
  EXPECT_EQ(used.identity.digest, quorin::content::sha256(used.bytes));
  EXPECT_NE(used.identity.digest, blank.identity.digest);
}

TEST(Memcard, ResolvesThePathInOrder) {
  test_support::TempDir userData;
  ASSERT_TRUE(quorin::platform::set_user_data_directory(userData.path()));
  psx::host::TitleIdentity title;
  title.slug = "zolte2";
  psx::game::HostIdentity identity{"title.mcr"};
  // With neither identity nor title the card is scratch/saves/card.mcr under the working
  // directory. A title alone gives card.mcr in the user data directory, and the identity's name
  // wins over that. A CORVANE_CARD override, trimmed of spaces, wins over both.
  EXPECT_EQ(Memcard::resolvePath(nullptr, nullptr), "scratch/saves/card.mcr");
  EXPECT_EQ(Memcard::resolvePath(nullptr, &title), userData.path() + "/card.mcr");
  EXPECT_EQ(Memcard::resolvePath(&identity, &title), "title.mcr");
  EXPECT_TRUE(psx::config::set_runtime("CORVANE_CARD", "  knob.mcr "));
  EXPECT_EQ(Memcard::resolvePath(&identity, &title), "knob.mcr");
  psx::config::clear_runtime("CORVANE_CARD");
  quorin::platform::set_user_data_directory({});
}

// The card every title once shared in the working directory reaches each
// title's own card the first time that title runs, and stays where it was.
TEST(Memcard, CopiesTheSharedCardToEachTitleOnce) {
  test_support::TempDir work;
  test_support::TempDir userData;
  const std::filesystem::path previous = std::filesystem::current_path();
  // The shared card sits at scratch/saves/card.mcr relative to the working directory, so the test
  // moves into a temporary one and restores it at the end.
  std::filesystem::current_path(work.path());
  ASSERT_TRUE(quorin::platform::set_user_data_directory(userData.path()));
  std::string shared = formattedCard() + std::string(129024, '\0');
  shared.replace(128 * 200, 6, "saved!");
  std::filesystem::create_directories(work.file("scratch/saves"));
  test_support::writeText(work.file("scratch/saves/card.mcr"), shared);
  psx::host::TitleIdentity title;
  title.slug = "zolte1";
  {
    Machine m;
    m.game.title = &title;
    Memcard::Frame frame;
    ASSERT_TRUE(m.game.memcard().readFrame(200, frame));
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 6), "saved!");
    frame[0] = 'X';
    // The write goes to the title's own card, so the shared file stays unchanged.
    ASSERT_TRUE(m.game.memcard().writeFrame(200, frame));
  }
  EXPECT_EQ(test_support::readText(work.file("scratch/saves/card.mcr")), shared) << "kept for the other titles";
  {
    Machine m;
    m.game.title = &title;
    Memcard::Frame frame;
    ASSERT_TRUE(m.game.memcard().readFrame(200, frame));
    // A second run finds the title's card already there and does not copy the shared one over it.
    EXPECT_EQ(frame[0], 'X') << "the title's own card is not replaced again";
  }
  std::filesystem::current_path(previous);
  quorin::platform::set_user_data_directory({});
}

}  // namespace
