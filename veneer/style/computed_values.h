#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "veneer/style/property.h"

namespace veneer::style {

// Keyword enumerations: their order is the order of the keyword names in
// property.cpp.
enum class Display : std::uint8_t { None, Block, Inline, InlineBlock, Flex };
enum class Position : std::uint8_t { Static, Relative, Absolute };
enum class BoxSizing : std::uint8_t { ContentBox, BorderBox };
enum class Overflow : std::uint8_t { Visible, Hidden, Auto, Scroll };
enum class Visibility : std::uint8_t { Visible, Hidden };
enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class JustifyContent : std::uint8_t { FlexStart, FlexEnd, Center, SpaceBetween };
enum class AlignItems : std::uint8_t { Stretch, FlexStart, FlexEnd, Center };

// A length as layout needs it: pixels are final, percentages wait for the
// containing block.
struct ComputedLength {
  enum class Kind : std::uint8_t { Px, Percent, Auto, None };
  Kind kind = Kind::Px;
  float value = 0;
  static constexpr ComputedLength px(float v) { return {Kind::Px, v}; }
  static constexpr ComputedLength percent(float v) { return {Kind::Percent, v}; }
  static constexpr ComputedLength automatic() { return {Kind::Auto, 0}; }
  static constexpr ComputedLength none() { return {Kind::None, 0}; }
  friend bool operator==(const ComputedLength&, const ComputedLength&) = default;
};

// The values of one element after the cascade, with dp and em resolved to px.
// Inherited: visibility, color, font-family, font-size, font-weight,
// text-align, cursor. Borders without a declared colour take the element's
// color.
struct ComputedValues {
  Display display = Display::Inline;
  Position position = Position::Static;
  BoxSizing boxSizing = BoxSizing::ContentBox;
  Overflow overflowX = Overflow::Visible;
  Overflow overflowY = Overflow::Visible;
  Visibility visibility = Visibility::Visible;
  TextAlign textAlign = TextAlign::Left;
  FlexDirection flexDirection = FlexDirection::Row;
  FlexWrap flexWrap = FlexWrap::NoWrap;
  JustifyContent justifyContent = JustifyContent::FlexStart;
  AlignItems alignItems = AlignItems::Stretch;
  std::array<ComputedLength, 4> inset = {ComputedLength::automatic(), ComputedLength::automatic(),
                                         ComputedLength::automatic(), ComputedLength::automatic()};
  ComputedLength width = ComputedLength::automatic();
  ComputedLength height = ComputedLength::automatic();
  ComputedLength minWidth;
  ComputedLength minHeight;
  ComputedLength maxWidth = ComputedLength::none();
  ComputedLength maxHeight = ComputedLength::none();
  std::array<ComputedLength, 4> margin;
  std::array<ComputedLength, 4> padding;
  std::array<float, 4> borderWidth = {};
  std::array<Colour, 4> borderColour;
  float borderRadius = 0;
  Colour backgroundColour = {0, 0, 0, 0};
  Colour colour = {0, 0, 0, 255};
  std::string fontFamily;
  float fontSize = 16;
  int fontWeight = 400;
  std::string cursor;
};

// The element's values from the winning declaration of each property (null:
// none declared) and its parent's values (null for the root). `dpRatio` is
// the context's density-independent pixel ratio.
void compute_values(ComputedValues& out, std::span<const Value* const, kPropertyCount> winners,
                    const ComputedValues* parent, float dpRatio);

}  // namespace veneer::style
