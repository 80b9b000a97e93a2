#include "runtime/psx/host/panel_logo.h"

#include <utility>

#include "runtime/psx/render/render_device.h"

namespace psx::host {

PanelLogo::PanelLogo(LogoImage image) : image_(std::move(image)) {}

PanelLogo::~PanelLogo() {
  if (device_ != nullptr) device_->release(texture_);
}

SDL_GPUTexture* PanelLogo::texture(psx::render::RenderDevice& device) {
  if (image_.width <= 0 || image_.height <= 0) return nullptr;
  // A texture asked of a device that is not up would end the process: a
  // panel drawn before the first bring-up simply shows no logo yet.
  if (!device.enabled() || device.gpu() == nullptr) return nullptr;
  if (texture_ != nullptr && device_ == &device) return texture_;
  if (device_ != nullptr) device_->release(texture_);
  texture_ = device.makeFilledTexture({image_.width, image_.height}, image_.pixels);
  device_ = &device;
  return texture_;
}

}  // namespace psx::host
