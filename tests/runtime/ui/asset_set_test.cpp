/*
 * Tests how AssetSet finds the menu's asset directory below CORVANE_ASSET_DIR, or below the
 * working directory when that is empty. It also checks that AssetSet counts the files required of
 * it and logs what was found and what was missing. InDirectory sets both the directory and the
 * override for one test and restores them. resolve already works before open, but root stays empty
 * until open has run. The logs expect a MISSING line from require for each absent file, a summary
 * from report, and a single explanation when the directory itself is absent.
 */
#include "runtime/ui/asset_set.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "runtime/psx/config/runtime_override.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using psx::ui::AssetSet;
using test_support::LogCapture;
using test_support::TempDir;
using test_support::writeText;

// Runs a test in a working directory and with CORVANE_ASSET_DIR of its
// choosing, restoring both.
class InDirectory {
 public:
  // previous_ is taken in the initializer list, before the working directory changes.
  InDirectory(const std::string& cwd, const std::string& assetDir) : previous_(fs::current_path()) {
    fs::current_path(cwd);
    psx::config::set_runtime("CORVANE_ASSET_DIR", assetDir);
  }
  // Clears the override first, then moves back, the reverse of the constructor's order.
  ~InDirectory() {
    psx::config::clear_runtime("CORVANE_ASSET_DIR");
    fs::current_path(previous_);
  }

 private:
  fs::path previous_;
};

// weakly_canonical resolves links and dot segments even where the tail of the path does not exist.
std::string canonical(const std::string& path) { return fs::weakly_canonical(path).string(); }

TEST(AssetSet, FindsTheDirectoryBelowTheAssetBase) {
  TempDir dir;
  fs::create_directories(dir.file("base/assets/rml"));
  fs::create_directories(dir.file("work"));
  const std::string root = canonical(dir.file("base/assets/rml"));
  struct Case {
    std::string cwd;
    std::string base;
  };
  // Each case names the same base in another form: absolute, with a trailing slash, with .. and .
  // segments, relative to the working directory, and empty, where paths are taken from the working
  // directory itself.
  const Case cases[] = {{dir.file("work"), dir.file("base")},
                        {dir.file("work"), dir.file("base") + "/"},
                        {dir.file("work"), dir.file("work/../base/./")},
                        {dir.file("work"), "../base"},
                        {dir.file("base"), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd + " with " + c.base);
    InDirectory in(c.cwd, c.base);
    // A set never opened must already resolve names to the same files an opened one does.
    AssetSet before;
    EXPECT_EQ(canonical(before.resolve("menu.rml")), root + "/menu.rml");
    AssetSet assets;
    EXPECT_EQ(assets.root(), "");
    EXPECT_TRUE(assets.open());
    // Made absolute and normal without resolving links: the real path of
    // the temporary directory may differ.
    EXPECT_EQ(assets.root(), fs::absolute(c.base.empty() ? "assets/rml" : c.base + "/assets/rml").lexically_normal().string());
    EXPECT_EQ(canonical(assets.root()), root);
    EXPECT_EQ(assets.resolve("fonts/a.ttf"), assets.root() + "/fonts/a.ttf");
    EXPECT_EQ(before.resolve("menu.rml"), assets.resolve("menu.rml"));
  }
}

TEST(AssetSet, CountsAndReportsWhatItRequired) {
  TempDir dir;
  fs::create_directories(dir.file("assets/rml"));
  writeText(dir.file("assets/rml/menu.rml"), "<rml/>");
  // An empty font file still counts as found.
  writeText(dir.file("assets/rml/FiraSans-Regular.ttf"), "");
  InDirectory in(dir.path(), "");
  LogCapture log;
  AssetSet assets;
  ASSERT_TRUE(assets.open());
  std::string path;
  EXPECT_TRUE(assets.require("menu.rml", path));
  EXPECT_EQ(path, assets.root() + "/menu.rml");
  EXPECT_TRUE(assets.require("FiraSans-Regular.ttf", path));
  EXPECT_TRUE(assets.report());
  EXPECT_EQ(log.bodies(), std::vector<std::string>{"[rmlui] assets: 2 of 2 found in " + assets.root()});

  // Drops the first report's lines so only what follows is compared.
  log.lines.clear();
  // require answers false for a missing file yet still fills path with where it looked.
  EXPECT_FALSE(assets.require("promptfont.ttf", path));
  EXPECT_EQ(path, assets.root() + "/promptfont.ttf");
  EXPECT_FALSE(assets.report());
  EXPECT_EQ(log.bodies(), (std::vector<std::string>{
                              "[rmlui:error] asset MISSING: " + path,
                              "[rmlui:error] assets: 2 of 3 found in " + assets.root() + " — 1 MISSING",
                              "[rmlui:error]   missing: " + path,
                          }));
}

TEST(AssetSet, AMissingDirectoryIsExplainedOnce) {
  TempDir dir;
  InDirectory in(dir.path(), "");
  LogCapture log;
  AssetSet assets;
  EXPECT_FALSE(assets.open());
  const std::string root = assets.root();
  // With no override, the root is the working directory followed by assets/rml.
  EXPECT_EQ(root, fs::current_path().string() + "/assets/rml");
  std::string first, second;
  // These requires log no MISSING lines of their own; the directory's explanation stands for them,
  // and the report then lists each file.
  EXPECT_FALSE(assets.require("menu.rml", first));
  EXPECT_FALSE(assets.require("promptfont.ttf", second));
  EXPECT_FALSE(assets.report());
  const std::vector<std::string> expected = {
      "[rmlui:error] ASSET DIRECTORY NOT FOUND: " + root +
          " — the overlay has NO fonts and NO menu. CORVANE_ASSET_DIR=<unset, so paths are cwd-relative> (cwd " +
          fs::current_path().string() +
          "). Set CORVANE_ASSET_DIR to the directory CONTAINING assets/ (e.g. external/corvane); run.sh exports it, so "
          "a binary launched directly needs it in the environment.",
      "[rmlui:error] assets: 0 of 2 found in " + root + " — 2 MISSING",
      "[rmlui:error]   missing: " + first,
      "[rmlui:error]   missing: " + second,
  };
  EXPECT_EQ(log.bodies(), expected);
}

TEST(AssetSet, NamesTheVariableWhenItIsSet) {
  TempDir dir;
  InDirectory in(dir.path(), dir.file("nowhere"));
  LogCapture log;
  AssetSet assets;
  EXPECT_FALSE(assets.open());
  // Exactly one line, the directory's explanation, which must quote the variable's value followed
  // by the working directory.
  ASSERT_EQ(log.bodies().size(), 1u);
  EXPECT_NE(log.bodies()[0].find("CORVANE_ASSET_DIR=" + dir.file("nowhere") + " (cwd "), std::string::npos)
      << log.bodies()[0];
}

}  // namespace
