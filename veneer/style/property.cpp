/*
 * Parses one style declaration's value tokens into typed longhand declarations. A static table
 * indexed by PropertyId gives each longhand its name, its grammar and, for lengths and keywords,
 * the extra forms or keyword list it accepts. parse_declaration first checks for the shorthands
 * (the four-sided ones, border and overflow), otherwise looks the name up in that table, then
 * hands each value token to the grammar's reader. Readers fill a Value and return false with a
 * bare reason, which parse_declaration prefixes with the property name. The four-sided shorthands
 * rely on each group of four longhands being consecutive in PropertyId, so offset() can step from
 * the top longhand to the others.
 */
#include "veneer/style/property.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

namespace veneer::style {
namespace {

// Selects the reader parseSingle uses; FontFamily alone is read from the whole run of value tokens
// by parseFontFamily instead.
enum class Grammar : std::uint8_t { Keyword, Length, Colour, FontFamily, FontWeight, Cursor };

// What a length property takes beyond a plain px, dp or em length.
struct LengthForms {
  // Each flag widens parseLength: percent admits '%', automatic and none admit those idents as
  // kKeywordAuto and kKeywordNone, and negative admits values below zero.
  bool percent = false;
  bool automatic = false;
  bool none = false;
  bool negative = false;
};

// One row of kProperties; keywords is read only for Keyword grammar and forms only for Length
// grammar, so other rows leave them defaulted.
struct PropertyInfo {
  PropertyId id;
  std::string_view name;
  Grammar grammar;
  LengthForms forms = {};
  std::span<const std::string_view> keywords = {};
};

// Keyword names in the order of their enumerations in computed_values.h.
constexpr std::array<std::string_view, 5> kDisplay = {"none", "block", "inline", "inline-block", "flex"};
constexpr std::array<std::string_view, 3> kPosition = {"static", "relative", "absolute"};
constexpr std::array<std::string_view, 2> kBoxSizing = {"content-box", "border-box"};
constexpr std::array<std::string_view, 4> kOverflow = {"visible", "hidden", "auto", "scroll"};
constexpr std::array<std::string_view, 2> kVisibility = {"visible", "hidden"};
constexpr std::array<std::string_view, 3> kTextAlign = {"left", "center", "right"};
constexpr std::array<std::string_view, 2> kFlexDirection = {"row", "column"};
constexpr std::array<std::string_view, 2> kFlexWrap = {"nowrap", "wrap"};
constexpr std::array<std::string_view, 4> kJustifyContent = {"flex-start", "flex-end", "center", "space-between"};
constexpr std::array<std::string_view, 4> kAlignItems = {"stretch", "flex-start", "flex-end", "center"};

// Extra forms per group of length properties: insets and margins may be negative or auto, sizes
// may be auto, max sizes may be none, and kPlain takes only px, dp, em and unitless zero.
constexpr LengthForms kInset{.percent = true, .automatic = true, .negative = true};
constexpr LengthForms kSize{.percent = true, .automatic = true};
constexpr LengthForms kMinSize{.percent = true};
constexpr LengthForms kMaxSize{.percent = true, .none = true};
constexpr LengthForms kMargin{.percent = true, .automatic = true, .negative = true};
constexpr LengthForms kPadding{.percent = true};
constexpr LengthForms kPlain{};

// Indexed directly by PropertyId in property_name and parseSides, so row i must describe the
// enumerator whose value is i.
constexpr std::array<PropertyInfo, kPropertyCount> kProperties = {{
    {PropertyId::Display, "display", Grammar::Keyword, {}, kDisplay},
    {PropertyId::Position, "position", Grammar::Keyword, {}, kPosition},
    {PropertyId::Top, "top", Grammar::Length, kInset},
    {PropertyId::Right, "right", Grammar::Length, kInset},
    {PropertyId::Bottom, "bottom", Grammar::Length, kInset},
    {PropertyId::Left, "left", Grammar::Length, kInset},
    {PropertyId::Width, "width", Grammar::Length, kSize},
    {PropertyId::Height, "height", Grammar::Length, kSize},
    {PropertyId::MinWidth, "min-width", Grammar::Length, kMinSize},
    {PropertyId::MinHeight, "min-height", Grammar::Length, kMinSize},
    {PropertyId::MaxWidth, "max-width", Grammar::Length, kMaxSize},
    {PropertyId::MaxHeight, "max-height", Grammar::Length, kMaxSize},
    {PropertyId::MarginTop, "margin-top", Grammar::Length, kMargin},
    {PropertyId::MarginRight, "margin-right", Grammar::Length, kMargin},
    {PropertyId::MarginBottom, "margin-bottom", Grammar::Length, kMargin},
    {PropertyId::MarginLeft, "margin-left", Grammar::Length, kMargin},
    {PropertyId::PaddingTop, "padding-top", Grammar::Length, kPadding},
    {PropertyId::PaddingRight, "padding-right", Grammar::Length, kPadding},
    {PropertyId::PaddingBottom, "padding-bottom", Grammar::Length, kPadding},
    {PropertyId::PaddingLeft, "padding-left", Grammar::Length, kPadding},
    {PropertyId::BorderTopWidth, "border-top-width", Grammar::Length, kPlain},
    {PropertyId::BorderRightWidth, "border-right-width", Grammar::Length, kPlain},
    {PropertyId::BorderBottomWidth, "border-bottom-width", Grammar::Length, kPlain},
    {PropertyId::BorderLeftWidth, "border-left-width", Grammar::Length, kPlain},
    {PropertyId::BorderTopColor, "border-top-color", Grammar::Colour},
    {PropertyId::BorderRightColor, "border-right-color", Grammar::Colour},
    {PropertyId::BorderBottomColor, "border-bottom-color", Grammar::Colour},
    {PropertyId::BorderLeftColor, "border-left-color", Grammar::Colour},
    {PropertyId::BorderRadius, "border-radius", Grammar::Length, kPlain},
    {PropertyId::BoxSizing, "box-sizing", Grammar::Keyword, {}, kBoxSizing},
    {PropertyId::OverflowX, "overflow-x", Grammar::Keyword, {}, kOverflow},
    {PropertyId::OverflowY, "overflow-y", Grammar::Keyword, {}, kOverflow},
    {PropertyId::Visibility, "visibility", Grammar::Keyword, {}, kVisibility},
    {PropertyId::BackgroundColor, "background-color", Grammar::Colour},
    {PropertyId::Color, "color", Grammar::Colour},
    {PropertyId::FontFamily, "font-family", Grammar::FontFamily},
    {PropertyId::FontSize, "font-size", Grammar::Length, kPlain},
    {PropertyId::FontWeight, "font-weight", Grammar::FontWeight},
    {PropertyId::TextAlign, "text-align", Grammar::Keyword, {}, kTextAlign},
    {PropertyId::FlexDirection, "flex-direction", Grammar::Keyword, {}, kFlexDirection},
    {PropertyId::FlexWrap, "flex-wrap", Grammar::Keyword, {}, kFlexWrap},
    {PropertyId::JustifyContent, "justify-content", Grammar::Keyword, {}, kJustifyContent},
    {PropertyId::AlignItems, "align-items", Grammar::Keyword, {}, kAlignItems},
    {PropertyId::Cursor, "cursor", Grammar::Cursor},
}};

// A row added or moved out of enumeration order makes this false and fails the build through the
// static_assert below.
constexpr bool tableInEnumOrder() {
  for (std::size_t i = 0; i < kProperties.size(); ++i) {
    if (static_cast<std::size_t>(kProperties[i].id) != i) return false;
  }
  return true;
}
static_assert(tableInEnumOrder(), "kProperties must list the properties in PropertyId order");

// Shorthands over four sides, in the order top, right, bottom, left.
struct SideShorthand {
  std::string_view name;
  PropertyId first;  // the top longhand; the other three follow it in the enumeration
};
// Looked up before kProperties in parse_declaration and longhands_of; each first must have its
// right, bottom and left longhands as its next three enumerators, e.g. PaddingTop plus 2 is
// PaddingBottom.
constexpr std::array<SideShorthand, 4> kSideShorthands = {{
    {"margin", PropertyId::MarginTop},
    {"padding", PropertyId::PaddingTop},
    {"border-width", PropertyId::BorderTopWidth},
    {"border-color", PropertyId::BorderTopColor},
}};

// Steps through the enumeration by integer arithmetic; callers add only 0 to 3 to a top longhand,
// which stays inside its four-side group.
PropertyId offset(PropertyId id, int by) { return static_cast<PropertyId>(static_cast<int>(id) + by); }

// Linear, case-sensitive search; returns nullptr for shorthand names as well as unknown ones.
const PropertyInfo* findProperty(std::string_view name) {
  for (const PropertyInfo& info : kProperties) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

const SideShorthand* findSideShorthand(std::string_view name) {
  for (const SideShorthand& shorthand : kSideShorthands) {
    if (shorthand.name == name) return &shorthand;
  }
  return nullptr;
}

// The value tokens without white space; a value is a run of these.
std::vector<Token> components(std::span<const Token> tokens) {
  // Dropping End as well as Whitespace makes the result's size the count of value components,
  // which the one-value and one-to-four-value checks rely on.
  std::vector<Token> out;
  for (const Token& token : tokens) {
    if (token.kind != TokenKind::Whitespace && token.kind != TokenKind::End) out.push_back(token);
  }
  return out;
}

// Either case is accepted; -1 marks any other character, which parseColour treats as invalid.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts only the ident transparent, giving all four channels zero, or a hash token of 3, 4, 6 or
// 8 hex digits.
bool parseColour(const Token& token, Value& value, std::string& error) {
  value.kind = Value::Kind::Colour;
  if (token.kind == TokenKind::Ident && token.text == "transparent") {
    value.colour = {0, 0, 0, 0};
    return true;
  }
  if (token.kind != TokenKind::Hash) {
    error = fmt::format("colour {} is not supported; write #rgb, #rgba, #rrggbb, #rrggbbaa or transparent",
                        describe(token));
    return false;
  }
  const std::string_view digits = token.text;
  std::array<int, 8> nibbles = {};
  // The length is checked first so the loop never writes past the eight nibbles; the loop stops at
  // the first non-hex character.
  bool valid = digits.size() == 3 || digits.size() == 4 || digits.size() == 6 || digits.size() == 8;
  for (std::size_t i = 0; valid && i < digits.size(); ++i) {
    nibbles[i] = hexDigit(digits[i]);
    valid = nibbles[i] >= 0;
  }
  if (!valid) {
    error = fmt::format("#{} is not a colour; write 3, 4, 6 or 8 hex digits", digits);
    return false;
  }
  // Alpha starts at 255, so the 3- and 6-digit forms, which fill only three channels, are opaque.
  std::array<int, 4> channels = {0, 0, 0, 255};
  const bool shortForm = digits.size() <= 4;
  // Short forms repeat each digit (n * 17 equals n * 16 + n) and long forms pair digits: #f80
  // gives 255, 136, 0 with alpha 255, and #ff000080 gives 255, 0, 0, 128.
  for (std::size_t i = 0; i < (shortForm ? digits.size() : digits.size() / 2); ++i) {
    channels[i] = shortForm ? nibbles[i] * 17 : nibbles[2 * i] * 16 + nibbles[2 * i + 1];
  }
  value.colour = {static_cast<std::uint8_t>(channels[0]), static_cast<std::uint8_t>(channels[1]),
                  static_cast<std::uint8_t>(channels[2]), static_cast<std::uint8_t>(channels[3])};
  return true;
}

// Keywords are tried only where forms allows them, so auto on min-width falls through and is
// refused as not a length.
bool parseLength(const Token& token, const LengthForms& forms, Value& value, std::string& error) {
  if (token.kind == TokenKind::Ident) {
    if (forms.automatic && token.text == "auto") {
      value.kind = Value::Kind::Keyword, value.keyword = kKeywordAuto;
      return true;
    }
    if (forms.none && token.text == "none") {
      value.kind = Value::Kind::Keyword, value.keyword = kKeywordNone;
      return true;
    }
  }
  if (token.kind != TokenKind::Number) {
    error = fmt::format("{} is not a length here", describe(token));
    return false;
  }
  // The sign is checked before the unit, so an unitless negative is reported as negative where
  // negatives are refused.
  if (token.number < 0 && !forms.negative) {
    error = fmt::format("{} may not be negative here", token.text);
    return false;
  }
  value.kind = Value::Kind::Length;
  value.length.value = token.number;
  // A bare number is accepted only when zero and is then stored as px, so 0 and 0px give the same
  // Length.
  if (token.unit.empty()) {
    if (token.number != 0) {
      error = fmt::format("{} needs a unit (px, dp, em{})", token.text, forms.percent ? " or %" : "");
      return false;
    }
    value.length.unit = Unit::Px;
  } else if (token.unit == "px") {
    value.length.unit = Unit::Px;
  } else if (token.unit == "dp") {
    value.length.unit = Unit::Dp;
  } else if (token.unit == "em") {
    value.length.unit = Unit::Em;
  } else if (token.unit == "%" && forms.percent) {
    value.length.unit = Unit::Percent;
  } else {
    error = fmt::format("the unit '{}' is not supported here", token.unit);
    return false;
  }
  return true;
}

// The keyword's index in the list becomes value.keyword, so list order must match the
// computed-value enumeration; flex in kDisplay gives 4. A non-ident token gets the same error
// listing every keyword.
bool parseKeyword(const Token& token, std::span<const std::string_view> keywords, Value& value, std::string& error) {
  if (token.kind == TokenKind::Ident) {
    for (std::size_t i = 0; i < keywords.size(); ++i) {
      if (keywords[i] == token.text) {
        value.kind = Value::Kind::Keyword;
        value.keyword = static_cast<std::uint8_t>(i);
        return true;
      }
    }
  }
  error = fmt::format("{} is not one of: {}", describe(token), fmt::join(keywords, ", "));
  return false;
}

// Reads one token by the property's grammar; used for longhands and, through the top longhand's
// row, for each value of a four-sided shorthand.
bool parseSingle(const PropertyInfo& info, const Token& token, Value& value, std::string& error) {
  switch (info.grammar) {
    case Grammar::Keyword: return parseKeyword(token, info.keywords, value, error);
    case Grammar::Length: return parseLength(token, info.forms, value, error);
    case Grammar::Colour: return parseColour(token, value, error);
    case Grammar::FontWeight:
      // normal maps to 400 and bold to 700.
      if (token.kind == TokenKind::Ident && (token.text == "normal" || token.text == "bold")) {
        value.kind = Value::Kind::Number;
        value.number = token.text == "bold" ? 700.0f : 400.0f;
        return true;
      }
      // The number must be unitless, in 100 to 900, a multiple of 100 and whole: 450 fails the
      // modulo test, and 400.5 passes it after truncation but fails the comparison with its
      // integer part.
      if (token.kind == TokenKind::Number && token.unit.empty() && token.number >= 100 && token.number <= 900 &&
          static_cast<int>(token.number) % 100 == 0 && static_cast<float>(static_cast<int>(token.number)) == token.number) {
        value.kind = Value::Kind::Number;
        value.number = token.number;
        return true;
      }
      error = fmt::format("{} is not a font weight (normal, bold, 100 to 900 in hundreds)", describe(token));
      return false;
    case Grammar::Cursor:
      if (token.kind != TokenKind::Ident) {
        error = fmt::format("{} is not a cursor name", describe(token));
        return false;
      }
      // Any ident is kept as text; the name is not checked against a list.
      value.kind = Value::Kind::Text;
      value.text = token.text;
      return true;
    case Grammar::FontFamily: break;  // reads a run of tokens, not one
  }
  // Reached only for FontFamily, which parse_declaration routes to parseFontFamily before it would
  // call this.
  error = "internal: a font family is read whole";
  return false;
}

// A comma anywhere is refused before reading. One quoted string is taken verbatim; otherwise every
// part must be an ident, and the idents are joined with single spaces, so two idents become one
// name with a space between.
bool parseFontFamily(std::span<const Token> parts, Value& value, std::string& error) {
  value.kind = Value::Kind::Text;
  for (const Token& part : parts) {
    if (part.kind == TokenKind::Comma) {
      error = "names one family; fallback lists are not supported";
      return false;
    }
  }
  if (parts.size() == 1 && parts[0].kind == TokenKind::String) {
    value.text = parts[0].text;
  } else {
    for (const Token& part : parts) {
      if (part.kind != TokenKind::Ident) {
        error = fmt::format("{} is not part of a font family name", describe(part));
        return false;
      }
      if (!value.text.empty()) value.text += ' ';
      value.text += part.text;
    }
  }
  // Refuses a family that ends up with no characters.
  if (value.text.empty()) {
    error = "needs a name";
    return false;
  }
  return true;
}

// One to four values for the sides, as in "padding: 16dp 20dp".
bool parseSides(const SideShorthand& shorthand, std::span<const Token> parts, std::vector<Declaration>& out,
                std::string& error) {
  // Counts are in components, so two lengths are two parts however much white space lies between
  // them.
  if (parts.empty() || parts.size() > 4) {
    error = "takes one to four values";
    return false;
  }
  // All four sides share the top longhand's grammar and forms, so margin may take auto and
  // negatives while padding may not.
  const PropertyInfo& info = kProperties[static_cast<std::size_t>(shorthand.first)];
  std::array<Value, 4> values;
  // Every given value is parsed before anything is appended, so a bad third value leaves out
  // untouched.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!parseSingle(info, parts[i], values[i], error)) return false;
  }
  // Missing sides copy their opposite: right from top, bottom from top, left from right.
  if (parts.size() < 2) values[kRight] = values[kTop];
  // With two values (16dp 20dp), bottom takes 16dp from top and left takes 20dp from right; with
  // three, only left is copied from right.
  if (parts.size() < 3) values[kBottom] = values[kTop];
  if (parts.size() < 4) values[kLeft] = values[kRight];
  // Appends top, right, bottom and left in that order, stepping from the top longhand by side
  // index.
  for (int side = 0; side < 4; ++side) out.push_back({offset(shorthand.first, side), values[static_cast<std::size_t>(side)]});
  return true;
}

// "border: 1dp #4b4e5c": a width, a colour, or both, for every side.
bool parseBorder(std::span<const Token> parts, std::vector<Declaration>& out, std::string& error) {
  // Each slot may be filled once and the token kind picks the slot, so width and colour may come
  // in either order.
  std::optional<Value> width;
  std::optional<Value> colour;
  for (const Token& part : parts) {
    Value value;
    // A second number finds the width slot full and falls to the final error.
    if (part.kind == TokenKind::Number && !width) {
      if (!parseLength(part, kPlain, value, error)) return false;
      width = value;
    } else if ((part.kind == TokenKind::Hash || part.kind == TokenKind::Ident) && !colour) {
      // Of the idents only transparent passes, so named colours and words such as solid are
      // refused here.
      if (part.kind == TokenKind::Ident && part.text != "transparent") {
        error = fmt::format("takes a width and a colour; {} is not supported", describe(part));
        return false;
      }
      if (!parseColour(part, value, error)) return false;
      colour = value;
    } else {
      error = fmt::format("takes one width and one colour; {} is not one", describe(part));
      return false;
    }
  }
  if (!width && !colour) {
    error = "needs a width, a colour or both";
    return false;
  }
  // Per side the width is appended before the colour; a part that was not given appends nothing,
  // so it does not reset that side's longhand.
  for (int side = 0; side < 4; ++side) {
    if (width) out.push_back({offset(PropertyId::BorderTopWidth, side), *width});
    if (colour) out.push_back({offset(PropertyId::BorderTopColor, side), *colour});
  }
  return true;
}

bool parseOverflow(std::span<const Token> parts, std::vector<Declaration>& out, std::string& error) {
  // One keyword sets both axes; two set x then y, so hidden scroll gives OverflowX hidden and
  // OverflowY scroll. Both are appended only after both parse.
  if (parts.empty() || parts.size() > 2) {
    error = "takes one or two values";
    return false;
  }
  Value x;
  Value y;
  if (!parseKeyword(parts[0], kOverflow, x, error)) return false;
  y = x;
  if (parts.size() == 2 && !parseKeyword(parts[1], kOverflow, y, error)) return false;
  out.push_back({PropertyId::OverflowX, x});
  out.push_back({PropertyId::OverflowY, y});
  return true;
}

}  // namespace

// Indexing by id is valid because kProperties is held in PropertyId order by the static_assert.
std::string_view property_name(PropertyId id) { return kProperties[static_cast<std::size_t>(id)].name; }

bool parse_declaration(std::string_view name, std::span<const Token> value, std::vector<Declaration>& out,
                       std::string& error) {
  // White space is removed first, so every later count and check sees only value components.
  const std::vector<Token> parts = components(value);
  for (const Token& part : parts) {
    // A '!' anywhere refuses the declaration before the name is even looked up.
    if (part.kind == TokenKind::Delim && part.text == "!") {
      error = fmt::format("{}: !important is not supported", name);
      return false;
    }
  }
  if (parts.empty()) {
    error = fmt::format("{} has no value", name);
    return false;
  }
  std::string reason;
  bool ok = false;
  // Shorthands are matched before longhands. An unknown name returns at once with a message that
  // already names the property, so it skips the prefix below.
  if (const SideShorthand* sides = findSideShorthand(name)) {
    ok = parseSides(*sides, parts, out, reason);
  } else if (name == "border") {
    ok = parseBorder(parts, out, reason);
  } else if (name == "overflow") {
    ok = parseOverflow(parts, out, reason);
  } else if (const PropertyInfo* info = findProperty(name)) {
    Value parsed;
    // Font family reads the whole run; every other longhand needs exactly one component.
    if (info->grammar == Grammar::FontFamily) {
      ok = parseFontFamily(parts, parsed, reason);
    } else if (parts.size() != 1) {
      reason = fmt::format("takes one value, not {}", parts.size());
    } else {
      ok = parseSingle(*info, parts[0], parsed, reason);
    }
    // Appended only on success; every branch of this function leaves out unchanged when it fails.
    if (ok) out.push_back({info->id, std::move(parsed)});
  } else {
    error = fmt::format("the property '{}' is not supported", name);
    return false;
  }
  if (!ok) error = fmt::format("{}: {}", name, reason);
  return ok;
}

// Tokenises free text and refuses ';', '{' and '}', so one call sets only one value, then reuses
// the token overload. Tokenizer errors are passed on without the property-name prefix.
bool parse_declaration(std::string_view name, std::string_view value, std::vector<Declaration>& out,
                       std::string& error) {
  std::vector<Token> tokens;
  std::string reason;
  if (!tokenize(value, name, 1, tokens, reason)) {
    error = reason;
    return false;
  }
  for (const Token& token : tokens) {
    if (token.kind == TokenKind::Semicolon || token.kind == TokenKind::OpenBrace ||
        token.kind == TokenKind::CloseBrace) {
      error = fmt::format("{}: '{}' is not part of one value", name, token.text);
      return false;
    }
  }
  return parse_declaration(name, std::span<const Token>(tokens), out, error);
}

// Follows parse_declaration's dispatch order and gives every longhand the name can set: four for a
// side shorthand, eight for border (width and colour per side, even though a border value may set
// only one), two for overflow.
std::optional<std::vector<PropertyId>> longhands_of(std::string_view name) {
  if (const SideShorthand* sides = findSideShorthand(name)) {
    return std::vector<PropertyId>{offset(sides->first, 0), offset(sides->first, 1), offset(sides->first, 2),
                                   offset(sides->first, 3)};
  }
  if (name == "border") {
    std::vector<PropertyId> ids;
    for (int side = 0; side < 4; ++side) {
      ids.push_back(offset(PropertyId::BorderTopWidth, side));
      ids.push_back(offset(PropertyId::BorderTopColor, side));
    }
    return ids;
  }
  if (name == "overflow") return std::vector<PropertyId>{PropertyId::OverflowX, PropertyId::OverflowY};
  if (const PropertyInfo* info = findProperty(name)) return std::vector<PropertyId>{info->id};
  return std::nullopt;
}

}  // namespace veneer::style
