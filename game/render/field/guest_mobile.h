#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

class Core;
namespace zolte::guest_render_globals {
struct Globals;
}
namespace zolte::guest_terrain {
struct MarginSectors;
}
namespace zolte::keyframe_blend {
struct Loop;
}

// The native mobile walk of titles 2 and 3: the game's visibility routine
// that culls every object of the level and lists the ones to draw (see
// mobile_lists.h), and the model-table questions of the mobile motion rule.
namespace zolte::guest_mobile {

// Guest addresses of one title.
struct Facts {
  std::uint32_t site = 0;  // the game's visibility routine
  std::string_view name;   // its override's name
  std::uint32_t mobiles = 0;       // word holding the first mobile record's address
  std::uint32_t gteWord = 0;       // word loaded into GTE data register 3
  std::uint32_t models = 0;        // model table: one word per class
  std::uint32_t tweenWeights = 0;  // byte per tween byte: the keyframes' blend weight
  std::uint32_t closeListEnd = 0;  // word that receives the close list's end
  std::uint32_t v0Value = 0;       // left in v0
};

// Which mobiles the walk lists. Without a margin set it is the game's own
// walk; with one it lists only what the retail 4:3 view did not show but the
// presented view does, admitting the margin sectors recorded under
// `generation`.
struct Selection {
  const guest_terrain::MarginSectors* margin = nullptr;
  std::uint32_t generation = 0;
};

void walk(Core& core, const Facts& facts, const guest_render_globals::Globals& globals, const Selection& selection);

// Whether the meshes of slots (slots & 0xFF) and ((slots >> 8) & 0xFF) of
// the class share a vertex layout; never for a deferred-kind model.
bool slotsShareLayout(Core& core, const Facts& facts, std::uint32_t mobileClass, std::uint32_t slots);
// The frames the slot's animation cycles through; none for a deferred-kind
// model or an animation without frames.
std::optional<keyframe_blend::Loop> animationLoop(Core& core, const Facts& facts, std::uint32_t mobileClass,
                                                  std::uint32_t slot);

// The face slots one sort word of the mobile drawer stands for: its low
// three bits as a signed number, times 4.
std::int32_t drawerFaceSlots(std::uint32_t word);

}  // namespace zolte::guest_mobile
