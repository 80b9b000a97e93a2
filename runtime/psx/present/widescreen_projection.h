#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/present/guest_projection_plan.h"
#include "runtime/psx/present/guest_widescreen_projection.h"
#include "runtime/psx/present/record_entry.h"

class Core;
class Mods;

// The projection the stock geometry setters establish.
namespace psx::gte {

void setGeomOffset(Core& core, std::int32_t x, std::int32_t y);
void setGeomScreen(Core& core, std::uint32_t h);

}  // namespace psx::gte

// The widescreen plan of the displayed frame, latched in the Game at every
// display latch, and what sealed records keep of it: their margin windows
// and which primitives a cropped picture still draws whole.
namespace psx::present {

// The player's aspect setting; a value past the last selector is a broken
// contract.
PresentationAspect presentationAspectFor(const Mods& mods);

// Computes the plan of a display of that native size from the machine and
// latches it in the Game.
GuestProjectionPlan latchRecordDisplay(Core& core, PixelSize native);
const GuestProjectionPlan& latchedProjectionPlan(Core& core);
bool widePresentation(Core& core);
std::int32_t widePresentationWidth(Core& core);
// The display area's size, 320x240 for a side that is not above 0.
PixelSize nativeDisplaySize(Core& core);

// How a picture widened by `pictureMargin` columns on each side splits the
// extra width, within what the title says it can draw beyond its buffer.
RecordWindows recordWindowsFor(std::int32_t pictureMargin, const GuestWidescreenProjection::Limits& limits);
// The windows of a record being sealed: none unless the latched plan is wide.
RecordWindows frameWindows(Core& core);

bool cropShowsUi(Core& core, std::uint32_t packet);
// Marks each draw primitive of the title's UI layers while a band crops.
void classifyCropLayers(Core& core, std::span<RecordEntry> entries);

}  // namespace psx::present
