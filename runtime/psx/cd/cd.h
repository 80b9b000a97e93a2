#pragma once

class Game;

// The machine's working state of the native answers to the game's stock CD
// library. Stand-in: it holds nothing yet but its Game.
class Cd {
 public:
  Game* game = nullptr;
};
