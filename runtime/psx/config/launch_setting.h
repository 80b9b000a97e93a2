#pragma once
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace psx::config {

// One non-empty value of a launch key and where it was set.
struct LaunchValue {
  std::string key;
  std::string value;
  bool fromDotEnv = false;
};

// Where the value is set, as a message names it: the key, or the key "in
// .env". Quotes around a value in .env are part of it, where a shell would
// have taken them off: the origin of a value between quotes says so.
std::string origin(const LaunchValue& value);

// The first non-empty value of the keys: the environment first, then
// "KEY=value" lines of ".env" in the working directory. Null and empty keys
// are skipped; every other key is remembered for the environment audit.
std::string launch_setting(std::initializer_list<const char*> keys);

// Every non-empty value of the keys, in the order launch_setting weighs
// them: the environment's, key by key, then ".env"'s. A search that may
// refuse what the first names goes on to the next.
std::vector<LaunchValue> launch_values(std::initializer_list<const char*> keys);

// The values of every key asked for or declared so far, as launch_values
// gives them: what the run takes its discs from, for the report.
std::vector<LaunchValue> declared_launch_values();

// Remembers keys for the environment audit before anything asks for them:
// a title's disc variable is in use from the start of the run. Null and
// empty keys are skipped.
void declare_launch_key(const char* key);

// Every key launch_setting was asked for, so far.
std::set<std::string> launch_keys();

// The keys of the ".env" lines in the working directory (the text before
// the first '='; blank lines and "#" comments have none), in file order.
// ".env" is read only when it is a regular file, and then only its whole
// lines within the first 64 KiB, each when it is at most a little over
// 4 KiB long and holds no NUL byte; a file saved as UTF-16 is not read.
// What is refused or left unread is warned about once. A byte-order mark
// before the first line is skipped.
std::vector<std::string> dot_env_keys();

}  // namespace psx::config
