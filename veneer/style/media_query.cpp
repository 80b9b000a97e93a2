/*
 * Parses and evaluates media queries made of width and height bounds. parse_media_query accepts
 * only "(feature: length)" groups joined by "and" and appends one MediaFeature per group to out.
 * MediaQuery::matches later tests each stored feature against the viewport size in pixels.
 */
#include "veneer/style/media_query.h"

#include <fmt/format.h>

#include <array>

namespace veneer::style {
namespace {

struct FeatureName {
  std::string_view name;
  MediaFeature::Kind kind;
};
constexpr std::array<FeatureName, 4> kFeatures = {{
    {"min-width", MediaFeature::Kind::MinWidth},
    {"max-width", MediaFeature::Kind::MaxWidth},
    {"min-height", MediaFeature::Kind::MinHeight},
    {"max-height", MediaFeature::Kind::MaxHeight},
}};

}  // namespace

bool MediaQuery::matches(float widthPx, float heightPx, float dpRatio) const {
  // All features must hold, so a query with no features matches any size.
  for (const MediaFeature& feature : features) {
    // Limits in dp scale by the ratio, so min-width 600dp at ratio 2 needs 1200px. The bounds are
    // inclusive.
    const float limit = feature.value.unit == Unit::Dp ? feature.value.value * dpRatio : feature.value.value;
    bool holds = true;
    switch (feature.kind) {
      case MediaFeature::Kind::MinWidth: holds = widthPx >= limit; break;
      case MediaFeature::Kind::MaxWidth: holds = widthPx <= limit; break;
      case MediaFeature::Kind::MinHeight: holds = heightPx >= limit; break;
      case MediaFeature::Kind::MaxHeight: holds = heightPx <= limit; break;
    }
    if (!holds) return false;
  }
  return true;
}

bool parse_media_query(std::span<const Token> tokens, MediaQuery& out, std::string& error) {
  std::vector<Token> parts;
  // Whitespace is dropped first, so "( min-width : 10px )" parses the same as "(min-width:10px)".
  for (const Token& token : tokens) {
    if (token.kind != TokenKind::Whitespace) parts.push_back(token);
  }
  std::size_t pos = 0;
  // Positions past the end read as no match, so a truncated query fails the checks instead of
  // indexing past the end.
  const auto is = [&](std::size_t at, TokenKind kind) { return at < parts.size() && parts[at].kind == kind; };
  for (;;) {
    // An empty token list, or "and" at the end, lands here with the "expected" message.
    if (!is(pos, TokenKind::OpenParen)) {
      error = pos < parts.size()
                  ? fmt::format("media queries are '(feature: length)' joined by 'and'; {} is not supported",
                                describe(parts[pos]))
                  : "a media feature '(feature: length)' is expected";
      return false;
    }
    if (!is(pos + 1, TokenKind::Ident) || !is(pos + 2, TokenKind::Colon) || !is(pos + 3, TokenKind::Number) ||
        !is(pos + 4, TokenKind::CloseParen)) {
      error = "a media feature reads '(name: length)'";
      return false;
    }
    const Token& name = parts[pos + 1];
    const Token& length = parts[pos + 3];
    const FeatureName* feature = nullptr;
    for (const FeatureName& candidate : kFeatures) {
      if (candidate.name == name.text) feature = &candidate;
    }
    if (!feature) {
      error = fmt::format("the media feature '{}' is not supported (min-width, max-width, min-height, max-height)",
                          name.text);
      return false;
    }
    Length value{length.number, Unit::Px};
    if (length.unit == "dp") {
      value.unit = Unit::Dp;
    } else if (length.unit != "px" && !(length.unit.empty() && length.number == 0)) {
      error = fmt::format("media feature '{}' takes px or dp, not {}", name.text, length.text);
      return false;
    }
    // Each feature is appended to out as soon as it is parsed, after any features already there.
    out.features.push_back({feature->kind, value});
    pos += 5;
    if (pos == parts.size()) return true;
    // After a feature, anything other than the identifier "and" ends parsing with an error.
    if (!(is(pos, TokenKind::Ident) && parts[pos].text == "and")) {
      error = fmt::format("media features are joined by 'and', not {}", describe(parts[pos]));
      return false;
    }
    ++pos;
  }
}

}  // namespace veneer::style
