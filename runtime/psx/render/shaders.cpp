/*
 * Links the built-in SPIR-V shaders into the program and turns them into SDL GPU shaders. Each
 * generated header defines a word array in the anonymous namespace. `shader` pairs that array with
 * its byte size and with the sampler, uniform-buffer and storage-buffer counts its bindings
 * declare. `makeShader` copies one descriptor into SDL's create info, so a count that disagrees
 * with the module's bindings makes SDL refuse the shader or bind the wrong slots.
 */
#include "runtime/psx/render/shaders.h"

#include <cstdint>

namespace psx::render {
namespace {
#include "spirv/fullscreen.vert.h"
#include "spirv/image.frag.h"
#include "spirv/pane.frag.h"
#include "spirv/pane.vert.h"
#include "spirv/present.frag.h"
#include "spirv/present_rgb24.frag.h"
#include "spirv/record.frag.h"
#include "spirv/record.vert.h"
#include "spirv/record_depth.frag.h"
#include "spirv/record_depth_back.frag.h"
#include "spirv/rml.frag.h"
#include "spirv/rml.vert.h"

// N is deduced from the array, so `sizeof(words)` is the module's byte size: 100 words give 400
// bytes.
template <std::size_t N>
constexpr ShaderCode shader(const std::uint32_t (&words)[N], std::uint32_t samplers, std::uint32_t uniformBuffers,
                            std::uint32_t storageBuffers) {
  return ShaderCode{words, static_cast<std::uint32_t>(sizeof(words)), samplers, uniformBuffers, storageBuffers};
}

}  // namespace

// Arguments run samplers, uniform buffers, storage buffers. For example, the record fragments take
// 5 samplers, 1 uniform block and 3 storage buffers.
const ShaderCode kFullscreenVertex = shader(fullscreen_vert_spirv, 0, 0, 0);
const ShaderCode kPresentFragment = shader(present_frag_spirv, 1, 1, 0);
const ShaderCode kPresentRgb24Fragment = shader(present_rgb24_frag_spirv, 1, 1, 0);
const ShaderCode kImageFragment = shader(image_frag_spirv, 1, 1, 0);
const ShaderCode kPaneVertex = shader(pane_vert_spirv, 0, 1, 0);
const ShaderCode kPaneFragment = shader(pane_frag_spirv, 1, 1, 0);
const ShaderCode kRecordVertex = shader(record_vert_spirv, 0, 1, 1);
const ShaderCode kRecordFragment = shader(record_frag_spirv, 5, 1, 3);
const ShaderCode kRecordDepthFragment = shader(record_depth_frag_spirv, 5, 1, 3);
const ShaderCode kRecordDepthBackFragment = shader(record_depth_back_frag_spirv, 5, 1, 3);
const ShaderCode kRmlVertex = shader(rml_vert_spirv, 0, 1, 0);
const ShaderCode kRmlFragment = shader(rml_frag_spirv, 1, 0, 0);

SDL_GPUShader* makeShader(SDL_GPUDevice* device, const ShaderCode& code, SDL_GPUShaderStage stage) {
  SDL_GPUShaderCreateInfo info{};
  info.code_size = code.codeBytes;
  info.code = reinterpret_cast<const Uint8*>(code.code);
  // Every module is entered at `main`, the GLSL entry point.
  info.entrypoint = "main";
  info.format = SDL_GPU_SHADERFORMAT_SPIRV;
  info.stage = stage;
  info.num_samplers = code.samplers;
  // No descriptor carries a storage-texture count, so this is always 0.
  info.num_storage_textures = 0;
  info.num_storage_buffers = code.storageBuffers;
  info.num_uniform_buffers = code.uniformBuffers;
  return SDL_CreateGPUShader(device, &info);
}

}  // namespace psx::render
