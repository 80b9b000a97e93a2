/*
 * Loads font faces through FreeType and turns a glyph outline into a Shape in em units. Font::load
 * opens a face and rejects faces without scalable outlines; setWeight moves the weight variation
 * axis; glyph loads the unscaled outline and walks it with FT_Outline_Decompose, whose callbacks
 * append lines and quadratic or cubic curves to an OutlineSink. Failures return null or nullopt
 * and leave a message in the caller's error string. FT_Done_FreeType discards the library's faces,
 * so a FontLibrary must outlive every Font loaded from it.
 */
#include "msdf/font_outline.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include <fmt/format.h>

#include <vector>

namespace msdf {

namespace {

// Builds contours from FreeType's decomposition; coordinates arrive in font
// units and are divided by the em size.
struct OutlineSink {
  Shape shape;
  // The pen point: each new edge starts here and moves it to its end.
  Vec2 at;
  // Set to 1 / units_per_EM: with 2048 units per em, 1024 becomes 0.5.
  double unit = 1;

  Vec2 toEm(const FT_Vector* v) const { return {static_cast<double>(v->x) * unit, static_cast<double>(v->y) * unit}; }
  void add(Edge edge) {
    // An edge arriving before any move still gets a contour.
    if (shape.contours.empty()) shape.contours.emplace_back();
    shape.contours.back().edges.push_back(edge);
  }
};

OutlineSink& sinkOf(void* user) { return *static_cast<OutlineSink*>(user); }

int moveTo(const FT_Vector* to, void* user) {
  OutlineSink& sink = sinkOf(user);
  // An empty last contour is reused, so consecutive moves leave no empty contours behind.
  if (sink.shape.contours.empty() || !sink.shape.contours.back().edges.empty()) sink.shape.contours.emplace_back();
  sink.at = sink.toEm(to);
  return 0;
}

int lineTo(const FT_Vector* to, void* user) {
  OutlineSink& sink = sinkOf(user);
  const Vec2 end = sink.toEm(to);
  // A closing line onto the start point adds nothing.
  if (end.x != sink.at.x || end.y != sink.at.y) sink.add({.degree = 1, .p = {sink.at, end}});
  sink.at = end;
  return 0;
}

int conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  OutlineSink& sink = sinkOf(user);
  const Vec2 end = sink.toEm(to);
  // A conic is a quadratic Bézier: start, one control point, end.
  sink.add({.degree = 2, .p = {sink.at, sink.toEm(control), end}});
  sink.at = end;
  return 0;
}

int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
  OutlineSink& sink = sinkOf(user);
  const Vec2 end = sink.toEm(to);
  sink.add({.degree = 3, .p = {sink.at, sink.toEm(control1), sink.toEm(control2), end}});
  sink.at = end;
  return 0;
}

}  // namespace

FontLibrary::FontLibrary() {
  FT_Library library = nullptr;
  // On failure library_ stays null, which Font::load checks before opening anything.
  if (FT_Init_FreeType(&library) == 0) library_ = library;
}

FontLibrary::~FontLibrary() {
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

std::unique_ptr<Font> Font::load(const FontLibrary& library, const std::string& path, std::string& error) {
  if (library.handle() == nullptr) {
    error = "FreeType did not start";
    return nullptr;
  }
  FT_Face face = nullptr;
  // Face index 0 opens the first face in the file.
  if (const FT_Error code = FT_New_Face(library.handle(), path.c_str(), 0, &face); code != 0) {
    error = fmt::format("FreeType cannot open '{}' (error {})", path, code);
    return nullptr;
  }
  // A zero em size would make the em scale a division by zero.
  if (face->units_per_EM == 0 || !FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    error = fmt::format("'{}' holds no scalable outlines", path);
    return nullptr;
  }
  return std::unique_ptr<Font>(new Font(face));
}

Font::~Font() { FT_Done_Face(face_); }

bool Font::setWeight(double weight, std::string& error) {
  FT_MM_Var* axes = nullptr;
  if (!FT_HAS_MULTIPLE_MASTERS(face_) || FT_Get_MM_Var(face_, &axes) != 0) {
    error = "the face has no variation axes";
    return false;
  }
  // Every axis starts at its default, so setting the weight also returns the other axes to their
  // defaults; the weight goes in as 16.16 fixed point, 700 becoming 700 * 65536.
  std::vector<FT_Fixed> coordinates(axes->num_axis);
  bool found = false;
  for (FT_UInt i = 0; i < axes->num_axis; ++i) {
    const FT_Var_Axis& axis = axes->axis[i];
    coordinates[i] = axis.def;
    if (axis.tag == FT_MAKE_TAG('w', 'g', 'h', 't')) {
      coordinates[i] = static_cast<FT_Fixed>(weight * 65536.0);
      found = true;
    }
  }
  const FT_Error code =
      found ? FT_Set_Var_Design_Coordinates(face_, static_cast<FT_UInt>(coordinates.size()), coordinates.data()) : 0;
  // The axis description is freed on every path past this point, before any return.
  FT_Done_MM_Var(face_->glyph->library, axes);
  if (!found) {
    error = "the face has no weight axis";
    return false;
  }
  if (code != 0) {
    error = fmt::format("FreeType refused the weight (error {})", code);
    return false;
  }
  return true;
}

std::optional<Shape> Font::glyph(std::uint32_t codePoint, std::string& error) const {
  const FT_UInt index = FT_Get_Char_Index(face_, codePoint);
  if (index == 0) {
    error = "the face has no glyph for the code point";
    return std::nullopt;
  }
  // FT_LOAD_NO_SCALE keeps the outline in font units, which the sink converts to em.
  if (const FT_Error code = FT_Load_Glyph(face_, index, FT_LOAD_NO_SCALE); code != 0) {
    error = fmt::format("FreeType cannot load glyph {} (error {})", index, code);
    return std::nullopt;
  }
  if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    error = fmt::format("glyph {} is not an outline", index);
    return std::nullopt;
  }
  OutlineSink sink;
  sink.unit = 1.0 / face_->units_per_EM;
  // Zero shift and delta pass coordinates through unchanged.
  const FT_Outline_Funcs funcs{.move_to = moveTo, .line_to = lineTo, .conic_to = conicTo, .cubic_to = cubicTo,
                               .shift = 0, .delta = 0};
  if (const FT_Error code = FT_Outline_Decompose(&face_->glyph->outline, &funcs, &sink); code != 0) {
    error = fmt::format("FreeType cannot decompose glyph {} (error {})", index, code);
    return std::nullopt;
  }
  // Drops contours left without edges, such as one whose only line closed onto its start.
  std::erase_if(sink.shape.contours, [](const Contour& c) { return c.edges.empty(); });
  return std::move(sink.shape);
}

std::optional<FontMetrics> Font::metrics() const {
  if (face_->units_per_EM == 0) return std::nullopt;
  const double unit = 1.0 / face_->units_per_EM;
  // FreeType's descender is negative below the baseline, so it stays negative in em.
  return FontMetrics{face_->ascender * unit, face_->descender * unit};
}

}  // namespace msdf
