/*
 * Tests Disc against CHD images built for each case: file lookup by ISO path, whole-file reads,
 * where user data starts for each sector mode, pregaps held or left out, the BCD table of contents
 * and Q subchannel, hunk caching and its counters, and refusals of images that are not whole CD
 * images or are damaged. The small helpers wrap Disc's out-parameter reads in std::optional, so a
 * failed read compares equal to std::nullopt and a successful one to the expected bytes. Most
 * cases change one thing about a built image: its spec, a metadata string, or bytes overwritten in
 * the file.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/disc_toc.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using cd_test::makeDisc;
using cd_test::pattern;
using psx::cd::Disc;
using psx::cd::ImageRefusal;
using psx::disc_toc::BcdPair;
using test_support::DiscSpec;
using test_support::TempDir;
using Bytes = std::vector<std::uint8_t>;
using Position = std::array<std::uint8_t, 8>;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The buffer's size is passed, so readRaw copies no more than one raw sector.
std::optional<Bytes> raw(Disc& disc, std::int32_t lba) {
  Bytes out(psx::cd::kRawSectorBytes);
  if (!disc.readRaw(lba, out.data(), out.size())) return std::nullopt;
  return out;
}

std::optional<Bytes> sector(Disc& disc, std::int32_t lba) {
  Bytes out(psx::cd::kSectorDataBytes);
  if (!disc.readSector(lba, out.data())) return std::nullopt;
  return out;
}

std::optional<Position> subq(Disc& disc, std::int32_t lba) {
  Position out{};
  if (!disc.subqPosition(lba, out.data())) return std::nullopt;
  return out;
}

std::optional<BcdPair> trackStart(Disc& disc, std::uint8_t bcdTrack) {
  BcdPair pair;
  if (!psx::disc_toc::track_start(disc, bcdTrack, pair)) return std::nullopt;
  return pair;
}

// The table of contents gives absolute time, where LBA 0 is 150 frames in, so 150 is added first:
// LBA 0 gives 00:02, as track 1's start below. The frame is dropped since only minute and second
// are answered.
BcdPair minuteSecondOf(std::int32_t lba) {
  const psx::cd::Msf msf = psx::cd::msfOf(static_cast<std::uint32_t>(lba + 150));
  return {msf.minute, msf.second};
}

// A primary volume descriptor starts with type byte 1 followed by "CD001"; an empty optional holds
// none.
bool holdsPrimaryDescriptor(const std::optional<Bytes>& data) {
  return data && (*data)[0] == 1 && std::string(data->begin() + 1, data->begin() + 6) == "CD001";
}

TEST(Disc, FindsFilesByIsoPath) {
  const TempDir dir;
  Disc disc;
  ASSERT_TRUE(disc.openImage(makeDisc(dir, {})));
  // The exact path's result is the expected value for the other spellings: either separator,
  // doubled separators, any case and any ;version reach the same file, while a cut or lengthened
  // name, an unknown directory, an empty path, separators alone, or a file used as a directory
  // find nothing.
  const auto main = disc.findFile("DATA/MAIN.EXE");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->size, 5000u);
  struct Case {
    const char* path;
    std::optional<psx::cd::DiscFile> found;
  };
  const Case cases[] = {
      {"\\data\\main.exe", main},      {"/Data//Main.Exe;1", main},  {"DATA/MAIN.EXE;2", main},
      {"DATA/MAIN", std::nullopt},     {"DATA/MAIN.EX", std::nullopt}, {"DATA/MAIN.EXEC", std::nullopt},
      {"NOPE/MAIN.EXE", std::nullopt}, {"", std::nullopt},           {"\\/", std::nullopt},
      {"SYSTEM.CNF/X", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(disc.findFile(c.path), c.found);
  }
  // A trailing separator still finds the directory itself.
  EXPECT_TRUE(disc.findFile("data/sub/"));
}

// A volume descriptor and a root directory that claim all the sectors they
// can: a lookup reads no further than the data track, not through the audio
// track behind it.
TEST(Disc, LooksFilesUpWithinTheDataTrackWhateverTheVolumeClaims) {
  const TempDir dir;
  // 600 zero sectors of audio with no pregap put the audio track right after the data track, and
  // no compression leaves the descriptor's bytes findable in the file.
  const DiscSpec spec{.audioTracks = {{.pcm = Bytes(600 * 2352), .pregapFrames = 0}}, .compression = "none"};
  std::string bytes = test_support::readText(makeDisc(dir, spec));
  const std::size_t descriptor = bytes.find("\x01" "CD001\x01");
  ASSERT_NE(descriptor, std::string::npos);
  // Offsets into the primary volume descriptor: 80 holds the volume space size and 166 the root
  // directory record's data length, each given four bytes of all ones.
  constexpr std::size_t kVolumeSectors = 80;
  constexpr std::size_t kRootSize = 166;
  for (const std::size_t field : {kVolumeSectors, kRootSize}) bytes.replace(descriptor + field, 4, 4, '\xFF');
  const std::string crafted = dir.file("crafted.chd");
  test_support::writeText(crafted, bytes);

  Disc disc;
  ASSERT_TRUE(disc.openImage(crafted));
  ASSERT_EQ(disc.tracks().size(), 2u);
  const std::int32_t dataEnd = disc.tracks()[0].start + disc.tracks()[0].frames;
  ASSERT_EQ(disc.tracks()[1].start, dataEnd) << "the audio track's sectors follow at once";
  EXPECT_FALSE(disc.findFile("MISSING.BIN"));
  // The lookup for a missing name stays within one hunk lookup per data-track sector plus one, not
  // the sectors the volume claims.
  EXPECT_LE(disc.stats().lookups, 1u + static_cast<std::uint64_t>(dataEnd));
  EXPECT_TRUE(disc.findFile("SYSTEM.CNF"));
}

TEST(Disc, ReadsWholeFilesUpToTwoMebibytes) {
  const TempDir dir;
  auto files = cd_test::standardFiles();
  // One file exactly at the limit and one a byte over it.
  files["LIMIT.BIN"] = std::string(psx::cd::kMaxDiscFileBytes, 'L');
  files["OVER.BIN"] = std::string(psx::cd::kMaxDiscFileBytes + 1, 'O');
  Disc disc;
  ASSERT_TRUE(disc.openImage(makeDisc(dir, {.compression = "cdzl"}, files)));
  struct Case {
    const char* path;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"DATA/MAIN.EXE", files["DATA/MAIN.EXE"]},
      {"\\DATA\\SUB\\DEEP.BIN;1", files["DATA/SUB/DEEP.BIN"]},
      {"SYSTEM.CNF", files["SYSTEM.CNF"]},
      {"LIMIT.BIN", files["LIMIT.BIN"]},
      {"OVER.BIN", std::nullopt},
      {"EMPTY.BIN", std::nullopt},
      {"MISSING.BIN", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The output starts non-empty, so each case shows a refused read clears it and a good one
    // replaces it; the empty file counts as a refused read too.
    Bytes out{1, 2, 3};
    EXPECT_EQ(psx::cd::readDiscFile(disc, c.path, out), c.bytes.has_value());
    EXPECT_EQ(out, c.bytes ? bytesOf(*c.bytes) : Bytes{});
  }
  Bytes out{1};
  // A null path is refused the same way and also leaves the output empty.
  EXPECT_FALSE(psx::cd::readDiscFile(disc, nullptr, out));
  EXPECT_TRUE(out.empty());
}

TEST(Disc, ReadsUserDataAtTheOffsetOfItsMode) {
  using test_support::mode2Sector;
  using test_support::XaSector;
  // Form 1 carries 2,048 bytes of user data and Form 2 carries 2,324; the Form 2 bytes change with
  // position, so a wrong offset would show.
  const Bytes form1(2048, 0x11);
  Bytes form2(2324);
  for (std::size_t i = 0; i < form2.size(); ++i) form2[i] = static_cast<std::uint8_t>(i * 7);
  const test_support::Subheader data{.file = 1, .channel = 0, .submode = 0x08};
  const test_support::Subheader audio{.file = 1, .channel = 3, .submode = 0x64, .coding = 1};
  // A mode 2 sector with its mode byte, byte 15 of the header, set to 1, placed at LBA 5; its user
  // data then starts at 16, not 24.
  test_support::RawSector modeOne = mode2Sector(5, {}, Bytes(2048, 0x33));
  modeOne[15] = 1;
  const TempDir dir;
  Disc disc;
  const DiscSpec spec{.xaFiles = {{"XA/MUSIC.XA", {XaSector{data, form1}, XaSector{audio, form2}}}},
                      .rawSectors = {{5, modeOne}}};
  ASSERT_TRUE(disc.openImage(makeDisc(dir, spec)));
  const auto xa = disc.findFile("XA/MUSIC.XA");
  ASSERT_TRUE(xa);
  // The file's size counts 2,048 bytes for each of its two sectors, whichever form a sector is.
  EXPECT_EQ(xa->size, 2u * 2048);

  EXPECT_EQ(sector(disc, xa->lba), form1);
  EXPECT_EQ(sector(disc, xa->lba + 1), Bytes(form2.begin(), form2.begin() + 2048)) << "Form 2 data starts at 24 too";
  const test_support::RawSector expected = mode2Sector(xa->lba + 1, audio, form2);
  // A raw read returns the whole 2,352-byte sector as built, subheader included; the expected
  // sector is built at the same LBA because its header carries the address.
  EXPECT_EQ(raw(disc, xa->lba + 1), Bytes(expected.begin(), expected.end()));
  const test_support::RawSector expectedForm1 = mode2Sector(xa->lba, data, form1);
  EXPECT_EQ(raw(disc, xa->lba), Bytes(expectedForm1.begin(), expectedForm1.end()))
      << "Form 1 parity survives the image";
  EXPECT_EQ(sector(disc, 5), Bytes(modeOne.begin() + 16, modeOne.begin() + 16 + 2048)) << "a mode 1 header: from 16";

  // 32 bytes of 0xEE with only 24 asked for, so any byte written past the length would show.
  Bytes shortRead(32, 0xEE);
  ASSERT_TRUE(disc.readRaw(xa->lba + 1, shortRead.data(), 24));
  EXPECT_EQ(Bytes(shortRead.begin(), shortRead.begin() + 24), Bytes(expected.begin(), expected.begin() + 24));
  EXPECT_EQ(shortRead[24], 0xEE) << "nothing past the length asked for";
}

// The same disc with its pregaps held in the image and left out: the table
// of contents, the Q subchannel and the sectors read agree either way.
TEST(Disc, PregapsAgreeWhetherTheImageHoldsThemOrNot) {
  // Three audio sectors of varied bytes, so each sector's place in the track can be told apart.
  const std::string pcmText = pattern(3 * 2352, 9);
  const Bytes pcm = bytesOf(pcmText);
  std::optional<std::int32_t> firstAudioStart;
  // Built once with pregaps left out and once held; the second pass's audio start must equal the
  // first's.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "pregaps held" : "pregaps left out");
    const TempDir dir;
    Disc disc;
    ASSERT_TRUE(disc.openImage(makeDisc(
        dir, {.audioTracks = {{.pcm = pcm, .pregapFrames = 150, .pregapHeld = held}}, .dataPregapHeld = held})));
    ASSERT_EQ(disc.tracks().size(), 2u);
    const std::int32_t dataFrames = disc.tracks()[0].frames;
    const std::int32_t audio = disc.tracks()[1].start;
    EXPECT_EQ(disc.tracks()[0].start, 0);
    // The audio track starts after the data track and a 150-frame pregap, whether the image holds
    // that pregap or not.
    EXPECT_EQ(audio, dataFrames + 150);
    EXPECT_EQ(disc.tracks()[1].frames, 3);
    if (firstAudioStart) {
      EXPECT_EQ(audio, *firstAudioStart);
    }
    firstAudioStart = audio;

    EXPECT_TRUE(holdsPrimaryDescriptor(sector(disc, 16)));
    EXPECT_EQ(trackStart(disc, 0x01), (BcdPair{0x00, 0x02}));
    EXPECT_EQ(trackStart(disc, 0x02), minuteSecondOf(audio));
    EXPECT_EQ(trackStart(disc, 0x00), minuteSecondOf(audio + 3)) << "the lead-out";
    EXPECT_EQ(raw(disc, audio), Bytes(pcm.begin(), pcm.begin() + 2352)) << "audio reads little-endian";
    EXPECT_EQ(raw(disc, audio + 2), Bytes(pcm.begin() + 2 * 2352, pcm.end()));
    // One past the last audio sector is the lead-out, which no image holds.
    EXPECT_FALSE(raw(disc, audio + 3));
    // The sector before the audio track and the first one past the data track both lie in the
    // audio pregap: held, they read as zeros; left out, the read fails.
    EXPECT_EQ(raw(disc, audio - 1), held ? std::optional<Bytes>(Bytes(2352)) : std::nullopt);
    EXPECT_EQ(raw(disc, dataFrames), held ? std::optional<Bytes>(Bytes(2352)) : std::nullopt);
    // LBA -150 is the first sector of the data track's pregap, readable only when held; its header
    // gives address 00:00:00, that is -150 plus 150, and mode 2.
    const auto pregapStart = raw(disc, -150);
    EXPECT_EQ(pregapStart.has_value(), held);
    if (pregapStart) {
      EXPECT_EQ(Bytes(pregapStart->begin() + 12, pregapStart->begin() + 16), (Bytes{0, 0, 0, 2}));
    }

    const psx::cd::Msf audioTime = psx::cd::msfOf(static_cast<std::uint32_t>(audio + 150));
    const psx::cd::Msf beforeAudio = psx::cd::msfOf(static_cast<std::uint32_t>(audio + 149));
    // The lead-out, which no image holds, is track AA, timed from its start.
    const std::int32_t leadOut = audio + 3;
    const psx::cd::Msf leadOutTime = psx::cd::msfOf(static_cast<std::uint32_t>(leadOut + 150));
    // 4,501 frames into the lead-out is one minute of 4,500 frames and one frame, so its relative
    // time reads 01:00:01.
    const psx::cd::Msf minuteOn = psx::cd::msfOf(static_cast<std::uint32_t>(leadOut + 4'501 + 150));
    struct Case {
      std::int32_t lba;
      std::optional<Position> position;
    };
    // Each position is track, index, relative minute, second and frame, then absolute minute,
    // second and frame, all in BCD. In a pregap the index is 0 and relative time counts down to
    // the track's start: LBA -1 is 00:00:01 before track 1, absolute 00:01:74. LBA -151 lies
    // before the disc's start.
    const Case cases[] = {
        {0, Position{0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
        {-1, Position{0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x74}},
        {-150, Position{0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        {audio - 1, Position{0x02, 0x00, 0x00, 0x00, 0x01, beforeAudio.minute, beforeAudio.second, beforeAudio.frame}},
        {audio, Position{0x02, 0x01, 0x00, 0x00, 0x00, audioTime.minute, audioTime.second, audioTime.frame}},
        {leadOut, Position{0xAA, 0x01, 0x00, 0x00, 0x00, leadOutTime.minute, leadOutTime.second, leadOutTime.frame}},
        {leadOut + 4'501, Position{0xAA, 0x01, 0x01, 0x00, 0x01, minuteOn.minute, minuteOn.second, minuteOn.frame}},
        {-151, std::nullopt},
        {449'850, std::nullopt},  // past 99:59:74
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("LBA {}", c.lba));
      EXPECT_EQ(subq(disc, c.lba), c.position);
    }
  }
}

TEST(Disc, AnswersTheTableOfContentsInBcd) {
  const TempDir dir;
  DiscSpec spec;
  // Ten one-sector audio tracks with no pregaps follow the data track, eleven tracks in all, so
  // track numbers 10 and 11 need two BCD digits.
  for (int i = 0; i < 10; ++i) spec.audioTracks.push_back({.pcm = bytesOf(pattern(2352, i)), .pregapFrames = 0});
  Disc disc;
  ASSERT_TRUE(disc.openImage(makeDisc(dir, spec)));
  ASSERT_EQ(disc.tracks().size(), 11u);
  BcdPair range;
  ASSERT_TRUE(psx::disc_toc::track_range(disc, range));
  // The range is the first and last track in BCD: 0x11 is track 11.
  EXPECT_EQ(range, (BcdPair{0x01, 0x11}));
  const std::int32_t tenth = disc.tracks()[9].start;
  // Track 10, at index 9, is the ninth audio track, so it starts eight one-sector tracks after the
  // data track's end.
  EXPECT_EQ(tenth, disc.tracks()[0].frames + 8);
  EXPECT_EQ(trackStart(disc, 0x10), minuteSecondOf(tenth));
  EXPECT_EQ(trackStart(disc, 0x11), minuteSecondOf(tenth + 1));
  EXPECT_EQ(trackStart(disc, 0x00), minuteSecondOf(tenth + 2));
  // Track 12 is one past the last; 0x1A and 0xA1 are refused rather than read as binary numbers.
  EXPECT_EQ(trackStart(disc, 0x12), std::nullopt);
  EXPECT_EQ(trackStart(disc, 0x1A), std::nullopt) << "not BCD";
  EXPECT_EQ(trackStart(disc, 0xA1), std::nullopt) << "not BCD";
  const auto position = subq(disc, tenth);
  ASSERT_TRUE(position);
  // The Q subchannel names the track in BCD too: 0x10 for track 10.
  EXPECT_EQ((*position)[0], 0x10);
}

TEST(Disc, FindsFramesByHunk) {
  const TempDir dir;
  Disc disc;
  // Hunks of two frames each, so LBA 3 is the second frame of hunk 1.
  ASSERT_TRUE(disc.openImage(makeDisc(dir, {.hunkBytes = 2 * psx::cd::kFrameBytes})));
  EXPECT_EQ(disc.hunkFrames(), 2u);
  // The channel is on only around this one read, so the capture holds just that read's fill line.
  quorin::enable_channel("dischunk", true);
  test_support::LogCapture log;
  const auto lba3 = raw(disc, 3);
  quorin::enable_channel("dischunk", false);
  ASSERT_TRUE(lba3);
  // LBA 3 plus 150 is 00:02:03, followed by mode 2, in the sector header.
  EXPECT_EQ(Bytes(lba3->begin() + 12, lba3->begin() + 16), (Bytes{0x00, 0x02, 0x03, 0x02}));
  ASSERT_EQ(log.bodies().size(), 1u);
  EXPECT_TRUE(log.bodies()[0].starts_with("[dischunk] fill hunk=1 lba=3 by=raw us=")) << log.bodies()[0];
}

TEST(Disc, CountsLookupsHitsAndFills) {
  const TempDir dir;
  Disc disc;
  ASSERT_TRUE(disc.openImage(makeDisc(dir, {})));
  // The first read fills the hunk holding sector 16 and the second finds it cached: two lookups,
  // one hit, one fill, a 50.0% miss rate.
  ASSERT_TRUE(sector(disc, 16));
  ASSERT_TRUE(sector(disc, 16));
  EXPECT_EQ(disc.stats().lookups, 2u);
  EXPECT_EQ(disc.stats().hits, 1u);
  EXPECT_EQ(disc.stats().fills, 1u);
  EXPECT_GT(disc.stats().fillWaitNs, 0u);
  // With a single fill, the worst fill time equals the whole wait.
  EXPECT_EQ(disc.stats().worstFillNs, disc.stats().fillWaitNs);
  test_support::LogCapture log;
  disc.readReport("at shutdown");
  ASSERT_EQ(log.bodies().size(), 1u);
  EXPECT_TRUE(log.bodies()[0].starts_with("[disc] at shutdown: 2 hunk lookup(s), 1 hit(s), 1 fill(s) (50.0% miss), "))
      << log.bodies()[0];

  std::uint64_t sectors = 0;
  // Each data-track sector read adds one lookup, and every lookup is either a hit or a fill.
  for (std::int32_t lba = 0; lba < disc.tracks()[0].frames; ++lba, ++sectors) ASSERT_TRUE(sector(disc, lba));
  EXPECT_EQ(disc.stats().lookups, 2 + sectors);
  EXPECT_EQ(disc.stats().hits + disc.stats().fills, disc.stats().lookups);
}

// A copy of a built image with `find` replaced by `replace` (same length).
std::string patched(const TempDir& dir, const std::string& chd, const std::string& find, const std::string& replace) {
  // The replacement must have the find string's length, or every later byte in the file would
  // move.
  std::string bytes = test_support::readText(chd);
  const std::size_t at = bytes.find(find);
  if (at == std::string::npos) throw std::runtime_error("nothing to patch: " + find);
  bytes.replace(at, find.size(), replace);
  // The name holds the offset and the replacement's first four bytes, so different patches of one
  // image get different files.
  const std::string path = dir.file("patched-" + std::to_string(at) + "-" + replace.substr(0, 4) + ".chd");
  test_support::writeText(path, bytes);
  return path;
}

// A CHD that is not a CD image: four hunks of filler bytes, uncompressed, with the given hunk and
// unit sizes; raw.bin is rewritten on every call and the output is named only by hunk size.
std::string rawChd(const TempDir& dir, std::uint32_t hunkBytes, std::uint32_t unitBytes) {
  const std::string input = dir.file("raw.bin");
  test_support::writeText(input, pattern(hunkBytes * 4, 5));
  const std::string chd = dir.file(fmt::format("raw-{}.chd", hunkBytes));
  std::string error;
  if (!test_support::runProgram("chdman", {"createraw", "-f", "-i", input, "-o", chd, "-hs", std::to_string(hunkBytes),
                                           "-us", std::to_string(unitBytes), "-c", "none"},
                                error)) {
    throw std::runtime_error(error);
  }
  return chd;
}

TEST(Disc, RefusesImagesThatAreNotWholeCdImages) {
  const TempDir dir;
  // 200,000 bytes of varied data make the image span many hunks, so a cut at half its size loses
  // some of them.
  const std::string good = makeDisc(dir, {}, {{"NOISE.BIN", pattern(200'000, 4)}});
  const std::string goodBytes = test_support::readText(good);
  const std::string truncated = dir.file("truncated.chd");
  test_support::writeText(truncated, goodBytes.substr(0, goodBytes.size() / 2));
  const std::string garbage = dir.file("garbage.chd");
  test_support::writeText(garbage, pattern(100'000, 6));
  // The first track's frame count as written in its metadata, so the patch can swap it for the
  // same number of nines and keep the length.
  const std::size_t framesAt = goodBytes.find("FRAMES:") + 7;
  const std::string frames = goodBytes.substr(framesAt, goodBytes.find(' ', framesAt) - framesAt);
  // Opening a pipe for reading would wait for a writer.
  const std::string pipe = dir.file("pipe.chd");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // A device never ends.
  const std::string zero = dir.file("zero.chd");
  std::filesystem::create_symlink("/dev/zero", zero);

  struct Case {
    std::string path;
    std::string reason;
    ImageRefusal refusal;  // what a player is told
  };
  // The cases fail at successive stages: the file itself, the CHD header, the hunk geometry, the
  // track metadata, then frames beyond what the image holds. 4896 is two 2,448-byte units, so that
  // geometry passes and the missing metadata is refused. A renamed PGSUB key makes the track
  // unsupported; the truncated image checks only the path prefix.
  const Case cases[] = {
      {dir.file("missing.chd"), "cannot open for reading: ", ImageRefusal::kUnopened},
      {pipe, "a named pipe, not a regular file", ImageRefusal::kUnopened},
      {zero, "a device, not a regular file", ImageRefusal::kUnopened},
      {garbage, "not a CHD file", ImageRefusal::kUnopened},
      {truncated, "", ImageRefusal::kUnopened},
      {rawChd(dir, 512, 512), "invalid CHD hunk geometry: 512", ImageRefusal::kNotCd},
      {rawChd(dir, 5000, 1000), "invalid CHD hunk geometry: 5000", ImageRefusal::kNotCd},
      {rawChd(dir, 4896, 2448), "CHD contains no CD track metadata", ImageRefusal::kNotCd},
      {patched(dir, good, "TYPE:MODE2_RAW", "TYPE:MODE1_RAW"),
       "invalid or unsupported CHD track metadata 0: TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:",
       ImageRefusal::kTrackKind},
      {patched(dir, good, "PGSUB:", "PGSXB:"), "invalid or unsupported CHD track metadata 0: ", ImageRefusal::kTrackKind},
      {patched(dir, good, "FRAMES:" + frames, "FRAMES:" + std::string(frames.size(), '9')),
       "CHD track metadata describes ", ImageRefusal::kCutShort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    test_support::LogCapture log;
    Disc disc;
    EXPECT_FALSE(disc.openImage(c.path));
    EXPECT_FALSE(disc.isOpen());
    EXPECT_TRUE(disc.tracks().empty());
    EXPECT_EQ(disc.refusal(), c.refusal);
    // Only a track-kind refusal keeps the refused track's metadata text.
    EXPECT_EQ(disc.refusedTrack().starts_with("TRACK:1 TYPE:"), c.refusal == ImageRefusal::kTrackKind)
        << disc.refusedTrack();
    // Why is the caller's to log, once, with what it was opening the image for.
    EXPECT_TRUE(log.bodies().empty()) << log.bodies()[0];
    EXPECT_TRUE(disc.failure().starts_with(c.path + ": " + c.reason)) << disc.failure();
  }
  // A good image opened afterwards clears the refusal.
  Disc disc;
  EXPECT_FALSE(disc.openImage(garbage));
  ASSERT_TRUE(disc.openImage(good));
  EXPECT_EQ(disc.refusal(), ImageRefusal::kNone);
}

TEST(Disc, ReportsADamagedHunkOnce) {
  const TempDir dir;
  // cdzl compression puts the damaged bytes inside compressed hunks, which then fail to read.
  const std::string good = makeDisc(dir, {.compression = "cdzl"}, {{"NOISE.BIN", pattern(200'000, 4)}});
  std::string bytes = test_support::readText(good);
  // Damage the middle of the compressed hunks, far from the header and the map at the end.
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  const std::string damaged = dir.file("damaged.chd");
  test_support::writeText(damaged, bytes);
  Disc disc;
  ASSERT_TRUE(disc.openImage(damaged));
  test_support::LogCapture log;
  int failed = 0;
  // Every sector is read twice, so a damaged hunk is asked for again, yet only one error line may
  // be logged.
  for (std::int32_t lba = 0; lba < disc.tracks()[0].frames; ++lba) failed += !raw(disc, lba);
  for (std::int32_t lba = 0; lba < disc.tracks()[0].frames; ++lba) failed += !raw(disc, lba);
  EXPECT_GT(failed, 0);
  ASSERT_EQ(log.bodies().size(), 1u);
  EXPECT_TRUE(log.bodies()[0].starts_with("[disc:error] hunk ")) << log.bodies()[0];
}

}  // namespace
