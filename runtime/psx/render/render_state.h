#pragma once

class Game;

namespace psx::render {

class RenderDevice;

// A Game's drawing state on the host GPU. Stand-in: nothing is drawn; it
// only knows its Game and the render device it would draw with.
class RenderState {
 public:
  RenderState(Game& game, RenderDevice& device) : game(game), device(device) {}

  Game& game;
  RenderDevice& device;
};

}  // namespace psx::render
