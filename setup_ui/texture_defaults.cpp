/*
 * Keeps a default texture scale mode as a number property on the renderer's own property set, and
 * create_texture applies it to every texture it makes. set_default_texture_scale_mode must run
 * before create_texture for the default to take effect.
 */
#include "setup_ui/texture_defaults.h"

#include <SDL3/SDL.h>

namespace setup_ui {
namespace {

constexpr const char* kDefaultScaleMode = "zolte.setup.default_texture_scale_mode";

}  // namespace

void set_default_texture_scale_mode(SDL_Renderer* renderer, SDL_ScaleMode mode) {
  SDL_SetNumberProperty(SDL_GetRendererProperties(renderer), kDefaultScaleMode, mode);
}

SDL_Texture* create_texture(SDL_Renderer* renderer, int width, int height) {
  // RGBA32 names the byte order in memory (red first) on either endianness.
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, width, height);
  if (!texture) return nullptr;
  const SDL_PropertiesID props = SDL_GetRendererProperties(renderer);
  // When no default was set, the texture keeps the mode SDL gave it; the fallback passed to the
  // getter is therefore never used.
  if (SDL_HasProperty(props, kDefaultScaleMode)) {
    const auto mode = static_cast<SDL_ScaleMode>(SDL_GetNumberProperty(props, kDefaultScaleMode, SDL_SCALEMODE_LINEAR));
    SDL_SetTextureScaleMode(texture, mode);
  }
  return texture;
}

}  // namespace setup_ui
