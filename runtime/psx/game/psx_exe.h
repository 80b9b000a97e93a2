#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/psx/cpu/image_catalog.h"

class Core;

// PS-X EXE files: the boot executable and those the game starts through the
// BIOS. The parser judges a file against main RAM alone, so the host can
// identify an executable without a machine; the loaders put a parsed file
// into one.
namespace psx::cpu {

// A header that passed every check, with what follows from it.
struct PsxExeImage {
  std::uint32_t entry = 0;
  std::uint32_t gp = 0;
  std::uint32_t textAddress = 0;
  std::uint32_t textSize = 0;
  std::uint32_t stackBase = 0;
  std::uint32_t stackOffset = 0;
  std::uint32_t initialSp = 0;  // 0 when the file names no stack base
  std::uint32_t textOffset = 0;  // in main RAM
  std::uint32_t textEnd = 0;
};

struct PsxExeParseResult {
  std::optional<PsxExeImage> image;
  std::string error;  // empty on success
};

struct PsxExeLoadResult {
  ImageIdentity identity;
  bool loaded = false;
  PsxExeImage image;
  std::string error;  // empty on success
};

enum class RamEnd : bool { kRefused, kAdmitted };

// KUSEG, KSEG0 and KSEG1 see main RAM from their base; KSEG2 and the
// mirrors past the first 2 MiB are not RAM to a loader. With kAdmitted the
// address just past the end counts too, as the end of a span or a stack top.
bool isMainRamAddress(std::uint32_t address, RamEnd end);

PsxExeParseResult parsePsxExeImage(std::span<const std::uint8_t> bytes);

// Copies the text into RAM, makes it the active code image `imageName` and
// sets pc, gp and, when the file names a stack, sp and fp. A failure leaves
// the machine untouched.
PsxExeLoadResult loadPsxExeImage(Core& core, std::span<const std::uint8_t> bytes, std::string_view imageName);

// As a program the BIOS starts afresh: a default stack when the file names
// none, a return address that is no code, and the DMA channels the BIOS's
// own start-up used left enabled.
PsxExeLoadResult loadTopLevelPsxExe(Core& core, std::span<const std::uint8_t> bytes, std::string_view imageName);

}  // namespace psx::cpu
