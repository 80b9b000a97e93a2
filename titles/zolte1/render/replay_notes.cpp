/*
 * Answers the renderers' questions by going from the machine's game to its session and then to
 * that session's title state. When a link is missing, or the title state does not offer
 * ReplayNotes, the answer is 0, no angles or a null log.
 */
#include "titles/zolte1/render/replay_notes.h"

#include "game/core/session.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"

namespace zolte1::actors {
namespace {

// Both casts are checked, since another game's session or another title's state yields null here
// rather than a wrong object.
ReplayNotes* notesOf(Core& core) {
  if (core.game == nullptr) return nullptr;
  auto* session = dynamic_cast<zolte::Session*>(core.game->session());
  return session != nullptr ? dynamic_cast<ReplayNotes*>(session->titleState.get()) : nullptr;
}

}  // namespace

std::uint32_t replayFractionsOf(Core& core, std::uint32_t record) {
  const ReplayNotes* notes = notesOf(core);
  return notes != nullptr ? notes->replayFractions(record) : 0;
}

std::optional<zolte::guest_camera::Angles> replayCameraAnglesOf(Core& core) {
  const ReplayNotes* notes = notesOf(core);
  return notes != nullptr ? notes->replayCameraAngles() : std::nullopt;
}

DrawnRecords* drawnRecordsOf(Core& core) {
  ReplayNotes* notes = notesOf(core);
  return notes != nullptr ? &notes->drawnRecordLog() : nullptr;
}

}  // namespace zolte1::actors
