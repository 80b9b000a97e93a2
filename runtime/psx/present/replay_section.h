#pragma once
#include <cstdint>
#include <optional>

class Core;

namespace psx::present {

class GuestRedraw;

// How a title draws one frame again for an in-between.
class ReplaySection {
 public:
  virtual ~ReplaySection() = default;
  // Re-runs the title's draw code inside the sandbox; the head link of the
  // packet chain it built, or nothing when the redraw was refused.
  virtual std::optional<std::uint32_t> draw(Core& core, GuestRedraw& redraw) const = 0;
  // Whether a chain of a sealed record starting at this link is the
  // section's own.
  virtual bool linked(std::uint32_t link) const = 0;
  // True when the section hands its packets to the GPU only after the next
  // vertical-blank wait.
  virtual bool submitsAfterWait() const { return false; }
};

}  // namespace psx::present
