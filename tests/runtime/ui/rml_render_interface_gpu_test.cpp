// The menu's render interface on the shared device: what it says when an
// image the document names cannot be used.
#include "runtime/ui/rml_render_interface_gpu.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <SDL3_image/SDL_image.h>

#include "runtime/psx/render/render_device.h"
#include "runtime/ui/rml_ui_library.h"
#include "tests/runtime/ui/menu_gpu_environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kSide = 256;

// SDL's allocator refusing every block as large as the image converted to
// RGBA, while smaller ones (the loaded 8-bit image among them) go through.
class RefuseLargeBlocks {
 public:
  RefuseLargeBlocks() {
    SDL_GetMemoryFunctions(&malloc_, &calloc_, &realloc_, &free_);
    SDL_SetMemoryFunctions(&refusingMalloc, &refusingCalloc, &refusingRealloc, free_);
  }
  ~RefuseLargeBlocks() { SDL_SetMemoryFunctions(malloc_, calloc_, realloc_, free_); }
  RefuseLargeBlocks(const RefuseLargeBlocks&) = delete;
  RefuseLargeBlocks& operator=(const RefuseLargeBlocks&) = delete;

 private:
  static constexpr std::size_t kLimit = std::size_t{kSide} * kSide * 3;
  static void* refusingMalloc(std::size_t size) { return size >= kLimit ? nullptr : malloc_(size); }
  static void* refusingCalloc(std::size_t count, std::size_t size) {
    return count * size >= kLimit ? nullptr : calloc_(count, size);
  }
  static void* refusingRealloc(void* block, std::size_t size) { return size >= kLimit ? nullptr : realloc_(block, size); }

  static inline SDL_malloc_func malloc_ = nullptr;
  static inline SDL_calloc_func calloc_ = nullptr;
  static inline SDL_realloc_func realloc_ = nullptr;
  static inline SDL_free_func free_ = nullptr;
};

// An 8-bit palette image: loaded it takes a quarter of its RGBA form.
void writePaletteImage(const std::string& path) {
  SDL_Surface* surface = SDL_CreateSurface(kSide, kSide, SDL_PIXELFORMAT_INDEX8);
  ASSERT_NE(surface, nullptr) << SDL_GetError();
  SDL_Palette* palette = SDL_CreateSurfacePalette(surface);
  ASSERT_NE(palette, nullptr) << SDL_GetError();
  const SDL_Color grey{128, 128, 128, 255};
  ASSERT_TRUE(SDL_SetPaletteColors(palette, &grey, 0, 1)) << SDL_GetError();
  ASSERT_TRUE(IMG_SavePNG(surface, path.c_str())) << SDL_GetError();
  SDL_DestroySurface(surface);
}

// One line each, the image and SDL's reason, the failed step named once.
TEST(RmlRenderInterfaceGpu, SaysWhichStepOfAnImageFailed) {
  psx::ui::RmlRenderInterfaceGpu& render = menu_test::sharedDevice().rmlUi()->renderInterface();
  const test_support::TempDir dir;
  const std::string missing = dir.file("missing.png");
  const std::string large = dir.file("large.png");
  writePaletteImage(large);
  const int texturesBefore = render.liveTextures();

  {
    test_support::LogCapture log;
    veneer::Vector2i size{7, 7};
    EXPECT_EQ(render.loadTexture(size, missing), 0u);
    const std::string reason = SDL_GetError();
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(log.bodies(), std::vector<std::string>{"[rmlui:error] cannot load image " + missing + ": " + reason});
  }
  {
    test_support::LogCapture log;
    veneer::Vector2i size{7, 7};
    veneer::TextureHandle texture = 0;
    std::string reason;
    {
      const RefuseLargeBlocks refuse;
      texture = render.loadTexture(size, large);
      reason = SDL_GetError();
    }
    EXPECT_EQ(texture, 0u);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(log.bodies(),
              std::vector<std::string>{"[rmlui:error] cannot convert image " + large + " to RGBA: " + reason});
  }
  EXPECT_EQ(render.liveTextures(), texturesBefore);
  // With memory to spare the same image loads.
  veneer::Vector2i size;
  const veneer::TextureHandle texture = render.loadTexture(size, large);
  EXPECT_NE(texture, 0u);
  EXPECT_EQ(size, (veneer::Vector2i{kSide, kSide}));
  render.releaseTexture(texture);
}

}  // namespace
