/*
 * Wraps FreeType as the font engine. Faces are opened from bytes read through the file interface
 * or held by the caller, and each request for a family, style, weight and pixel size is matched to
 * one face and returned as a numbered handle. Each handle owns a SizedFace that caches that face's
 * FreeType sizes, its rendered glyphs and its kerning pairs, so measuring or drawing the same text
 * again only calls FreeType for new characters. Glyph bitmaps are copied into a shared GlyphAtlas,
 * and generateString turns cached glyphs into quads grouped by atlas page.
 */
#include "veneer/font/freetype_font_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>
#include <unordered_map>

#include "veneer/fatal.h"
#include "veneer/file_interface.h"
#include "veneer/font/glyph_atlas.h"
#include "veneer/markup/entities.h"

namespace veneer::font {
namespace {

// The size limit handed to read_file when a face is read from a path.
constexpr std::size_t kMaxFontBytes = 64 * 1024 * 1024;
// Requested pixel sizes above this are lowered to it in fontFaceHandle, so asking for 500 gives
// the same handle as asking for 400.
constexpr int kMaxPixelSize = 400;

// FreeType metrics are 26.6 fixed point, so dividing by 64 gives pixels: 832 becomes 13.0.
float fromFixed(FT_Pos value) { return static_cast<float>(value) / 64.0f; }

// Folds only ASCII A to Z; any other byte passes through unchanged, so family matching ignores
// case only for ASCII letters.
std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return out;
}

// One opened face. When `bytes` is owned, the FT_Face reads from it, so it must live as long as
// the face. The id is the face's position in faceFiles and is part of every kerning key.
struct FaceFile {
  int id = 0;
  FT_Face face = nullptr;
  std::vector<std::byte> bytes;  // read from a path; empty when the caller keeps them
  std::string family;            // lower case
  FontStyle style = FontStyle::Normal;
  int weight = 400;
  bool fallback = false;
};

struct Glyph {
  const FaceFile* file = nullptr;
  FT_UInt index = 0;
  float advance = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int page = -1;  // -1: nothing to draw
  int x = 0;
  int y = 0;
};

// The state behind one handle: the chosen face at one pixel size, an FT_Size for each face that
// has served it a glyph, and glyph and kerning caches valid only at this size.
struct SizedFace {
  FaceFile* primary = nullptr;
  int pixelSize = 0;
  FontMetrics metrics;
  std::vector<std::pair<const FaceFile*, FT_Size>> sizes;
  std::unordered_map<char32_t, Glyph> glyphs;  // node-based: references stay valid as it grows
  std::unordered_map<std::uint64_t, float> kerning;
};

// Uses the OS/2 weight class when the table exists and the value is within 1 to 1000; otherwise
// the bold style flag gives 700 and anything else gives 400.
int declaredWeight(FT_Face face) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->usWeightClass >= 1 && os2->usWeightClass <= 1000) return os2->usWeightClass;
  return (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
}

// Lower is better: the style first, then the distance in weight, and of two
// equally far the heavier when the asked weight is above normal.
int matchScore(const FaceFile& file, FontStyle style, int weight) {
  // Weight steps count double, so the tie bit only separates equal distances. Asking 600 from
  // faces of 500 and 700 gives 201 and 200, so 700 wins. Asking 300 from 200 and 400 gives 200 and
  // 201, so 200 wins. A style mismatch adds 10000, which is more than any distance between weights
  // from 0 to 1000.
  const int distance = std::abs(file.weight - weight) * 2 + ((file.weight < weight) == (weight > 400) ? 1 : 0);
  return (file.style == style ? 0 : 10000) + distance;
}

}  // namespace

struct FreeTypeFontEngine::Impl {
  // `disk` is declared before `files`, so it is constructed before the reference can bind to it. A
  // FreeType library that will not start is fatal rather than reported.
  explicit Impl(FileInterface* given) : files(given ? *given : disk) {
    if (FT_Init_FreeType(&library) != 0) fatal("FreeType did not initialise");
  }
  ~Impl() {
    for (auto& file : faceFiles) FT_Done_Face(file->face);  // frees the sizes made on it too
    FT_Done_FreeType(library);
  }

  bool addFace(std::span<const std::byte> data, std::vector<std::byte> owned, int faceIndex,
               const std::string* family, FontStyle style, FontWeight weight, bool fallback,
               std::string_view name, std::string& error);
  FaceFile* choose(std::string_view family, FontStyle style, int weight) const;
  SizedFace* sized(FontFaceHandle handle) const;
  FT_Size sizeOn(SizedFace& sized, const FaceFile& file);
  const Glyph& glyph(SizedFace& sized, char32_t codepoint);
  float kern(SizedFace& sized, const Glyph& left, const Glyph& right);

  DiskFileInterface disk;
  FileInterface& files;
  FT_Library library = nullptr;
  std::vector<std::unique_ptr<FaceFile>> faceFiles;
  std::vector<std::unique_ptr<SizedFace>> sizedFaces;  // a handle is a position here plus 1
  // Caches fontFaceHandle answers by lower-case family, style, weight and clamped size. It is
  // cleared each time a face is added.
  std::map<std::tuple<std::string, FontStyle, int, int>, FontFaceHandle> handles;
  GlyphAtlas atlas;
};

bool FreeTypeFontEngine::Impl::addFace(std::span<const std::byte> data, std::vector<std::byte> owned, int faceIndex,
                                       const std::string* family, FontStyle style, FontWeight weight, bool fallback,
                                       std::string_view name, std::string& error) {
  auto file = std::make_unique<FaceFile>();
  file->bytes = std::move(owned);
  // Owned bytes are moved into the heap-held FaceFile before FreeType sees them, so moving its
  // unique_ptr later leaves the buffer FreeType reads in place.
  if (!file->bytes.empty()) data = file->bytes;
  FT_Face face = nullptr;
  const FT_Error status = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()),
                                             static_cast<FT_Long>(data.size()), faceIndex, &face);
  if (status != 0) {
    error = fmt::format("{} is not a font face FreeType reads (error {})", name, status);
    return false;
  }
  // A face that only has bitmaps is closed and refused, because glyphs are rendered at any
  // requested pixel size.
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    error = fmt::format("{} is not a scalable font face", name);
    return false;
  }
  if (!family && !face->family_name) {
    FT_Done_Face(face);
    error = fmt::format("{} names no family", name);
    return false;
  }
  // The id is the index the face is about to take in faceFiles.
  file->id = static_cast<int>(faceFiles.size());
  file->face = face;
  file->family = lowerCase(family ? *family : std::string(face->family_name));
  // The style is the caller's when the caller gave the family; otherwise it comes from the face's
  // italic flag.
  file->style = family ? style : ((face->style_flags & FT_STYLE_FLAG_ITALIC) ? FontStyle::Italic : FontStyle::Normal);
  file->weight = weight == FontWeight::Auto ? declaredWeight(face) : static_cast<int>(weight);
  file->fallback = fallback;
  faceFiles.push_back(std::move(file));
  handles.clear();  // a new face may match a family better than the ones handed out so far
  return true;
}

// Scores the faces of the asked family first. Only when no face has that family does a second pass
// score every fallback face, whatever its family. Only a strictly lower score replaces the current
// best, so on a tie the face loaded earlier wins. Returns null when neither pass finds a face.
FaceFile* FreeTypeFontEngine::Impl::choose(std::string_view family, FontStyle style, int weight) const {
  const std::string wanted = lowerCase(family);
  FaceFile* best = nullptr;
  int bestScore = 0;
  for (const bool fallbacks : {false, true}) {
    for (const auto& file : faceFiles) {
      if (fallbacks ? !file->fallback : file->family != wanted) continue;
      const int score = matchScore(*file, style, weight);
      if (!best || score < bestScore) best = file.get(), bestScore = score;
    }
    if (best) return best;
  }
  return nullptr;
}

SizedFace* FreeTypeFontEngine::Impl::sized(FontFaceHandle handle) const {
  // Handles count from 1, so both 0 and any handle past the last sized face give null.
  if (handle == 0 || handle > sizedFaces.size()) return nullptr;
  return sizedFaces[handle - 1].get();
}

// Activates this handle's FT_Size on the face before any glyph or kerning call, since several
// handles can share one face at different pixel sizes. Each face gets one size per handle, set to
// the pixel size when it is made.
FT_Size FreeTypeFontEngine::Impl::sizeOn(SizedFace& sized, const FaceFile& file) {
  for (const auto& [owner, size] : sized.sizes) {
    if (owner == &file) {
      FT_Activate_Size(size);
      return size;
    }
  }
  FT_Size size = nullptr;
  if (FT_New_Size(file.face, &size) != 0) fatal("FreeType could not make a face size");
  FT_Activate_Size(size);
  FT_Set_Pixel_Sizes(file.face, 0, static_cast<FT_UInt>(sized.pixelSize));
  sized.sizes.emplace_back(&file, size);
  return size;
}

const Glyph& FreeTypeFontEngine::Impl::glyph(SizedFace& sized, char32_t codepoint) {
  if (const auto found = sized.glyphs.find(codepoint); found != sized.glyphs.end()) return found->second;
  Glyph glyph;
  glyph.file = sized.primary;
  // Glyph index 0 means the face lacks the character. Fallback faces are then tried in load order,
  // and the first that has it supplies it. If none does, the primary face's glyph 0 is used.
  glyph.index = FT_Get_Char_Index(sized.primary->face, codepoint);
  for (std::size_t i = 0; glyph.index == 0 && i < faceFiles.size(); ++i) {
    const FaceFile& file = *faceFiles[i];
    if (!file.fallback || &file == sized.primary) continue;
    if (const FT_UInt index = FT_Get_Char_Index(file.face, codepoint); index != 0) glyph.file = &file, glyph.index = index;
  }
  sizeOn(sized, *glyph.file);
  FT_Face face = glyph.file->face;
  // If loading or rendering fails, the glyph is still cached, with zero advance and page -1.
  if (FT_Load_Glyph(face, glyph.index, FT_LOAD_DEFAULT) == 0 && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    glyph.advance = fromFixed(slot->advance.x);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(slot->bitmap.width);
    glyph.height = static_cast<int>(slot->bitmap.rows);
    // Only 8-bit grey bitmaps stored top row first go into the atlas. Other bitmaps, and glyphs
    // the atlas refuses or finds empty, keep page -1 but still advance the pen.
    if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && slot->bitmap.pitch > 0) {
      if (const auto place = atlas.add(glyph.width, glyph.height, slot->bitmap.buffer, slot->bitmap.pitch)) {
        glyph.page = place->page;
        glyph.x = place->x;
        glyph.y = place->y;
      }
    }
  }
  return sized.glyphs.emplace(codepoint, glyph).first->second;
}

float FreeTypeFontEngine::Impl::kern(SizedFace& sized, const Glyph& left, const Glyph& right) {
  // A pair whose glyphs come from different faces, such as one from a fallback, gets no kerning;
  // so does a face with no kerning table.
  if (left.file != right.file || !FT_HAS_KERNING(left.file->face)) return 0;
  // Packs the face id from bit 48 up, the left glyph index from bit 24 and the right glyph index
  // into the low bits.
  const std::uint64_t key = (static_cast<std::uint64_t>(left.file->id) << 48) |
                            (static_cast<std::uint64_t>(left.index) << 24) | right.index;
  if (const auto found = sized.kerning.find(key); found != sized.kerning.end()) return found->second;
  // FT_KERNING_DEFAULT scales the result by the face's active size, so this handle's size is
  // activated first.
  sizeOn(sized, *left.file);
  FT_Vector delta{};
  FT_Get_Kerning(left.file->face, left.index, right.index, FT_KERNING_DEFAULT, &delta);
  return sized.kerning.emplace(key, fromFixed(delta.x)).first->second;
}

FreeTypeFontEngine::FreeTypeFontEngine(FileInterface* files) : impl_(std::make_unique<Impl>(files)) {}

FreeTypeFontEngine::~FreeTypeFontEngine() = default;

bool FreeTypeFontEngine::loadFontFace(const std::string& path, int faceIndex, bool fallbackFace, FontWeight weight,
                                      std::string& error) {
  std::string text;
  std::string reason;
  // The file bytes are copied into a vector the FaceFile owns, so nothing the caller holds needs
  // to outlive this call.
  if (!read_file(impl_->files, path, kMaxFontBytes, text, reason)) {
    error = fmt::format("the font '{}' was not read: {}", path, reason);
    return false;
  }
  std::vector<std::byte> bytes(text.size());
  std::transform(text.begin(), text.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return impl_->addFace({}, std::move(bytes), faceIndex, nullptr, FontStyle::Normal, weight, fallbackFace,
                        fmt::format("the font '{}'", path), error);
}

bool FreeTypeFontEngine::loadFontFace(std::span<const std::byte> data, int faceIndex, const std::string& family,
                                      FontStyle style, FontWeight weight, bool fallbackFace, std::string& error) {
  if (data.empty()) {
    error = fmt::format("the font of the family '{}' has no bytes", family);
    return false;
  }
  // No owned copy is made, so FreeType reads the caller's span for as long as the face exists.
  return impl_->addFace(data, {}, faceIndex, &family, style, weight, fallbackFace,
                        fmt::format("the font of the family '{}'", family), error);
}

FontFaceHandle FreeTypeFontEngine::fontFaceHandle(std::string_view family, FontStyle style, int weight, int size) {
  if (size <= 0) return 0;
  size = std::min(size, kMaxPixelSize);
  // The key holds the clamped size, so a request above kMaxPixelSize finds the handle made for the
  // maximum.
  auto key = std::make_tuple(lowerCase(family), style, weight, size);
  if (const auto found = impl_->handles.find(key); found != impl_->handles.end()) return found->second;
  FaceFile* file = impl_->choose(family, style, weight);
  if (!file) return 0;
  // Requests the same face answers share its glyphs.
  for (std::size_t i = 0; i < impl_->sizedFaces.size(); ++i) {
    const SizedFace& known = *impl_->sizedFaces[i];
    if (known.primary == file && known.pixelSize == size) {
      // The request is cached under its own key but is answered with the existing handle, which is
      // that entry's index plus 1.
      impl_->handles.emplace(std::move(key), i + 1);
      return i + 1;
    }
  }
  auto sized = std::make_unique<SizedFace>();
  sized->primary = file;
  sized->pixelSize = size;
  // Making the size on the primary face fills face->size with the metrics for this pixel size,
  // which are read just below.
  impl_->sizeOn(*sized, *file);
  const FT_Size_Metrics& metrics = file->face->size->metrics;
  // FreeType's descender is negative, so it is negated to give the positive descent that
  // FontMetrics holds.
  sized->metrics = {static_cast<float>(size), fromFixed(metrics.ascender), -fromFixed(metrics.descender),
                    fromFixed(metrics.height)};
  impl_->sizedFaces.push_back(std::move(sized));
  const FontFaceHandle handle = impl_->sizedFaces.size();
  impl_->handles.emplace(std::move(key), handle);
  return handle;
}

FontMetrics FreeTypeFontEngine::fontMetrics(FontFaceHandle face) {
  const SizedFace* sized = impl_->sized(face);
  return sized ? sized->metrics : FontMetrics{};
}

float FreeTypeFontEngine::stringWidth(FontFaceHandle face, std::string_view text) {
  SizedFace* sized = impl_->sized(face);
  if (!sized) return 0;
  float width = 0;
  const Glyph* prior = nullptr;
  for (std::size_t pos = 0; pos < text.size();) {
    // Each step decodes the codepoint at pos. Kerning between this glyph and the one before it is
    // added before this glyph's advance.
    const Glyph& glyph = impl_->glyph(*sized, markup::next_codepoint(text, pos));
    if (prior) width += impl_->kern(*sized, *prior, glyph);
    width += glyph.advance;
    // The pointer stays valid while later glyphs are added, because the glyph map keeps its
    // entries in place.
    prior = &glyph;
  }
  return width;
}

void FreeTypeFontEngine::generateString(FontFaceHandle face, std::string_view text, Vector2f origin,
                                        ColourPremultiplied colour, std::vector<TextMesh>& meshes) {
  SizedFace* sized = impl_->sized(face);
  if (!sized) return;
  // Converts atlas pixels to texture coordinates: a glyph at x 10 with width 8 spans u from 10/512
  // to 18/512.
  constexpr float kTexel = 1.0f / GlyphAtlas::kPageSize;
  // The baseline and each glyph's pen position are rounded so bitmaps land on whole pixels. The
  // pen itself keeps the fractional advances and kerning.
  const float baseline = std::round(origin.y);
  float pen = origin.x;
  const Glyph* prior = nullptr;
  for (std::size_t pos = 0; pos < text.size();) {
    const Glyph& glyph = impl_->glyph(*sized, markup::next_codepoint(text, pos));
    if (prior) pen += impl_->kern(*sized, *prior, glyph);
    if (glyph.page >= 0) {
      // Each glyph joins the first mesh in `meshes` for its page, or a new mesh when there is none
      // yet.
      auto mesh = std::find_if(meshes.begin(), meshes.end(), [&](const TextMesh& m) { return m.page == glyph.page; });
      if (mesh == meshes.end()) {
        meshes.push_back({glyph.page, {}, {}});
        mesh = meshes.end() - 1;
      }
      const float x0 = std::round(pen) + static_cast<float>(glyph.left);
      const float y0 = baseline - static_cast<float>(glyph.top);
      const float x1 = x0 + static_cast<float>(glyph.width);
      const float y1 = y0 + static_cast<float>(glyph.height);
      const float u0 = static_cast<float>(glyph.x) * kTexel;
      const float v0 = static_cast<float>(glyph.y) * kTexel;
      const float u1 = static_cast<float>(glyph.x + glyph.width) * kTexel;
      const float v1 = static_cast<float>(glyph.y + glyph.height) * kTexel;
      // Corners are numbered from this mesh's vertex count. The index pattern 0,1,2 then 0,2,3
      // makes two triangles over top-left, top-right, bottom-right and bottom-left.
      const int first = static_cast<int>(mesh->vertices.size());
      mesh->vertices.push_back({{x0, y0}, colour, {u0, v0}});
      mesh->vertices.push_back({{x1, y0}, colour, {u1, v0}});
      mesh->vertices.push_back({{x1, y1}, colour, {u1, v1}});
      mesh->vertices.push_back({{x0, y1}, colour, {u0, v1}});
      for (const int corner : {0, 1, 2, 0, 2, 3}) mesh->indices.push_back(first + corner);
    }
    // Glyphs with nothing to draw, such as spaces, still move the pen.
    pen += glyph.advance;
    prior = &glyph;
  }
}

int FreeTypeFontEngine::atlasPageCount() const { return impl_->atlas.pageCount(); }

AtlasPageView FreeTypeFontEngine::atlasPage(int index) const { return impl_->atlas.page(index); }

int FreeTypeFontEngine::refusedGlyphs() const { return impl_->atlas.refusedGlyphs(); }

}  // namespace veneer::font
