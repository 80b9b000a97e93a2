#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/image_catalog.h"

// PS-X EXE files: the boot executable and those the game starts through the
// BIOS. Stand-in: the parser's main checks and the top-level loader.
namespace psx::cpu {

struct PsxExeImage {
  std::uint32_t entry = 0;
  std::uint32_t gp = 0;
  std::uint32_t textAddress = 0;
  std::uint32_t textSize = 0;
  std::uint32_t stackBase = 0;
  std::uint32_t stackOffset = 0;
  std::uint32_t initialSp = 0;
  std::uint32_t textOffset = 0;
  std::uint32_t textEnd = 0;
};

struct PsxExeLoadResult {
  ImageIdentity identity;
  bool loaded = false;
  PsxExeImage image;
  std::string error;
};

struct PsxExeParseResult {
  std::optional<PsxExeImage> image;
  std::string error;
};

inline PsxExeParseResult parsePsxExeImage(std::span<const std::uint8_t> bytes) {
  constexpr std::uint32_t kHeader = 0x800;
  PsxExeParseResult result;
  const auto word = [&](std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
  };
  const auto inRam = [](std::uint32_t address) {
    const std::uint32_t segment = address >> 29;
    return (segment == 0 || segment == 4 || segment == 5) && (address & 0x1FFFFFFFu) < Core::kRamBytes;
  };
  if (bytes.size() < kHeader || bytes.size() > kHeader + Core::kRamBytes) {
    result.error = "PS-X EXE size must contain the 0x800-byte header and fit main RAM";
    return result;
  }
  if (std::memcmp(bytes.data(), "PS-X EXE", 8) != 0) {
    result.error = "invalid PS-X EXE magic";
    return result;
  }
  PsxExeImage image{word(0x10), word(0x14), word(0x18), word(0x1C), word(0x30), word(0x34)};
  image.textOffset = image.textAddress & 0x1FFFFFFFu;
  if (!inRam(image.textAddress) || (image.textAddress & 3) != 0 || image.textSize < 4 ||
      image.textSize > Core::kRamBytes - image.textOffset) {
    result.error = "PS-X EXE text must be aligned and fit contiguous main RAM";
    return result;
  }
  image.textEnd = image.textOffset + image.textSize;
  if (bytes.size() - kHeader < image.textSize) {
    result.error = "truncated PS-X EXE text payload";
    return result;
  }
  const std::uint32_t entryOffset = image.entry & 0x1FFFFFFFu;
  if (!inRam(image.entry) || (image.entry & 3) != 0 || entryOffset < image.textOffset ||
      entryOffset > image.textEnd - 4) {
    result.error = "PS-X EXE entry instruction must lie inside its loaded text";
    return result;
  }
  image.initialSp = image.stackBase != 0 ? image.stackBase + image.stackOffset : 0;
  result.image = image;
  return result;
}

inline PsxExeLoadResult loadTopLevelPsxExe(Core& core, std::span<const std::uint8_t> bytes,
                                           std::string_view imageName) {
  constexpr std::uint32_t kHeader = 0x800;
  PsxExeLoadResult result;
  PsxExeParseResult parsed = parsePsxExeImage(bytes);
  if (!parsed.image) {
    result.error = std::move(parsed.error);
    return result;
  }
  PsxExeImage& image = result.image;
  image = *parsed.image;
  if (imageName.empty()) {
    result.error = "PS-X EXE requires an image name";
    return result;
  }
  const std::span<const std::uint8_t> text = bytes.subspan(kHeader, image.textSize);
  core.mem_write(image.textAddress, text, ExecutableWriteSource::kModuleLoad);
  result.identity =
      core.imageCatalog().activate(std::string(imageName), {image.textOffset, image.textEnd},
                                   psx::code_module::digest(text).key);
  core.pc = image.entry;
  core.gpr[28] = image.gp;
  const std::uint32_t sp = image.stackBase != 0 ? image.initialSp : 0x801FFFF0u;
  core.gpr[29] = sp;
  core.gpr[30] = sp;
  core.gpr[31] = 0xDEAD0000u;
  result.loaded = true;
  return result;
}

}  // namespace psx::cpu
