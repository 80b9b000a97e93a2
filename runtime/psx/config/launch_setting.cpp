#include "runtime/psx/config/launch_setting.h"

#include <fstream>
#include <mutex>
#include <string_view>

#include "quorin/environment.h"
#include "quorin/text.h"

namespace psx::config {
namespace {

struct LaunchKeys {
  std::mutex mutex;
  std::set<std::string> keys;
};

// Never destroyed: the exit audit copies it from an at-exit handler.
LaunchKeys& launchKeys() {
  static LaunchKeys* const keys = new LaunchKeys();
  return *keys;
}

constexpr std::string_view kDotEnv = ".env";

// The value of the first line that is the key, '=' and a value; empty when
// there is none, the file is missing, or that line's value is empty.
std::string dotEnvValue(std::string_view key) {
  std::ifstream in(std::string(kDotEnv), std::ios::binary);
  std::string raw;
  while (in && std::getline(in, raw)) {
    const std::string_view line = quorin::text::trim(raw);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return std::string(quorin::text::trim(line.substr(key.size() + 1)));
    }
  }
  return {};
}

}  // namespace

void declare_launch_key(const char* key) {
  if (!key || !*key) return;
  LaunchKeys& launch = launchKeys();
  std::lock_guard lock(launch.mutex);
  launch.keys.emplace(key);
}

std::string launch_setting(std::initializer_list<const char*> keys) {
  const std::vector<LaunchValue> values = launch_values(keys);
  return values.empty() ? std::string() : values.front().value;
}

std::vector<LaunchValue> launch_values(std::initializer_list<const char*> keys) {
  std::vector<std::string_view> wanted;
  for (const char* key : keys) {
    declare_launch_key(key);
    if (key && *key) wanted.emplace_back(key);
  }
  std::vector<LaunchValue> values;
  for (std::string_view key : wanted) {
    const std::string_view value = quorin::text::trim(quorin::config::text(key));
    if (!value.empty()) values.push_back({std::string(key), std::string(value), false});
  }
  for (std::string_view key : wanted) {
    std::string value = dotEnvValue(key);
    if (!value.empty()) values.push_back({std::string(key), std::move(value), true});
  }
  return values;
}

std::set<std::string> launch_keys() {
  LaunchKeys& launch = launchKeys();
  std::lock_guard lock(launch.mutex);
  return launch.keys;
}

std::vector<std::string> dot_env_keys() {
  // A settings file of a few lines; a huge one is not read to its end.
  constexpr int kMostLines = 1000;
  std::vector<std::string> keys;
  std::ifstream in(std::string(kDotEnv), std::ios::binary);
  std::string raw;
  for (int line = 0; line < kMostLines && in && std::getline(in, raw); ++line) {
    const std::string_view text = quorin::text::trim(raw);
    if (!text.empty() && !text.starts_with('#')) keys.emplace_back(text.substr(0, text.find('=')));
  }
  return keys;
}

}  // namespace psx::config
