/*
 * Checks that Mods reads its knobs through the cvar layers, brings each into its range, names
 * where fps60 came from, snaps integer settings a title declares to their step grid, warns once
 * about each problem in the file, and saves only what changed. The ModsTest fixture clears the
 * file and set layers of every listed knob before and after each case. It also points
 * CORVANE_SETTINGS at a file in a fresh temporary directory, so no case sees another's values.
 * init reads the file into the knobs and save writes changed fields back.
 */
#include "runtime/psx/game/mods.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "quorin/cvar.h"
#include "runtime/psx/config/registration.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using quorin::cvar::Layer;

// A title's own knob, as a title declares one.
quorin::cvar::Var<long> g_titleKnob{"mods_test_title_setting", 0, {.run_only = false}};
// Registers the title's own knob with the config, as a title would, so the settings file case can
// set it by name.
const psx::config::Registration g_titleRegistration{g_titleKnob};

// Every knob the cases touch. clearKnobs resets exactly these, so a new knob that a case sets must
// be added here and the count raised.
constexpr std::array<std::string_view, 9> kKnobs{
    "aspect", "widescreen", "ires", "fps60", "depth", "picker_selected_share", "picker_slant", "picker_width_response",
    "mods_test_title_setting"};

// Looks a knob up by name; an unknown name is recorded as a test failure.
quorin::cvar::VarBase& knob(std::string_view name) {
  quorin::cvar::VarBase* found = quorin::cvar::find(name);
  if (found == nullptr) ADD_FAILURE() << "no knob " << name;
  return *found;
}

// Every case starts from the knobs' defaults and leaves them there.
class ModsTest : public testing::Test {
 protected:
  void SetUp() override { clearKnobs(); }
  void TearDown() override {
    clearKnobs();
    // Also drops the settings file path, so the next case does not read this case's file.
    knob("CORVANE_SETTINGS").clear(Layer::kSet);
  }
  // Clears only the file and set layers; a case that sets the environment layer clears that layer
  // itself.
  static void clearKnobs() {
    for (std::string_view name : kKnobs) {
      knob(name).clear(Layer::kFile);
      knob(name).clear(Layer::kSet);
    }
  }
  // An ASSERT inside a helper returns only from the helper, so the calling case keeps running
  // after a refused value.
  static void set(std::string_view name, std::string_view value) { ASSERT_TRUE(knob(name).apply(value, Layer::kSet)); }
  // Points the settings file at a fresh file holding `lines`.
  std::string settingsFile(std::string_view lines) {
    // Each call overwrites the same settings.ini in the fixture's temporary directory.
    const std::string path = dir_.file("settings.ini");
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the knob points at it.
    std::ofstream(path) << lines;
    set("CORVANE_SETTINGS", path);
    return path;
  }

  test_support::TempDir dir_;
};

TEST_F(ModsTest, BringsEachKnobIntoItsRange) {
  struct Case {
    std::string_view knob;
    std::string_view value;
    std::int32_t aspect = 0;
    bool widescreen = false;
    std::int32_t ires = 1;
  };
  // Out-of-range values are brought back as shown: aspect 4 and -1 both give 0, ires 9 gives 4 and
  // -3 gives 0, and widescreen gives true only for 1. Fields a case leaves out expect the defaults
  // aspect 0, widescreen false and ires 1.
  const Case cases[] = {
      {"aspect", "3", 3},          {"aspect", "4", 0},           {"aspect", "-1", 0},
      {"widescreen", "1", 0, true}, {"widescreen", "2", 0, false}, {"widescreen", "7", 0, false},
      {"widescreen", "-7", 0, false},
      {"ires", "9", 0, false, 4},   {"ires", "-3", 0, false, 0}, {"ires", "4", 0, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} = {}", c.knob, c.value));
    set(c.knob, c.value);
    Mods mods;
    mods.init(false);
    EXPECT_EQ(mods.aspect, c.aspect);
    EXPECT_EQ(mods.widescreen, c.widescreen);
    EXPECT_EQ(mods.ires, c.ires);
    // The knob report shows the value the run uses, not the one given.
    const std::int32_t used = c.knob == "aspect" ? mods.aspect : c.knob == "ires" ? mods.ires : mods.widescreen;
    EXPECT_EQ(knob(c.knob).effective_string(), std::to_string(used));
    // Set values would otherwise carry into the next case of the loop.
    clearKnobs();
  }
}

TEST_F(ModsTest, StartsFromTheKnobDefaults) {
  Mods mods;
  // Before init the fields hold no knob values; depth only becomes true once init reads its
  // default.
  EXPECT_FALSE(mods.depth);
  mods.init(false);
  EXPECT_TRUE(mods.initialised());
  EXPECT_TRUE(mods.depth);
  EXPECT_FLOAT_EQ(mods.selectedShare, 0.6f);
  EXPECT_FLOAT_EQ(mods.slant, 0.1f);
  EXPECT_FLOAT_EQ(mods.widthResponse, 0.25f);
}

TEST_F(ModsTest, InterpolatedFramesOnlyForATitleThatInterpolates) {
  struct Case {
    bool interpolates;
    bool fps60;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {true, true, {"[fps60] per-object interpolated 60fps on (source: settings)"}},
      {false, false, {"[fps60:warn] interpolated 60fps refused: this title declares no temporal interpolation (source: "
                      "settings)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interpolates);
    settingsFile("fps60 = true\n");
    Mods mods;
    std::vector<std::string> lines;
    {
      test_support::LogCapture log;
      // The second init on the same Mods must not log the fps60 line again; the expected list has
      // exactly one line.
      mods.init(c.interpolates);
      mods.init(c.interpolates);
      for (const std::string& body : log.bodies()) {
        if (body.starts_with("[fps60")) lines.push_back(body);
      }
    }
    EXPECT_EQ(mods.fps60, c.fps60);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(ModsTest, NamesTheEnvironmentAsTheSourceWhenItSetsFps60) {
  ASSERT_TRUE(knob("fps60").apply("true", Layer::kEnvironment));
  test_support::LogCapture log;
  Mods mods;
  mods.init(true);
  // The fixture never clears the environment layer, so this case clears it once init has read it.
  knob("fps60").clear(Layer::kEnvironment);
  const std::vector<std::string> bodies = log.bodies();
  EXPECT_NE(std::find(bodies.begin(), bodies.end(), "[fps60] per-object interpolated 60fps on (source: CORVANE_FPS60)"),
            bodies.end());
}

TEST(TitleIntSetting, SnapsToItsStepGrid) {
  struct Case {
    std::int64_t minimum, maximum, step, value, snapped;
  };
  // The grid starts at minimum and a value moves to the nearest grid point not above maximum; a
  // tie rounds up and a step of 0 or less gives minimum. In [0,10] with step 4 the grid is 0, 4,
  // 8: 9 and 10 give 8, 6 gives 8 and 2 gives 4. With step 5 from -10, -3 gives -5. In the last
  // row the grid is INT64_MIN and INT64_MIN+INT64_MAX = -1, so 1 snaps to -1 and the next point,
  // which would overflow, is never used.
  const Case cases[] = {
      {0, 1, 1, 7, 1},    {0, 1, 1, -2, 0},   {0, 10, 4, 9, 8},   {0, 10, 4, 10, 8},
      {0, 10, 4, 5, 4},   {0, 10, 4, 6, 8},   {0, 10, 4, 2, 4},   {5, 5, 1, 9, 5},
      {0, 10, 0, 7, 0},   {0, 10, -2, 7, 0},  {-10, 10, 5, -3, -5}, {0, 9, 4, 7, 8},
      {INT64_MIN, INT64_MAX, INT64_MAX, 1, INT64_MIN + INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("[{}, {}] step {} value {}", c.minimum, c.maximum, c.step, c.value));
    const psx::game::TitleIntSetting setting{.minimum = c.minimum, .maximum = c.maximum, .step = c.step};
    EXPECT_EQ(psx::game::snappedToStep(setting, c.value), c.snapped);
  }
}

TEST_F(ModsTest, SnapsATitleSettingReadFromTheFile) {
  settingsFile("mods_test_title_setting = 9\n");
  const psx::game::TitleIntSetting settings[] = {
      {.key = "mods_test_title_setting", .knob = &g_titleKnob, .minimum = 0, .maximum = 10, .step = 4}};
  Mods mods;
  mods.declareTitleSettings(settings);
  mods.init(false);
  // The file's 9 is snapped to 8 on the step-4 grid, and the snapped value stays in the file
  // layer.
  EXPECT_EQ(g_titleKnob.get(), 8);
  EXPECT_TRUE(g_titleKnob.has(Layer::kFile));
}

TEST_F(ModsTest, WarnsOnceAboutAMisspeltOrOutOfRangeSetting) {
  const std::string path =
      settingsFile("irse = 2\nires = 9\npicker_width_response = 0\npicker_selected_share = nan\nfulscreen = 1\n"
                   "aspect = 3\nwidescreen = 7\nzzz = 1\n");
  test_support::LogCapture log;
  Mods mods;
  mods.init(false);
  Mods again;  // reads the file again, as the next run does
  again.init(false);
  std::vector<std::string> warnings;
  for (const std::string& body : log.bodies()) {
    if (body.find(":warn] ") != std::string::npos) warnings.push_back(body);
  }
  // Each problem appears once, though two Mods read the file. Value problems come first, under
  // cvar, in file order. Out-of-range numbers are clamped, while "nan" is rejected outright.
  // Unknown names follow under cfg, sorted alphabetically rather than in file order, with a
  // suggestion where a close name exists. aspect = 3 is in range and gives no warning.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "[cvar:warn] " + path + ": ires = 9 is out of range (0 to 4); 4 is used",
                "[cvar:warn] " + path + ": picker_width_response = 0 is out of range (0.01 to 1); 0.01 is used",
                "[cvar:warn] " + path + ": \"nan\" is not a valid value for picker_selected_share; ignored",
                "[cvar:warn] " + path + ": widescreen = 7 is out of range (0 to 1); 0 is used",
                "[cfg:warn] " + path + ": unknown setting 'fulscreen' is ignored (kept in the file); did you mean "
                                       "'fullscreen'?",
                "[cfg:warn] " + path + ": unknown setting 'irse' is ignored (kept in the file); did you mean 'ires'?",
                "[cfg:warn] " + path + ": unknown setting 'zzz' is ignored (kept in the file)",
            }));
  // The value is still read as the setting's own rule reads it.
  EXPECT_EQ(again.ires, 4);
  EXPECT_EQ(again.aspect, 3);
  EXPECT_FALSE(again.widescreen);
}

TEST_F(ModsTest, ReadsTheSettingsFileOnlyOnce) {
  const std::string path = settingsFile("aspect = 2\n");
  Mods mods;
  mods.init(false);
  EXPECT_EQ(mods.aspect, 2);
  std::ofstream(path) << "aspect = 3\n";
  // If init read the file again, the rewritten file and the emptied file layer would give 3. It
  // does not, so the value stays 2 and the layer stays empty.
  knob("aspect").clear(Layer::kFile);
  mods.init(false);
  EXPECT_EQ(mods.aspect, 2);
  EXPECT_FALSE(knob("aspect").has(Layer::kFile));
}

TEST_F(ModsTest, SavesWhatTheMenuChangedAndReadsItBack) {
  const std::string path = settingsFile("");
  Mods edited;
  edited.init(false);
  edited.aspect = 2;
  edited.ires = 3;
  edited.fps60 = true;  // refused: the title does not interpolate
  edited.slant = 0.5f;
  // save writes only fields that differ from their defaults, as the checks below show.
  ASSERT_TRUE(edited.save());

  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_NE(text.str().find("aspect = 2\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("ires = 3\n"), std::string::npos) << text.str();
  // Settings nobody touched keep following their defaults.
  EXPECT_EQ(text.str().find("widescreen"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("fps60"), std::string::npos) << text.str();

  // With the layers cleared, reloaded depends only on what save wrote to the file.
  clearKnobs();
  Mods reloaded;
  reloaded.init(false);
  EXPECT_EQ(reloaded.aspect, 2);
  EXPECT_EQ(reloaded.ires, 3);
  // fps60 was never written, because this title does not interpolate, and widthResponse below
  // keeps its default of 0.25.
  EXPECT_FALSE(reloaded.fps60);
  EXPECT_FLOAT_EQ(reloaded.slant, 0.5f);
  EXPECT_FLOAT_EQ(reloaded.widthResponse, 0.25f);
}

TEST_F(ModsTest, SavesFps60ForATitleThatInterpolates) {
  const std::string path = settingsFile("");
  Mods mods;
  mods.init(true);
  // Here init was told the title interpolates, so save keeps fps60.
  mods.fps60 = true;
  ASSERT_TRUE(mods.save());
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_NE(text.str().find("fps60 = true\n"), std::string::npos) << text.str();
}

TEST_F(ModsTest, ReportsASettingsFileThatCannotBeWritten) {
  set("CORVANE_SETTINGS", dir_.file("missing/settings.ini"));
  Mods mods;
  mods.init(false);
  // Changes a field so that save has something to write.
  mods.aspect = 1;
  EXPECT_FALSE(mods.save());
}

}  // namespace
