#pragma once
#include <cstdint>
#include <span>

class Core;
namespace zolte::guest_render_globals {
struct Globals;
}

// The level's intro card (a mobile whose mesh forms black bands across the
// screen) ends at the 4:3 picture's edges; in a widened picture its bands
// are continued into the margins.
namespace zolte::intro_card {

// Two vertex indices of the card's mesh: the ends of one band edge.
struct BandRow {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

struct Facts {
  std::uint32_t deltaTable = 0;  // the games' packed vertex deltas
  std::uint32_t stateWord = 0;   // the game's state
  std::uint32_t introState = 0;  // the state while the card shows
  std::uint32_t cardClass = 0;   // the card mobile's class
  std::span<const BandRow> rows;
};

inline constexpr BandRow kTitle2IntroCardRows[] = {{23, 41}, {22, 40}, {19, 37}, {18, 36}, {15, 42}};
inline constexpr BandRow kTitle3IntroCardRows[] = {{55, 19}, {53, 23}, {43, 26}, {46, 12}, {44, 13}, {35, 0}};

// `list` is the mobile walk's first draw-list entry.
void extend(Core& core, const Facts& facts, const guest_render_globals::Globals& globals, std::uint32_t list);

}  // namespace zolte::intro_card
