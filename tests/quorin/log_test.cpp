/*
 * Checks the quorin logging layer: line format and UTC time stamps, escaping of control and
 * non-UTF-8 bytes, bad format strings, once-only warnings, channel lists that gate debug output,
 * and the bounded Line builder. In-process tests read lines through LogCapture, and withoutStamp
 * strips the time stamp from them. Tests that depend on environment variables run the QUORIN_PROBE
 * program in a child process and compare its standard error and log file. The child starts with
 * CORVANE_DEBUG and CORVANE_LOG_FILE cleared, and each test sets them as needed. Channel state is
 * global, so every channel test sets its own list before checking.
 */
#include "quorin/log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "quorin/environment.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

// Counts how often it is formatted.
struct Counted {
  // Points at a counter that the formatter raises each time the value is formatted, so a test can
  // tell whether arguments were formatted at all.
  int* count;
};

template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  // Formats the counter's new value, so the first formatted Counted prints 1 and the second prints
  // 2.
  auto format(const Counted& c, fmt::format_context& ctx) const { return fmt::formatter<int>::format(++*c.count, ctx); }
};

namespace {

using quorin::Level;
using test_support::ChildSpec;
using test_support::LogCapture;
using test_support::runChild;
using test_support::withoutStamp;

// Matches the leading ISO 8601 UTC stamp with milliseconds and captures year, month, day, hour,
// minute and second.
const std::regex kStamp(R"(^\[(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{3}Z\] )");

ChildSpec probe(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  ChildSpec spec;
  spec.program = QUORIN_PROBE;
  spec.args = std::move(args);
  spec.env = std::move(env);
  // Cleared in the child, so settings in the test's own environment cannot change what the probe
  // sees.
  spec.unset = {"CORVANE_DEBUG", "CORVANE_LOG_FILE"};
  return spec;
}

TEST(Log, StampIsCurrentUtcTime) {
  LogCapture log;
  quorin::info("boot", "ready");
  ASSERT_EQ(log.lines.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log.lines[0], match, kStamp)) << log.lines[0];
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0.
  fields.tm_year = std::stoi(match[1]) - 1900;
  fields.tm_mon = std::stoi(match[2]) - 1;
  fields.tm_mday = std::stoi(match[3]);
  fields.tm_hour = std::stoi(match[4]);
  fields.tm_min = std::stoi(match[5]);
  fields.tm_sec = std::stoi(match[6]);
  // timegm reads the fields as UTC. A stamp within five seconds of now therefore shows it is
  // current and in UTC, while local time would be off by the zone's offset.
  EXPECT_LE(std::abs(static_cast<long>(timegm(&fields) - std::time(nullptr))), 5);
}

TEST(Log, FormatsLinesByLevel) {
  struct Case {
    Level level;
    std::string channel;
    std::string text;
    std::string expected;  // without the time stamp
  };
  const Case cases[] = {
      {Level::info, "boot", "ready", "[boot] ready"},
      {Level::debug, "boot", "ready", "[boot] ready"},
      {Level::warn, "cvar", "odd", "[cvar:warn] odd"},
      {Level::error, "cvar", "bad", "[cvar:error] bad"},
      {Level::info, "boot", "", "[boot] "},
      // A line break or a terminal's escape inside the text, from a path
      // say, cannot start a line of its own nor clear the screen.
      {Level::info, "boot", "a\nb", "[boot] a\\nb"},
      {Level::info, "boot", "\r\nx", "[boot] \\r\\nx"},
      {Level::error, "boot", "/tmp/x\n[2026-01-01T00:00:00.000Z] [boot] forged\x1b[2J",
       "[boot:error] /tmp/x\\n[2026-01-01T00:00:00.000Z] [boot] forged\\x1b[2J"},
      // Nor blank lines above the stamp, whatever a message begins with.
      {Level::error, "boot", "\n\n[boot:error] forged.chd is not a CHD disc image.",
       "[boot:error] \\n\\n[boot:error] forged.chd is not a CHD disc image."},
      {Level::info, "boot", "tab\tstays, \x7f and \xc2\x9b go, \xc3\xa9 stays",
       "[boot] tab\tstays, \\x7f and \\u009b go, \xc3\xa9 stays"},
      // Nor can a byte outside UTF-8 that a terminal obeys, nor an override
      // that shows the rest of the line backwards.
      {Level::warn, "disc", "/discs/\x9b" "2J\xff \xe2\x80\xae" "dhc.exe (not found)",
       "[disc:warn] /discs/\\x9b2J\\xff \\u202edhc.exe (not found)"},
      // A file named with a backslash and an n is not the one named with a
      // line break: each line reads back to the bytes it was given.
      {Level::info, "disc", "x\\ny.chd", "[disc] x\\\\ny.chd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    LogCapture log;
    quorin::log(c.level, c.channel, c.text);
    ASSERT_EQ(log.lines.size(), 1u);
    // The capture records the level too, which is the only way to tell a debug line from an info
    // line.
    EXPECT_EQ(log.levels[0], c.level);
    EXPECT_EQ(withoutStamp(log.lines[0]), c.expected);
  }
}

TEST(Log, FormatsPlaceholdersAndSurvivesBadFormats) {
  LogCapture log;
  // {:08X} pads to eight upper-case hex digits, so 0xBEEF prints as 0000BEEF.
  quorin::info("fmt", "{} of {:08X}", 3, 0xBEEFu);
  // Too few arguments and an unknown spec each still yield one line. That line names the failure
  // in parentheses and ends with the unformatted format string.
  quorin::warn("fmt", "{} and {}", 1);
  quorin::error("fmt", "{:q}", 5);
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(withoutStamp(log.lines[0]), "[fmt] 3 of 0000BEEF");
  EXPECT_TRUE(withoutStamp(log.lines[1]).starts_with("[fmt:warn] format failed (")) << log.lines[1];
  EXPECT_TRUE(withoutStamp(log.lines[1]).ends_with("): {} and {}")) << log.lines[1];
  EXPECT_TRUE(withoutStamp(log.lines[2]).ends_with("): {:q}")) << log.lines[2];
}

TEST(Log, WarnsOnceOfTheSameWordsOnOneChannel) {
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    // Repeats are keyed by channel and by formatted text: /a and /b differ, and the same words on
    // channel twice are still shown once.
    quorin::warn_once("once", "{} is not read", "/a");
    quorin::warn_once("once", "{} is not read", "/b");
    quorin::warn_once("twice", "{} is not read", "/a");
  }
  EXPECT_EQ(log.bodies(), (std::vector<std::string>{"[once:warn] /a is not read", "[once:warn] /b is not read",
                                                    "[twice:warn] /a is not read"}));
}

TEST(LogChannels, ParsesExplicitLists) {
  struct Case {
    std::string list;
    std::vector<std::pair<std::string, bool>> answers;
  };
  // Names are split at commas, trimmed of spaces and compared with case kept, and empty items are
  // skipped. Only lower-case all turns on every channel, and a list with no names leaves every
  // channel off.
  const Case cases[] = {
      {"gpu , all,,", {{"gpu", true}, {"anything", true}}},
      {",,,", {{"gpu", false}, {"", false}}},
      {"Boot", {{"boot", false}, {"Boot", true}}},
      {" pad ,cd", {{"pad", true}, {"cd", true}, {"c", false}, {"pad ", false}}},
      {"All", {{"gpu", false}, {"All", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    // Each list replaces the previous one: gpu, on after the first case, is off after the second.
    quorin::enable_channels(c.list);
    for (const auto& [name, on] : c.answers) EXPECT_EQ(quorin::channel_on(name), on) << name;
  }
}

TEST(LogChannels, ChannelHandleNoticesChanges) {
  // Asked twice while off and again after each change, the handle must follow the current list
  // rather than keep its first answer.
  static constinit quorin::Channel gpu{"gpu"};
  quorin::enable_channels("pad");
  EXPECT_FALSE(gpu.enabled());
  EXPECT_FALSE(gpu.enabled());
  quorin::enable_channels("gpu");
  EXPECT_TRUE(gpu.enabled());
  quorin::enable_channel("gpu", false);
  EXPECT_FALSE(gpu.enabled());
  quorin::enable_channel("all", true);  // an ordinary name here
  EXPECT_FALSE(quorin::channel_on("other"));
  EXPECT_TRUE(quorin::channel_on("all"));
}

TEST(LogChannels, DebugFormatsOnlyForEnabledChannels) {
  int formats = 0;
  LogCapture log;
  quorin::enable_channels("on");
  static constinit quorin::Channel off{"off"};
  static constinit quorin::Channel on{"on"};
  // Disabled debug calls, by name or by handle, must not format their arguments. The count ends at
  // two, from the two enabled calls, which print 1 and then 2.
  quorin::debug("off", "{}", Counted{&formats});
  quorin::debug(off, "{}", Counted{&formats});
  quorin::debug("on", "{} {}", Counted{&formats}, 2);
  quorin::debug(on, "{}", Counted{&formats});
  EXPECT_EQ(formats, 2);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(withoutStamp(log.lines[0]), "[on] 1 2");
  EXPECT_EQ(withoutStamp(log.lines[1]), "[on] 2");
}

TEST(LogChannels, ExplicitListOutlivesEnvironmentChanges) {
  quorin::enable_channels("pad");
  setenv("CORVANE_DEBUG", "gpu", 1);
  quorin::config::reset_cache();  // rearms from the environment unless explicit
  quorin::detail::rearm_channels_from_env();
  // After the rearm the explicit list still decides: pad stays on and gpu from the environment is
  // ignored.
  EXPECT_TRUE(quorin::channel_on("pad"));
  EXPECT_FALSE(quorin::channel_on("gpu"));
}

TEST(LogLine, CutsAtTheLimitAndIgnoresLaterPieces) {
  LogCapture log;
  // Text is capped at 4096 characters. The append that passes the cap keeps the first 4096 and
  // adds "...", and later appends and adds are dropped until flush.
  quorin::Line line;
  line.append(std::string(5000, 'x'));
  EXPECT_TRUE(line.truncated());
  EXPECT_EQ(line.text(), std::string(4096, 'x') + "...");
  line.append("more");
  line.add("{}", 5);
  EXPECT_EQ(line.text().size(), 4099u);
  // flush logs the text, then clears both the text and the truncated flag.
  line.flush(Level::info, "line");
  EXPECT_TRUE(line.text().empty());
  EXPECT_FALSE(line.truncated());
  // Exactly 4096 characters fit without truncation; one more character trips it.
  line.append(std::string(4096, 'y'));
  EXPECT_FALSE(line.truncated());
  line.append("z");
  EXPECT_EQ(line.text(), std::string(4096, 'y') + "...");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(withoutStamp(log.lines[0]), "[line] " + std::string(4096, 'x') + "...");
}

TEST(LogLine, FlushDebugEmptiesEvenWhenDisabled) {
  LogCapture log;
  quorin::enable_channels("shown");
  quorin::Line line;
  line.add("{}-{}", "a", 1);
  // On a disabled channel the text is discarded rather than kept, so it cannot run into the next
  // line.
  line.flush_debug("hidden");
  EXPECT_TRUE(line.text().empty());
  line.add("b");
  line.flush_debug("shown");
  line.flush(Level::info, "nothing");  // empty: no line
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(withoutStamp(log.lines[0]), "[shown] b");
}

TEST(LogEnvironment, ReadsChannelListFromEnvironment) {
  struct Case {
    const char* value;  // null: unset
    std::string expected;
  };
  // The probe prints gpu and boot as name=0 or name=1, one per line. Unset or empty lists leave
  // both off and all turns both on. Names keep their case as in explicit lists.
  const Case cases[] = {
      {nullptr, "gpu=0\nboot=0\n"},
      {"gpu , all,,", "gpu=1\nboot=1\n"},
      {",,,", "gpu=0\nboot=0\n"},
      {"Boot", "gpu=0\nboot=0\n"},
      {"boot", "gpu=0\nboot=1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Each case runs in its own child, so the variable is read afresh every time.
    ChildSpec spec = probe({"channels", "gpu", "boot"});
    if (c.value) spec.env["CORVANE_DEBUG"] = c.value;
    const auto result = runChild(spec);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, c.expected);
  }
}

TEST(LogEnvironment, DebugLinesOnlyForListedChannels) {
  // Debug lines go to standard error, and only for a listed channel.
  const auto shown = runChild(probe({"debug", "cd", "hello"}, {{"CORVANE_DEBUG", "cd"}}));
  EXPECT_EQ(withoutStamp(shown.err), "[cd] hello\n");
  const auto hidden = runChild(probe({"debug", "cd", "hello"}, {{"CORVANE_DEBUG", "gpu"}}));
  EXPECT_EQ(hidden.err, "");
}

TEST(LogEnvironment, LogFileTakesEveryLine) {
  test_support::TempDir dir;
  const std::string file = dir.file("run.log");
  // With CORVANE_LOG_FILE set, that file takes the line. The file named on the probe's command
  // line is never created, and nothing reaches standard error even in mirror mode.
  const auto result = runChild(probe({"outputs", dir.file("other.log"), "mirror", "hi"}, {{"CORVANE_LOG_FILE", file}}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(withoutStamp(test_support::readText(file)), "[probe] hi\n");
  EXPECT_FALSE(std::ifstream(dir.file("other.log")).good());
}

// The test runs as the file's owner, who may open any file it made: only
// the mode itself shows a log its player could not read, or others could.
TEST(LogEnvironment, CreatesTheLogFileWithTheModeTheUmaskLeaves) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // Each expected mode is 0666 with the umask's bits removed; for example, 0666 less 027 is 0640.
  const Case cases[] = {{022, 0644}, {027, 0640}, {077, 0600}};
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("umask {:03o}", c.umask));
    const std::string file = dir.file(fmt::format("run-{:03o}.log", c.umask));
    // umask is process-wide and inherited by the child, so it is set only around the run and
    // restored straight after.
    const mode_t before = ::umask(c.umask);
    const auto result = runChild(probe({"log", "info", "boot", "x"}, {{"CORVANE_LOG_FILE", file}}));
    ::umask(before);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Both sides are printed in octal so a failure shows readable modes; the 07777 mask drops the
    // file-type bits.
    EXPECT_EQ(fmt::format("{:04o}", info.st_mode & 07777), fmt::format("{:04o}", c.mode));
  }
}

TEST(LogEnvironment, LogFileKeepsWarningsAndErrorsOnTheTerminal) {
  test_support::TempDir dir;
  const std::string file = dir.file("run.log");
  // Four lines of mixed levels all go to the file, and only the warning and the error also reach
  // the terminal.
  const auto result = runChild(probe({"log", "info", "boot", "a", "warn", "cd", "b", "error", "gpu", "c", "info", "boot",
                                      "d"},
                                     {{"CORVANE_LOG_FILE", file}}));
  EXPECT_EQ(test_support::lines(test_support::readText(file)).size(), 4u);
  std::string terminal;
  for (const std::string& line : test_support::lines(result.err)) terminal += withoutStamp(line) + "\n";
  EXPECT_EQ(terminal, "[cd:warn] b\n[gpu:error] c\n");
}

TEST(LogEnvironment, UnopenableLogFileIsReportedAndFallsBackToStderr) {
  test_support::TempDir dir;
  const std::string path = dir.file("missing/run.log");
  const auto result = runChild(probe({"log", "info", "boot", "x", "info", "boot", "y"}, {{"CORVANE_LOG_FILE", path}}));
  std::string terminal;
  for (const std::string& line : test_support::lines(result.err)) terminal += withoutStamp(line) + "\n";
  // The child keeps logging after the file fails to open. One warning names the path and the
  // system's error text, then every line goes to standard error.
  EXPECT_EQ(terminal, "[log:warn] cannot open the log file " + path +
                          ": No such file or directory; logging to standard error\n[boot] x\n[boot] y\n");
}

TEST(LogEnvironment, OutputsMirrorToStderrOnRequest) {
  test_support::TempDir dir;
  for (const bool mirror : {true, false}) {
    SCOPED_TRACE(mirror);
    const std::string file = dir.file(mirror ? "m.log" : "n.log");
    // Without CORVANE_LOG_FILE, the probe's outputs command writes to the given file and copies to
    // standard error only in mirror mode.
    const auto result = runChild(probe({"outputs", file, mirror ? "mirror" : "quiet", "hi"}));
    EXPECT_EQ(withoutStamp(test_support::readText(file)), "[probe] hi\n");
    EXPECT_EQ(result.err.empty() ? "" : withoutStamp(result.err), mirror ? "[probe] hi\n" : "");
  }
}

TEST(LogEnvironment, ThreadsNeverInterleaveLines) {
  test_support::TempDir dir;
  const std::string file = dir.file("flood.log");
  // Eight threads write 400 lines each into one file, so any write that mixes two lines breaks the
  // pattern checked below.
  const int threads = 8, perThread = 400;
  const auto result = runChild(probe({"flood", std::to_string(threads), std::to_string(perThread)},
                                     {{"CORVANE_LOG_FILE", file}}));
  ASSERT_EQ(result.exit_code, 0);
  const auto lines = test_support::lines(test_support::readText(file));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * perThread));
  // A line holds the thread number, its sequence number, then one letter 200 times; the
  // backreference \3{199} requires all 200 to be the same letter.
  const std::regex shape(R"(\[flood\] (\d+) (\d+) ([a-z])\3{199})");
  std::vector<int> next(threads, 0);
  for (const std::string& line : lines) {
    std::smatch match;
    const std::string body = withoutStamp(line);
    ASSERT_TRUE(std::regex_match(body, match, shape)) << line.substr(0, 80);
    const int t = std::stoi(match[1]);
    // Thread t writes letter 'a' + t, so a letter from another thread means two lines were mixed.
    ASSERT_EQ(match[3].str()[0], 'a' + t);
    EXPECT_EQ(std::stoi(match[2]), next[t]++);  // each thread's lines keep their order
  }
}

}  // namespace
