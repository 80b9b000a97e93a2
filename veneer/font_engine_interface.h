#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/types.h"

namespace veneer {

enum class FontStyle : std::uint8_t { Normal, Italic };
// Auto takes the weight the face file declares. Weights between the named
// ones (100 to 900) are valid too.
enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };

// A face of a family at one pixel size; 0 means none.
using FontFaceHandle = std::uintptr_t;

// In pixels. The ascent is above the baseline and the descent below it, both
// positive; the line height is the distance between two baselines.
struct FontMetrics {
  float size = 0;
  float ascent = 0;
  float descent = 0;
  float lineHeight = 0;
};

// Glyph quads that sample one atlas page: vertices in pixels, two triangles
// per glyph.
struct TextMesh {
  int page = 0;
  std::vector<Vertex> vertices;
  std::vector<int> indices;
};

// A page of glyph images in premultiplied RGBA, red first. Its version rises
// whenever glyphs are added, so a host knows to make its texture again.
struct AtlasPageView {
  std::span<const std::uint8_t> rgba;
  Vector2i dimensions;
  std::uint32_t version = 0;
};

// Turns font files into faces, measures text and lays its glyphs out as
// textured quads.
class FontEngineInterface {
 public:
  virtual ~FontEngineInterface() = default;
  // A face from a file; its family and style come from the file. A fallback
  // face serves characters the chosen family lacks.
  virtual bool loadFontFace(const std::string& path, int faceIndex, bool fallbackFace, FontWeight weight,
                            std::string& error) = 0;
  // A face from bytes the caller keeps alive as long as the engine lives.
  virtual bool loadFontFace(std::span<const std::byte> data, int faceIndex, const std::string& family,
                            FontStyle style, FontWeight weight, bool fallbackFace, std::string& error) = 0;

  // The face of `family` closest to the style and weight, at `size` pixels;
  // 0 when no face could serve.
  virtual FontFaceHandle fontFaceHandle(std::string_view family, FontStyle style, int weight, int size) = 0;
  virtual FontMetrics fontMetrics(FontFaceHandle face) = 0;
  // The advance of UTF-8 text, kerning included.
  virtual float stringWidth(FontFaceHandle face, std::string_view text) = 0;
  // Appends the glyphs of `text` with their left end of the baseline at
  // `origin`, in `colour`, to the mesh of each atlas page they sample.
  virtual void generateString(FontFaceHandle face, std::string_view text, Vector2f origin,
                              ColourPremultiplied colour, std::vector<TextMesh>& meshes) = 0;
  virtual int atlasPageCount() const = 0;
  virtual AtlasPageView atlasPage(int index) const = 0;
};

}  // namespace veneer
