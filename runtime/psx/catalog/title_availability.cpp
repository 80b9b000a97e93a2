/*
 * Probes each catalog title for its provisioned boot executable. For every row in the borrowed
 * span it builds the path root / slug / serial, reads and identifies the file with
 * selectExecutableFile, and turns the selection status into one TitleAvailability entry in catalog
 * order. Entries point back into the span, so the span must outlive them. An identified
 * executable's bytes move into the entry; a failure leaves a reason instead.
 */
#include "runtime/psx/catalog/title_availability.h"

#include "runtime/psx/catalog/executable_selection.h"

namespace psx::host {

TitleAvailabilityProbe::TitleAvailabilityProbe(std::filesystem::path root, std::span<const TitleIdentity> titles)
    : root_(std::move(root)), titles_(titles) {}

std::vector<TitleAvailability> TitleAvailabilityProbe::probe() const {
  std::vector<TitleAvailability> list;
  list.reserve(titles_.size());
  for (std::uint64_t index = 0; index < titles_.size(); ++index) {
    const TitleIdentity& title = titles_[index];
    // Each entry's title points at the catalog row itself, not a copy, and index is its position
    // in the span.
    TitleAvailability& entry = list.emplace_back();
    entry.title = &title;
    entry.index = index;
    entry.executablePath = title.defaultExecutable(root_);
    SelectionResult selection = selectExecutableFile(entry.executablePath, titles_);
    switch (selection.status) {
      case SelectionStatus::kSelected:
        entry.status = AvailabilityStatus::kAvailable;
        entry.bytes = std::move(selection.bytes);
        break;
      // An unreadable file, including a missing one, counts as not provisioned rather than as a
      // wrong identity.
      case SelectionStatus::kUnreadable:
        entry.status = AvailabilityStatus::kNotProvisioned;
        entry.reason = "Not provisioned";
        break;
      case SelectionStatus::kUnsupportedSerial:
      case SelectionStatus::kNotPsxExe:
      case SelectionStatus::kIdentityMismatch:
        entry.status = AvailabilityStatus::kIdentityMismatch;
        entry.reason = "Identity mismatch: the provisioned executable is not " + std::string(title.serial);
        break;
    }
  }
  return list;
}

}  // namespace psx::host
