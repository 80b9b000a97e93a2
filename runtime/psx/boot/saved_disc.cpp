#include "runtime/psx/boot/saved_disc.h"

#include <ostream>
#include <string_view>

#include "quorin/log.h"
#include "quorin/regular_file.h"
#include "quorin/text.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/psx/cd/disc.h"

namespace psx::host {
namespace {

// The bytes a quoted line escapes, and the letter after each one's
// backslash, in the same order.
constexpr std::string_view kEscapedBytes = "\n\r\"\\";
constexpr std::string_view kEscapeLetters = "nr\"\\";

// The file's line for a path. A path that reads back as itself is written
// as it is: the one line older versions and a hand edit know. One that
// would not (a line break inside, white space at either end, or a double
// quote first) is written between double quotes, its line breaks, quotes
// and backslashes escaped, so that it comes back whole.
std::string lineFor(std::string_view path) {
  if (path.find_first_of("\n\r") == std::string_view::npos && quorin::text::trim(path) == path &&
      !path.starts_with('"')) {
    return std::string(path);
  }
  std::string line = "\"";
  for (const char c : path) {
    const std::size_t escape = kEscapedBytes.find(c);
    if (escape == std::string_view::npos) {
      line += c;
    } else {
      line += '\\';
      line += kEscapeLetters[escape];
    }
  }
  return line + '"';
}

// The path a quoted line holds; nothing when the line is not one, which
// then names its path as it stands, as it did before paths were quoted.
std::optional<std::string> unquoted(std::string_view line) {
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
  const std::string_view inner = line.substr(1, line.size() - 2);
  std::string path;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '"') return std::nullopt;
    if (inner[i] != '\\') {
      path += inner[i];
      continue;
    }
    if (++i == inner.size()) return std::nullopt;
    const std::size_t escape = kEscapeLetters.find(inner[i]);
    if (escape == std::string_view::npos) return std::nullopt;
    path += kEscapedBytes[escape];
  }
  return path;
}

}  // namespace

SavedDisc::SavedDisc(const TitleIdentity& title) : title_(title), file_(title, "disc-path") {}

std::optional<std::string> SavedDisc::load() const {
  if (!file_.path()) return std::nullopt;
  // One line of a path: whatever else is in the file's place is refused
  // rather than waited on or read without end.
  constexpr std::size_t kMostBytes = 16 * 1024;
  quorin::platform::FileFailure failure;
  const std::optional<std::string> text = quorin::platform::read_regular_file(*file_.path(), kMostBytes, failure);
  if (!text) {
    // Each part of a start that looks for the title's disc reads the file.
    if (!failure.absent) {
      quorin::warn_once("disc", "{}'s remembered disc is not read: {}: {}", title_.displayTitle,
                        file_.path()->string(), failure.reason);
    }
    return std::nullopt;
  }
  const std::string_view line = quorin::text::trim(std::string_view(*text).substr(0, text->find('\n')));
  std::string path = unquoted(line).value_or(std::string(line));
  if (path.empty()) return std::nullopt;
  // No file's name holds one: opened, the path would name the file its
  // first part names.
  if (path.find('\0') != std::string::npos) {
    quorin::warn_once("disc", "{}'s remembered disc is not read: {}: its path holds a NUL byte", title_.displayTitle,
                      file_.path()->string());
    return std::nullopt;
  }
  return path;
}

bool SavedDisc::save(const std::string& path) const {
  if (auto error = file_.replace(std::ios::out, [&](std::ostream& out) { out << lineFor(path) << '\n'; })) {
    quorin::error("disc", "{} cannot remember its disc: {}", title_.displayTitle, *error);
    return false;
  }
  quorin::info("disc", "{} will read its disc from {}", title_.displayTitle, path);
  return true;
}

std::optional<std::string> SavedDisc::usablePath() const {
  std::optional<std::string> path = load();
  if (path && path->size() >= kSavedDiscPathBytes) {
    // Each part of a start that looks for the title's disc asks for it.
    quorin::warn_once("disc", "the saved disc path {} is too long to use", *path);
    return std::nullopt;
  }
  return path;
}

void SavedDisc::bind(psx::cd::Disc& disc) const {
  disc.setDiscEnvVar(title_.discEnvVar);
  disc.setSavedPath({});
  if (const std::optional<std::string> path = usablePath()) disc.setSavedPath(*path);
}

}  // namespace psx::host
