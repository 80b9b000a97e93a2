/*
 * Runs the probe as a child process inside the test's own directories with a controlled
 * environment, and prepares what it reads: a title's executable placed under scratch/assets, or a
 * CHD disc holding it. run builds the child's spec from the work and tools folders; provision and
 * disc both use the last entry that probeTitles returns; channel filters the child's stamped log
 * text by its channel tag.
 */
#include "tests/runtime/psx/host/host_run.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/runtime/psx/host/probe_titles.h"
#include "tests/support/log_capture.h"

namespace host_test {

test_support::ChildResult HostRun::run(const std::vector<std::string>& args,
                                       std::map<std::string, std::string> env) const {
  test_support::ChildSpec spec;
  spec.program = HOST_PROBE;
  spec.args = args;
  spec.working_directory = work.path();
  spec.env = std::move(env);
  // A caller's own PATH is used unchanged; otherwise a zenity script that exits 0 is written to
  // tools, and tools goes first on the inherited PATH, e.g. "<tools>:/usr/bin", or stands alone
  // when PATH is unset.
  if (!spec.env.contains("PATH")) {
    const std::string zenity = tools.file("zenity");
    test_support::writeText(zenity, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(zenity, std::filesystem::perms(0755));
    const char* path = std::getenv("PATH");
    spec.env.emplace("PATH", tools.path() + (path != nullptr ? std::string(":") + path : std::string()));
  }
  // emplace never replaces a key already present, so a caller's value for any of these wins.
  spec.env.emplace("XDG_CONFIG_HOME", work.file("config"));
  spec.env.emplace("CORVANE_WATCHDOG", "0");
  spec.env.emplace("SDL_AUDIO_DRIVER", "dummy");
  spec.unset = {"CORVANE_SHOW_WINDOW", "CORVANE_NATIVE_FRAMES", "CORVANE_DEBUG_SERVER", "CORVANE_REPL",
                "CORVANE_DISC",        "CORVANE_SETTINGS",      "CORVANE_LOAD_STATE",   "APPDIR",
                "PROBE_DISC_1",        "PROBE_DISC_2",          "PROBE_DISC_3",         "DISPLAY",
                "WAYLAND_DISPLAY",     "SDL_VIDEO_DRIVER",      "CORVANE_PICKER_TITLES", "CORVANE_FORCE_HOLD"};
  // A variable the caller sets is dropped from the unset list, so the child keeps it.
  for (const auto& [name, value] : spec.env) std::erase(spec.unset, name);
  // Only a guard against a hang: a live run that brings up a software GPU
  // took over a minute on a machine busy with builds. Kept under the suite's
  // own guard of five minutes a test.
  spec.timeout_seconds = 240;
  return test_support::runChild(spec);
}

void HostRun::provision(std::size_t title, const std::string& guest) const {
  const auto titles = probeTitles(title, guest);
  const catalog_test::SyntheticTitle& synthetic = *titles.back();
  // Lands at work/scratch/assets/<slug>/<serial>, e.g. scratch/assets/synthetic1/SYNT_001.01.
  catalog_test::writeFile(std::filesystem::path(work.path()) / "scratch/assets" / std::string(synthetic.row.slug) /
                              std::string(synthetic.row.serial),
                          synthetic.bytes);
}

std::string HostRun::disc(std::size_t title, const std::string& name) const {
  const auto titles = probeTitles(title);
  const catalog_test::SyntheticTitle& synthetic = *titles.back();
  const std::string text(synthetic.bytes.begin(), synthetic.bytes.end());
  // The image, created in the discs folder, holds one file named by the serial with the
  // executable's bytes.
  return cd_test::makeDisc(discs, {}, {{std::string(synthetic.row.serial), text}}, name);
}

std::vector<std::string> channel(const std::string& err, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& line : test_support::lines(err)) {
    const std::string body = test_support::withoutStamp(line);
    // Accepts "[cli]" and "[cli:error]" but not "[client]".
    if (body.starts_with("[" + name + "]") || body.starts_with("[" + name + ":")) out.push_back(body);
  }
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace host_test
