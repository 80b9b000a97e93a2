#include "runtime/psx/boot/provisioning.h"

#include <span>

#include "quorin/log.h"
#include "runtime/psx/boot/title_disc.h"
#include "runtime/psx/catalog/executable_selection.h"
#include "runtime/psx/platform/fs.h"

namespace psx::host {

ProvisionOutcome provisionExecutable(const TitleIdentity& title, const std::filesystem::path& path) {
  const char* state = "is missing";
  if (Fs::exists(path.string())) {
    const SelectionResult existing = selectExecutableFile(path, std::span(&title, 1));
    if (existing.status == SelectionStatus::kSelected) return ProvisionOutcome::kPresent;
    quorin::warn("provision", "{} is not {}'s executable ({}); taking it from the disc again", path.string(),
                 title.displayTitle, existing.message);
    state = "cannot be used";
  }
  if (title.discFileName.empty()) {
    quorin::warn("provision", "{} {} and {} names no executable on its disc", path.string(), state,
                 title.displayTitle);
    return ProvisionOutcome::kMissing;
  }
  SelectionResult selection;
  {
    TitleDisc disc(title);
    selection = selectDiscExecutable(disc.disc(), title);
  }
  if (selection.status != SelectionStatus::kSelected) {
    quorin::warn("provision", "{} {} and {}'s disc did not supply it: {}", path.string(), state, title.displayTitle,
                 selection.message);
    return ProvisionOutcome::kMissing;
  }
  std::string error;
  if (!Fs::writeFile(path.string(), selection.bytes.data(), selection.bytes.size(), error)) {
    quorin::error("provision", "{}", error);
    return ProvisionOutcome::kMissing;
  }
  quorin::info("provision", "extracted {} from {}'s disc to {}", title.discFileName, title.displayTitle,
               path.string());
  return ProvisionOutcome::kExtracted;
}

}  // namespace psx::host
