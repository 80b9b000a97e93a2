#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace psx::host {

struct TitleAvailability;

// Which probed titles get a selector panel, in catalog order, and the
// lookups and listing of the selector's debug menu. Holds no session state.
class PickerContent {
 public:
  // The probed titles are borrowed and outlive the content. A title gets a
  // panel when it is available and, with any wanted slugs given, its slug is
  // one of them exactly.
  PickerContent(std::span<const TitleAvailability> probed, std::span<const std::string_view> wanted);

  std::int32_t panelCount() const { return static_cast<std::int32_t>(panels_.size()); }
  // A broken contract outside the panels.
  const TitleAvailability& panelTitle(std::int32_t panel) const;
  // A broken contract outside the probed titles.
  const TitleAvailability& title(std::int32_t index) const;
  // The first panel of that slug, -1 when none.
  std::int32_t panelOf(std::string_view slug) const;
  // The probed title of that slug when it can start; otherwise null, and the
  // reason says why.
  const TitleAvailability* findAvailable(std::string_view name, std::string& reason) const;
  // One line per probed title: slug, serial, "available" or "disabled (why)".
  std::string listing() const;

 private:
  std::span<const TitleAvailability> probed_;
  std::vector<std::int32_t> panels_;
};

}  // namespace psx::host
