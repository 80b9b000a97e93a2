#pragma once
#include "runtime/psx/host/logo_image.h"

struct SDL_GPUTexture;

namespace psx::render {
class RenderDevice;
}

namespace psx::host {

// One selector panel's logo in memory, with its texture on the render
// device that last drew it.
class PanelLogo {
 public:
  explicit PanelLogo(LogoImage image);
  ~PanelLogo();
  PanelLogo(const PanelLogo&) = delete;
  PanelLogo& operator=(const PanelLogo&) = delete;

  const LogoImage& image() const { return image_; }
  LogoSize size() const { return {image_.width, image_.height}; }
  // Made on first use on a device; a texture made on another device is
  // released through that device first. Null for an empty logo, on a device
  // that is not up, or when the device refuses (its fault latch says so).
  SDL_GPUTexture* texture(psx::render::RenderDevice& device);

 private:
  LogoImage image_;
  psx::render::RenderDevice* device_ = nullptr;  // borrowed: the texture's maker
  SDL_GPUTexture* texture_ = nullptr;
};

}  // namespace psx::host
