/*
 * Turns what the emulated GPU holds into files: RGB pictures of VRAM rectangles or the display,
 * raw dumps of the whole VRAM, read-backs of the host's present image, and numbered frame
 * sequences. Pictures from the console's GPU go through writePicture. Host read-backs take a
 * render pass and a download into a texture and transfer buffer that ensureShotTexture keeps
 * between calls, then go through writePresentShot. A frame sequence is armed once by preseqArm,
 * which fixes its directory and count. It then advances by one preseqCapture call per frame, each
 * taking a shot.
 */
#include "runtime/psx/render/captures.h"

#include <fmt/format.h>

#include <bit>
#include <vector>

#include <SDL3/SDL_gpu.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/image_writer.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_state.h"

namespace psx::render {

namespace {

// VRAM is 1024x512 halfwords, and vramWords wraps its coordinates within these sizes.
constexpr std::int32_t kVramWidth = 1024;
constexpr std::int32_t kVramHeight = 512;
// The directory of a capture sequence is kept to this many characters.
constexpr std::size_t kSequenceDirectoryLimit = 127;

bool writePicture(std::string_view channel, const std::string& path, const psx::gpu::Picture& picture,
                  const psx::gpu::VramRect& rect) {
  // An empty picture fails before any write is tried. Both failures log the same line, so the log
  // does not tell them apart.
  if (picture.width <= 0 || picture.height <= 0 ||
      !psx::debug::writeImageRgb24(path.c_str(), picture.rgb.data(), picture.width, picture.height)) {
    quorin::error(channel, "nothing captured for {}", path);
    return false;
  }
  quorin::info(channel, "wrote {} ({}x{} @ {},{})", path, picture.width, picture.height, rect.x, rect.y);
  return true;
}

}  // namespace

bool writePresentShot(std::string_view channel, const std::string& path, std::span<const std::uint8_t> pixels,
                      psx::present::PixelSize size, bool bgra) {
  // The pixel count is computed in size_t, so a large width times height does not overflow int.
  const std::size_t count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
  std::vector<std::uint8_t> rgb(count * 3);
  std::size_t nonBlack = 0;
  const std::size_t red = bgra ? 2 : 0;
  const std::size_t blue = bgra ? 0 : 2;
  // The loop also stops at the end of pixels, so a short buffer converts only what it holds. The
  // check below then refuses to write it.
  for (std::size_t i = 0; i < count && i * 4 + 3 < pixels.size(); ++i) {
    const std::uint8_t* p = &pixels[i * 4];
    rgb[i * 3] = p[red];
    rgb[i * 3 + 1] = p[1];
    rgb[i * 3 + 2] = p[blue];
    // Alpha is ignored: a pixel counts as non-black when any of its first three bytes is set,
    // whatever their order.
    nonBlack += (p[0] | p[1] | p[2]) != 0 ? 1 : 0;
  }
  // For example, 960 non-black pixels of a 640x480 picture (307200) give 0.31%. An empty size
  // gives 0 instead of dividing by zero.
  const double share = count == 0 ? 0.0 : 100.0 * static_cast<double>(nonBlack) / static_cast<double>(count);
  if (count == 0 || pixels.size() < count * 4 ||
      !psx::debug::writeImageRgb24(path.c_str(), rgb.data(), size.width, size.height)) {
    quorin::error(channel, "nothing captured for {}; the picture was {:.2f}% non-black", path, share);
    return false;
  }
  quorin::info(channel, "wrote {} ({}x{}) non-black {}/{} ({:.2f}%)", path, size.width, size.height, nonBlack, count,
               share);
  return true;
}

bool vramRegion(Core& core, const std::string& path, const psx::gpu::VramRect& rect) {
  return writePicture("gpu_vram", path, core.gpu().picture(rect, false), rect);
}

void vramWords(Core& core, std::int32_t x, std::int32_t y, std::span<std::uint16_t> out) {
  const std::span<const std::uint16_t> vram = core.gpu().vram();
  // The double modulo keeps negative coordinates in range: x = -1 gives ((-1 % 1024) + 1024) %
  // 1024 = 1023, and y = 515 gives row 3.
  const std::int32_t row = ((y % kVramHeight) + kVramHeight) % kVramHeight;
  std::int32_t column = ((x % kVramWidth) + kVramWidth) % kVramWidth;
  for (std::uint16_t& word : out) {
    word = vram[static_cast<std::size_t>(row) * kVramWidth + static_cast<std::size_t>(column)];
    // Only the column wraps, so reading 4 words from x = 1022 takes columns 1022, 1023, 0 and 1 of
    // the same row.
    column = (column + 1) % kVramWidth;
  }
}

bool vramRaw(Core& core, const std::string& path) {
  const std::span<const std::uint16_t> vram = core.gpu().vram();
  // The halfwords go out as they sit in memory, so this assert is what makes the file
  // little-endian.
  static_assert(std::endian::native == std::endian::little, "the raw dump is the host's halfwords as they are");
  // Written beside the target and renamed over it: a dump cut short never
  // replaces a good one.
  std::string error;
  if (!Fs::writeFile(path, vram.data(), vram.size_bytes(), error)) {
    quorin::error("gpu_vram", "could not write {}, nothing written: {}", path, error);
    return false;
  }
  quorin::info("gpu_vram", "wrote raw {} ({}x{} u16)", path, kVramWidth, kVramHeight);
  return true;
}

bool RenderState::shot(const std::string& path) {
  // While the record path presents, the picture comes from it instead of the console's VRAM.
  if (recordPresented_) return recordShot(path);
  psx::gpu::GpuDevice& gpu = game.core->gpu();
  // The display rectangle is read in the display's current colour depth.
  return writePicture("gpu_shot", path, gpu.picture(displayRect_, gpu.displayArea().depth24), displayRect_);
}

void RenderState::ensureShotTexture(psx::present::PixelSize size) {
  // The texture and transfer buffer are reused only when both exist at the requested size.
  if (shotTexture_ != nullptr && shotTransfer_ != nullptr && shotSize_ == size) return;
  device.release(shotTexture_);
  device.release(shotTransfer_);
  // The size is cleared before the new objects are made, so a failed creation leaves a size that
  // never matches, and the next call tries again.
  shotSize_ = {};
  shotTexture_ = device.makeTexture(size, device.sinkFormat(), SDL_GPU_TEXTUREUSAGE_COLOR_TARGET);
  shotTransfer_ = device.makeTransferBuffer(
      SDL_GPU_TRANSFERBUFFERUSAGE_DOWNLOAD,
      static_cast<std::uint32_t>(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4));
  if (shotTexture_ != nullptr && shotTransfer_ != nullptr) shotSize_ = size;
}

bool RenderState::presentShot(const std::string& path) {
  // The sink size is asked for only when the device is on and has a GPU.
  const psx::present::PixelSize size = device.enabled() && device.gpu() ? device.sinkSize() : psx::present::PixelSize{};
  if (!device.enabled() || device.gpu() == nullptr || presentImage_ == nullptr || size.width <= 0 ||
      size.height <= 0) {
    quorin::warn("present_shot", "no present image yet, nothing captured for {}", path);
    return false;
  }
  ensureShotTexture(size);
  if (shotTexture_ == nullptr) return false;
  SDL_GPUCommandBuffer* commands = device.acquire();
  if (commands == nullptr) return false;
  // Draws the present image into the shot texture and submits it. The download then reads width x
  // height x 4 bytes back.
  recordScreen(commands, shotTexture_, size);
  if (!device.submit(commands, "present shot")) return false;
  const MappedTransfer mapped =
      device.download(shotTexture_, SDL_Rect{0, 0, size.width, size.height}, shotTransfer_, "present shot");
  if (mapped.data() == nullptr) {
    quorin::error("present_shot", "the GPU refused the readback, nothing captured for {}", path);
    return false;
  }
  const std::size_t bytes = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 4;
  return writePresentShot("present_shot", path, {static_cast<const std::uint8_t*>(mapped.data()), bytes}, size,
                          device.sinkFormat() == SDL_GPU_TEXTUREFORMAT_B8G8R8A8_UNORM);
}

void RenderState::preseqArm(std::int32_t count, const std::string& directory) {
  // Keeps the directory to 127 characters, before the frame name is appended.
  const std::string kept = directory.substr(0, kSequenceDirectoryLimit);
  const std::string first = fmt::format("{}/p0000.ppm", kept);
  // A failure leaves any sequence armed earlier as it was.
  if (!Fs::ensureParentDirs(first)) {
    quorin::error("preseq", "cannot create the parent directory of {}, capture not armed", first);
    return;
  }
  preseqDirectory_ = kept;
  // A count of zero or less arms nothing, since preseqCapture then returns at once.
  preseqLeft_ = count > 0 ? count : 0;
  preseqNext_ = 0;
  preseqWritten_ = 0;
}

void RenderState::preseqCapture() {
  if (preseqLeft_ <= 0) return;
  // Frames are named p0000.ppm, p0001.ppm and so on. The number advances even when a shot fails,
  // so each name stays tied to its frame.
  if (shot(fmt::format("{}/p{:04d}.ppm", preseqDirectory_, preseqNext_))) ++preseqWritten_;
  ++preseqNext_;
  if (--preseqLeft_ == 0) quorin::info("preseq", "done: {} frames -> {}", preseqWritten_, preseqDirectory_);
}

}  // namespace psx::render
