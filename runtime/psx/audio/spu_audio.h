#pragma once

class Game;

// Renders each field's SPU sound to the host audio device. Stand-in: no
// sound is rendered; it only knows its Game.
class SpuAudio {
 public:
  Game* game = nullptr;
};
