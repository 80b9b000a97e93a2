/*
 * Drawing helpers for the GPU tests. VRAM halfwords are uploaded into an R8G8 texture, and buffers
 * are filled through a mapped upload transfer. A draw is recorded into a fresh RGBA8 target, which
 * readBack copies into a Picture. drawPicture chains these steps: acquire, recordDraw, submit,
 * readBack, then release the target. Uploads use submitAndWait so their transfer buffers can be
 * released as soon as the copy is done.
 */
#include "tests/runtime/psx/render/gpu_scene.h"

#include <cstring>

#include "runtime/psx/render/render_device.h"

namespace render_test {

std::uint32_t Picture::at(int x, int y) const {
  // Four bytes per pixel in row-major order; x and y must lie within size.
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(x)) * 4;
  // Packs red into the high byte and alpha into the low byte, the same order as the tests' rgba().
  return (std::uint32_t{rgba[i]} << 24) | (std::uint32_t{rgba[i + 1]} << 16) | (std::uint32_t{rgba[i + 2]} << 8) |
         rgba[i + 3];
}

void uploadHalfwords(psx::render::RenderDevice& device, SDL_GPUTexture* texture, PixelSize size,
                     std::span<const std::uint16_t> halfwords) {
  // The halfwords are reinterpreted as bytes in host order.
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(halfwords.data()),
                                            halfwords.size_bytes()};
  SDL_GPUTransferBuffer* transfer =
      device.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, static_cast<std::uint32_t>(bytes.size()));
  SDL_GPUCommandBuffer* commands = device.acquire();
  device.upload(commands, transfer, bytes, texture, size);
  // Waiting makes the copy finish before the transfer buffer is released.
  device.submitAndWait(commands, "test halfword upload");
  device.release(transfer);
}

SDL_GPUTexture* makeVramTexture(psx::render::RenderDevice& device, std::span<const std::uint16_t> halfwords) {
  const PixelSize size{1024, 512};
  // One R8G8 texel per halfword, for sampling only.
  SDL_GPUTexture* texture = device.makeTexture(size, SDL_GPU_TEXTUREFORMAT_R8G8_UNORM, SDL_GPU_TEXTUREUSAGE_SAMPLER);
  uploadHalfwords(device, texture, size, halfwords);
  return texture;
}

SDL_GPUTexture* recordDraw(psx::render::RenderDevice& device, SDL_GPUCommandBuffer* commands, PixelSize size,
                           const DrawCall& draw, SDL_FColor clear) {
  // A new target for each draw, usable as a colour target and for sampling; the caller must
  // release it.
  SDL_GPUTexture* target = device.makeTexture(size, SDL_GPU_TEXTUREFORMAT_R8G8B8A8_UNORM,
                                              SDL_GPU_TEXTUREUSAGE_COLOR_TARGET | SDL_GPU_TEXTUREUSAGE_SAMPLER);
  SDL_GPUColorTargetInfo colour{};
  colour.texture = target;
  colour.clear_color = clear;
  colour.load_op = SDL_GPU_LOADOP_CLEAR;
  colour.store_op = SDL_GPU_STOREOP_STORE;
  // Uniforms go to slot 0 on the command buffer before the pass begins, and only when some were
  // given.
  if (!draw.vertexUniforms.empty()) {
    SDL_PushGPUVertexUniformData(commands, 0, draw.vertexUniforms.data(),
                                 static_cast<Uint32>(draw.vertexUniforms.size()));
  }
  if (!draw.fragmentUniforms.empty()) {
    SDL_PushGPUFragmentUniformData(commands, 0, draw.fragmentUniforms.data(),
                                   static_cast<Uint32>(draw.fragmentUniforms.size()));
  }
  SDL_GPURenderPass* pass = SDL_BeginGPURenderPass(commands, &colour, 1, nullptr);
  SDL_BindGPUGraphicsPipeline(pass, draw.pipeline);
  if (draw.source) {
    // Sources are always sampled through the nearest sampler, at slot 0.
    const SDL_GPUTextureSamplerBinding binding{draw.source, device.nearestSampler()};
    SDL_BindGPUFragmentSamplers(pass, 0, &binding, 1);
  }
  if (draw.vertexStorage) SDL_BindGPUVertexStorageBuffers(pass, 0, &draw.vertexStorage, 1);
  if (draw.vertexBuffer) {
    const SDL_GPUBufferBinding binding{draw.vertexBuffer, 0};
    SDL_BindGPUVertexBuffers(pass, 0, &binding, 1);
  }
  // Draws draw.vertices vertices for draw.instances instances, starting at zero.
  SDL_DrawGPUPrimitives(pass, draw.vertices, draw.instances, 0, 0);
  SDL_EndGPURenderPass(pass);
  return target;
}

Picture readBack(psx::render::RenderDevice& device, SDL_GPUTexture* texture, PixelSize size) {
  Picture picture{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) * size.height * 4)};
  SDL_GPUTransferBuffer* transfer = device.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD,
                                                              static_cast<std::uint32_t>(picture.rgba.size()));
  {
    // The mapped view's scope ends before the transfer buffer is released.
    const psx::render::MappedTransfer mapped =
        device.download(texture, SDL_Rect{0, 0, size.width, size.height}, transfer, "test read-back");
    // If no data comes back, the picture stays all zeros, so the pixel comparisons fail.
    if (mapped.data()) std::memcpy(picture.rgba.data(), mapped.data(), picture.rgba.size());
  }
  device.release(transfer);
  return picture;
}

Picture drawPicture(psx::render::RenderDevice& device, PixelSize size, const DrawCall& draw, SDL_FColor clear) {
  SDL_GPUCommandBuffer* commands = device.acquire();
  SDL_GPUTexture* target = recordDraw(device, commands, size, draw, clear);
  // Submitted without waiting; the read-back is issued after it.
  device.submit(commands, "test draw");
  Picture picture = readBack(device, target, size);
  device.release(target);
  return picture;
}

SDL_GPUBuffer* makeFilledBuffer(psx::render::RenderDevice& device, SDL_GPUBufferUsageFlags usage,
                                std::span<const std::uint8_t> bytes) {
  SDL_GPUBuffer* buffer = device.makeBuffer(usage, static_cast<std::uint32_t>(bytes.size()));
  SDL_GPUTransferBuffer* transfer =
      device.makeTransferBuffer(SDL_GPU_TRANSFERBUFFERUSAGE_UPLOAD, static_cast<std::uint32_t>(bytes.size()));
  void* mapped = SDL_MapGPUTransferBuffer(device.gpu(), transfer, false);
  // The mapping is filled and unmapped before the copy pass uses the transfer buffer.
  std::memcpy(mapped, bytes.data(), bytes.size());
  SDL_UnmapGPUTransferBuffer(device.gpu(), transfer);
  SDL_GPUCommandBuffer* commands = device.acquire();
  SDL_GPUCopyPass* pass = SDL_BeginGPUCopyPass(commands);
  const SDL_GPUTransferBufferLocation from{transfer, 0};
  const SDL_GPUBufferRegion to{buffer, 0, static_cast<Uint32>(bytes.size())};
  SDL_UploadToGPUBuffer(pass, &from, &to, false);
  SDL_EndGPUCopyPass(pass);
  // Waits so the transfer buffer can be released right after.
  device.submitAndWait(commands, "test buffer upload");
  device.release(transfer);
  return buffer;
}

}  // namespace render_test
