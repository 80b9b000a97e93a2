/*
 * Runs the game's player drawer with a depth unit set up for the call. The scale and offset are
 * nonzero only when the player's no-depth word is zero and the caller's return address is not in
 * the unbinned list. `markDepth` registers the drawer's site with the depth test.
 */
#include "game/render/field/zolte_drawer_depth.h"

#include <algorithm>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/depth_unit.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/present/depth_test.h"

namespace zolte::zolte_drawer_depth {
namespace {

constexpr std::uint32_t kNoDepthWord = 44;
constexpr std::uint32_t kDepthBiasByte = 30;
constexpr float kDepthScale = 0.25f;
constexpr float kBiasStep = 32.0f;
constexpr float kMarkValue = 4.0f;

}  // namespace

void draw(Core& core, const Facts& facts) {
  float scale = 0.0f;
  float offset = 0.0f;
  const bool unbinned = std::ranges::find(facts.unbinnedReturns, core.gpr[31]) != facts.unbinnedReturns.end();
  if (core.mem_r32(facts.player + kNoDepthWord) == 0 && !unbinned) {
    scale = kDepthScale;
    // The bias byte is signed: 0xFE gives -2, so an offset of -64.
    offset = static_cast<float>(static_cast<std::int8_t>(core.mem_r8(facts.player + kDepthBiasByte))) * kBiasStep;
  }
  // The unit is a local, so it lives through the original routine's call below.
  const psx::cpu::DepthUnit unit(core.gte(), scale, offset);
  psx::cpu::callOriginalOrPropagate(core, facts.site);
}

void markDepth(Core& core, const Facts& facts) {
  core.depthTest().markOnce({.pc = facts.site, .kind = 0, .value = kMarkValue, .reserved = 0});
}

}  // namespace zolte::zolte_drawer_depth
