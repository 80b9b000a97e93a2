/*
 * Reads and writes a title's picker logo file: load checks the 16-byte header (the 8-byte magic,
 * then width and height as little-endian 32-bit words) before reading the pixels, and save refuses
 * any image that load would reject before replacing the file. The two local helpers fix the byte
 * order whatever the host's own is.
 */
#include "runtime/psx/host/saved_logo.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>

#include "quorin/log.h"
#include "quorin/regular_file.h"

namespace psx::host {
namespace {

// Sides run from 1 to kSavedLogoMaxSide (1024); zero is refused, so a pixel buffer is never empty.
bool validSide(std::uint64_t side) { return side >= 1 && side <= kSavedLogoMaxSide; }

std::uint32_t readLe32(const char* bytes) {
  std::uint32_t value = 0;
  // Builds from the highest byte down: bytes 01 02 00 00 give 0x00000201, that is 513.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[i]);
  return value;
}

void writeLe32(std::ostream& out, std::uint32_t value) {
  // Lowest byte first, the order readLe32 reads back.
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 24)};
  out.write(bytes, 4);
}

}  // namespace

SavedLogo::SavedLogo(const TitleIdentity& title) : file_(title, "picker-logo.rgba") {}

std::optional<LogoImage> SavedLogo::load() const {
  if (!file_.path()) return std::nullopt;
  const std::string path = file_.path()->string();
  quorin::platform::FileFailure failure;
  const std::optional<quorin::platform::RegularFile> file = quorin::platform::RegularFile::open(path, failure);
  if (!file) return std::nullopt;
  char header[16];
  // A file shorter than the header, or with another magic, is taken as no logo, without a warning.
  if (file->read_at(0, header, sizeof header) != sizeof header || std::memcmp(header, kSavedLogoMagic, 8) != 0) {
    return std::nullopt;
  }
  const std::uint32_t width = readLe32(header + 8);
  const std::uint32_t height = readLe32(header + 12);
  if (!validSide(width) || !validSide(height)) {
    quorin::warn("picker", "{} holds a {}x{} logo; ignored", path, width, height);
    return std::nullopt;
  }
  // The side check bounds the buffer at 1024 x 1024 x 4 bytes, 4 MiB, and keeps the casts to int32
  // exact.
  LogoImage image{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                  std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // Any trailing bytes past the pixels are not read and do not fail the load.
  if (file->read_at(sizeof header, image.pixels.data(), image.pixels.size()) != image.pixels.size()) {
    quorin::warn("picker", "{} is cut short; ignored", path);
    return std::nullopt;
  }
  return image;
}

bool SavedLogo::save(const LogoImage& image) const {
  // A file that the next load would refuse is not worth writing.
  const bool sized = validSide(static_cast<std::uint64_t>(std::max(image.width, 0))) &&
                     validSide(static_cast<std::uint64_t>(std::max(image.height, 0))) &&
                     image.pixels.size() == std::size_t(image.width) * std::size_t(image.height) * 4;
  if (!sized) {
    quorin::warn("picker", "cannot keep the logo: a {}x{} logo of {} pixel bytes", image.width, image.height,
                 image.pixels.size());
    return false;
  }
  // The writer emits the same 16-byte header that load checks, then the raw pixels; replace
  // returns an error only when the file could not be replaced.
  const auto error = file_.replace(std::ios::binary, [&](std::ostream& out) {
    out.write(kSavedLogoMagic, sizeof kSavedLogoMagic);
    writeLe32(out, static_cast<std::uint32_t>(image.width));
    writeLe32(out, static_cast<std::uint32_t>(image.height));
    out.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  });
  if (error) {
    quorin::warn("picker", "cannot keep the logo: {}", *error);
    return false;
  }
  return true;
}

}  // namespace psx::host
