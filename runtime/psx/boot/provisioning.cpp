#include "runtime/psx/boot/provisioning.h"

#include <fmt/format.h>

#include <span>

#include "quorin/log.h"
#include "runtime/psx/boot/title_disc.h"
#include "runtime/psx/catalog/executable_selection.h"
#include "runtime/psx/platform/fs.h"

namespace psx::host {

namespace {

// Whether the title's own executable is at the path; otherwise what is there
// ("cannot be used") or that nothing is ("is missing").
bool presentAt(const TitleIdentity& title, const std::filesystem::path& path, const char*& state) {
  state = "is missing";
  if (!Fs::exists(path.string())) return false;
  const SelectionResult existing = selectExecutableFile(path, std::span(&title, 1));
  if (existing.status == SelectionStatus::kSelected) return true;
  quorin::warn("provision", "{} is not {}'s executable ({}); taking it from the disc again", path.string(),
               title.displayTitle, existing.message);
  state = "cannot be used";
  return false;
}

ProvisionOutcome write(const TitleIdentity& title, const std::filesystem::path& path,
                       std::span<const std::uint8_t> bytes, std::string_view disc) {
  std::string error;
  if (!Fs::writeFile(path.string(), bytes.data(), bytes.size(), error)) {
    quorin::error("provision", "{}", error);
    return ProvisionOutcome::kMissing;
  }
  quorin::info("provision", "extracted {} from {} to {}", title.discFileName, disc, path.string());
  return ProvisionOutcome::kExtracted;
}

}  // namespace

ProvisionOutcome provisionExecutable(const TitleIdentity& title, const std::filesystem::path& path) {
  const char* state = nullptr;
  if (presentAt(title, path, state)) return ProvisionOutcome::kPresent;
  // A title without its disc yet is where every first run starts, so these
  // are no warnings; a disc image that is there but refused is told about
  // once, by whoever shows the player the discs found.
  if (title.discFileName.empty()) {
    quorin::info("provision", "{} {} and {} names no executable on its disc", path.string(), state,
                 title.displayTitle);
    return ProvisionOutcome::kMissing;
  }
  SelectionResult selection;
  std::string why;
  {
    TitleDisc disc(title);
    if (!disc.opened()) {
      why = disc.disc().refusal() == psx::cd::ImageRefusal::kNone
                ? fmt::format("no disc image was found for {}", title.displayTitle)
                : fmt::format("the disc image found for {} did not open", title.displayTitle);
    } else {
      selection = selectDiscExecutable(disc.disc(), title);
      if (selection.status != SelectionStatus::kSelected) {
        why = fmt::format("the disc image found for {} did not supply it: {}", title.displayTitle, selection.message);
      }
    }
  }
  if (!why.empty()) {
    quorin::info("provision", "{} {} and {}", path.string(), state, why);
    return ProvisionOutcome::kMissing;
  }
  return write(title, path, selection.bytes, fmt::format("{}'s disc", title.displayTitle));
}

ProvisionOutcome storeExecutable(const TitleIdentity& title, const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes, std::string_view disc) {
  const char* state = nullptr;
  if (presentAt(title, path, state)) return ProvisionOutcome::kPresent;
  return write(title, path, bytes, disc);
}

}  // namespace psx::host
