#include "runtime/psx/boot/saved_disc.h"

#include <ostream>
#include <string_view>

#include "quorin/log.h"
#include "quorin/regular_file.h"
#include "quorin/text.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/psx/cd/disc.h"

namespace psx::host {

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
  const std::string_view trimmed = quorin::text::trim(std::string_view(*text).substr(0, text->find('\n')));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool SavedDisc::save(const std::string& path) const {
  if (auto error = file_.replace(std::ios::out, [&](std::ostream& out) { out << path << '\n'; })) {
    quorin::error("disc", "{} cannot remember its disc: {}", title_.displayTitle, *error);
    return false;
  }
  quorin::info("disc", "{} will read its disc from {}", title_.displayTitle, path);
  return true;
}

void SavedDisc::bind(psx::cd::Disc& disc) const {
  disc.setDiscEnvVar(title_.discEnvVar);
  disc.setSavedPath({});
  const std::optional<std::string> path = load();
  if (!path) return;
  if (path->size() >= kSavedDiscPathBytes) {
    quorin::warn("disc", "the saved disc path {} is too long to use", *path);
    return;
  }
  disc.setSavedPath(*path);
}

}  // namespace psx::host
