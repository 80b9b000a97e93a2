/*
 * Tests the memory-copy census in two layers. CopyCensus is exercised directly: sites are hashed
 * into a table of slots, each slot accumulates calls and bytes, and text() prints a header, the
 * kBlind note and one line per site in table order. The rest runs the probe program as a child
 * with a chosen environment and reads its report of whether copies were wrapped and where its two
 * copying functions start. It then checks the census file the child writes at exit, or the message
 * it logs when it writes nothing.
 */
#include "runtime/psx/debug/memory_census.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using psx::debug::CopyCensus;
using test_support::ChildResult;
using test_support::ChildSpec;
using test_support::lines;
using test_support::readText;
using test_support::TempDir;

// The two fixed comment lines every census text carries after its header, naming copies the census
// cannot see.
const std::string kBlind =
    "# BLIND TO: compiler-inlined copies (no call to wrap), copies made INSIDE a shared object\n"
    "# (--wrap only rewrites references from this link), and anything outside the armed window.\n";

// Sites whose probes all start at `slot`: the hash multiplies by an odd
// constant, so its inverse modulo 2^64 leads back from a product to a site.
std::vector<std::uint64_t> sitesStartingAt(std::size_t slot, int count) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t inverse = kMultiplier;
  // Newton steps for the inverse modulo 2^64. For an odd k, k times k is 1 modulo 8, so starting
  // from k gives 3 correct low bits, and each step doubles that; 6 steps give 192 bits, more than
  // 64.
  for (int i = 0; i < 6; ++i) inverse *= 2 - kMultiplier * inverse;
  std::vector<std::uint64_t> sites;
  // Multiplying each site by the constant gives back (slot << 52) + 1 + i. Its top 12 bits are
  // slot for any slot below 4096, and the + 1 + i keeps the sites distinct.
  for (int i = 0; i < count; ++i) sites.push_back(inverse * ((std::uint64_t{slot} << 52) + 1 + i));
  return sites;
}

TEST(CopyCensus, TalliesEachSiteInTableOrder) {
  auto census = std::make_unique<CopyCensus>();
  const std::uint64_t low = sitesStartingAt(7, 1)[0];
  const std::uint64_t high = sitesStartingAt(4000, 1)[0];
  // high is counted first yet printed second, because output follows slot order, not first use. A
  // call of 0 bytes still counts as a call.
  census->count(high, 100);
  census->count(low, 0);
  census->count(high, 28);
  // 3 calls and 100 + 0 + 28 = 128 bytes; sites shows used slots out of 4096.
  EXPECT_EQ(census->text(), "# memcensus calls=3 bytes=128 sites=2/4096 dropped_calls=0 dropped_bytes=0\n" + kBlind +
                                fmt::format("{:016x} 1 0\n{:016x} 2 128\n", low, high));
}

TEST(CopyCensus, EmptyCensusHasHeaderOnly) {
  auto census = std::make_unique<CopyCensus>();
  EXPECT_EQ(census->text(), "# memcensus calls=0 bytes=0 sites=0/4096 dropped_calls=0 dropped_bytes=0\n" + kBlind);
}

TEST(CopyCensus, ThirtyThirdSiteOfACrowdedRunIsDropped) {
  auto census = std::make_unique<CopyCensus>();
  // Starting near the end, the run wraps round to the first slots.
  const auto sites = sitesStartingAt(CopyCensus::kSlots - 8, 33);
  for (const std::uint64_t site : sites) ASSERT_EQ(CopyCensus::startSlot(site), CopyCensus::kSlots - 8);
  // Site i is counted with i + 1 bytes, then site 32 and site 0 once more. That gives 35 calls and
  // 561 + 1000 + 5 = 1566 bytes.
  for (std::size_t i = 0; i < sites.size(); ++i) census->count(sites[i], i + 1);
  census->count(sites[32], 1000);
  census->count(sites[0], 5);

  const std::vector<std::string> text = lines(census->text());
  // 3 header lines plus one per kept site.
  ASSERT_EQ(text.size(), 3u + 32u);
  // A run holds at most 32 sites, so site 32 is dropped both times: 2 calls and 33 + 1000 = 1033
  // bytes.
  EXPECT_EQ(text[0], "# memcensus calls=35 bytes=1566 sites=32/4096 dropped_calls=2 dropped_bytes=1033");
  // Table order: the 24 sites that wrapped to slots 0..23 come first.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(text[3 + i], fmt::format("{:016x} 1 {}", sites[8 + i], 9 + i));
  // Site 0 sits at slot kSlots - 8 with its two calls and 1 + 5 bytes, followed by sites 1 to 7 in
  // the slots after it.
  EXPECT_EQ(text[27], fmt::format("{:016x} 2 6", sites[0]));
  for (int i = 1; i < 8; ++i) EXPECT_EQ(text[27 + i], fmt::format("{:016x} 1 {}", sites[i], i + 1));
}

TEST(CopyCensus, ThreadsShareTheSlotOfOneSite) {
  auto census = std::make_unique<CopyCensus>();
  const auto sites = sitesStartingAt(100, 3);
  // Each thread makes 20000 calls of 2 bytes on the shared site and 20000 calls of 1 byte on its
  // own. The totals are 80000 calls and 120000 bytes, with the shared site at 40000 calls and
  // 80000 bytes; a lost update between threads would lower these counts.
  const auto work = [&](std::uint64_t own) {
    for (int i = 0; i < 20000; ++i) {
      census->count(sites[0], 2);
      census->count(own, 1);
    }
  };
  std::thread a(work, sites[1]);
  std::thread b(work, sites[2]);
  a.join();
  b.join();
  const std::string text = census->text();
  EXPECT_NE(text.find("calls=80000 bytes=120000 sites=3/4096 dropped_calls=0"), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("{:016x} 40000 80000\n", sites[0])), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("{:016x} 20000 20000\n", sites[1])), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("{:016x} 20000 20000\n", sites[2])), std::string::npos) << text;
}

// Only mappings whose permissions include x and that name a path are listed. The path is trimmed
// of trailing spaces and kept whole when it contains a space. Lines with an unparsable range, no
// dash or no path are skipped, while a short permission field is still accepted.
TEST(CopyCensus, MapsListExecutableMappingsWithAPath) {
  const std::string maps =
      "55d0c0a00000-55d0c0a20000 r--p 00000000 08:01 1234    /usr/bin/zolte\n"
      "55d0c0a20000-55d0c0b00000 r-xp 00020000 08:01 1234    /usr/bin/zolte\n"
      "7f0000000000-7f0000001000 r-xp 00000000 00:00 0 \n"
      "7f0000001000-7f0000002000 rwxp 00000000 00:00 0       /opt/my lib/libx.so  \n"
      "7f0000002000-7f0000003000 rw-p 00000000 00:00 0       [heap]\n"
      "7fzz00000000-7f0000004000 r-xp 00000000 00:00 0       /bad/range\n"
      "7f0000004000 r-xp 00000000 00:00 0       /no/dash\n"
      "7f0000005000-7f0000006000 --x 0 0 0 /short/permissions\n"
      "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]";
  EXPECT_EQ(psx::debug::executableMapLines(maps),
            "# map 55d0c0a20000 55d0c0b00000 /usr/bin/zolte\n"
            "# map 7f0000001000 7f0000002000 /opt/my lib/libx.so\n"
            "# map 7f0000005000 7f0000006000 /short/permissions\n"
            "# map ffffffffff600000 ffffffffff601000 [vsyscall]\n");
}

// This test binary is linked without the wrapping, so its own copies never reach the census.
TEST(MemoryCensus, ThisTestProgramIsNotWrapped) { EXPECT_FALSE(psx::debug::copiesReachCensus()); }

// Runs the probe with 3000 copies of 40 bytes per loop in the given directory. The census
// variables and CORVANE_DEBUG are removed from the inherited environment, so only env decides.
ChildResult runProbe(const std::string& program, const std::string& workingDirectory,
                     std::map<std::string, std::string> env) {
  ChildSpec spec;
  spec.program = program;
  spec.args = {"3000", "40"};
  spec.working_directory = workingDirectory;
  spec.unset = {"CORVANE_MEMCENSUS", "CORVANE_MEMCENSUS_OUT", "CORVANE_DEBUG"};
  spec.env = std::move(env);
  return test_support::runChild(spec);
}

struct ProbeReport {
  std::uint64_t memcpyAt = 0;
  std::uint64_t memmoveAt = 0;
  bool wrapped = false;
};

// Reads the probe's single line "wrapped N memcpy P memmove P", skipping the label words and
// taking the two addresses as hex. A nonzero exit or a crash fails the calling test through
// EXPECT.
ProbeReport parseProbe(const ChildResult& result) {
  EXPECT_TRUE(result.exited && result.exit_code == 0) << result.err;
  ProbeReport report;
  std::istringstream in(result.out);
  std::string word;
  int wrapped = 0;
  in >> word >> wrapped >> word >> std::hex >> report.memcpyAt >> word >> report.memmoveAt;
  report.wrapped = wrapped == 1;
  return report;
}

// The site line nearest after a function's start: the function's own copy
// call, since each function of the probe makes one.
std::optional<std::vector<std::uint64_t>> siteIn(const std::vector<std::string>& census, std::uint64_t function) {
  std::optional<std::vector<std::uint64_t>> nearest;
  for (const std::string& line : census) {
    if (line.starts_with("#")) continue;
    std::istringstream in(line);
    std::uint64_t site = 0, calls = 0, bytes = 0;
    in >> std::hex >> site >> std::dec >> calls >> bytes;
    // A site must lie within 4096 bytes after the function's start, and of those the lowest is
    // kept. The result is {site, calls, bytes}, or nullopt if none matches.
    if (site > function && site < function + 4096 && (!nearest || site < (*nearest)[0])) nearest = {site, calls, bytes};
  }
  return nearest;
}

TEST(MemoryCensus, ArmedChildWritesTheTallyAtExit) {
  TempDir dir;
  const std::string out = dir.file("census.txt");
  const ChildResult result = runProbe(MEMORY_CENSUS_PROBE, dir.path(), {{"CORVANE_MEMCENSUS", "1"}, {"CORVANE_MEMCENSUS_OUT", out}});
  const ProbeReport probe = parseProbe(result);
  EXPECT_TRUE(probe.wrapped);
  const std::vector<std::string> census = lines(readText(out));
  ASSERT_GE(census.size(), 5u) << readText(out);
  EXPECT_TRUE(census[0].starts_with("# memcensus calls=")) << census[0];
  EXPECT_EQ(census[1] + "\n" + census[2] + "\n", kBlind);

  // Both threads' copies meet in one slot; the memmove site is its own.
  const auto copies = siteIn(census, probe.memcpyAt);
  ASSERT_TRUE(copies.has_value()) << readText(out);
  // memcpy ran 3000 times on each of two threads from one call site: 6000 calls of 40 bytes.
  // memmove ran 3000 times on the main thread only.
  EXPECT_EQ((*copies)[1], 6000u);
  EXPECT_EQ((*copies)[2], 6000u * 40);
  const auto moves = siteIn(census, probe.memmoveAt);
  ASSERT_TRUE(moves.has_value()) << readText(out);
  EXPECT_EQ((*moves)[1], 3000u);
  EXPECT_EQ((*moves)[2], 3000u * 40);

  // The probe's own code is among the executable mappings, around its site.
  bool mapped = false;
  // Finds the map line whose range holds the memcpy site and checks that it names the probe's
  // executable by its canonical path.
  for (const std::string& line : census) {
    if (!line.starts_with("# map ")) continue;
    std::istringstream in(line.substr(6));
    std::uint64_t start = 0, end = 0;
    std::string path;
    in >> std::hex >> start >> end >> path;
    if (start <= (*copies)[0] && (*copies)[0] < end) mapped = path == fs::canonical(MEMORY_CENSUS_PROBE).string();
  }
  EXPECT_TRUE(mapped) << readText(out);
}

TEST(MemoryCensus, WritesTheDefaultFileOnlyWhereScratchRawExists) {
  TempDir dir;
  // Without CORVANE_MEMCENSUS_OUT, the output goes to scratch/raw/memcensus.txt under the working
  // directory. When that directory is missing it is not created; the failure is only reported.
  ChildResult result = runProbe(MEMORY_CENSUS_PROBE, dir.path(), {{"CORVANE_MEMCENSUS", "1"}});
  parseProbe(result);
  EXPECT_FALSE(fs::exists(dir.file("scratch")));
  EXPECT_NE(result.err.find("[memcensus:error] memory census not written: the directory scratch/raw of "
                            "scratch/raw/memcensus.txt does not exist"),
            std::string::npos)
      << result.err;

  // Once the directory exists, the same run writes the file and logs where it went.
  fs::create_directories(dir.file("scratch/raw"));
  result = runProbe(MEMORY_CENSUS_PROBE, dir.path(), {{"CORVANE_MEMCENSUS", "1"}});
  parseProbe(result);
  EXPECT_TRUE(readText(dir.file("scratch/raw/memcensus.txt")).starts_with("# memcensus calls=")) << result.err;
  EXPECT_NE(result.err.find("[memcensus] memory census -> scratch/raw/memcensus.txt"), std::string::npos) << result.err;
}

TEST(MemoryCensus, ReportsAnOutputThatCannotBeWritten) {
  TempDir dir;
  // A directory in place of the output makes the replace fail. The failure is reported on stderr
  // and the directory is left as it was.
  fs::create_directory(dir.file("census.txt"));
  const ChildResult result =
      runProbe(MEMORY_CENSUS_PROBE, dir.path(), {{"CORVANE_MEMCENSUS", "1"}, {"CORVANE_MEMCENSUS_OUT", "census.txt"}});
  parseProbe(result);
  EXPECT_NE(result.err.find("[memcensus:error] memory census not written: could not replace census.txt: Is a directory"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::is_directory(dir.file("census.txt")));
}

TEST(MemoryCensus, NothingIsWrittenUnlessArmedAndWrapped) {
  struct Case {
    const char* program;
    std::map<std::string, std::string> env;
    bool wrapped;
    std::string warning;
  };
  const std::string warning =
      "[memcensus:warn] CORVANE_MEMCENSUS is set, but this executable was linked without the memory census; "
      "nothing is counted";
  // Unset and "0" both leave the wrapped probe silent with no file. The unwrapped build, even when
  // armed, writes nothing and warns that counting is not linked in.
  const Case cases[] = {
      {MEMORY_CENSUS_PROBE, {}, true, ""},
      {MEMORY_CENSUS_PROBE, {{"CORVANE_MEMCENSUS", "0"}}, true, ""},
      {MEMORY_CENSUS_PROBE_UNWRAPPED, {{"CORVANE_MEMCENSUS", "1"}}, false, warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir dir;
    // scratch/raw exists in each case, so a missing file can only mean nothing was written, not
    // that the default directory was absent.
    fs::create_directories(dir.file("scratch/raw"));
    const ChildResult result = runProbe(c.program, dir.path(), c.env);
    EXPECT_EQ(parseProbe(result).wrapped, c.wrapped);
    EXPECT_FALSE(fs::exists(dir.file("scratch/raw/memcensus.txt")));
    if (c.warning.empty()) {
      EXPECT_EQ(result.err.find("memcensus"), std::string::npos) << result.err;
    } else {
      EXPECT_NE(result.err.find(c.warning), std::string::npos) << result.err;
    }
  }
}

}  // namespace
