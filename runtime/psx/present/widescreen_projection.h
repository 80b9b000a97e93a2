#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/record_entry.h"

// The projection the stock geometry setters establish. Stand-in: the GTE
// registers alone, without the projection centre the widescreen path latches.
namespace psx::gte {

inline void setGeomOffset(Core& core, std::int32_t x, std::int32_t y) {
  core.gte().writeControl(24, static_cast<std::uint32_t>(x) << 16);
  core.gte().writeControl(25, static_cast<std::uint32_t>(y) << 16);
}

inline void setGeomScreen(Core& core, std::uint32_t h) { core.gte().writeControl(26, h); }

}  // namespace psx::gte

// What a sealed record keeps of the widescreen plan and the crop band.
// Stand-in: no plan is ever wide and no band is latched, so records get no
// margins and no primitive is marked as a UI layer.
namespace psx::present {

inline RecordWindows frameWindows(Core&) { return {}; }

inline void classifyCropLayers(Core&, std::span<RecordEntry>) {}

}  // namespace psx::present
