/*
 * Tests loading and saving the settings file of registered knobs. Each test registers its own Var
 * knobs after the fixture clears the registry, writes a file into a temporary directory, loads it,
 * and checks values, layers and captured warnings. Saving writes only values in the file layer,
 * merged with unrecognised lines kept from loading, sorted by name under a fixed header. Loading
 * tolerates CRLF, blank lines, comments and padding, and warns about bad lines and run-only knobs.
 * It refuses pipes, devices and files over 1 MiB.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <filesystem>

#include "quorin/cvar.h"
#include "quorin/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using quorin::cvar::Layer;
using quorin::cvar::Var;
using test_support::readText;
using test_support::TempDir;
using test_support::writeText;

// Every saved file starts with this header line, even when nothing else is stored.
const std::string kHeader = std::string(quorin::cvar::kSettingsHeader) + "\n";


class SettingsFile : public testing::Test {
 protected:
  // The registry is global, so clearing it before and after each test keeps one test's knobs and
  // kept lines out of the next.
  void SetUp() override { quorin::cvar::reset_for_test(); }
  void TearDown() override { quorin::cvar::reset_for_test(); }
  TempDir dir;
};

TEST_F(SettingsFile, SavesHeaderAloneWhenNothingIsStored) {
  Var<long> knob{"only-default", 1};
  quorin::cvar::register_var(knob);
  knob.set(2, Layer::kEnvironment);
  // Environment and set layers are not stored, so the save holds only the header.
  knob.set(3, Layer::kSet);
  const std::string path = dir.file("settings.ini");
  std::string error;
  ASSERT_TRUE(quorin::cvar::save_file(path, error)) << error;
  EXPECT_EQ(readText(path), kHeader);
}

TEST_F(SettingsFile, RoundTripMergesKnobsAndKeptEntriesSorted) {
  Var<bool> fullscreen{"fullscreen", false};
  Var<long> ires{"ires", 1};
  Var<std::string> untouched{"untouched", "x"};
  Var<bool> once{"once", false, {.run_only = true}};
  for (quorin::cvar::VarBase* var : std::initializer_list<quorin::cvar::VarBase*>{&fullscreen, &ires, &untouched, &once}) {
    quorin::cvar::register_var(*var);
  }
  const std::string path = dir.file("settings.ini");
  // Comments, blank lines and surrounding blanks are dropped. Only the first '=' splits key from
  // value, and a '#' after it stays in the value.
  writeText(path,
            "# a comment that is not kept\r\n"
            "\r\n"
            "   zeta=last  \r\n"
            "ires=3\r\n"
            "  # indented comment\n"
            "fullscreen =   yes\n"
            "alpha = a=b # not a comment\n"
            "once = true\n");
  test_support::LogCapture warnings;
  quorin::cvar::load_file(path);
  EXPECT_TRUE(fullscreen.get());
  EXPECT_EQ(ires.get(), 3);
  EXPECT_EQ(ires.layer(), Layer::kFile);
  // once is run-only, so the file's true is ignored with one warning and the knob keeps its
  // default.
  EXPECT_FALSE(once.get());
  ASSERT_EQ(warnings.lines.size(), 1u);
  EXPECT_EQ(warnings.bodies()[0], "[cvar:warn] " + path + ": once is run-only; ignored");

  std::string error;
  ASSERT_TRUE(quorin::cvar::save_file(path, error)) << error;
  // alpha and zeta, never registered, survive the round trip, while untouched has no file value
  // and is left out. Lines come out sorted and spaced as "key = value", and "yes" is written back
  // as true.
  EXPECT_EQ(readText(path), kHeader +
                                "alpha = a=b # not a comment\n"
                                "fullscreen = true\n"
                                "ires = 3\n"
                                "zeta = last\n");
}

TEST_F(SettingsFile, ReportsLinesWithoutEqualsAndBadValues) {
  Var<long> ires{"ires", 1};
  quorin::cvar::register_var(ires);
  const std::string path = dir.file("settings.ini");
  // The three lines have no '=', an unparsable number and an empty key; only two warnings are
  // expected, none for the empty key.
  writeText(path, "just words\nires = lots\n= orphan value\n");
  test_support::LogCapture warnings;
  quorin::cvar::load_file(path);
  EXPECT_EQ(ires.get(), 1);
  // A rejected value leaves no file layer, so get() still returns the default.
  EXPECT_FALSE(ires.has(Layer::kFile));
  ASSERT_EQ(warnings.lines.size(), 2u);
  EXPECT_EQ(warnings.bodies()[0], "[cvar:warn] " + path + ": ignoring line without '=': just words");
  EXPECT_EQ(warnings.bodies()[1], "[cvar:warn] " + path + ": \"lots\" is not a valid value for ires; ignored");
}

TEST_F(SettingsFile, LaterKnobTakesItsLineAndWritesItItself) {
  const std::string path = dir.file("settings.ini");
  writeText(path, "late = 5\nlate-once = 1\n");
  // Neither name is registered yet when the file loads; their values wait until the knobs
  // register.
  quorin::cvar::load_file(path);
  Var<long> late{"late", 0};
  test_support::LogCapture warnings;
  Var<bool> lateOnce{"late-once", false, {.run_only = true}};
  quorin::cvar::register_var(late);
  quorin::cvar::register_var(lateOnce);
  EXPECT_EQ(late.get(), 5);
  EXPECT_EQ(late.layer(), Layer::kFile);
  EXPECT_FALSE(lateOnce.get());
  EXPECT_TRUE(warnings.lines.empty());  // a run-only knob drops a waiting value quietly
  // A file-layer value set after registration is what the next save writes. late-once's dropped
  // value is not written.
  late.set(6, Layer::kFile);
  std::string error;
  ASSERT_TRUE(quorin::cvar::save_file(path, error)) << error;
  EXPECT_EQ(readText(path), kHeader + "late = 6\n");
}

TEST_F(SettingsFile, LoadingTwiceAppliesBothFiles) {
  Var<long> a{"a", 0};
  Var<long> b{"b", 0};
  quorin::cvar::register_var(a);
  quorin::cvar::register_var(b);
  writeText(dir.file("one.ini"), "a = 1\nb = 1\n");
  writeText(dir.file("two.ini"), "b = 2\n");
  quorin::cvar::load_file(dir.file("one.ini"));
  quorin::cvar::load_file(dir.file("two.ini"));
  EXPECT_EQ(a.get(), 1);
  // The second file overrides b but leaves a from the first: loading adds to what is there rather
  // than replacing it.
  EXPECT_EQ(b.get(), 2);
}

TEST_F(SettingsFile, MissingFileChangesNothing) {
  test_support::LogCapture warnings;
  quorin::cvar::load_file(dir.file("absent.ini"));
  EXPECT_TRUE(warnings.lines.empty());
}

TEST_F(SettingsFile, FailedSaveSaysWhyAndKeepsThePreviousFile) {
  Var<long> a{"a", 0};
  quorin::cvar::register_var(a);
  a.set(1, Layer::kFile);
  writeText(dir.file("blocker"), "a regular file");
  std::string error;
  // The parent is a regular file, so no temporary file can be made beside the target and the save
  // fails with the Not a directory error.
  EXPECT_FALSE(quorin::cvar::save_file(dir.file("blocker/settings.ini"), error));
  EXPECT_EQ(error, "could not create a temporary file beside " + dir.file("blocker/settings.ini") + ": Not a directory");
  // The failed save leaves the existing file untouched.
  EXPECT_EQ(readText(dir.file("blocker")), "a regular file");
}

TEST_F(SettingsFile, OutOfRangeNumbersWarnAndKeepTheLayerBelow) {
  Var<long> count{"count", 3};
  Var<double> scale{"scale", 0.5};
  quorin::cvar::register_var(count);
  quorin::cvar::register_var(scale);
  const std::string path = dir.file("settings.ini");
  // Twenty digits exceed a long's range and 1e999 overflows a double; both are refused rather than
  // clamped.
  writeText(path, "count = 99999999999999999999\nscale = 1e999\n");
  test_support::LogCapture warnings;
  quorin::cvar::load_file(path);
  EXPECT_EQ(count.get(), 3);
  EXPECT_EQ(scale.get(), 0.5);
  EXPECT_FALSE(count.has(Layer::kFile));
  EXPECT_EQ(warnings.bodies(),
            (std::vector<std::string>{
                "[cvar:warn] " + path + ": \"99999999999999999999\" is not a valid value for count; ignored",
                "[cvar:warn] " + path + ": \"1e999\" is not a valid value for scale; ignored"}));
}

// A file the environment names: what is in its place is neither waited on
// nor read without end; a missing file is a first run's and says nothing.
TEST_F(SettingsFile, RefusesWhatIsNoSettingsFileAtOnce) {
  Var<long> count{"count", 3};
  quorin::cvar::register_var(count);
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("zero"));
  // 2 MiB of comment characters, over the 1048576-byte limit the warning names.
  writeText(dir.file("large"), std::string(2 * 1024 * 1024, '#'));
  test_support::LogCapture warnings;
  // missing logs nothing, so only three warnings are expected.
  for (const char* name : {"pipe", "zero", "large", "missing"}) quorin::cvar::load_file(dir.file(name));
  EXPECT_EQ(count.get(), 3);
  EXPECT_EQ(warnings.bodies(),
            (std::vector<std::string>{
                "[cvar:warn] " + dir.file("pipe") + " is not read: a named pipe, not a regular file",
                "[cvar:warn] " + dir.file("zero") + " is not read: a device, not a regular file",
                "[cvar:warn] " + dir.file("large") + " is not read: larger than 1048576 bytes"}));
}

TEST_F(SettingsFile, DecimalsReadBackExactly) {
  const double values[] = {1e-7, 0.1, 1.0 / 3.0, 2.5, -0.0, 123456789.123456789, 1e300, 5e-324, 0.30000000000000004};
  const std::string path = dir.file("settings.ini");
  for (const double value : values) {
    SCOPED_TRACE(value);
    // A fresh registry for each value means the load sees only what the file holds. The load-side
    // default 7.0 is none of the values, so a failed load would show.
    quorin::cvar::reset_for_test();
    Var<double> saved{"scale", 0.0};
    quorin::cvar::register_var(saved);
    saved.set(value, Layer::kFile);
    std::string error;
    ASSERT_TRUE(quorin::cvar::save_file(path, error)) << error;
    quorin::cvar::reset_for_test();
    Var<double> loaded{"scale", 7.0};
    quorin::cvar::register_var(loaded);
    quorin::cvar::load_file(path);
    ASSERT_TRUE(loaded.has(Layer::kFile)) << readText(path);
    // Comparing bits tells -0.0 from 0.0 and proves that the subnormal 5e-324 and
    // 0.30000000000000004 come back through text without rounding.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(loaded.get()), std::bit_cast<std::uint64_t>(value)) << readText(path);
  }
}

}  // namespace
