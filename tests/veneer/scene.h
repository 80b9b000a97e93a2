#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tests/veneer/harness.h"
#include "veneer/font/freetype_font_engine.h"
#include "veneer/software/software_renderer.h"
#include "veneer/veneer.h"

namespace veneer_test {

// DejaVu Sans, from Debian's fonts-dejavu-core.
std::string dejavuPath(bool bold);
std::vector<std::byte> readBytes(const std::string& path);

// A clock the test moves, a clipboard in memory, and what the engine asked
// of the host.
class TestSystem final : public veneer::SystemInterface {
 public:
  double elapsedTime() override { return now; }
  void setMouseCursor(std::string_view name) override { cursor = name; }
  void setClipboardText(std::string_view text) override { clipboard = text; }
  std::string clipboardText() override { return clipboard; }
  void activateKeyboard(veneer::Vector2f, float) override { keyboard = true; }
  void deactivateKeyboard() override { keyboard = false; }

  double now = 0;
  std::string cursor;
  std::string clipboard;
  bool keyboard = false;
};

// An engine drawing into memory: DejaVu Sans (regular and bold) under the
// families the documents name ("setup", "Fira Sans") and as the fallback,
// the software renderer, and one context of the renderer's size.
class Scene {
 public:
  explicit Scene(veneer::Vector2i size = {960, 540}, float dpRatio = 1);

  // Update, clear to opaque black, render.
  void frame();
  // The rendered pixel at a point, as 0xAARRGGBB.
  std::uint32_t pixel(int x, int y) const;

  std::vector<std::byte> regular;
  std::vector<std::byte> bold;
  veneer::font::FreeTypeFontEngine fonts;
  veneer::software::SoftwareRenderer renderer;
  TestSystem system;
  Harness harness;  // loads documents
  veneer::Context& context;
};

// Writes ARGB pixels as a PNG file.
bool savePng(const veneer::software::SoftwareRenderer& renderer, const std::string& path);

// Compares the rendered pixels with tests/veneer/reference/<name>.png,
// allowing a few pixels to differ by anti-aliasing. On a mismatch the
// render is written to <name>.actual.png in the working directory.
testing::AssertionResult matchesReference(const veneer::software::SoftwareRenderer& renderer, std::string_view name);

// Writes a PNG of the given size with a pattern that shows its placement
// and scaling: a gradient under a light frame, the top-left quarter red.
void writeTestPicture(const std::string& path, veneer::Vector2i size);

}  // namespace veneer_test
