/*
 * Turns the winning declaration of each property into an element's computed values. compute_values
 * resets non-inherited fields to their initial values and copies inherited ones from the parent.
 * It then resolves font-size against the parent's size and applies every other winner through
 * apply, which converts lengths with the new font size as the em base. Border colours that were
 * not declared take the final text colour last.
 */
#include "veneer/style/computed_values.h"

namespace veneer::style {
namespace {

// Px values pass through, dp is scaled by the ratio, and em by the base; 1.5em under a 20px base
// gives 30.
float toPx(const Length& length, float emBase, float dpRatio) {
  switch (length.unit) {
    case Unit::Px: return length.value;
    case Unit::Dp: return length.value * dpRatio;
    case Unit::Em: return length.value * emBase;
    case Unit::Percent: break;  // refused by the grammar where px are needed
  }
  // Percent, and any unit not listed, falls through to 0.
  return 0;
}

ComputedLength resolve(const Value& value, float fontSize, float dpRatio) {
  // The keyword none gives None; any other keyword is taken as auto.
  if (value.kind == Value::Kind::Keyword) {
    return value.keyword == kKeywordNone ? ComputedLength::none() : ComputedLength::automatic();
  }
  // Percentages keep their number, so 50% stays 50 until layout knows the containing block.
  if (value.length.unit == Unit::Percent) return ComputedLength::percent(value.length.value);
  return ComputedLength::px(toPx(value.length, fontSize, dpRatio));
}

// The keyword's stored number is cast straight to the enum, so the result depends on the order
// noted with the enums.
template <typename Enum>
Enum keyword(const Value& value) {
  return static_cast<Enum>(value.keyword);
}

// The side index is the id's distance from the first of its four ids, so the side arrays follow
// the order in which those ids are declared.
std::size_t sideOf(PropertyId id, PropertyId first) {
  return static_cast<std::size_t>(id) - static_cast<std::size_t>(first);
}

void apply(ComputedValues& out, PropertyId id, const Value& value, float dpRatio) {
  // out.fontSize already holds this element's resolved size when apply runs, so a 1em margin
  // follows the element's own font size.
  const float em = out.fontSize;
  switch (id) {
    case PropertyId::Display: out.display = keyword<Display>(value); break;
    case PropertyId::Position: out.position = keyword<Position>(value); break;
    case PropertyId::Top:
    case PropertyId::Right:
    case PropertyId::Bottom:
    case PropertyId::Left: out.inset[sideOf(id, PropertyId::Top)] = resolve(value, em, dpRatio); break;
    case PropertyId::Width: out.width = resolve(value, em, dpRatio); break;
    case PropertyId::Height: out.height = resolve(value, em, dpRatio); break;
    case PropertyId::MinWidth: out.minWidth = resolve(value, em, dpRatio); break;
    case PropertyId::MinHeight: out.minHeight = resolve(value, em, dpRatio); break;
    case PropertyId::MaxWidth: out.maxWidth = resolve(value, em, dpRatio); break;
    case PropertyId::MaxHeight: out.maxHeight = resolve(value, em, dpRatio); break;
    case PropertyId::MarginTop:
    case PropertyId::MarginRight:
    case PropertyId::MarginBottom:
    case PropertyId::MarginLeft: out.margin[sideOf(id, PropertyId::MarginTop)] = resolve(value, em, dpRatio); break;
    case PropertyId::PaddingTop:
    case PropertyId::PaddingRight:
    case PropertyId::PaddingBottom:
    case PropertyId::PaddingLeft: out.padding[sideOf(id, PropertyId::PaddingTop)] = resolve(value, em, dpRatio); break;
    case PropertyId::BorderTopWidth:
    case PropertyId::BorderRightWidth:
    case PropertyId::BorderBottomWidth:
    case PropertyId::BorderLeftWidth:
      // Border widths and the radius are converted straight to px; no percent or keyword form is
      // kept.
      out.borderWidth[sideOf(id, PropertyId::BorderTopWidth)] = toPx(value.length, em, dpRatio);
      break;
    case PropertyId::BorderTopColor:
    case PropertyId::BorderRightColor:
    case PropertyId::BorderBottomColor:
    case PropertyId::BorderLeftColor: out.borderColour[sideOf(id, PropertyId::BorderTopColor)] = value.colour; break;
    case PropertyId::BorderRadius: out.borderRadius = toPx(value.length, em, dpRatio); break;
    case PropertyId::BoxSizing: out.boxSizing = keyword<BoxSizing>(value); break;
    case PropertyId::OverflowX: out.overflowX = keyword<Overflow>(value); break;
    case PropertyId::OverflowY: out.overflowY = keyword<Overflow>(value); break;
    case PropertyId::Visibility: out.visibility = keyword<Visibility>(value); break;
    case PropertyId::BackgroundColor: out.backgroundColour = value.colour; break;
    case PropertyId::Color: out.colour = value.colour; break;
    case PropertyId::FontFamily: out.fontFamily = value.text; break;
    case PropertyId::FontSize: break;  // resolved first, before anything in em
    // The number is truncated, so 650.7 becomes 650.
    case PropertyId::FontWeight: out.fontWeight = static_cast<int>(value.number); break;
    case PropertyId::TextAlign: out.textAlign = keyword<TextAlign>(value); break;
    case PropertyId::FlexDirection: out.flexDirection = keyword<FlexDirection>(value); break;
    case PropertyId::FlexWrap: out.flexWrap = keyword<FlexWrap>(value); break;
    case PropertyId::JustifyContent: out.justifyContent = keyword<JustifyContent>(value); break;
    case PropertyId::AlignItems: out.alignItems = keyword<AlignItems>(value); break;
    case PropertyId::Cursor: out.cursor = value.text; break;
  }
}

}  // namespace

void compute_values(ComputedValues& out, std::span<const Value* const, kPropertyCount> winners,
                    const ComputedValues* parent, float dpRatio) {
  // A default ComputedValues supplies the initial values, and also stands in as the inherited
  // values for the root.
  const ComputedValues initial;
  const ComputedValues& inherited = parent ? *parent : initial;
  // Assigning field by field keeps the strings' buffers of `out` when it is
  // computed again.
  out.display = initial.display;
  out.position = initial.position;
  out.boxSizing = initial.boxSizing;
  out.overflowX = initial.overflowX;
  out.overflowY = initial.overflowY;
  out.flexDirection = initial.flexDirection;
  out.flexWrap = initial.flexWrap;
  out.justifyContent = initial.justifyContent;
  out.alignItems = initial.alignItems;
  out.inset = initial.inset;
  out.width = initial.width;
  out.height = initial.height;
  out.minWidth = initial.minWidth;
  out.minHeight = initial.minHeight;
  out.maxWidth = initial.maxWidth;
  out.maxHeight = initial.maxHeight;
  out.margin = initial.margin;
  out.padding = initial.padding;
  out.borderWidth = initial.borderWidth;
  out.borderRadius = initial.borderRadius;
  out.backgroundColour = initial.backgroundColour;
  // Only these seven fields inherit; every field above is reset to its initial value.
  out.visibility = inherited.visibility;
  out.textAlign = inherited.textAlign;
  out.colour = inherited.colour;
  out.fontFamily = inherited.fontFamily;
  out.fontSize = inherited.fontSize;
  out.fontWeight = inherited.fontWeight;
  out.cursor = inherited.cursor;

  // borderColour is not reset above, because every side is written either by apply or by the final
  // loop. Font size resolves against the parent's size first, so 2em under a 16px parent gives 32,
  // and later em values use 32.
  if (const Value* size = winners[static_cast<std::size_t>(PropertyId::FontSize)]) {
    out.fontSize = toPx(size->length, inherited.fontSize, dpRatio);
  }
  for (std::size_t i = 0; i < kPropertyCount; ++i) {
    // Each apply writes only its own fields and reads the already settled font size, so the order
    // among them does not change the result.
    if (winners[i]) apply(out, static_cast<PropertyId>(i), *winners[i], dpRatio);
  }
  for (std::size_t side = 0; side < 4; ++side) {
    // Runs after Color has been applied, so an element that declares a red color and no border
    // colours gets red borders.
    if (!winners[static_cast<std::size_t>(PropertyId::BorderTopColor) + side]) out.borderColour[side] = out.colour;
  }
}

}  // namespace veneer::style
