#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/style/tokenizer.h"

namespace veneer::style {

// Every property a style sheet may set. Shorthands (margin, padding, border,
// border-width, border-color, overflow) expand into these when read.
enum class PropertyId : std::uint8_t {
  Display,
  Position,
  Top,
  Right,
  Bottom,
  Left,
  Width,
  Height,
  MinWidth,
  MinHeight,
  MaxWidth,
  MaxHeight,
  MarginTop,
  MarginRight,
  MarginBottom,
  MarginLeft,
  PaddingTop,
  PaddingRight,
  PaddingBottom,
  PaddingLeft,
  BorderTopWidth,
  BorderRightWidth,
  BorderBottomWidth,
  BorderLeftWidth,
  BorderTopColor,
  BorderRightColor,
  BorderBottomColor,
  BorderLeftColor,
  BorderRadius,
  BoxSizing,
  OverflowX,
  OverflowY,
  Visibility,
  BackgroundColor,
  Color,
  FontFamily,
  FontSize,
  FontWeight,
  TextAlign,
  FlexDirection,
  FlexWrap,
  JustifyContent,
  AlignItems,
  Cursor,
};
inline constexpr std::size_t kPropertyCount = static_cast<std::size_t>(PropertyId::Cursor) + 1;

std::string_view property_name(PropertyId id);

// Four-sided properties list their sides in this order, in the enumeration
// above and in the computed values' arrays.
enum Side : std::uint8_t { kTop, kRight, kBottom, kLeft };

enum class Unit : std::uint8_t {
  Px,
  Dp,  // density-independent: px times the context's ratio
  Em,  // times the element's font size (the parent's, for font-size)
  Percent,
};

struct Length {
  float value = 0;
  Unit unit = Unit::Px;
  friend bool operator==(const Length&, const Length&) = default;
};

// Straight (not premultiplied) alpha.
struct Colour {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// Length properties spell "auto" and "none" as keywords.
inline constexpr std::uint8_t kKeywordAuto = 0;
inline constexpr std::uint8_t kKeywordNone = 1;

// A declared value. Keywords hold the index of the property's keyword, which
// is the value of its enumeration in computed_values.h.
struct Value {
  enum class Kind : std::uint8_t { Keyword, Length, Colour, Number, Text };
  Kind kind = Kind::Keyword;
  std::uint8_t keyword = 0;
  Length length;
  Colour colour;
  float number = 0;
  std::string text;
};

struct Declaration {
  PropertyId id;
  Value value;
};

// Reads one declaration's value tokens (white space may separate them) and
// appends the longhand declarations it sets; errors are the bare reason.
bool parse_declaration(std::string_view name, std::span<const Token> value, std::vector<Declaration>& out,
                       std::string& error);

// The same for a value given as text, for code that sets one property.
bool parse_declaration(std::string_view name, std::string_view value, std::vector<Declaration>& out,
                       std::string& error);

// The longhands a property name stands for (itself for a longhand), so code
// can remove what one name set; nothing for an unknown name.
std::optional<std::vector<PropertyId>> longhands_of(std::string_view name);

}  // namespace veneer::style
