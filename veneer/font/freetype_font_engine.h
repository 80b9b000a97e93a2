#pragma once
#include <memory>

#include "veneer/font_engine_interface.h"

namespace veneer {
class FileInterface;
}

namespace veneer::font {

// The engine's own font engine over FreeType: faces read through the file
// interface or from the caller's bytes, hinted glyphs packed into a shared
// atlas, and the kerning a face's tables give.
//
// A family is matched without regard to case. Among its faces the one of
// the asked style wins, then the nearest weight (the heavier of two when
// the asked weight is above normal). A family no face has is drawn with the
// fallback faces, which also supply characters the chosen face lacks.
class FreeTypeFontEngine final : public FontEngineInterface {
 public:
  // Font files are read through `files` (borrowed: it must outlive the
  // engine), or from the disk when it is null.
  explicit FreeTypeFontEngine(FileInterface* files = nullptr);
  ~FreeTypeFontEngine() override;
  FreeTypeFontEngine(const FreeTypeFontEngine&) = delete;
  FreeTypeFontEngine& operator=(const FreeTypeFontEngine&) = delete;

  bool loadFontFace(const std::string& path, int faceIndex, bool fallbackFace, FontWeight weight,
                    std::string& error) override;
  bool loadFontFace(std::span<const std::byte> data, int faceIndex, const std::string& family, FontStyle style,
                    FontWeight weight, bool fallbackFace, std::string& error) override;
  FontFaceHandle fontFaceHandle(std::string_view family, FontStyle style, int weight, int size) override;
  FontMetrics fontMetrics(FontFaceHandle face) override;
  float stringWidth(FontFaceHandle face, std::string_view text) override;
  void generateString(FontFaceHandle face, std::string_view text, Vector2f origin, ColourPremultiplied colour,
                      std::vector<TextMesh>& meshes) override;
  int atlasPageCount() const override;
  AtlasPageView atlasPage(int index) const override;

  // Glyphs left out because the atlas had no room for them.
  int refusedGlyphs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace veneer::font
