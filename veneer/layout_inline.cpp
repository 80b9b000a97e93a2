/*
 * Lays out runs of inline content into lines for Layout. collectPieces turns text into word and
 * blank pieces, inline elements into start and end pieces and atomic boxes into single pieces,
 * laying atoms out as it goes. breakLines gives each piece a line and an x; layoutInline then
 * sizes each line from what it holds, aligns it, has placeLine write text lines and atom
 * positions, and records each inline element's fragment per line. inlineIntrinsicWidth runs
 * collectPieces in measuring mode, where it writes no layout itself, to get a run's widest or
 * narrowest width.
 */
#include <algorithm>
#include <cmath>

#include "veneer/element.h"
#include "veneer/layout.h"

namespace veneer {
namespace {

using style::Display;
using style::Position;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Elements that stand in a line as one box: everything inline-level but a
// plain inline element, which only wraps the content it holds.
bool isAtom(const Element& element, Display display) {
  // Any display other than inline is atomic; inline elements with these tags are atoms as well.
  if (display != Display::Inline) return true;
  const std::string& tag = element.tagName();
  return tag == "img" || tag == "input" || tag == "textarea";
}

}  // namespace

Layout::LineMetrics Layout::lineMetrics(const style::ComputedValues& values) {
  const FontMetrics metrics = metricsFor(values);
  // Without a usable line height the font size is split 80/20: a 16 pixel font gives ascent 12.8
  // and descent 3.2.
  if (metrics.lineHeight <= 0) return {values.fontSize * 0.8f, values.fontSize * 0.2f};
  // The leading is shared equally: line height 20, ascent 12 and descent 4 give 14 and 6, adding
  // back up to 20.
  const float halfLeading = (metrics.lineHeight - metrics.ascent - metrics.descent) / 2;
  return {metrics.ascent + halfLeading, metrics.descent + halfLeading};
}

void Layout::collectPieces(Element& element, float containingWidth, bool measuring, bool narrowest,
                           std::vector<Piece>& pieces) {
  if (element.isText()) {
    auto& text = static_cast<ElementText&>(element);
    const FontFaceHandle face = faceFor(text.computed_);
    // Only a real pass resets the text's lines and box, so measuring leaves the last layout alone.
    if (!measuring) {
      text.face_ = face;
      text.lines_.clear();
      text.layout_ = LayoutBox{};
      text.layout_.displayed = true;
    }
    const std::string_view value = text.value_;
    const float blank = face ? env_.fonts->stringWidth(face, " ") : 0;
    for (std::size_t pos = 0; pos < value.size();) {
      // Any run of blanks becomes one Space piece as wide as a single space, or 0 without a face.
      if (isBlank(value[pos])) {
        while (pos < value.size() && isBlank(value[pos])) ++pos;
        pieces.push_back({Piece::Kind::Space, &element, {}, blank});
        continue;
      }
      const std::size_t start = pos;
      while (pos < value.size() && !isBlank(value[pos])) ++pos;
      const std::string_view word = value.substr(start, pos - start);
      pieces.push_back({Piece::Kind::Word, &element, word, face ? env_.fonts->stringWidth(face, word) : 0});
    }
    return;
  }
  const style::ComputedValues& values = element.computed_;
  LayoutBox& box = element.layout_;
  if (values.display == Display::None) {
    if (!measuring) box.displayed = false;
    return;
  }
  if (values.position == Position::Absolute) {
    if (!measuring) defer(element, {});
    return;
  }
  if (isAtom(element, values.display)) {
    float width = 0;
    if (measuring) {
      // Measuring takes the atom's intrinsic width; a real pass lays it out shrink-to-fit with no
      // definite height and takes its margin box width.
      width = intrinsicWidth(element, narrowest);
    } else {
      layoutElement(element, {containingWidth, std::nullopt, containingWidth, true, std::nullopt, std::nullopt});
      width = box.margin[kLeft] + box.size.x + box.margin[kRight];
    }
    pieces.push_back({Piece::Kind::Atom, &element, {}, width});
    return;
  }
  const Sizing sizing = resolveSizing(values, containingWidth, std::nullopt);
  if (!measuring) {
    box = LayoutBox{};
    box.displayed = true;
    box.margin = sizing.margin;
    box.border = sizing.border;
    box.padding = sizing.padding;
  }
  // The start piece carries the left margin, border and padding and the end piece the right ones,
  // so these take room only on the element's first and last line.
  pieces.push_back({Piece::Kind::Open, &element, {}, sizing.margin[kLeft] + sizing.border[kLeft] + sizing.padding[kLeft]});
  for (const auto& child : element.children_) collectPieces(*child, containingWidth, measuring, narrowest, pieces);
  pieces.push_back(
      {Piece::Kind::Close, &element, {}, sizing.margin[kRight] + sizing.border[kRight] + sizing.padding[kRight]});
}

// Greedy breaking at blanks and around atomic boxes. A blank at either edge
// of a line is dropped; an inline element's start goes with the content
// after it, its end with the content before it.
void Layout::breakLines(std::vector<Piece>& pieces, float width, std::vector<float>& lineWidths) const {
  int line = 0;
  float x = 0;
  bool hasContent = false;
  bool lastWasAtom = false;
  std::vector<std::size_t> pending;
  auto place = [&](Piece& piece) {
    piece.line = line;
    piece.x = x;
    x += piece.width;
  };
  auto placePending = [&](bool withBlanks) {
    for (const std::size_t index : pending) {
      if (withBlanks || pieces[index].kind != Piece::Kind::Space) place(pieces[index]);
    }
    pending.clear();
  };
  auto pendingBlank = [&] {
    return std::any_of(pending.begin(), pending.end(), [&](std::size_t i) { return pieces[i].kind == Piece::Kind::Space; });
  };
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece& piece = pieces[i];
    switch (piece.kind) {
      case Piece::Kind::Space:
        // A blank before any content, or after one already pending, is dropped and keeps line -1.
        if (hasContent && !pendingBlank()) pending.push_back(i);
        break;
      case Piece::Kind::Open: pending.push_back(i); break;
      case Piece::Kind::Close:
        placePending(true);
        place(piece);
        break;
      case Piece::Kind::Word:
      case Piece::Kind::Atom: {
        float pendingWidth = 0;
        for (const std::size_t index : pending) pendingWidth += pieces[index].width;
        const bool atom = piece.kind == Piece::Kind::Atom;
        // A break needs a pending blank or an atom on either side, so words that touch, such as
        // across an inline element's start, stay together. As hasContent is never cleared, a word
        // wider than the line still moves to a line of its own.
        const bool canBreak = hasContent && (pendingBlank() || atom || lastWasAtom);
        if (canBreak && x + pendingWidth + piece.width > width) {
          lineWidths.push_back(x);
          ++line;
          x = 0;
          // Pending starts move to the new line at x 0, with the content after them; the blank at
          // the break is dropped and not counted in the line's width.
          placePending(false);
        } else {
          placePending(true);
        }
        place(piece);
        hasContent = true;
        lastWasAtom = atom;
        break;
      }
    }
  }
  placePending(false);
  if (hasContent) {
    lineWidths.push_back(x);
  } else if (line > 0) {
    // Only inline elements' ends after the last break: they close the last line.
    for (Piece& piece : pieces) {
      if (piece.line == line) piece.line = line - 1, piece.x += lineWidths.back();
    }
  }
}

void Layout::placeLine(std::span<Piece> pieces, int line, float left, float baseline) {
  ElementText* current = nullptr;
  for (Piece& piece : pieces) {
    if (piece.line != line) continue;
    switch (piece.kind) {
      case Piece::Kind::Word: {
        auto& text = static_cast<ElementText&>(*piece.element);
        // Successive words of one text on a line join into one TextLine with a single space, its
        // width running to this word's end so blanks count. A start, end or atom between them ends
        // the run, so text split by an inline element gives separate lines.
        if (&text == current) {
          TextLine& last = text.lines_.back();
          last.text += ' ';
          last.text += piece.text;
          last.width = left + piece.x + piece.width - last.origin.x;
        } else {
          text.lines_.push_back({{left + piece.x, baseline}, std::string(piece.text), piece.width});
          current = &text;
        }
        break;
      }
      case Piece::Kind::Atom: {
        current = nullptr;
        LayoutBox& box = piece.element->layout_;
        // piece.x is where the atom's margin box starts; its baseline, measured from its border
        // box top, is set on the line's baseline.
        box.position = {left + piece.x + box.margin[kLeft], baseline - box.baseline};
        break;
      }
      case Piece::Kind::Space: break;  // joins the words of its text
      case Piece::Kind::Open:
      case Piece::Kind::Close: current = nullptr; break;
    }
  }
}

Layout::InlineResult Layout::layoutInline(Element& container, std::span<Element* const> run, Vector2f origin,
                                          float width) {
  std::vector<Piece> pieces;
  for (Element* element : run) collectPieces(*element, width, false, false, pieces);
  std::vector<float> lineWidths;
  breakLines(pieces, width, lineWidths);

  InlineResult result;
  result.lines = static_cast<int>(lineWidths.size());
  // The container's own metrics are the least any line gets, even a line holding only atoms.
  const LineMetrics strut = lineMetrics(container.computed_);
  const style::TextAlign align = container.computed_.textAlign;
  // With width 200, a centred line of 120 starts 40 in; a line wider than the room stays at the
  // left edge.
  const float share = align == style::TextAlign::Center ? 0.5f : align == style::TextAlign::Right ? 1.0f : 0.0f;
  // Inline elements open across a line break, with where their fragment on
  // the current line starts.
  std::vector<std::pair<Element*, float>> open;
  float top = origin.y;
  std::size_t first = 0;
  for (int line = 0; line < result.lines; ++line) {
    std::size_t end = first;
    LineMetrics metrics = strut;
    auto grow = [&](LineMetrics piece) {
      metrics.ascent = std::max(metrics.ascent, piece.ascent);
      metrics.descent = std::max(metrics.descent, piece.descent);
    };
    // Lines never go down along the pieces, so this scan stops at the next line's first piece;
    // dropped blanks at line -1 are passed over.
    for (; end < pieces.size() && pieces[end].line <= line; ++end) {
      const Piece& piece = pieces[end];
      if (piece.line != line) continue;
      if (piece.kind == Piece::Kind::Atom) {
        const LayoutBox& box = piece.element->layout_;
        const float above = box.margin[kTop] + box.baseline;
        grow({above, box.margin[kTop] + box.size.y + box.margin[kBottom] - above});
      } else if (piece.kind != Piece::Kind::Space) {
        grow(lineMetrics(piece.element->computed_));
      }
    }
    const float lineWidth = lineWidths[static_cast<std::size_t>(line)];
    const float left = origin.x + std::max(0.0f, (width - lineWidth) * share);
    const std::span<Piece> onLine(pieces.data() + first, end - first);
    const float baseline = top + metrics.ascent;
    placeLine(onLine, line, left, baseline);

    // Fragments of the inline elements this line holds.
    auto fragment = [&](Element& element, float from, float to) {
      const LineMetrics own = lineMetrics(element.computed_);
      LayoutBox& box = element.layout_;
      const float above = own.ascent + box.padding[kTop] + box.border[kTop];
      const float below = own.descent + box.padding[kBottom] + box.border[kBottom];
      // A fragment reaches above the baseline by the element's ascent plus top padding and border,
      // and below by its descent plus bottom ones.
      box.fragments.push_back({{from, baseline - above}, {std::max(0.0f, to - from), above + below}});
    };
    for (auto& entry : open) entry.second = left;
    for (const Piece& piece : onLine) {
      if (piece.line != line) continue;
      if (piece.kind == Piece::Kind::Open) {
        open.emplace_back(piece.element, left + piece.x + piece.element->layout_.margin[kLeft]);
      } else if (piece.kind == Piece::Kind::Close && !open.empty()) {
        // An end pairs with the innermost open element, as collectPieces nests them; the fragment
        // ends before the right margin.
        fragment(*open.back().first, open.back().second,
                 left + piece.x + piece.width - piece.element->layout_.margin[kRight]);
        open.pop_back();
      }
    }
    // Elements still open at the line's end get a fragment to its end and restart at the next
    // line's left edge.
    for (const auto& [element, from] : open) fragment(*element, from, left + lineWidth);

    result.width = std::max(result.width, lineWidth);
    result.lastBaseline = baseline - origin.y;
    top += metrics.ascent + metrics.descent;
    first = end;
  }
  result.height = top - origin.y;
  return result;
}

float Layout::inlineIntrinsicWidth(std::span<Element* const> run, bool narrowest) {
  std::vector<Piece> pieces;
  for (Element* element : run) collectPieces(*element, 0, true, narrowest, pieces);
  float widest = 0;
  float line = 0;
  float blank = 0;  // a blank waiting for content after it
  for (const Piece& piece : pieces) {
    switch (piece.kind) {
      case Piece::Kind::Space:
        // A blank counts only with something before it and content after; repeated blanks replace
        // rather than add, and a trailing one never counts.
        if (line > 0) blank = piece.width;
        break;
      case Piece::Kind::Word:
      case Piece::Kind::Atom:
        if (narrowest) {
          widest = std::max(widest, piece.width);
          break;
        }
        line += blank + piece.width;
        blank = 0;
        break;
      case Piece::Kind::Open:
      case Piece::Kind::Close:
        if (!narrowest) line += piece.width;
        break;
    }
  }
  // For words 10 and 12 with a blank of 4, the widest width is 26 and the narrowest 12.
  return narrowest ? widest : line;
}

}  // namespace veneer
