#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The process environment as the library reads it: every variable is read
// once and cached, since the process never changes its own environment.
// A variable's full name is the prefix followed by the key.
namespace quorin::config {

// The value, or empty text when unset; the reference stays valid until the
// caches are cleared.
const std::string& text(std::string_view key);
// Set, even to the empty text.
bool present(std::string_view key);
// strtol in base 0 of the value; the fallback when it is empty or holds no
// number at its start.
std::int64_t number(std::string_view key, std::int64_t fallback);
// False when unset or one of 0, no, off, false (any case); true otherwise,
// the empty value included.
bool flag(std::string_view key);
// Every "NAME=value" entry carrying the prefix, sorted, read afresh.
std::vector<std::string> active();

std::string prefix();
void set_prefix(std::string_view prefix);

// The debug channel list (CORVANE_DEBUG) and the log file (CORVANE_LOG_FILE);
// an empty variable name selects the prefix followed by QUORIN_DEBUG or
// QUORIN_LOG_FILE.
std::string channel_env();
void set_channel_env(std::string_view name);
const std::string& channel_list();
std::string log_file_env();
void set_log_file_env(std::string_view name);
const std::string& log_file_path();

void reset_cache();

}  // namespace quorin::config
