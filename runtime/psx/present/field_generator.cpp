#include "runtime/psx/present/field_generator.h"

#include <algorithm>
#include <cmath>

#include "msdf/distance_field.h"
#include "msdf/edge_colouring.h"
#include "msdf/font_outline.h"
#include "quorin/log.h"
#include "runtime/ui/asset_set.h"

namespace psx::present {

namespace {

constexpr std::string_view kChannel = "outline";
// Turns sharper than this (radians from straight on) are kept as corners.
constexpr double kCornerAngle = 3.0;
// Field pixels between the outline and a value of 0 or 255, on both sides.
constexpr double kRangePixels = 4.0;
// Pixels around the glyph and its shadow that still get distances, so that
// the sampler's filter near the ink reads real values.
constexpr int kMargin = 5;

std::uint8_t fieldByte(double v) {
  const double scaled = v * 256;
  if (scaled < 0) return 0;
  return static_cast<std::uint8_t>(std::min(scaled, 255.0));
}

}  // namespace

FieldGenerator::FieldGenerator() : library_(std::make_unique<msdf::FontLibrary>()) {}

FieldGenerator::~FieldGenerator() {
  // Faces go before the library that made them.
  faces_.clear();
}

msdf::Font* FieldGenerator::face(const std::string& file, double weight) {
  const auto key = std::make_pair(file, weight);
  if (const auto found = faces_.find(key); found != faces_.end()) return found->second.get();
  std::unique_ptr<msdf::Font>& entry = faces_[key];
  if (library_->handle() == nullptr || file.empty()) return nullptr;
  // A missing file is the asset set's to report; the face's glyphs then
  // keep their bitmaps.
  psx::ui::AssetSet assets;
  std::string path;
  if (!assets.open() || !assets.require(file.c_str(), path)) return nullptr;
  std::string error;
  entry = msdf::Font::load(*library_, path, error);
  if (entry == nullptr) {
    quorin::error(kChannel, "font {} present but FreeType rejected it", path);
    return nullptr;
  }
  if (weight != 0 && !entry->setWeight(weight, error)) {
    quorin::error(kChannel, "font {} has no weight axis to set to {}", path, weight);
  }
  return entry.get();
}

FieldResult FieldGenerator::draw(const FieldJob& job) {
  const auto noOutline = [&job] {
    quorin::error(kChannel, "no outline for the glyph at ({}, {}) (U+{:04X}); it draws its bitmap", job.cellX,
                  job.cellY, job.key.codePoint);
    return FieldResult{job.key, {}};
  };
  msdf::Font* font = face(job.file, job.weight);
  std::string error;
  std::optional<msdf::Shape> shape;
  if (font != nullptr) shape = font->glyph(job.key.codePoint, error);
  if (!shape) return noOutline();
  shape->normalize();
  const msdf::Bounds b = shape->bounds();
  // Shape bounds: l, r across, sb, st up.
  const double l = b.left, r = b.right, sb = b.bottom, st = b.top;
  if (shape->empty() || !(r > l) || !(st > sb)) return noOutline();
  msdf::colourEdges(*shape, kCornerAngle, 0);

  const int fieldWidth = kFieldScale * job.cellWidth;
  const int fieldHeight = kFieldScale * job.cellHeight;
  FieldResult result{job.key, std::vector<std::uint8_t>(static_cast<std::size_t>(fieldWidth) * fieldHeight * 4, 0)};

  // Field coordinates: x right, y up from the tile's bottom-left corner.
  const double left = kFieldScale * job.key.x0;
  const double right = kFieldScale * job.key.x1;
  const double bottom = kFieldScale * (job.cellHeight - job.key.y1);
  const double top = kFieldScale * (job.cellHeight - job.key.y0);
  const double sx = (right - left) / (r - l);
  const double sy = (top - bottom) / (st - sb);
  // A shadow past the tile's size is as good as none; the bound keeps the
  // sums below in range whatever offset the font states.
  const auto shadowPixels = [](std::int64_t texels, int side) {
    return static_cast<int>(std::clamp<std::int64_t>(kFieldScale * texels, -side, side));
  };
  const int sdx = job.key.shadowed ? shadowPixels(job.shadowDx, fieldWidth) : 0;
  const int sdy = job.key.shadowed ? -shadowPixels(job.shadowDy, fieldHeight) : 0;
  const double avail = std::max(right, static_cast<double>(std::min(fieldWidth - sdx, fieldWidth)));

  double hs = sx;
  const double vs = sy;
  if (job.proportional) {
    double m = sx;
    if (const auto metrics = font->metrics(); metrics && metrics->ascender > metrics->descender) {
      m = fieldHeight / (metrics->ascender - metrics->descender);
    }
    m = std::min(std::max(m, sx), sy);
    hs = std::min(avail / (r - l), m);
  }
  const double w = (r - l) * hs;
  double origin = left;
  if (job.proportional) {
    const double v = (left + right - w) / 2;
    origin = v < 0 ? 0 : std::min(v, avail - w);
  }
  const double range = kRangePixels / std::min(hs, vs);

  const int rx0 = std::max(static_cast<int>(std::trunc(std::min(origin, left))) + std::min(sdx, 0) - kMargin, 0);
  const int rx1 =
      std::min(static_cast<int>(std::trunc(std::max(origin + w, right))) + std::max(sdx, 0) + kMargin, fieldWidth);
  const int ry0 = std::max(static_cast<int>(bottom) + std::min(sdy, 0) - kMargin, 0);
  const int ry1 = std::min(static_cast<int>(top) + std::max(sdy, 0) + kMargin, fieldHeight);
  if (rx1 <= rx0 || ry1 <= ry0) return result;

  msdf::Projection projection;
  projection.scale = {hs, vs};
  projection.translate = {origin / hs - l - rx0 / hs, bottom / vs - sb - ry0 / vs};
  msdf::FieldBitmap field(rx1 - rx0, ry1 - ry0);
  msdf::generateField(field, *shape, projection, range);
  msdf::correctSigns(field, *shape, projection);
  msdf::correctClashes(field, projection, range);

  for (int y = ry0; y < ry1; ++y) {
    for (int x = rx0; x < rx1; ++x) {
      const float* rgb = field.at(x - rx0, y - ry0);
      std::uint8_t* out = &result.bytes[(static_cast<std::size_t>(fieldHeight - 1 - y) * fieldWidth + x) * 4];
      for (int c = 0; c < 3; ++c) out[c] = fieldByte(rgb[c]);
      const int fx = x - sdx;
      const int fy = y - sdy;
      if (job.key.shadowed && fx >= rx0 && fx < rx1 && fy >= ry0 && fy < ry1) {
        out[3] = fieldByte(msdf::median(field.at(fx - rx0, fy - ry0)));
      }
    }
  }
  return result;
}

}  // namespace psx::present
