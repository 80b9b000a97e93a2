#pragma once

class Game;

// A machine's movie player, created idle. Stand-in: it decodes nothing; it
// only knows its Game.
class Fmv {
 public:
  Game* game = nullptr;
};
