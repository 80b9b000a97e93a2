/*
 * The logo gate is open only when there are textures, gate A holds its expected word, and gate B
 * does too unless its address is 0. The masked flag word must also match.
 */
#include "game/core/title_logo.h"

#include "runtime/psx/core/core.h"

namespace zolte {

bool titleLogoGateOpen(Core& core, const TitleLogoFacts& facts) {
  if (facts.textures.empty()) return false;
  if (core.mem_r32(facts.gateA) != facts.expectedA) return false;
  if (facts.gateB != 0 && core.mem_r32(facts.gateB) != facts.expectedB) return false;
  return (core.mem_r32(facts.flagAddress) & facts.mask) == facts.expectedMasked;
}

}  // namespace zolte
