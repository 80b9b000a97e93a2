#pragma once
#include <map>
#include <memory>
#include <string>

#include "veneer/types.h"

namespace veneer {

class RenderInterface;

// An image file loaded as a texture of a render interface; released when
// the last element showing it lets go.
struct ImageTexture {
  ImageTexture(RenderInterface* render, std::string source);
  ~ImageTexture();
  ImageTexture(const ImageTexture&) = delete;
  ImageTexture& operator=(const ImageTexture&) = delete;

  RenderInterface* render;
  TextureHandle handle = 0;  // 0: the file did not load
  Vector2i dimensions;
};

// The images of one context, by resolved path, each loaded once while some
// element holds it.
class ImageCache {
 public:
  explicit ImageCache(RenderInterface* render) : render_(render) {}
  // Null without a render interface to load with.
  std::shared_ptr<const ImageTexture> acquire(const std::string& path);

 private:
  RenderInterface* render_;
  std::map<std::string, std::weak_ptr<const ImageTexture>> images_;
};

}  // namespace veneer
