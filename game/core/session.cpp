/*
 * Looks up the Session held by a Core's game. The game's session is narrowed with dynamic_cast,
 * and a missing game or a session of another type is logged and aborts. Both session() overloads
 * therefore always return a reference.
 */
#include "game/core/session.h"

#include <cstdlib>
#include <utility>

#include "game/core/warp.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"

namespace zolte {
namespace {

Session* sessionOf(const Core& core) {
  Session* found = core.game != nullptr ? dynamic_cast<Session*>(core.game->session()) : nullptr;
  if (found == nullptr) {
    quorin::error("runtime", "FATAL: per-Core Zolte session missing");
    std::abort();
  }
  return found;
}

}  // namespace

Session::Session(std::unique_ptr<Warp> warp, std::unique_ptr<TitleState> titleState)
    : warp(std::move(warp)), titleState(std::move(titleState)) {}

Session::~Session() = default;

Session& session(Core& core) { return *sessionOf(core); }

const Session& session(const Core& core) { return *sessionOf(core); }

}  // namespace zolte
