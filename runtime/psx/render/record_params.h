#pragma once
#include <cstdint>

namespace psx::render {

// The record fragment shaders' uniform block, std140.
struct RecordParams {
  std::int32_t plane[4];
  std::int32_t ui[4];
  std::int32_t outline[4];
  std::int32_t faces[4];
  std::int32_t fontPlaces[16];
  std::int32_t fontSizes[16];
};
static_assert(sizeof(RecordParams) == 192);

}  // namespace psx::render
