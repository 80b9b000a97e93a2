/*
 * Tests compute_values, which combines the winning declaration of each property with the parent's
 * computed values. Declared parses declarations through parse_declaration into its own storage. It
 * then builds the array of winners indexed by PropertyId, where a later declaration of a property
 * replaces an earlier one. A null parent stands for a root element. The dp ratio scales dp
 * lengths, and em lengths resolve against font sizes.
 */
#include "veneer/style/computed_values.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using namespace veneer::style;

// Declarations as a style sheet would give them, the last of each property winning.
class Declared {
 public:
  Declared& set(std::string_view name, std::string_view value) {
    std::string error;
    // EXPECT rather than ASSERT, so a failed parse is reported and the chain of set calls still
    // continues.
    EXPECT_TRUE(parse_declaration(name, value, storage_, error)) << error;
    return *this;
  }
  ComputedValues compute(const ComputedValues* parent, float dpRatio = 1) const {
    // A null entry means nothing was declared for that property, so it takes the inherited or
    // initial value.
    std::array<const Value*, kPropertyCount> winners{};
    // The pointers point into storage_, which compute, being const, cannot change while they are
    // in use.
    for (const Declaration& declaration : storage_) winners[static_cast<std::size_t>(declaration.id)] = &declaration.value;
    ComputedValues out;
    compute_values(out, winners, parent, dpRatio);
    return out;
  }

 private:
  std::vector<Declaration> storage_;
};

TEST(ComputedValues, StartsFromInitialValues) {
  const ComputedValues values = Declared().compute(nullptr);
  EXPECT_EQ(values.display, Display::Inline);
  EXPECT_EQ(values.width, ComputedLength::automatic());
  EXPECT_EQ(values.maxWidth, ComputedLength::none());
  EXPECT_EQ(values.minHeight, ComputedLength::px(0));
  EXPECT_EQ(values.fontSize, 16);
  EXPECT_EQ(values.fontWeight, 400);
  EXPECT_EQ(values.colour, (Colour{0, 0, 0, 255}));
  EXPECT_EQ(values.backgroundColour, (Colour{0, 0, 0, 0}));
  // With no border colour declared, the border takes the element's colour.
  EXPECT_EQ(values.borderColour[kTop], values.colour);
}

TEST(ComputedValues, ResolvesDpAndEm) {
  const ComputedValues parent = Declared().set("font-size", "10px").compute(nullptr);
  const ComputedValues values = Declared()
                                    .set("font-size", "2em")  // of the parent's size
                                    .set("height", "7.5em")   // of its own
                                    .set("width", "49%")
                                    .set("padding", "16dp 20dp")
                                    .set("border", "1dp #4b4e5c")
                                    .set("border-radius", "8dp")
                                    .set("margin-left", "auto")
                                    .compute(&parent, 2);
  // Font-size 2em resolves against the parent's 10px, giving 20.
  EXPECT_EQ(values.fontSize, 20);
  // Height 7.5em resolves against the element's own 20px font, giving 150.
  EXPECT_EQ(values.height, ComputedLength::px(150));
  EXPECT_EQ(values.width, ComputedLength::percent(49));
  // At ratio 2, dp doubles: 16dp becomes 32 and 20dp becomes 40.
  EXPECT_EQ(values.padding[kTop], ComputedLength::px(32));
  EXPECT_EQ(values.padding[kRight], ComputedLength::px(40));
  // The border's 1dp becomes 2 and the 8dp radius becomes 16, at the same ratio.
  EXPECT_EQ(values.borderWidth[kLeft], 2);
  EXPECT_EQ(values.borderColour[kBottom], (Colour{0x4b, 0x4e, 0x5c, 255}));
  EXPECT_EQ(values.borderRadius, 16);
  EXPECT_EQ(values.margin[kLeft], ComputedLength::automatic());
  // Only the left margin was declared auto. The right margin keeps its initial 0.
  EXPECT_EQ(values.margin[kRight], ComputedLength::px(0));
  // 19dp at ratio 1.5 gives 28.5.
  EXPECT_EQ(Declared().set("font-size", "19dp").compute(nullptr, 1.5f).fontSize, 28.5f);
}

TEST(ComputedValues, InheritsOnlyTheInheritedProperties) {
  const ComputedValues parent = Declared()
                                    .set("color", "#e9e9ee")
                                    .set("font-family", "\"Fira Sans\"")
                                    .set("font-size", "14px")
                                    .set("font-weight", "bold")
                                    .set("visibility", "hidden")
                                    .set("text-align", "center")
                                    .set("cursor", "pointer")
                                    .set("display", "flex")
                                    .set("background-color", "#101010")
                                    .set("width", "50px")
                                    .compute(nullptr);
  const ComputedValues child = Declared().compute(&parent);
  EXPECT_EQ(child.colour, parent.colour);
  EXPECT_EQ(child.fontFamily, "Fira Sans");
  EXPECT_EQ(child.fontSize, 14);
  EXPECT_EQ(child.fontWeight, 700);
  EXPECT_EQ(child.visibility, Visibility::Hidden);
  EXPECT_EQ(child.textAlign, TextAlign::Center);
  EXPECT_EQ(child.cursor, "pointer");
  // Display, background colour and width are not inherited, so the child falls back to their
  // initial values.
  EXPECT_EQ(child.display, Display::Inline);
  EXPECT_EQ(child.backgroundColour, (Colour{0, 0, 0, 0}));
  EXPECT_EQ(child.width, ComputedLength::automatic());
  // A border without a colour takes the element's colour, inherited or not.
  EXPECT_EQ(Declared().set("border-width", "1px").compute(&parent).borderColour[kRight], parent.colour);
  // A declared colour replaces the inherited one, and an undeclared border colour follows it.
  EXPECT_EQ(Declared().set("color", "#010203").compute(&parent).borderColour[kTop], (Colour{1, 2, 3, 255}));
}

TEST(ComputedValues, ComputingAgainStartsOver) {
  ComputedValues out;
  std::array<const Value*, kPropertyCount> winners{};
  Declared declared;
  declared.set("display", "block").set("width", "5px");
  out = declared.compute(nullptr);
  // Computing into a used object with no winners gives the initial values back. compute_values
  // resets every field rather than writing only the declared ones.
  compute_values(out, winners, nullptr, 1);
  EXPECT_EQ(out.display, Display::Inline);
  EXPECT_EQ(out.width, ComputedLength::automatic());
}

}  // namespace
