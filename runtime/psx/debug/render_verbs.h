#pragma once
#include "runtime/psx/debug/debug_commands.h"

// The verbs that look into the picture side while the run goes on: the
// draw-ownership journal, the live render path and internal resolution, a
// simulated renderer fault, screenshots, a dump of the next presented
// frames, and VRAM as a picture, raw words or a few numbers.
namespace psx::debug::verbs {

using Call = DebugCommands::Call;

void owners(const Call& call);
void renderPath(const Call& call);
void latchGpuFault(const Call& call);
void setInternalResolution(const Call& call);
void shot(const Call& call);
void deviceShot(const Call& call);
void presentShot(const Call& call);
void presentSequence(const Call& call);
void vramRegion(const Call& call);
void vramRaw(const Call& call);
void vramPixels(const Call& call);
// The classified draw list of the last ordering table, the display geometry,
// the draw-list attribution, which parses its own words, and where a packet
// sits among the buckets of the last walked ordering table.
void scene(const Call& call);
void display(const Call& call);
void otAttribution(const Call& call);
void otWhere(const Call& call);

}  // namespace psx::debug::verbs
