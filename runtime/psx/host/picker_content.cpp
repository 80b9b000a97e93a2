/*
 * Chooses which probed titles get selector panels and answers the debug menu's lookups over them.
 * The constructor records, in catalog order, the probed index of each available title whose slug
 * is wanted, or of every available title when no slugs are wanted. panelTitle maps a panel back
 * through that list, while title, findAvailable and listing read the probed span directly.
 * Out-of-range indices log a fatal error and abort instead of returning.
 */
#include "runtime/psx/host/picker_content.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/catalog/title_availability.h"

namespace psx::host {

namespace {

// Logs under the picker channel and aborts the process, so a broken index contract has no error
// return.
[[noreturn]] void outOfRange(std::string_view what) {
  quorin::error("picker", "FATAL: {}", what);
  std::abort();
}

}  // namespace

PickerContent::PickerContent(std::span<const TitleAvailability> probed, std::span<const std::string_view> wanted)
    : probed_(probed) {
  for (std::size_t i = 0; i < probed_.size(); ++i) {
    const TitleAvailability& entry = probed_[i];
    if (!entry.available()) continue;
    // An empty wanted list means no filter; the slug must match exactly, so with wanted {"a"} a
    // title slugged "ab" gets no panel.
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), entry.title->slug) == wanted.end()) continue;
    panels_.push_back(static_cast<std::int32_t>(i));
  }
}

const TitleAvailability& PickerContent::panelTitle(std::int32_t panel) const {
  if (panel < 0 || panel >= panelCount()) outOfRange("picker panel index outside the panels that exist");
  // panels_ holds indices into probed_: with panels_ {2, 5}, panel 0 returns the third probed
  // title.
  return probed_[static_cast<std::size_t>(panels_[static_cast<std::size_t>(panel)])];
}

const TitleAvailability& PickerContent::title(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= probed_.size()) {
    outOfRange("picker entry index outside the probed catalog");
  }
  return probed_[static_cast<std::size_t>(index)];
}

std::int32_t PickerContent::panelOf(std::string_view slug) const {
  for (std::int32_t panel = 0; panel < panelCount(); ++panel) {
    if (panelTitle(panel).title->slug == slug) return panel;
  }
  return -1;
}

// The first probed entry with that slug decides the result, so a later entry with the same slug is
// never considered.
const TitleAvailability* PickerContent::findAvailable(std::string_view name, std::string& reason) const {
  for (const TitleAvailability& entry : probed_) {
    if (entry.title->slug != name) continue;
    if (entry.available()) return &entry;
    reason = fmt::format("{} cannot be started: {}", name, entry.reason);
    return nullptr;
  }
  reason = fmt::format("unknown title '{}'", name);
  return nullptr;
}

std::string PickerContent::listing() const {
  std::string text;
  for (const TitleAvailability& entry : probed_) {
    // Disabled entries carry their reason in parentheses; available ones get nothing after the
    // word.
    text += fmt::format("{} {} {}{}\n", entry.title->slug, entry.title->serial,
                        entry.available() ? "available" : "disabled",
                        entry.available() ? std::string() : fmt::format(" ({})", entry.reason));
  }
  return text;
}

}  // namespace psx::host
