/*
 * Caches process environment lookups behind one mutex-guarded, never-destroyed State. Each full
 * name (the prefix plus a key, or a configurable variable name) is read with getenv on first use,
 * and its value and its set-or-unset status go into two maps. text, present, number and flag all
 * go through that cache, while active scans environ directly. set_prefix and reset_cache clear
 * both maps; they and set_channel_env then call detail::rearm_channels_from_env outside the lock.
 */
#include "quorin/environment.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "quorin/log.h"
#include "quorin/text.h"

extern char** environ;

namespace quorin::config {
namespace {

struct State {
  std::mutex mutex;
  std::string prefix;
  std::string channel_variable = "CORVANE_DEBUG";
  std::string log_file_variable = "CORVANE_LOG_FILE";
  std::unordered_map<std::string, std::string> values;
  std::unordered_map<std::string, bool> presence;
};

// Never destroyed: logging from at-exit handlers still reads through it.
State& state() {
  static State* const s = new State();
  return *s;
}

// Returns a reference into values. unordered_map keeps element references valid across rehashing,
// so the reference survives later insertions and lasts until a clear. Presence is recorded only on
// a miss, so both maps always gain the key together.
const std::string& cachedFull(State& s, const std::string& fullName) {
  const auto found = s.values.find(fullName);
  if (found != s.values.end()) return found->second;
  const char* value = std::getenv(fullName.c_str());
  s.presence[fullName] = value != nullptr;
  return s.values.emplace(fullName, value ? value : "").first->second;
}

// With prefix "APP_" and key "PORT" the variable read is APP_PORT.
const std::string& cached(State& s, std::string_view key) {
  std::string fullName = s.prefix;
  fullName += key;
  return cachedFull(s, fullName);
}

// An empty name falls back to the built-in key, and either way the prefix is put in front: prefix
// "APP_" with name "X_DEBUG" reads APP_X_DEBUG.
std::string variableOrDefault(const State& s, const std::string& name, std::string_view fallbackKey) {
  return name.empty() ? s.prefix + std::string(fallbackKey) : s.prefix + name;
}

}  // namespace

const std::string& text(std::string_view key) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return cached(s, key);
}

bool present(std::string_view key) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string fullName = s.prefix;
  fullName += key;
  cachedFull(s, fullName);
  return s.presence[fullName];
}

std::int64_t number(std::string_view key, std::int64_t fallback) {
  const std::string& value = text(key);
  if (value.empty()) return fallback;
  char* end = nullptr;
  // Base 0 reads "0x1f" as 31 and "017" as 15. "12abc" gives 12 and "abc" gives the fallback;
  // out-of-range text is clamped by strtoll.
  const long long parsed = std::strtoll(value.c_str(), &end, 0);
  return end == value.c_str() ? fallback : static_cast<std::int64_t>(parsed);
}

bool flag(std::string_view key) {
  if (!present(key)) return false;
  const std::string lowered = quorin::text::ascii_lower(text(key));
  return !(lowered == "0" || lowered == "no" || lowered == "off" || lowered == "false");
}

std::vector<std::string> active() {
  const std::string wanted = prefix();
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    if (text.substr(0, wanted.size()) == wanted) entries.emplace_back(text);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string prefix() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.prefix;
}

void set_prefix(std::string_view prefix) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.prefix == prefix) return;
    s.prefix = prefix;
    s.values.clear();
    s.presence.clear();
  }
  // The lock is released first because std::mutex is not recursive, so a call from there back into
  // this file would otherwise block forever.
  detail::rearm_channels_from_env();
}

std::string channel_env() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.channel_variable;
}

void set_channel_env(std::string_view name) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.channel_variable == name) return;
    s.channel_variable = name;
  }
  detail::rearm_channels_from_env();
}

const std::string& channel_list() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return cachedFull(s, variableOrDefault(s, s.channel_variable, "QUORIN_DEBUG"));
}

std::string log_file_env() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.log_file_variable;
}

void set_log_file_env(std::string_view name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.log_file_variable = name;
}

const std::string& log_file_path() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return cachedFull(s, variableOrDefault(s, s.log_file_variable, "QUORIN_LOG_FILE"));
}

void reset_cache() {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.values.clear();
    s.presence.clear();
  }
  detail::rearm_channels_from_env();
}

}  // namespace quorin::config
