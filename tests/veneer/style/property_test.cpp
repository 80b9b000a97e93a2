/*
 * Tests parse_declaration on single property values. Each case turns the declarations produced
 * into one line of text, so a shorthand shows as its longhands in order, and a refusal shows as
 * "error: " with the message. describe writes a keyword as "k" followed by its number, a length
 * with its unit, a colour as eight hex digits in rrggbbaa order, and text in quotes. longhands_of
 * is checked separately for the property names it expands.
 */
#include "veneer/style/property.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <span>

namespace {

using namespace veneer::style;

std::string describe(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Keyword: return fmt::format("k{}", value.keyword);
    case Value::Kind::Length: {
      // Indexed by the numeric value of the unit, so this order has to follow the unit
      // enumeration.
      static constexpr const char* kUnits[] = {"px", "dp", "em", "%"};
      return fmt::format("{}{}", value.length.value, kUnits[static_cast<int>(value.length.unit)]);
    }
    case Value::Kind::Colour:
      return fmt::format("#{:02x}{:02x}{:02x}{:02x}", value.colour.r, value.colour.g, value.colour.b, value.colour.a);
    case Value::Kind::Number: return fmt::format("{}", value.number);
    case Value::Kind::Text: return fmt::format("'{}'", value.text);
  }
  // Reached only if kind holds a value that none of the cases above name.
  return "?";
}

std::string parsed(std::string_view name, std::string_view value) {
  std::vector<Declaration> out;
  std::string error;
  // On failure only the message is returned, so error cases are compared word for word.
  if (!parse_declaration(name, value, out, error)) return "error: " + error;
  std::string text;
  for (const Declaration& declaration : out) {
    // Declarations are separated by single spaces, with no leading space.
    if (!text.empty()) text += ' ';
    text += fmt::format("{}={}", property_name(declaration.id), describe(declaration.value));
  }
  return text;
}

// A property, its value and what reading it gives: the declarations, or
// "error: " and the reason.
struct Case {
  std::string name;
  std::string value;
  std::string parsed;
};

void expectParsed(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.value);
    EXPECT_EQ(parsed(c.name, c.value), c.parsed);
  }
}

TEST(Property, ReadsTheValuesTheDocumentsUse) {
  const Case cases[] = {
      {"display", "inline-block", "display=k3"},
      {"display", "none", "display=k0"},
      {"position", "absolute", "position=k2"},
      {"left", "3%", "left=3%"},
      {"top", "-4dp", "top=-4dp"},
      {"width", "auto", "width=k0"},
      {"height", "7.5em", "height=7.5em"},
      {"max-width", "none", "max-width=k1"},
      {"max-width", "640dp", "max-width=640dp"},
      {"min-height", "44dp", "min-height=44dp"},
      {"margin-bottom", "0", "margin-bottom=0px"},
      {"font-size", "16dp", "font-size=16dp"},
      {"font-size", "1.5em", "font-size=1.5em"},
      {"font-weight", "bold", "font-weight=700"},
      {"font-weight", "normal", "font-weight=400"},
      {"font-weight", "600", "font-weight=600"},
      {"font-family", "\"Fira Sans\"", "font-family='Fira Sans'"},
      {"font-family", "Fira   Sans", "font-family='Fira Sans'"},
      {"font-family", "setup", "font-family='setup'"},
      {"color", "#e9e9ee", "color=#e9e9eeff"},
      {"background-color", "#000000b8", "background-color=#000000b8"},
      {"background-color", "#1b1c21F4", "background-color=#1b1c21f4"},
      {"color", "#fa0", "color=#ffaa00ff"},
      {"color", "#fa08", "color=#ffaa0088"},
      {"background-color", "transparent", "background-color=#00000000"},
      {"border-radius", "8dp", "border-radius=8dp"},
      {"overflow-y", "auto", "overflow-y=k2"},
      {"box-sizing", "border-box", "box-sizing=k1"},
      {"justify-content", "space-between", "justify-content=k3"},
      {"align-items", "center", "align-items=k3"},
      {"flex-wrap", "wrap", "flex-wrap=k1"},
      {"cursor", "pointer", "cursor='pointer'"},
      {"visibility", "hidden", "visibility=k1"},
      {"text-align", "center", "text-align=k1"},
  };
  expectParsed(cases);
}

TEST(Property, ExpandsShorthands) {
  const Case cases[] = {
      {"padding", "16dp 20dp", "padding-top=16dp padding-right=20dp padding-bottom=16dp padding-left=20dp"},
      {"padding", "1px", "padding-top=1px padding-right=1px padding-bottom=1px padding-left=1px"},
      {"margin", "1px 2px 3px", "margin-top=1px margin-right=2px margin-bottom=3px margin-left=2px"},
      {"margin", "1px 2px 3px auto", "margin-top=1px margin-right=2px margin-bottom=3px margin-left=k0"},
      {"border-width", "0 2dp", "border-top-width=0px border-right-width=2dp border-bottom-width=0px border-left-width=2dp"},
      {"border-color", "#7fa8ff",
       "border-top-color=#7fa8ffff border-right-color=#7fa8ffff border-bottom-color=#7fa8ffff border-left-color=#7fa8ffff"},
      {"border", "1dp #4b4e5c",
       "border-top-width=1dp border-top-color=#4b4e5cff border-right-width=1dp border-right-color=#4b4e5cff "
       "border-bottom-width=1dp border-bottom-color=#4b4e5cff border-left-width=1dp border-left-color=#4b4e5cff"},
      {"border", "#123456 2px",
       "border-top-width=2px border-top-color=#123456ff border-right-width=2px border-right-color=#123456ff "
       "border-bottom-width=2px border-bottom-color=#123456ff border-left-width=2px border-left-color=#123456ff"},
      {"border", "0",
       "border-top-width=0px border-right-width=0px border-bottom-width=0px border-left-width=0px"},
      {"overflow", "hidden", "overflow-x=k1 overflow-y=k1"},
      {"overflow", "visible auto", "overflow-x=k0 overflow-y=k2"},
  };
  expectParsed(cases);
  // A plain property lists only itself. border expands to 8 longhands: width and colour for each
  // of four sides. An unsupported property gives nullopt.
  EXPECT_EQ(longhands_of("overflow"), (std::vector<PropertyId>{PropertyId::OverflowX, PropertyId::OverflowY}));
  EXPECT_EQ(longhands_of("display"), std::vector<PropertyId>{PropertyId::Display});
  EXPECT_EQ(longhands_of("border")->size(), 8u);
  EXPECT_EQ(longhands_of("float"), std::nullopt);
}

TEST(Property, RefusesWhatTheSubsetLacks) {
  const Case cases[] = {
      {"text-shadow", "1px 1px #000", "error: the property 'text-shadow' is not supported"},
      {"float", "left", "error: the property 'float' is not supported"},
      {"display", "grid", "error: display: grid is not one of: none, block, inline, inline-block, flex"},
      {"display", "block !important", "error: display: !important is not supported"},
      {"width", "10vh", "error: width: the unit 'vh' is not supported here"},
      {"width", "12", "error: width: 12 needs a unit (px, dp, em or %)"},
      {"width", "-5px", "error: width: -5px may not be negative here"},
      {"width", "1px 2px", "error: width: takes one value, not 2"},
      {"font-size", "120%", "error: font-size: the unit '%' is not supported here"},
      {"border-width", "10%", "error: border-width: the unit '%' is not supported here"},
      {"padding", "1px 2px 3px 4px 5px", "error: padding: takes one to four values"},
      {"padding", "auto", "error: padding: auto is not a length here"},
      {"color", "red", "error: color: colour red is not supported; write #rgb, #rgba, #rrggbb, #rrggbbaa or transparent"},
      {"color", "#12345", "error: color: #12345 is not a colour; write 3, 4, 6 or 8 hex digits"},
      {"color", "#ggg", "error: color: #ggg is not a colour; write 3, 4, 6 or 8 hex digits"},
      {"border", "1px solid #000", "error: border: takes a width and a colour; solid is not supported"},
      {"border", "1px 2px", "error: border: takes one width and one colour; 2px is not one"},
      {"font-family", "\"Fira Sans\", sans", "error: font-family: names one family; fallback lists are not supported"},
      {"font-weight", "650", "error: font-weight: 650 is not a font weight (normal, bold, 100 to 900 in hundreds)"},
      {"font-weight", "bolder", "error: font-weight: bolder is not a font weight (normal, bold, 100 to 900 in hundreds)"},
      {"overflow", "auto auto auto", "error: overflow: takes one or two values"},
      {"cursor", "\"x\"", "error: cursor: \"x\" is not a cursor name"},
      {"color", "", "error: color has no value"},
      {"color", "#fff; display: none", "error: color: ';' is not part of one value"},
      {"font-family", "\"open", "error: font-family:1: the string is never closed on its line"},
  };
  expectParsed(cases);
}

}  // namespace
