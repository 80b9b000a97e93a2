/*
 * Reads XML-like markup in one forward pass and reports each element, its attributes and each text
 * run to a Handler as they are found. parse builds a Reader, which first checks the whole input
 * for size, UTF-8 and control characters. It then dispatches from pos_ to text, comments, close
 * tags and open tags. For each open tag, the handler's answer decides how the content is read:
 * Elements returns to the main loop, while Text, RawText and Empty read straight through to the
 * matching close tag. open_ is the stack of unclosed elements, and any failure stops the parse
 * with error set to "source:line: what".
 */
#include "veneer/markup/parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "veneer/markup/entities.h"

namespace veneer::markup {
namespace {

// Names are ASCII only; any other byte where a name is expected fails readName.
bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), isSpace);
}

// Holds references to the handler, error string and limits, so it must not outlive the parse call
// that builds it; the names it passes on are views into text_.
class Reader {
 public:
  Reader(std::string_view text, std::string_view source, Shape shape, Handler& handler, std::string& error,
         const Limits& limits)
      : text_(text), source_(source), shape_(shape), handler_(handler), error_(error), limits_(limits) {}

  bool run() {
    // These checks cover the whole text before any handler call, so a refused input produces no
    // callbacks.
    if (text_.size() > limits_.maxInputBytes) {
      return failAt(0, fmt::format("the text is {} bytes; at most {} are read", text_.size(), limits_.maxInputBytes));
    }
    if (const std::size_t bad = find_invalid_utf8(text_); bad != std::string_view::npos) {
      return failAt(bad, "the bytes here are not UTF-8");
    }
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(text_[i]);
      // Runs after the UTF-8 check, so each byte below 0x80 here is a character of its own; tab,
      // line feed and carriage return are the only controls allowed.
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
        return failAt(i, fmt::format("control character 0x{:02X}", c));
      }
    }
    // A byte order mark heads a file; an element's inner markup is text, where
    // U+FEFF is a character like any other and must come back as written.
    if (shape_ == Shape::Document && text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    // Each branch moves pos_ forward or returns false, so the loop ends.
    while (pos_ < text_.size()) {
      if (text_[pos_] != '<') {
        if (!readText()) return false;
      } else if (startsWith("<!--")) {
        if (!skipComment()) return false;
      } else if (startsWith("</")) {
        if (!readCloseTag()) return false;
      } else if (startsWith("<!") || startsWith("<?")) {
        // Tested after "<!--", so comments never reach this refusal.
        return failAt(pos_, "doctypes, CDATA sections and processing instructions are not supported");
      } else if (!readOpenTag()) {
        return false;
      }
    }
    // Only the innermost unclosed element is reported, with the line of its open tag.
    if (!open_.empty()) {
      const Open& top = open_.back();
      return fail(top.line, fmt::format("<{}> is never closed", top.name));
    }
    // An empty or comment-only document is refused here, while a Fragment may hold nothing.
    if (shape_ == Shape::Document && !rootSeen_) return failAt(pos_, "the document has no root element");
    return true;
  }

 private:
  struct Open {
    std::string_view name;
    int line;
  };

  bool startsWith(std::string_view prefix) const { return text_.substr(pos_, prefix.size()) == prefix; }

  // Lines are asked for in increasing offsets, so counting is one pass.
  int lineOf(std::size_t offset) {
    // An earlier offset restarts the count from the top instead of failing. For offsets 10 then 40
    // with one '\n' between them, the second call counts only bytes 10 to 40 and returns the first
    // call's line plus one.
    if (offset < lineOffset_) lineOffset_ = 0, line_ = 1;
    line_ += static_cast<int>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(lineOffset_),
                                         text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    lineOffset_ = offset;
    return line_;
  }

  bool fail(int line, std::string_view what) {
    error_ = fmt::format("{}:{}: {}", source_, line, what);
    return false;
  }
  bool failAt(std::size_t offset, std::string_view what) { return fail(lineOf(offset), what); }

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  bool readName(std::string_view& name, std::string_view what) {
    const std::size_t start = pos_;
    if (pos_ >= text_.size() || !isNameStart(text_[pos_])) {
      return failAt(pos_, fmt::format("{} is expected here", what));
    }
    while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
    // The name is read in full before its length is checked, so the error points at its start.
    if (pos_ - start > limits_.maxNameBytes) {
      return failAt(start, fmt::format("a name of {} bytes; at most {} are read", pos_ - start, limits_.maxNameBytes));
    }
    name = text_.substr(start, pos_ - start);
    return true;
  }

  bool decode(std::string& out, std::size_t offset, std::string_view raw) {
    std::string reason;
    std::size_t failedAt = 0;
    if (decode_rml_into(out, raw, reason, failedAt)) return true;
    // failedAt is relative to raw, so adding raw's own offset gives the position of the '&' in the
    // whole input.
    return failAt(offset + failedAt, reason);
  }

  bool skipComment() {
    // The search starts after "<!--", so its dashes cannot end the comment: "<!-->" stays open.
    const std::size_t end = text_.find("-->", pos_ + 4);
    if (end == std::string_view::npos) return failAt(pos_, "the comment is never closed");
    pos_ = end + 3;
    return true;
  }

  bool readText() {
    const std::size_t start = pos_;
    pos_ = std::min(text_.find('<', pos_), text_.size());
    const std::string_view raw = text_.substr(start, pos_ - start);
    // Blank runs are dropped even outside the root; this is what lets white space surround a
    // document's root.
    if (isBlank(raw)) return true;
    // Text is placed by its first visible character, not by the line break
    // before it.
    const std::size_t visible = start + raw.find_first_not_of(" \t\r\n");
    // raw is not blank, so visible lands on a real character; top-level text is refused only in a
    // Document.
    if (open_.empty() && shape_ == Shape::Document) return failAt(visible, "text outside the root element");
    scratch_.clear();
    // scratch_ is reused for every run, so the view handed on points into it and is overwritten by
    // the next run.
    if (!decode(scratch_, start, raw)) return false;
    return handOver(visible, scratch_);
  }

  bool handOver(std::size_t offset, std::string_view decoded) {
    std::string reason;
    const int line = lineOf(offset);
    if (!handler_.text(decoded, line, reason)) return fail(line, reason);
    return true;
  }

  // Returns true only with pos_ on '>' or '/', which readOpenTag relies on.
  bool readAttributes(std::vector<Attribute>& attributes) {
    for (;;) {
      const std::size_t before = pos_;
      skipSpace();
      if (pos_ >= text_.size()) return failAt(pos_, "the text ends inside a tag");
      const char c = text_[pos_];
      if (c == '>' || c == '/') return true;
      // If pos_ has not moved, no white space came before this name, as in <a b="1"c="2">; the
      // first attribute after the element name is held to the same rule.
      if (pos_ == before) return failAt(pos_, "attributes are separated by white space");
      std::string_view name;
      if (!readName(name, "an attribute name")) return false;
      for (const Attribute& seen : attributes) {
        if (seen.name == name) return failAt(pos_, fmt::format("attribute '{}' is given twice", name));
      }
      skipSpace();
      if (pos_ >= text_.size() || text_[pos_] != '=') {
        return failAt(pos_, fmt::format("attribute '{}' needs a value (name=\"value\")", name));
      }
      ++pos_;
      skipSpace();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
        return failAt(pos_, fmt::format("the value of attribute '{}' must be quoted", name));
      }
      const char quote = text_[pos_];
      const std::size_t start = pos_ + 1;
      // The value runs to the next byte equal to its opening quote, so the other kind of quote may
      // appear inside it.
      const std::size_t end = text_.find(quote, start);
      if (end == std::string_view::npos) return failAt(pos_, fmt::format("the value of attribute '{}' is never closed", name));
      if (end - start > limits_.maxAttributeBytes) {
        return failAt(start, fmt::format("the value of attribute '{}' is {} bytes; at most {} are read", name,
                                         end - start, limits_.maxAttributeBytes));
      }
      const std::string_view raw = text_.substr(start, end - start);
      // A '<' in a value is refused, while '>' is accepted as written.
      if (const std::size_t lt = raw.find('<'); lt != std::string_view::npos) {
        return failAt(start + lt, fmt::format("'<' in the value of attribute '{}'; write &lt;", name));
      }
      // The name stays a view into text_; the value is decoded into its own string.
      Attribute attribute{name, {}};
      if (!decode(attribute.value, start, raw)) return false;
      attributes.push_back(std::move(attribute));
      pos_ = end + 1;
    }
  }

  bool readOpenTag() {
    const std::size_t start = pos_;
    ++pos_;
    std::string_view name;
    if (!readName(name, "an element name")) return false;
    attributes_.clear();
    if (!readAttributes(attributes_)) return false;
    bool selfClosing = false;
    // readAttributes stopped on '>' or '/', so pos_ is within the text.
    if (text_[pos_] == '/') {
      if (pos_ + 1 >= text_.size() || text_[pos_ + 1] != '>') return failAt(pos_, "'/' must be followed by '>'");
      selfClosing = true;
      ++pos_;
    }
    // Steps past the '>'.
    ++pos_;
    const int line = lineOf(start);
    // Only an element at the top level of a Document counts as a root.
    if (open_.empty() && shape_ == Shape::Document) {
      if (rootSeen_) return fail(line, fmt::format("a second root element <{}>; a document has one", name));
      rootSeen_ = true;
    }
    // Checked before pushing, so with maxDepth 64 at most 64 elements are open, counting the new
    // one; self-closing tags are checked too.
    if (static_cast<int>(open_.size()) >= limits_.maxDepth) {
      return fail(line, fmt::format("elements nest deeper than {} levels", limits_.maxDepth));
    }
    std::string reason;
    // The handler sees the element before any of its content and decides how that content is read.
    const auto content = handler_.openElement(name, attributes_, line, reason);
    if (!content) return fail(line, reason);
    // A self-closing element is closed at once and never pushed, so the Content it returned goes
    // unused.
    if (selfClosing) {
      handler_.closeElement();
      return true;
    }
    // Pushed before the content readers run, because they report from open_.back() and
    // closeContent pops it.
    open_.push_back({name, line});
    switch (*content) {
      case Content::Elements: return true;
      case Content::Text: return readTextContent(name);
      case Content::RawText: return readRawContent(name);
      case Content::Empty: return readEmptyContent(name);
    }
    return true;
  }

  // At `pos_`: is this the closing tag of `name`? Moves past it when it is.
  bool atCloseOf(std::string_view name) {
    // The name must be followed by optional white space and '>', so </ab> does not close <a>.
    if (!startsWith("</") || text_.substr(pos_ + 2, name.size()) != name) return false;
    std::size_t p = pos_ + 2 + name.size();
    while (p < text_.size() && isSpace(text_[p])) ++p;
    if (p >= text_.size() || text_[p] != '>') return false;
    pos_ = p + 1;
    return true;
  }

  bool closeContent() {
    open_.pop_back();
    handler_.closeElement();
    return true;
  }

  // Unlike readText, this passes on a run made only of white space, since it is the element's
  // value; an empty run is not passed.
  bool readTextContent(std::string_view name) {
    const std::size_t start = pos_;
    pos_ = std::min(text_.find('<', pos_), text_.size());
    const std::string_view raw = text_.substr(start, pos_ - start);
    // Any '<' ends the text, so a child element or comment here is refused.
    const std::size_t tag = pos_;
    if (!atCloseOf(name)) {
      if (tag >= text_.size()) return fail(open_.back().line, fmt::format("<{}> is never closed", name));
      return failAt(tag, fmt::format("<{}> holds only text", name));
    }
    if (!raw.empty()) {
      scratch_.clear();
      // The text is placed at its first byte, not at its first visible character.
      if (!decode(scratch_, start, raw) || !handOver(start, scratch_)) return false;
    }
    return closeContent();
  }

  bool readRawContent(std::string_view name) {
    const std::size_t start = pos_;
    // Each "</" is tried in turn, so other close tags, '<' and '&' inside the content are kept as
    // written.
    for (std::size_t at = text_.find("</", pos_); at != std::string_view::npos; at = text_.find("</", at + 2)) {
      pos_ = at;
      if (atCloseOf(name)) {
        const std::string_view raw = text_.substr(start, at - start);
        // Handed over without entity decoding.
        if (!raw.empty() && !handOver(start, raw)) return false;
        return closeContent();
      }
    }
    return fail(open_.back().line, fmt::format("<{}> is never closed", name));
  }

  bool readEmptyContent(std::string_view name) {
    // White space between the tags is allowed and discarded.
    skipSpace();
    if (!atCloseOf(name)) {
      if (pos_ >= text_.size()) return fail(open_.back().line, fmt::format("<{}> is never closed", name));
      return failAt(pos_, fmt::format("<{}> holds no content", name));
    }
    return closeContent();
  }

  bool readCloseTag() {
    const std::size_t start = pos_;
    pos_ += 2;
    std::string_view name;
    if (!readName(name, "an element name")) return false;
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '>') return failAt(pos_, fmt::format("</{} must end with '>'", name));
    ++pos_;
    if (open_.empty()) return failAt(start, fmt::format("</{}> closes nothing", name));
    // A close tag must match the innermost open element; nothing is closed implicitly.
    if (open_.back().name != name) {
      return failAt(start, fmt::format("</{}> does not close <{}> opened at line {}", name, open_.back().name,
                                       open_.back().line));
    }
    return closeContent();
  }

  std::string_view text_;
  std::string_view source_;
  Shape shape_;
  Handler& handler_;
  std::string& error_;
  const Limits& limits_;
  // pos_ only moves forward, while lineOffset_ and line_ cache the last line lookup for lineOf.
  std::size_t pos_ = 0;
  std::size_t lineOffset_ = 0;
  int line_ = 1;
  bool rootSeen_ = false;
  // The names are views into text_, which outlives the Reader.
  std::vector<Open> open_;
  // Cleared for each open tag and passed to the handler as a span, so the attributes it sees are
  // replaced at the next tag.
  std::vector<Attribute> attributes_;
  std::string scratch_;
};

}  // namespace

bool parse(std::string_view text, std::string_view source, Shape shape, Handler& handler, std::string& error,
           const Limits& limits) {
  // The Reader is a temporary, so its references to handler, error and limits last only for this
  // call.
  return Reader(text, source, shape, handler, error, limits).run();
}

}  // namespace veneer::markup
