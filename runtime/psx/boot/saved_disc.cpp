#include "runtime/psx/boot/saved_disc.h"

#include <fstream>
#include <ostream>

#include "quorin/log.h"
#include "quorin/text.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/psx/cd/disc.h"

namespace psx::host {

SavedDisc::SavedDisc(const TitleIdentity& title) : title_(title), file_(title, "disc-path") {}

std::optional<std::string> SavedDisc::load() const {
  if (!file_.path()) return std::nullopt;
  std::ifstream in(*file_.path());
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const std::string_view trimmed = quorin::text::trim(line);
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
