#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "veneer/style/property.h"
#include "veneer/style/tokenizer.h"

namespace veneer::style {

struct MediaFeature {
  enum class Kind : std::uint8_t { MinWidth, MaxWidth, MinHeight, MaxHeight };
  Kind kind;
  Length value;  // px or dp
};

// "(max-height: 560dp)", or several such joined by "and"; it holds when all
// its features hold for the context's size in pixels.
struct MediaQuery {
  std::vector<MediaFeature> features;
  bool matches(float widthPx, float heightPx, float dpRatio) const;
};

// Reads the tokens between "@media" and '{'; errors are the bare reason.
bool parse_media_query(std::span<const Token> tokens, MediaQuery& out, std::string& error);

}  // namespace veneer::style
