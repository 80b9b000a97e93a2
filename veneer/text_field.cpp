/*
 * Keeps the caret and selection of an input or textarea, edits a value string the caller owns, and
 * lays that value out into lines with a scroll offset. Editing calls take the value each time and
 * keep both caret and anchor on UTF-8 character starts. layout stores the value, the shown text,
 * the lines and the font engine, and lineOf, xOf, offsetAt, caretPosition, moveToLineEdge and
 * moveByLine read that stored state, so they reflect the last layout. Line ranges are offsets into
 * the shown text, which for a password is one '*' per character, and shownOffset and valueOffset
 * convert between the two.
 */
#include "veneer/text_field.h"

#include <algorithm>
#include <cmath>

#include "veneer/markup/entities.h"

namespace veneer {
namespace {

// A UTF-8 continuation byte has the form 10xxxxxx.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back over one character: in "aé" (bytes 'a', 0xC3, 0xA9), offset 3 moves to 2, which is a
// continuation byte, then to 1.
std::size_t previousBoundary(std::string_view text, std::size_t offset) {
  if (offset == 0) return 0;
  --offset;
  while (offset > 0 && isContinuation(text[offset])) --offset;
  return offset;
}

// next_codepoint moves offset past one character, as acceptable also relies on.
std::size_t nextBoundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  markup::next_codepoint(text, offset);
  return offset;
}

// Snaps an offset to the start of the character holding it; offsets past the end become the size.
std::size_t boundaryAtOrBefore(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && isContinuation(text[offset])) --offset;
  return offset;
}

// Counts characters by counting the bytes that start one.
std::size_t countCharacters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); }));
}

// Only the characters are filtered, not their order, so "1-e" is kept as typed.
bool numberCharacter(char32_t c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// What of `text` a field of the kind takes: carriage returns go, other
// control characters become blanks (line breaks stay in a textarea), and a
// number field drops what cannot be part of a number.
std::string acceptable(std::string_view text, TextFieldKind kind) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = markup::next_codepoint(text, pos);
    // Carriage returns are dropped, so pasted CRLF text becomes plain line breaks.
    if (c == '\r') continue;
    if (c == '\n' && kind == TextFieldKind::MultiLine) {
      out += '\n';
    } else if (c < 0x20 || c == 0x7F) {
      if (kind != TextFieldKind::Number) out += ' ';
    } else if (kind != TextFieldKind::Number || numberCharacter(c)) {
      markup::append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace

void TextField::setCaret(std::string_view value, std::size_t offset, bool extend) {
  caret_ = boundaryAtOrBefore(value, offset);
  // The anchor is snapped even when it is kept, because the value may have changed since it was
  // set.
  if (!extend) anchor_ = caret_;
  anchor_ = boundaryAtOrBefore(value, anchor_);
}

void TextField::selectAll(std::string_view value) {
  anchor_ = 0;
  caret_ = value.size();
}

void TextField::moveByCharacter(std::string_view value, int direction, bool extend) {
  if (hasSelection() && !extend) {
    // Collapsing moves to the selection's edge without stepping a further character.
    setCaret(value, direction < 0 ? selectionBegin() : selectionEnd(), false);
    return;
  }
  setCaret(value, direction < 0 ? previousBoundary(value, caret_) : nextBoundary(value, caret_), extend);
}

void TextField::moveToLineEdge(std::string_view value, bool end, bool extend) {
  if (lines_.empty()) {
    setCaret(value, end ? value.size() : 0, extend);
    return;
  }
  // This reads the lines of the last layout, so the value should match the one laid out.
  const std::size_t index = lineOf(caret_);
  const TextFieldLine& line = lines_[index];
  std::size_t target = end ? line.end : line.begin;
  // The end of a wrapped line is the start of the next: stop before the
  // blank the line was wrapped at, so the caret stays on this line.
  if (end && index + 1 < lines_.size() && lines_[index + 1].begin == line.end && line.end > line.begin) {
    // lineOf gives a wrap offset to the following line, so the target steps back one character to
    // keep the caret on this line; valueOffset maps it back for passwords.
    target = previousBoundary(shown_, line.end);
  }
  setCaret(value, valueOffset(target), extend);
}

void TextField::moveByLine(std::string_view value, int direction, bool extend) {
  if (lines_.empty()) return;
  const std::size_t line = lineOf(caret_);
  // Clamped to the first and last line; when that leaves the line unchanged, the caret goes to the
  // value's start or end.
  const std::size_t target = direction < 0 ? (line == 0 ? 0 : line - 1) : std::min(line + 1, lines_.size() - 1);
  if (target == line) {
    setCaret(value, direction < 0 ? 0 : value.size(), extend);
    return;
  }
  // xOf is measured before scrolling and offsetAt adds the scroll back, so it is subtracted here;
  // the target line's baseline falls inside that line's band.
  const Vector2f at{xOf(caret_) - scroll_.x, lines_[target].origin.y - scroll_.y};
  setCaret(value, offsetAt(at), extend);
}

bool TextField::insert(std::string& value, std::string_view text, TextFieldKind kind, std::size_t maxLength) {
  std::string accepted = acceptable(text, kind);
  const std::size_t begin = selectionBegin();
  const std::size_t end = selectionEnd();
  if (maxLength > 0) {
    // The selection is about to go, so its characters count as free: with maxLength 5, value
    // "hello" and "ll" selected, kept is 3, room is 2, and pasting "abc" inserts "ab".
    const std::size_t kept = countCharacters(value) - countCharacters(value.substr(begin, end - begin));
    const std::size_t room = kept >= maxLength ? 0 : maxLength - kept;
    std::size_t cut = 0;
    for (std::size_t n = 0; n < room && cut < accepted.size(); ++n) cut = nextBoundary(accepted, cut);
    accepted.resize(cut);
  }
  // An empty paste over a selection still deletes it and reports a change.
  if (accepted.empty() && begin == end) return false;
  value.replace(begin, end - begin, accepted);
  // The caret lands after the inserted text; lines_ stays as it was until the next layout.
  caret_ = anchor_ = begin + accepted.size();
  return true;
}

bool TextField::erase(std::string& value, bool forward) {
  std::size_t begin = selectionBegin();
  std::size_t end = selectionEnd();
  if (begin == end) {
    if (forward) {
      end = nextBoundary(value, caret_);
    } else {
      begin = previousBoundary(value, caret_);
    }
  }
  // Nothing to remove at the start (backward) or end (forward) of the value.
  if (begin == end) return false;
  value.erase(begin, end - begin);
  caret_ = anchor_ = begin;
  return true;
}

std::string TextField::selectedText(std::string_view value) const {
  // Both ends are clamped because the selection may lie past the end of a shorter value.
  const std::size_t begin = std::min(selectionBegin(), value.size());
  return std::string(value.substr(begin, std::min(selectionEnd(), value.size()) - begin));
}

// Greedy wrapping measured character by character: blanks never cause a wrap, and a character that
// would cross the width splits the line after the last blank, or before itself when the line has
// none. pos returns to the split, so the characters after it are measured again on the new line. A
// first character wider than the width stays on its line, since a split needs at > lineStart.
void TextField::wrapParagraph(std::size_t begin, std::size_t end, float width) {
  const float baselineStep = metrics_.lineHeight;
  auto push = [&](std::size_t from, std::size_t to) {
    const float top = static_cast<float>(lines_.size()) * baselineStep;
    lines_.push_back({from, to, {0, top + (metrics_.lineHeight - metrics_.ascent - metrics_.descent) / 2 + metrics_.ascent}});
  };
  std::size_t lineStart = begin;
  std::size_t lastBreak = std::string::npos;
  float x = 0;
  for (std::size_t pos = begin; pos < end;) {
    const std::size_t at = pos;
    const char32_t c = markup::next_codepoint(shown_, pos);
    const float advance = fonts_->stringWidth(face_, std::string_view(shown_).substr(at, pos - at));
    if (c == ' ') {
      lastBreak = pos;  // blanks hang past the edge rather than wrap
      x += advance;
      continue;
    }
    if (x + advance > width && at > lineStart) {
      const std::size_t split = lastBreak != std::string::npos && lastBreak > lineStart ? lastBreak : at;
      push(lineStart, split);
      lineStart = split;
      lastBreak = std::string::npos;
      pos = split;
      x = 0;
      continue;
    }
    x += advance;
  }
  push(lineStart, end);
}

void TextField::layout(std::string_view value, TextFieldKind kind, FontEngineInterface* fonts, FontFaceHandle face,
                       Vector2f contentSize) {
  // Snapped first, since the value may have shrunk or changed since the last call.
  caret_ = boundaryAtOrBefore(value, caret_);
  anchor_ = boundaryAtOrBefore(value, anchor_);
  fonts_ = fonts;
  face_ = fonts ? face : 0;
  value_ = value;
  password_ = kind == TextFieldKind::Password;
  shown_ = password_ ? std::string(countCharacters(value), '*') : std::string(value);
  lines_.clear();
  // Without a face there are no lines and no scroll, so the line-based calls fall back to their
  // empty cases.
  metrics_ = face_ ? fonts_->fontMetrics(face_) : FontMetrics{};
  if (!face_) {
    scroll_ = {};
    return;
  }
  if (kind == TextFieldKind::MultiLine) {
    std::size_t begin = 0;
    for (;;) {
      // A missing '\n' gives npos, which min turns into the size; an empty paragraph, such as
      // after a trailing '\n', still produces an empty line.
      const std::size_t end = std::min(shown_.find('\n', begin), shown_.size());
      wrapParagraph(begin, end, contentSize.x);
      if (end == shown_.size()) break;
      begin = end + 1;
    }
  } else {
    // A single line is centred vertically in the box with its baseline rounded to a whole pixel.
    const float top = (contentSize.y - metrics_.ascent - metrics_.descent) / 2;
    lines_.push_back({0, shown_.size(), {0, std::round(top + metrics_.ascent)}});
  }

  // Scroll so that the caret shows whole, and no further than the text needs.
  const Vector2f caret = caretPosition();
  float textWidth = 0;
  for (const TextFieldLine& line : lines_) {
    textWidth = std::max(textWidth, fonts_->stringWidth(face_, std::string_view(shown_).substr(line.begin, line.end - line.begin)));
  }
  const float textHeight = static_cast<float>(lines_.size()) * metrics_.lineHeight;
  constexpr float kCaretWidth = 1;
  // Scroll carries over from the last layout and changes only as much as needed: with a 100-wide
  // box and the caret at x 130, scroll.x becomes 31, so the 1-pixel caret ends exactly at the
  // right edge.
  if (caret.x + kCaretWidth - scroll_.x > contentSize.x) scroll_.x = caret.x + kCaretWidth - contentSize.x;
  if (caret.x < scroll_.x) scroll_.x = caret.x;
  // The clamp stops scrolling past the widest line, so text that fits stays at 0.
  scroll_.x = std::clamp(scroll_.x, 0.0f, std::max(0.0f, textWidth + kCaretWidth - contentSize.x));
  if (kind == TextFieldKind::MultiLine) {
    if (caret.y + metrics_.lineHeight - scroll_.y > contentSize.y) scroll_.y = caret.y + metrics_.lineHeight - contentSize.y;
    if (caret.y < scroll_.y) scroll_.y = caret.y;
    scroll_.y = std::clamp(scroll_.y, 0.0f, std::max(0.0f, textHeight - contentSize.y));
  } else {
    scroll_.y = 0;
  }
  // Rounded to whole pixels.
  scroll_ = {std::round(scroll_.x), std::round(scroll_.y)};
}

std::size_t TextField::shownOffset(std::size_t valueOffset) const {
  valueOffset = std::min(valueOffset, value_.size());
  // For a password the shown offset counts characters: value "é1" at offset 2 maps to shown offset
  // 1.
  return password_ ? countCharacters(std::string_view(value_).substr(0, valueOffset)) : valueOffset;
}

std::size_t TextField::valueOffset(std::size_t shownOffset) const {
  if (!password_) return std::min(shownOffset, value_.size());
  std::size_t offset = 0;
  // The inverse for passwords: moves forward one character per shown byte.
  for (std::size_t n = 0; n < shownOffset && offset < value_.size(); ++n) offset = nextBoundary(value_, offset);
  return offset;
}

std::size_t TextField::lineOf(std::size_t valueOffset) const {
  const std::size_t shown = shownOffset(valueOffset);
  std::size_t line = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Takes the last line starting at or before the offset, so a wrap point belongs to the
    // following line.
    if (lines_[i].begin <= shown) line = i;
  }
  return line;
}

float TextField::xOf(std::size_t valueOffset) const {
  if (lines_.empty()) return 0;
  const TextFieldLine& line = lines_[lineOf(valueOffset)];
  const std::size_t shown = std::clamp(shownOffset(valueOffset), line.begin, line.end);
  // The x is the width of the shown text from the line's start up to the offset, clamped into the
  // line.
  return line.origin.x + fonts_->stringWidth(face_, std::string_view(shown_).substr(line.begin, shown - line.begin));
}

Vector2f TextField::caretPosition() const {
  if (lines_.empty()) return {};
  const TextFieldLine& line = lines_[lineOf(caret_)];
  // The top of the line's band: baseline minus ascent minus half the leading.
  return {xOf(caret_), line.origin.y - metrics_.ascent - (metrics_.lineHeight - metrics_.ascent - metrics_.descent) / 2};
}

std::size_t TextField::offsetAt(Vector2f point) const {
  if (lines_.empty()) return 0;
  // Takes the last line whose band top is at or above y, so points above the text land on the
  // first line and points below on the last.
  const float y = point.y + scroll_.y;
  std::size_t index = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const float top = lines_[i].origin.y - metrics_.ascent - (metrics_.lineHeight - metrics_.ascent - metrics_.descent) / 2;
    if (y >= top) index = i;
  }
  const TextFieldLine& line = lines_[index];
  const float x = point.x + scroll_.x - line.origin.x;
  std::size_t best = line.begin;
  float bestDistance = std::abs(x);
  // Measures the prefix up to each character boundary and keeps the nearest; on a tie the earlier
  // boundary wins, and one width query is made per character of the line.
  for (std::size_t pos = line.begin; pos < line.end;) {
    pos = nextBoundary(shown_, pos);
    const float distance =
        std::abs(fonts_->stringWidth(face_, std::string_view(shown_).substr(line.begin, pos - line.begin)) - x);
    if (distance < bestDistance) best = pos, bestDistance = distance;
  }
  return valueOffset(best);
}

}  // namespace veneer
