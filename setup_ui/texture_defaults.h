#pragma once
#include <SDL3/SDL_surface.h>

struct SDL_Renderer;
struct SDL_Texture;

namespace setup_ui {

// The SDL this program builds with keeps no default scale mode per renderer:
// every new texture starts linear. The setup screen keeps its own default on
// the renderer, and every texture it makes starts in that mode; a texture
// that wants another sets its own after creation.
void set_default_texture_scale_mode(SDL_Renderer* renderer, SDL_ScaleMode mode);
// A static RGBA32 texture of that size in the renderer's default scale mode,
// or null with SDL's error set.
SDL_Texture* create_texture(SDL_Renderer* renderer, int width, int height);

}  // namespace setup_ui
