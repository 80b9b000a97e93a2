#pragma once
#include <cstdint>
#include <optional>

class Core;
namespace zolte::keyframe_blend {
struct Loop;
}

// What the second and third titles' model table says about a mobile class's
// animations: the questions an in-between pose blend asks before it plays an
// animation on or crosses to another one.
namespace zolte::mobile_models {

// Whether the meshes of slots (slots & 0xFF) and ((slots >> 8) & 0xFF) of
// the class share a vertex layout; never for a deferred-kind model (a
// positive model word). `models` is the table of one model word per class.
bool slotsShareLayout(Core& core, std::uint32_t models, std::uint32_t mobileClass, std::uint32_t slots);
// The frames the slot's animation cycles through; none for a deferred-kind
// model or an animation without frames.
std::optional<keyframe_blend::Loop> animationLoop(Core& core, std::uint32_t models, std::uint32_t mobileClass,
                                                  std::uint32_t slot);

}  // namespace zolte::mobile_models
