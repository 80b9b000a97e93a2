/*
 * Writes debug images to disk. A still is taken from an RGB24 buffer and written as PPM or PNG,
 * and an RGBA clip is assembled by hand into an animated PNG. Input is validated first and parent
 * directories are made before any encoding. Each encoder builds the whole file in memory and hands
 * it to an atomic whole-file write, so a failure at any step leaves no partial file. Every failure
 * is logged on the image_write channel and returned as false.
 */
#include "runtime/psx/debug/image_writer.h"

#include <SDL3/SDL_iostream.h>
#include <SDL3/SDL_surface.h>
#include <SDL3_image/SDL_image.h>
#include <zlib.h>

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "quorin/log.h"
#include "quorin/user_data.h"
#include "runtime/psx/platform/fs.h"

namespace psx::debug {
namespace {

constexpr std::string_view kChannel = "image_write";

// Keeps a null path printable in the refusal message.
const char* shown(const char* path) { return path ? path : "(null)"; }

bool makeParentDirs(const char* path) {
  if (Fs::ensureParentDirs(path)) return true;
  quorin::error(kChannel, "cannot create the parent directory of {} — NOTHING written", path);
  return false;
}

// Success means the entire byte string was written; any failure reason is logged here.
bool writeWhole(const char* path, std::string_view bytes) {
  std::string reason;
  if (quorin::platform::write_file_atomically(path, bytes, reason)) return true;
  quorin::error(kChannel, "cannot write {}: {}", path, reason);
  return false;
}

// This is a binary P6 file: a text header with the width, height and maximum value 255, followed
// by width*height*3 raw RGB bytes.
bool writePpm(const char* path, const std::uint8_t* rgb, int width, int height) {
  std::string file = fmt::format("P6\n{} {}\n255\n", width, height);
  file.append(reinterpret_cast<const char*>(rgb), static_cast<std::size_t>(width) * height * 3);
  return writeWhole(path, file);
}

// Encoded in memory first, so that a failed encode leaves no file at all.
bool writePng(const char* path, const std::uint8_t* rgb, int width, int height) {
  // The surface points at the caller's buffer with a pitch of width*3 bytes, which is why
  // writeImageRgb24 caps width at INT_MAX/3.
  SDL_Surface* surface =
      SDL_CreateSurfaceFrom(width, height, SDL_PIXELFORMAT_RGB24, const_cast<std::uint8_t*>(rgb), width * 3);
  if (!surface) {
    quorin::error(kChannel, "SDL_CreateSurfaceFrom failed for {}: {}", path, SDL_GetError());
    return false;
  }
  SDL_IOStream* stream = SDL_IOFromDynamicMem();
  const bool encoded = stream && IMG_SavePNG_IO(surface, stream, false);
  SDL_DestroySurface(surface);
  if (!encoded) {
    quorin::error(kChannel, "IMG_SavePNG({}) failed: {}", path, SDL_GetError());
    if (stream) SDL_CloseIO(stream);
    return false;
  }
  // The encoded bytes belong to the memory stream, so they are written out before SDL_CloseIO
  // releases them.
  const auto* bytes = static_cast<const char*>(
      SDL_GetPointerProperty(SDL_GetIOProperties(stream), SDL_PROP_IOSTREAM_DYNAMIC_MEMORY_POINTER, nullptr));
  // The stream position after encoding gives the number of bytes produced.
  const Sint64 size = SDL_TellIO(stream);
  const bool written = bytes && size > 0 && writeWhole(path, std::string_view(bytes, static_cast<std::size_t>(size)));
  if (!bytes || size <= 0) quorin::error(kChannel, "IMG_SavePNG({}) failed: no bytes were encoded", path);
  SDL_CloseIO(stream);
  return written;
}

// PNG stores numbers most-significant byte first.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// A chunk is its data length, its four-letter type, its data, and then a CRC.
void putChunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data, not the length.
  const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  put32(out, static_cast<std::uint32_t>(crc));
}

// Each row starts with filter type 1 (Sub): every byte but the first
// pixel's is stored as the difference to the same channel one pixel left,
// which deflate packs far better on flat areas than raw pixels.
void filterSub(const std::uint8_t* frame, int width, int height, std::vector<std::uint8_t>& rows) {
  // Each output row holds one filter byte followed by 3 bytes per pixel. The source is RGBA at 4
  // bytes per pixel, so alpha is dropped.
  const std::size_t stride = 1 + 3 * static_cast<std::size_t>(width);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = rows.data() + y * stride;
    const std::uint8_t* pixel = frame + static_cast<std::size_t>(y) * width * 4;
    row[0] = 1;
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t left = x == 0 ? 0 : pixel[(x - 1) * 4 + c];
        // The subtraction wraps modulo 256: a channel of 5 after 250 is stored as 11, and 102
        // after 100 is stored as 2.
        row[1 + x * 3 + c] = static_cast<std::uint8_t>(pixel[x * 4 + c] - left);
      }
    }
  }
}

// The buffer must hold exactly width*height*4 bytes per frame, and a product that overflows when
// multiplied by the frame count counts as a mismatch.
bool clipSizeMatches(std::size_t bytes, int width, int height, std::size_t frames) {
  std::size_t expected = 0;
  return !__builtin_mul_overflow(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, frames,
                                 &expected) &&
         expected == bytes;
}

}  // namespace

bool writeImageRgb24(const char* path, const std::uint8_t* rgb, int width, int height) {
  // A row wider than an int can say is refused too: SDL takes the pitch as one.
  if (!path || !rgb || width <= 0 || height <= 0 || width > INT_MAX / 3) {
    quorin::error(kChannel, "refusing to write: path={} rgb={} {}x{}", shown(path), fmt::ptr(rgb), width, height);
    return false;
  }
  if (!makeParentDirs(path)) return false;
  const std::string_view name(path);
  // Only a path ending in ".ppm" with at least one character before it is written as PPM; every
  // other name gets PNG bytes, whatever its extension.
  if (name.size() >= 5 && name.ends_with(".ppm")) return writePpm(path, rgb, width, height);
  return writePng(path, rgb, width, height);
}

bool writeAnimationRgba(const char* path, std::span<const std::uint8_t> rgba, int width, int height,
                        std::span<const std::uint16_t> delays) {
  // The frame count comes from delays, so the buffer size must match delays.size() frames exactly.
  if (!path || width <= 0 || height <= 0 || delays.empty() || !clipSizeMatches(rgba.size(), width, height, delays.size())) {
    quorin::error(kChannel, "refusing to write clip {}: {}x{}, {} frame(s)", shown(path), width, height,
                  delays.size());
    return false;
  }
  if (!makeParentDirs(path)) return false;

  // The signature is followed by IHDR and acTL, and then the frames.
  std::vector<std::uint8_t> file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> data;
  put32(data, static_cast<std::uint32_t>(width));
  put32(data, static_cast<std::uint32_t>(height));
  data.insert(data.end(), {8, 2, 0, 0, 0});  // 8-bit truecolour RGB, deflate, no interlace
  putChunk(file, "IHDR", data);
  data.clear();
  put32(data, static_cast<std::uint32_t>(delays.size()));
  put32(data, 1);  // plays once
  putChunk(file, "acTL", data);

  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
  // One scratch buffer and one output buffer are reused for every frame. The output buffer is
  // sized by compressBound, so compress2 cannot run out of room.
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(height) * (1 + 3 * static_cast<std::size_t>(width)));
  std::vector<std::uint8_t> packed(compressBound(rows.size()));
  std::uint32_t sequence = 0;
  for (std::size_t i = 0; i < delays.size(); ++i) {
    filterSub(rgba.data() + i * frameBytes, width, height, rows);
    uLongf packedSize = packed.size();
    // Compression level 1 trades size for speed, and a failed frame aborts the whole clip before
    // anything is written.
    if (compress2(packed.data(), &packedSize, rows.data(), rows.size(), 1) != Z_OK) {
      quorin::error(kChannel, "deflate failed on frame {} of {}", i, path);
      return false;
    }
    data.clear();
    // fcTL and fdAT share one sequence counter. For example, frame 0 gets fcTL 0 with IDAT, frame
    // 1 gets fcTL 1 and fdAT 2, and frame 2 gets fcTL 3 and fdAT 4.
    put32(data, sequence++);
    put32(data, static_cast<std::uint32_t>(width));
    put32(data, static_cast<std::uint32_t>(height));
    put32(data, 0);  // x offset
    put32(data, 0);  // y offset
    put16(data, delays[i]);
    put16(data, 1000);  // the delay is in milliseconds
    data.push_back(0);  // dispose: none
    data.push_back(0);  // blend: source
    putChunk(file, "fcTL", data);
    data.clear();
    // The first frame goes in a plain IDAT without a sequence number, so a viewer without
    // animation support shows it as the still image.
    if (i > 0) put32(data, sequence++);
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
    putChunk(file, i == 0 ? "IDAT" : "fdAT", data);
  }
  putChunk(file, "IEND", {});
  return writeWhole(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

}  // namespace psx::debug
