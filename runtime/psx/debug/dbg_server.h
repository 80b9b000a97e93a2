#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/psx/debug/command_outcome.h"

class Core;
class Game;

// One machine's side of the debug endpoint: its pause state and quit flag.
// One DbgServer of the process at a time owns the endpoint; only its game
// thread serves commands, between fields and while the game is held. Game
// thread only, but for quitRequested, which the endpoint sets.
class DbgServer {
 public:
  DbgServer() = default;
  ~DbgServer();
  DbgServer(const DbgServer&) = delete;
  DbgServer& operator=(const DbgServer&) = delete;

  // Takes the endpoint unless another machine holds it.
  bool claimEndpoint();
  // Claims the endpoint and starts the server once per process when the
  // debug server knob names a port. True when the endpoint listens for this
  // machine; false when no port is asked for, another machine holds it or
  // the port could not be bound (said on "dbgsrv").
  bool start();
  // Appends each answer line, escaped as the log escapes it, with "\n".
  CommandOutcome runCommand(Core& core, std::string_view line, std::string& reply);
  // Runs at most one pending command, if this server owns the endpoint.
  void service(Core& core);
  // Holds the game at the start of a field while paused.
  void honourPause(Core& core);
  // One turn of a held game: input, repaint, a command, 15 ms.
  void idleFrame(Core& core);
  // Whether a held game must let go: a quit from the endpoint, the window
  // closed (or the menu's Quit), or an interrupt.
  bool quitAsked(Game& game) const;

  // Verbs that reach a machine go to `focused` (the title selector's panel),
  // except those of the running title's own debug menu.
  bool routesToFocus = false;
  Core* focused = nullptr;
  bool paused = false;
  // Fields still let through while paused.
  std::int32_t stepFrames = 0;
  std::atomic<bool> quitRequested{false};
};
