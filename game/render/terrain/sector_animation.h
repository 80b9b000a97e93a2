#pragma once
#include <cstdint>

namespace zolte::guest_terrain {

struct AnimationLayout;
struct TerrainFrame;

// Applies up to four animation slots of one sector, rewriting its vertex and
// colour words in guest RAM from the game's keyframes, blended by the GTE.
// `slots` holds one byte per kind (bits 0-7 kind 0 ... bits 24-31 kind 3); a
// byte above 0x7F leaves that slot off. A keyframe size of 0 or not a whole
// number of the slot's steps is a guest-data fault: logged once, that slot
// is skipped.
void animateSector(TerrainFrame& frame, const AnimationLayout& layout, std::uint32_t sector, std::uint32_t slots);

}  // namespace zolte::guest_terrain
