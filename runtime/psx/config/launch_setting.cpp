#include "runtime/psx/config/launch_setting.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "quorin/environment.h"
#include "quorin/log.h"
#include "quorin/regular_file.h"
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

constexpr std::string_view kChannel = "cfg";
constexpr std::string_view kDotEnv = ".env";
// A file of a few lines, each a name and a path: what lies past the first
// 64 KiB, or a longer line, is not written for this program. Both bounds
// count a line's text, not its line break.
constexpr std::size_t kMostDotEnvBytes = 64 * 1024;
constexpr std::size_t kMostLineBytes = 4096 + 256;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A Windows editor may save the file as UTF-16: every name then has a NUL
// in every other byte, and no line of it can be read. The two orders' marks,
// or a first character of ASCII in either order, tell it.
bool savedAsUtf16(std::string_view text) {
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return true;
  return text.size() >= 2 && (text[0] == '\0') != (text[1] == '\0');
}

// The lines of ".env" in the working directory, trimmed; none when there is
// no such file. Whatever it is, it is not waited on: a named pipe, a socket
// or a device in its place is refused. Of a longer file the whole lines
// whose text ends within its first 64 KiB are read, and a line too long to be one written
// for this program is not, nor one holding a NUL byte, nor a file saved as
// UTF-16. It is read each time a disc is looked for: what is wrong with it
// is said once.
std::vector<std::string> dotEnvLines() {
  quorin::platform::FileFailure failure;
  // The bound counts the lines' text: a line whose text ends at it is read,
  // its line break one byte past it. A byte past that tells a file that
  // goes on.
  std::optional<std::string> text = quorin::platform::read_regular_head(kDotEnv, kMostDotEnvBytes + 2, failure);
  if (!text) {
    if (!failure.absent) quorin::warn_once(kChannel, ".env is not read: {}", failure.reason);
    return {};
  }
  if (savedAsUtf16(*text)) {
    quorin::warn_once(kChannel, ".env is not read: the file is not UTF-8 but UTF-16; save it as UTF-8");
    return {};
  }
  const bool endsAtTheBound = text->size() == kMostDotEnvBytes + 1 && text->back() == '\n';
  const bool cut = text->size() > kMostDotEnvBytes && !endsAtTheBound;
  if (cut) {
    const std::size_t lastBreak = text->rfind('\n', kMostDotEnvBytes);
    text->resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
  }
  std::vector<std::string> lines;
  std::size_t number = 0;
  // An editor may begin a UTF-8 file with a byte-order mark: it is not part
  // of the first line's name.
  for (std::size_t at = text->starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0; at < text->size();) {
    const std::size_t end = std::min(text->find('\n', at), text->size());
    const std::string_view raw = std::string_view(*text).substr(at, end - at);
    at = end + 1;
    ++number;
    if (raw.size() > kMostLineBytes) {
      quorin::warn_once(kChannel, ".env line {} is not read: it is longer than {} bytes", number, kMostLineBytes);
      lines.emplace_back();
      continue;
    }
    // A path ends at its first NUL byte wherever it is opened: the file
    // opened would be another than the line names.
    if (raw.find('\0') != std::string_view::npos) {
      quorin::warn_once(kChannel, ".env line {} is not read: it holds a NUL byte", number);
      lines.emplace_back();
      continue;
    }
    lines.emplace_back(quorin::text::trim(raw));
  }
  if (cut) {
    quorin::warn_once(kChannel,
                      ".env is read only up to {} bytes: reading stopped at line {} (byte offset {}); the rest is "
                      "not read",
                      kMostDotEnvBytes, number + 1, text->size());
  }
  return lines;
}

// The value of the first line that is the key, '=' and a value; empty when
// there is none, the file is missing, or that line's value is empty.
std::string dotEnvValue(const std::vector<std::string>& lines, std::string_view key) {
  for (const std::string& line : lines) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(quorin::text::trim(std::string_view(line).substr(key.size() + 1)));
    }
  }
  return {};
}

// Every non-empty value of the keys: the environment's, key by key, then
// ".env"'s.
std::vector<LaunchValue> valuesOf(std::span<const std::string_view> wanted) {
  std::vector<LaunchValue> values;
  for (std::string_view key : wanted) {
    const std::string_view value = quorin::text::trim(quorin::config::text(key));
    if (!value.empty()) values.push_back({std::string(key), std::string(value), false});
  }
  const std::vector<std::string> lines = wanted.empty() ? std::vector<std::string>() : dotEnvLines();
  for (std::string_view key : wanted) {
    std::string value = dotEnvValue(lines, key);
    if (!value.empty()) values.push_back({std::string(key), std::move(value), true});
  }
  return values;
}

}  // namespace

std::string origin(const LaunchValue& value) {
  if (!value.fromDotEnv) return value.key;
  const std::string_view text = value.value;
  const bool quoted = text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front();
  return fmt::format("{} in .env{}", value.key, quoted ? ", where quotes are part of the value" : "");
}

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
  return valuesOf(wanted);
}

std::vector<LaunchValue> declared_launch_values() {
  const std::set<std::string> keys = launch_keys();
  const std::vector<std::string_view> wanted(keys.begin(), keys.end());
  return valuesOf(wanted);
}

std::set<std::string> launch_keys() {
  LaunchKeys& launch = launchKeys();
  std::lock_guard lock(launch.mutex);
  return launch.keys;
}

std::vector<std::string> dot_env_keys() {
  std::vector<std::string> keys;
  for (const std::string& line : dotEnvLines()) {
    if (!line.empty() && !line.starts_with('#')) keys.emplace_back(line.substr(0, line.find('=')));
  }
  return keys;
}

}  // namespace psx::config
