/*
 * Builds the record rasterizer's graphics pipelines from a fixed table, one per entry, all sharing
 * the record vertex shader and target. The constructor picks one depth-stencil format for all of
 * them and fills in each entry's depth and stencil state. It sets complete_ only when every
 * pipeline was made. pipeline(index) hands the pipelines out by table position, and the destructor
 * releases each one.
 */
#include "runtime/psx/render/record_pipelines.h"

#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/shaders.h"

namespace psx::render {
namespace {

// One record pipeline. Without a depth target it is the plain pipeline of
// planes that need no depth; the others pair the shaders with the depth
// and stencil states of the depth-tested runs.
struct PipelineSpec {
  const ShaderCode* fragment;
  bool colour;
  bool depthTarget;
  SDL_GPUCompareOp depthCompare;
  bool depthWrite;
  bool stencil;
  SDL_GPUCompareOp stencilCompare;
  SDL_GPUStencilOp stencilPass;
  // The stencil bits the compare reads and the bits the pass may change. The table splits the top
  // bit 0x80 from the low seven bits 0x7F.
  Uint8 compareMask;
  Uint8 writeMask;
};

constexpr SDL_GPUCompareOp kAlways = SDL_GPU_COMPAREOP_ALWAYS;
constexpr SDL_GPUCompareOp kLessEqual = SDL_GPU_COMPAREOP_LESS_OR_EQUAL;
constexpr SDL_GPUCompareOp kEqual = SDL_GPU_COMPAREOP_EQUAL;
constexpr SDL_GPUStencilOp kReplace = SDL_GPU_STENCILOP_REPLACE;
constexpr SDL_GPUStencilOp kZero = SDL_GPU_STENCILOP_ZERO;

// Only the first entry has no depth target. Entries with colour false write depth and stencil
// alone.
const PipelineSpec kPipelines[RecordPipelines::kCount] = {
    {&kRecordFragment, true, false, kAlways, false, false, kAlways, kZero, 0xFF, 0xFF},
    {&kRecordFragment, true, true, kAlways, false, false, kAlways, kZero, 0xFF, 0xFF},
    {&kRecordDepthFragment, true, true, kLessEqual, false, true, kAlways, kReplace, 0xFF, 0xFF},
    {&kRecordDepthBackFragment, false, true, kAlways, true, true, kEqual, kZero, 0xFF, 0xFF},
    {&kRecordDepthFragment, true, true, kAlways, true, true, kAlways, kZero, 0xFF, 0xFF},
    {&kRecordDepthFragment, true, true, kLessEqual, false, true, SDL_GPU_COMPAREOP_NOT_EQUAL, kReplace, 0x7F, 0x80},
    {&kRecordDepthFragment, true, true, kAlways, false, true, kEqual, kReplace, 0x7F, 0x80},
    {&kRecordDepthBackFragment, false, true, kLessEqual, true, true, kEqual, kReplace, 0x80, 0x7F},
    {&kRecordDepthFragment, false, true, kAlways, false, true, kEqual, kZero, 0x80, 0x80},
};

}  // namespace

RecordPipelines::RecordPipelines(RenderDevice& device) : device_(device) {
  const SDL_GPUTextureUsageFlags depthUsage = SDL_GPU_TEXTUREUSAGE_DEPTH_STENCIL_TARGET;
  // D24 with an 8-bit stencil when the GPU supports it as a depth-stencil target, otherwise D32
  // float with an 8-bit stencil.
  depthFormat_ = SDL_GPUTextureSupportsFormat(device.gpu(), SDL_GPU_TEXTUREFORMAT_D24_UNORM_S8_UINT,
                                              SDL_GPU_TEXTURETYPE_2D, depthUsage)
                     ? SDL_GPU_TEXTUREFORMAT_D24_UNORM_S8_UINT
                     : SDL_GPU_TEXTUREFORMAT_D32_FLOAT_S8_UINT;
  complete_ = true;
  for (std::size_t i = 0; i < kCount; ++i) {
    const PipelineSpec& spec = kPipelines[i];
    // The blend state is value-initialised, so its colour write mask is zero: enabling the mask
    // writes no channel, and colour passes leave the flag off and write every channel.
    SDL_GPUColorTargetBlendState blend{};
    // An empty write mask keeps the colour: these passes only lay depth
    // and stencil.
    blend.enable_color_write_mask = !spec.colour;
    DepthTarget depth{depthFormat_, {}};
    depth.state.compare_op = spec.depthCompare;
    // The depth test is on for every entry. Entries with kAlways pass every fragment and at most
    // write depth.
    depth.state.enable_depth_test = true;
    depth.state.enable_depth_write = spec.depthWrite;
    depth.state.enable_stencil_test = spec.stencil;
    // Fail and depth-fail keep the stencil; only a passing fragment applies the entry's pass op.
    const SDL_GPUStencilOpState stencil{SDL_GPU_STENCILOP_KEEP, spec.stencilPass, SDL_GPU_STENCILOP_KEEP,
                                        spec.stencilCompare};
    depth.state.front_stencil_state = stencil;
    depth.state.back_stencil_state = stencil;
    depth.state.compare_mask = spec.compareMask;
    depth.state.write_mask = spec.writeMask;
    // The depth state is passed only for entries with a depth target, so the first entry gets
    // none.
    pipelines_[i] = device.makePipeline(kRecordVertex, *spec.fragment, kTarget, &blend, nullptr,
                                        spec.depthTarget ? &depth : nullptr);
    // One failed pipeline marks the set incomplete, but the remaining ones are still built.
    complete_ = complete_ && pipelines_[i] != nullptr;
  }
}

RecordPipelines::~RecordPipelines() {
  for (SDL_GPUGraphicsPipeline*& pipeline : pipelines_) device_.release(pipeline);
}

SDL_GPUGraphicsPipeline* RecordPipelines::pipeline(std::size_t index) const {
  // An index past the table gives null instead of reading out of range.
  return index < kCount ? pipelines_[index] : nullptr;
}

}  // namespace psx::render
