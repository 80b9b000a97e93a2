/*
 * Looks up the noted fractions by going from the machine's game to its session and then to the
 * session's title state, checking each link. It yields 0 when a link is missing or the title state
 * does not offer ReplayFractions.
 */
#include "titles/zolte1/render/replay_fractions.h"

#include "game/core/session.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"

namespace zolte1::actors {

std::uint32_t replayFractionsOf(Core& core, std::uint32_t record) {
  if (core.game == nullptr) return 0;
  const auto* session = dynamic_cast<const zolte::Session*>(core.game->session());
  if (session == nullptr) return 0;
  const auto* fractions = dynamic_cast<const ReplayFractions*>(session->titleState.get());
  return fractions != nullptr ? fractions->replayFractions(record) : 0;
}

}  // namespace zolte1::actors
