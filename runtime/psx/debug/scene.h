#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

class Core;

namespace psx::debug {

// Runs a stdio writer into memory; nothing when no memory stream could be
// opened, and then the writer is not called.
std::optional<std::string> captureText(const std::function<void(std::FILE*)>& writer);

// The classified listing of the draw list the guest last started by linked-
// list DMA, host packets inserted before each node included.
void dumpScene(Core& core, std::FILE* out);
// The same listing of the list at head, one "scene" log line per text line.
void logScene(Core& core, std::uint32_t head);
// The displayed VRAM rectangle, its video mode and the drawing origin.
void dumpDisplay(Core& core, std::FILE* out);

}  // namespace psx::debug
