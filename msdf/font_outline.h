#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "msdf/shape.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;

// Glyph outlines from font files through FreeType, in em units (the em
// square is 1 high), y up.
namespace msdf {

class FontLibrary {
 public:
  FontLibrary();
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // Null when FreeType could not start.
  FT_LibraryRec_* handle() const { return library_; }

 private:
  FT_LibraryRec_* library_ = nullptr;
};

struct FontMetrics {
  double ascender = 0;
  double descender = 0;  // below the baseline: negative
};

class Font {
 public:
  // Face 0 of the file.
  static std::unique_ptr<Font> load(const FontLibrary& library, const std::string& path, std::string& error);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // Sets the variation axis "wght"; false, with the reason, for a face without one.
  bool setWeight(double weight, std::string& error);
  // The outline of the code point's glyph; nothing when the face lacks the
  // code point or the glyph cannot be loaded. A blank glyph gives an empty shape.
  std::optional<Shape> glyph(std::uint32_t codePoint, std::string& error) const;
  std::optional<FontMetrics> metrics() const;

 private:
  explicit Font(FT_FaceRec_* face) : face_(face) {}
  FT_FaceRec_* face_;
};

}  // namespace msdf
