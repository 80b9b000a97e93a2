#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/present/gp0_primitive.h"

namespace psx::gpu {

// How the console GPU frames a GP0 command.
struct Gp0Command {
  // The words of a command's first part: a four-vertex polygon's fourth
  // vertex follows as a part of its own.
  static constexpr std::size_t packetWordCount(std::uint32_t command) { return kPartWords[command >> 24]; }
  // The rectangle of a CPU-to-VRAM or VRAM-to-CPU transfer from its position
  // and size words; a size of 0 means the whole width or height.
  static VramRect transferRegion(std::uint32_t position, std::uint32_t size) {
    const auto width = static_cast<std::int32_t>(size & 0x3FF);
    const auto height = static_cast<std::int32_t>((size >> 16) & 0x1FF);
    return {static_cast<std::int32_t>(position & 0x3FF), static_cast<std::int32_t>((position >> 16) & 0x1FF),
            width == 0 ? 1024 : width, height == 0 ? 512 : height};
  }

 private:
  // Every word of a GP0 stream is looked up here, so by command byte.
  static constexpr std::array<std::uint8_t, 256> kPartWords = [] {
    std::array<std::uint8_t, 256> words{};
    for (std::uint32_t opcode = 0; opcode < 256; ++opcode) {
      const std::uint32_t command = opcode << 24;
      std::size_t count = commandWordCount(command);
      if ((opcode >> 5) == 1 && (opcode & 0x08) != 0) count -= 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
      words[opcode] = static_cast<std::uint8_t>(count);
    }
    return words;
  }();
};

}  // namespace psx::gpu
