// A child program for the quorin tests: its knobs register at static
// initialisation, so each test hands it the environment to read.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quorin/cvar.h"
#include "quorin/environment.h"
#include "quorin/log.h"

namespace {

using quorin::cvar::Layer;
using quorin::cvar::Var;

// The names mix dashes, upper case and dots so tests can see the env_name() each one gets. g_label
// is given its environment name explicitly, and g_once is run-only.
Var<bool> g_flag{"probe-flag", false};
Var<long> g_count{"PROBE_COUNT", 7};
Var<double> g_scale{"probe.scale", 1.0};
Var<std::string> g_label{"probe_label", "none", {.env_name = "PROBE_LABEL_ALIAS"}};
Var<bool> g_once{"probe-once", false, {.run_only = true}};

// Runs during static initialisation, so every knob is registered before main reads the environment
// or a file. main checks the result first.
const bool g_registered = [] {
  for (quorin::cvar::VarBase* var : std::initializer_list<quorin::cvar::VarBase*>{&g_flag, &g_count, &g_scale,
                                                                                 &g_label, &g_once}) {
    quorin::cvar::register_var(*var);
  }
  return true;
}();

// Any other name, including an unknown one, falls back to info.
quorin::Level levelNamed(const std::string& name) {
  if (name == "debug") return quorin::Level::debug;
  if (name == "warn") return quorin::Level::warn;
  if (name == "error") return quorin::Level::error;
  return quorin::Level::info;
}

// Prints one line per knob with its effective value, the numeric Layer it came from and its
// environment name, for tests to parse.
void printKnobs() {
  for (quorin::cvar::VarBase* var : std::initializer_list<quorin::cvar::VarBase*>{&g_flag, &g_count, &g_scale,
                                                                                 &g_label, &g_once}) {
    std::printf("%s=%s layer=%d env=%s\n", var->name().c_str(), var->effective_string().c_str(),
                static_cast<int>(var->layer()), var->env_name().c_str());
  }
}

// Many threads log long lines at once; the test checks no line is torn.
void flood(int threads, int lines) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, lines] {
      // Each thread repeats its own letter 200 times, so a torn line shows as letters from two
      // threads.
      const std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < lines; ++i) quorin::info("flood", "{} {} {}", t, i, body);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 marks a usage error: no command, a wrong argument count or an unknown command.
  if (!g_registered || argc < 2) return 2;
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  // log takes triples of level name, channel and message, one log call each.
  if (command == "log" && !args.empty() && args.size() % 3 == 0) {
    for (std::size_t at = 0; at < args.size(); at += 3) quorin::log(levelNamed(args[at]), args[at + 1], args[at + 2]);
  } else if (command == "debug" && args.size() == 2) {
    quorin::debug(args[0], "{}", args[1]);
  } else if (command == "channels") {
    for (const std::string& name : args) std::printf("%s=%d\n", name.c_str(), quorin::channel_on(name) ? 1 : 0);
  } else if (command == "outputs" && args.size() == 3) {
    // The second argument turns on mirroring only when it is exactly "mirror".
    quorin::set_log_outputs({args[0], args[1] == "mirror"});
    quorin::info("probe", "{}", args[2]);
  } else if (command == "knobs") {
    printKnobs();
  } else if (command == "settings" && args.size() == 1) {
    quorin::cvar::load_file(args[0]);
    printKnobs();
  } else if (command == "env") {
    for (const std::string& key : args) {
      // -1 is the fallback handed to number(), so a key it cannot give a number for prints -1.
      std::printf("%s text=[%s] present=%d number=%lld flag=%d\n", key.c_str(), quorin::config::text(key).c_str(),
                  quorin::config::present(key) ? 1 : 0,
                  static_cast<long long>(quorin::config::number(key, -1)), quorin::config::flag(key) ? 1 : 0);
    }
  } else if (command == "flood" && args.size() == 2) {
    // atoi gives 0 for text that is no number, and flood then starts no threads or writes no
    // lines.
    flood(std::atoi(args[0].c_str()), std::atoi(args[1].c_str()));
  } else if (command == "cvar-text" && args.size() == 1) {
    std::printf("%s\n", quorin_cvar_text(args[0].c_str()));
  } else {
    return 2;
  }
  return 0;
}
