#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "runtime/psx/present/field_job.h"

namespace msdf {
class Font;
class FontLibrary;
}  // namespace msdf

namespace psx::present {

// Makes the distance field of one glyph job: loads each (file, weight) face
// once, fits the outline to the bitmap glyph's ink and renders the field at
// four pixels per texel. Used by one thread only.
class FieldGenerator {
 public:
  FieldGenerator();
  ~FieldGenerator();
  FieldGenerator(const FieldGenerator&) = delete;
  FieldGenerator& operator=(const FieldGenerator&) = delete;

  FieldResult draw(const FieldJob& job);

 private:
  // Null for a face that could not be had; it is not tried again.
  msdf::Font* face(const std::string& file, double weight);

  std::unique_ptr<msdf::FontLibrary> library_;
  std::map<std::pair<std::string, double>, std::unique_ptr<msdf::Font>> faces_;
};

}  // namespace psx::present
