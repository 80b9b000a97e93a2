#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/font_engine_interface.h"
#include "veneer/types.h"

namespace veneer {

// What a text field accepts and how it shows its value.
enum class TextFieldKind : std::uint8_t {
  Text,       // one line
  Password,   // one line, each character shown as '*'
  Number,     // one line of digits, signs, points and exponents
  MultiLine,  // a textarea: line breaks kept, long lines wrapped
};

// One line of a field as laid out: a byte range of the shown text and the
// left end of its baseline in the field's content box, before scrolling.
struct TextFieldLine {
  std::size_t begin = 0;
  std::size_t end = 0;  // a line break ending the line is not part of it
  Vector2f origin;
};

// The editing state of an input or textarea: the caret and the selection as
// byte offsets into the value, always on character boundaries, and the lines
// the last layout made of it with how far they are scrolled.
class TextField {
 public:
  std::size_t caret() const { return caret_; }
  std::size_t selectionBegin() const { return caret_ < anchor_ ? caret_ : anchor_; }
  std::size_t selectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
  bool hasSelection() const { return caret_ != anchor_; }

  // Moves the caret; `extend` keeps the other end of the selection where it
  // was. Offsets past the end or inside a character are brought back.
  void setCaret(std::string_view value, std::size_t offset, bool extend);
  void selectAll(std::string_view value);
  // One character left (direction -1) or right (+1); without `extend` a
  // selection collapses to the end in that direction instead.
  void moveByCharacter(std::string_view value, int direction, bool extend);
  // To the start or end of the caret's line as laid out.
  void moveToLineEdge(std::string_view value, bool end, bool extend);
  // To the line above or below, keeping the caret's distance from the left.
  void moveByLine(std::string_view value, int direction, bool extend);

  // Replaces the selection with `text`, keeping what the kind accepts and at
  // most `maxLength` characters in the value (0: no limit); false when the
  // value stayed as it was.
  bool insert(std::string& value, std::string_view text, TextFieldKind kind, std::size_t maxLength);
  // Removes the selection, else the character before (or after) the caret.
  bool erase(std::string& value, bool forward);
  std::string selectedText(std::string_view value) const;

  // Lays the value out in a content box of the given size and scrolls so
  // that the caret stays in view. `fonts` must outlive the field's next
  // layout; without a face nothing is shown.
  void layout(std::string_view value, TextFieldKind kind, FontEngineInterface* fonts, FontFaceHandle face,
              Vector2f contentSize);

  // What the last layout showed: the value, or one '*' a character.
  const std::string& shownText() const { return shown_; }
  const std::vector<TextFieldLine>& lines() const { return lines_; }
  Vector2f scroll() const { return scroll_; }
  FontFaceHandle face() const { return face_; }
  const FontMetrics& metrics() const { return metrics_; }
  // The caret's top left in the content box, before scrolling.
  Vector2f caretPosition() const;
  // The x of a value offset on the line that holds it, before scrolling.
  float xOf(std::size_t valueOffset) const;
  // The value offset nearest to a point of the content box, scroll applied.
  std::size_t offsetAt(Vector2f point) const;
  // The line holding a value offset.
  std::size_t lineOf(std::size_t valueOffset) const;
  std::size_t shownOffset(std::size_t valueOffset) const;

  // When the caret last moved or the value changed, for its blinking.
  double lastActivity() const { return lastActivity_; }
  void touch(double now) { lastActivity_ = now; }

 private:
  std::size_t valueOffset(std::size_t shownOffset) const;
  void wrapParagraph(std::size_t begin, std::size_t end, float width);

  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;
  double lastActivity_ = 0;
  bool password_ = false;
  std::string value_;  // the value of the last layout, to map offsets
  std::string shown_;
  std::vector<TextFieldLine> lines_;
  Vector2f scroll_;
  FontEngineInterface* fonts_ = nullptr;
  FontFaceHandle face_ = 0;
  FontMetrics metrics_;
};

}  // namespace veneer
