/*
 * Shares one texture per resolved path among everyone holding it by keeping only weak references.
 * A path is loaded again once all holders have let go.
 */
#include "veneer/image_cache.h"

#include "veneer/render_interface.h"

namespace veneer {

ImageTexture::ImageTexture(RenderInterface* render, std::string source) : render(render) {
  handle = render->loadTexture(dimensions, source);
  if (!handle) dimensions = {};
}

ImageTexture::~ImageTexture() {
  if (handle) render->releaseTexture(handle);
}

std::shared_ptr<const ImageTexture> ImageCache::acquire(const std::string& path) {
  if (!render_) return nullptr;
  std::weak_ptr<const ImageTexture>& slot = images_[path];
  if (auto held = slot.lock()) return held;
  // Expired entries for other paths are pruned on each load. The entry for `path` is kept, because
  // `slot` refers to it.
  std::erase_if(images_, [&](const auto& entry) { return entry.second.expired() && entry.first != path; });
  auto loaded = std::make_shared<const ImageTexture>(render_, path);
  slot = loaded;
  return loaded;
}

}  // namespace veneer
