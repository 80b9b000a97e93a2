#pragma once
#include <cstdint>

#include <SDL3/SDL_gpu.h>

// The renderer's built-in shaders: SPIR-V 1.0 modules compiled from GLSL at
// build time and linked in, so the program carries no shader files.
//
// Bindings follow SDL's rule for SPIR-V: vertex shaders take storage buffers
// in set 0 and uniform blocks in set 1; fragment shaders take samplers, then
// storage buffers, in set 2 (binding numbers running on across both) and
// uniform blocks in set 3. A binding number is SDL's slot within its kind.
namespace psx::render {

struct ShaderCode {
  const std::uint32_t* code;
  std::uint32_t codeBytes;
  std::uint32_t samplers;
  std::uint32_t uniformBuffers;
  std::uint32_t storageBuffers;
};

// The present path: a triangle over the whole viewport, and the pictures it
// draws from the console's VRAM (15-bit and 24-bit colour) and from host
// images.
extern const ShaderCode kFullscreenVertex;
extern const ShaderCode kPresentFragment;
extern const ShaderCode kPresentRgb24Fragment;
extern const ShaderCode kImageFragment;
// Selector panes: a parallelogram with a tinted, cut picture.
extern const ShaderCode kPaneVertex;
extern const ShaderCode kPaneFragment;
// The record rasterizer: its quads, and the fragments that decide each
// pixel the way the console GPU would, without depth, writing depth, and
// writing depth pushed back by the model's bias.
extern const ShaderCode kRecordVertex;
extern const ShaderCode kRecordFragment;
extern const ShaderCode kRecordDepthFragment;
extern const ShaderCode kRecordDepthBackFragment;
// The menu overlay's geometry.
extern const ShaderCode kRmlVertex;
extern const ShaderCode kRmlFragment;

// Null when SDL refuses; the caller says what failed (SDL_GetError holds why).
SDL_GPUShader* makeShader(SDL_GPUDevice* device, const ShaderCode& code, SDL_GPUShaderStage stage);

}  // namespace psx::render
