#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include <SDL3/SDL_gpu.h>

#include "runtime/psx/present/pixel_size.h"

namespace psx::render {
class RenderDevice;
}

// Draws through a real render device into an RGBA picture and reads it
// back, for checking the built-in shaders pixel by pixel.
namespace render_test {

using psx::present::PixelSize;

// 4 bytes per pixel, rows top to bottom.
struct Picture {
  PixelSize size;
  std::vector<std::uint8_t> rgba;
  std::uint32_t at(int x, int y) const;  // 0xRRGGBBAA
};

// Fills an R8G8 texture of the size with one halfword per texel and waits.
void uploadHalfwords(psx::render::RenderDevice& device, SDL_GPUTexture* texture, PixelSize size,
                     std::span<const std::uint16_t> halfwords);
// The console's VRAM as the present path holds it: a 1024x512 R8G8 texture,
// one halfword per texel.
SDL_GPUTexture* makeVramTexture(psx::render::RenderDevice& device, std::span<const std::uint16_t> halfwords);

struct DrawCall {
  SDL_GPUGraphicsPipeline* pipeline = nullptr;
  SDL_GPUTexture* source = nullptr;  // bound with the nearest sampler when set
  std::span<const std::uint8_t> vertexUniforms;
  std::span<const std::uint8_t> fragmentUniforms;
  SDL_GPUBuffer* vertexStorage = nullptr;
  SDL_GPUBuffer* vertexBuffer = nullptr;
  std::uint32_t vertices = 3;
  std::uint32_t instances = 1;
};

// An RGBA colour target of the size, cleared to the colour, with the draw
// recorded into it; the caller submits. Returns the target.
SDL_GPUTexture* recordDraw(psx::render::RenderDevice& device, SDL_GPUCommandBuffer* commands, PixelSize size,
                           const DrawCall& draw, SDL_FColor clear = {0.0f, 0.0f, 0.0f, 0.0f});
// Draws, waits and reads the target back; the target is released.
Picture drawPicture(psx::render::RenderDevice& device, PixelSize size, const DrawCall& draw,
                    SDL_FColor clear = {0.0f, 0.0f, 0.0f, 0.0f});
Picture readBack(psx::render::RenderDevice& device, SDL_GPUTexture* texture, PixelSize size);
// A GPU buffer of the given usage filled with the bytes (uploaded and waited for).
SDL_GPUBuffer* makeFilledBuffer(psx::render::RenderDevice& device, SDL_GPUBufferUsageFlags usage,
                                std::span<const std::uint8_t> bytes);

template <typename T>
std::span<const std::uint8_t> bytesOf(const T& value) {
  return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(T)};
}

}  // namespace render_test
