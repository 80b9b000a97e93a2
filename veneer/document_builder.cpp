/*
 * Turns a markup parser's callbacks into a document tree. openElement, text and closeElement keep
 * a stack of open frames, each marking what kind of content it holds: the root, the head, a title,
 * link or style, or a body element. The root must be <rml>, which may hold one <head> and must
 * hold one <body>, with the head before the body. The head only gathers the title and style
 * sources, while body elements are made from the tag table and appended to the innermost open
 * element. Each open returns the content model the parser should read next, or nullopt with an
 * error. finish reports a document that never reached a body.
 */
#include "veneer/document_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "veneer/element.h"
#include "veneer/element_document.h"
#include "veneer/element_tags.h"

namespace veneer {
namespace {

using markup::Attribute;
using markup::Content;

// The only values <input type> accepts; any other type fails the whole element.
constexpr std::array<std::string_view, 3> kInputTypes = {"text", "password", "number"};

// Only the first attribute is named in the error.
bool noAttributes(std::string_view tag, std::span<const Attribute> attributes, std::string& error) {
  if (attributes.empty()) return true;
  error = fmt::format("<{}> takes no attributes (it has '{}')", tag, attributes.front().name);
  return false;
}

bool isCount(std::string_view text) {
  // Accepts 1 to 9 ASCII digits, so the largest count, 999999999, still fits a 32-bit int. Signs,
  // spaces and the empty string are refused.
  return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The attributes of a body element: data the code reads, apart from the
// few whose values the subset checks.
bool applyAttributes(Element& element, std::span<const Attribute> attributes, std::string& error) {
  const std::string_view tag = element.tagName();
  // Attributes are checked and set in order. style is refused on every tag, type is checked only
  // on <input>, and maxlength is checked on any tag.
  for (const Attribute& attribute : attributes) {
    if (attribute.name == "style") {
      error = fmt::format("<{}> has a style attribute; the subset styles elements only from style sheets", tag);
      return false;
    }
    if (tag == "input" && attribute.name == "type" &&
        std::find(kInputTypes.begin(), kInputTypes.end(), attribute.value) == kInputTypes.end()) {
      error = fmt::format("<input type=\"{}\"> is not supported (text, password, number)", attribute.value);
      return false;
    }
    if (attribute.name == "maxlength" && !isCount(attribute.value)) {
      error = fmt::format("<{} maxlength=\"{}\"> needs a count of characters", tag, attribute.value);
      return false;
    }
    element.setAttribute(attribute.name, attribute.value);
  }
  // Checked after the loop because src may appear in any position among the attributes.
  if (tag == "img" && !element.hasAttribute("src")) {
    error = "<img> needs a src attribute";
    return false;
  }
  return true;
}

}  // namespace

DocumentBuilder::DocumentBuilder(ElementDocument& document) : document_(&document) {}

// Starts inside an existing element, as if the body had already been seen. Content then goes under
// `parent`, and <head>, <body> and a new root are refused.
DocumentBuilder::DocumentBuilder(Element& parent) {
  open_.push_back({Frame::Element, &parent});
  bodySeen_ = true;
}

std::optional<Content> DocumentBuilder::openElement(std::string_view name, std::span<const Attribute> attributes,
                                                    int line, std::string& error) {
  const TagInfo* info = find_tag(name);
  if (!info) {
    error = fmt::format("the element <{}> is not supported", name);
    return std::nullopt;
  }
  // An empty stack means nothing has been opened yet, so the first element must have the root
  // place and no attributes.
  if (open_.empty()) {
    if (info->place != TagPlace::Root) {
      error = fmt::format("a document's root element is <rml>, not <{}>", name);
      return std::nullopt;
    }
    if (!noAttributes(name, attributes, error)) return std::nullopt;
    open_.push_back({Frame::Rml, nullptr});
    return Content::Elements;
  }
  // The innermost frame decides what may open next.
  switch (open_.back().frame) {
    case Frame::Rml: return openInRml(*info, attributes, error);
    case Frame::Head: return openInHead(*info, attributes, line, error);
    case Frame::Element: return openInBody(*info, attributes, error);
    case Frame::Title:
    case Frame::Link:
    // Titles, links and style blocks take no child elements, so opening one inside them falls
    // through to the error below.
    case Frame::Style: break;  // their content is read as text or not at all
  }
  error = fmt::format("<{}> cannot stand here", name);
  return std::nullopt;
}

std::optional<Content> DocumentBuilder::openInRml(const TagInfo& info, std::span<const Attribute> attributes,
                                                  std::string& error) {
  if (info.name == "head") {
    // A second <head>, or a <head> after <body>, is refused.
    if (headSeen_ || bodySeen_) {
      error = "<head> comes once, before <body>";
      return std::nullopt;
    }
    if (!noAttributes(info.name, attributes, error)) return std::nullopt;
    headSeen_ = true;
    open_.push_back({Frame::Head, nullptr});
    return Content::Elements;
  }
  if (info.name == "body") {
    if (bodySeen_) {
      error = "a document has one <body>";
      return std::nullopt;
    }
    bodySeen_ = true;
    // The body's attributes land on the document element itself, which then becomes the first
    // element frame.
    if (!applyAttributes(*document_, attributes, error)) return std::nullopt;
    open_.push_back({Frame::Element, document_});
    return Content::Elements;
  }
  error = fmt::format("<{}> cannot stand directly in <rml>; it belongs in {}", info.name,
                      info.place == TagPlace::Head ? "<head>" : "<body>");
  return std::nullopt;
}

std::optional<Content> DocumentBuilder::openInHead(const TagInfo& info, std::span<const Attribute> attributes,
                                                   int line, std::string& error) {
  if (info.place != TagPlace::Head) {
    error = fmt::format("<{}> is not allowed in <head>", info.name);
    return std::nullopt;
  }
  // The type must be exactly "text/rcss" and href must not be empty. Any other attribute, or a
  // type with another value, is an error. The line is kept with the source.
  if (info.name == "link") {
    StyleSource source;
    source.line = line;
    bool typed = false;
    for (const Attribute& attribute : attributes) {
      if (attribute.name == "type" && attribute.value == "text/rcss") {
        typed = true;
      } else if (attribute.name == "href" && !attribute.value.empty()) {
        source.href = attribute.value;
      } else {
        error = fmt::format("<link> takes type=\"text/rcss\" and an href, not {}=\"{}\"", attribute.name, attribute.value);
        return std::nullopt;
      }
    }
    if (!typed || source.href.empty()) {
      error = "<link> needs type=\"text/rcss\" and an href";
      return std::nullopt;
    }
    styles_.push_back(std::move(source));
    open_.push_back({Frame::Link, nullptr});
    // Content::Empty tells the parser a link holds nothing.
    return Content::Empty;
  }
  if (!noAttributes(info.name, attributes, error)) return std::nullopt;
  // Any head tag other than link and title opens a Style frame, and its content model comes from
  // the tag table.
  open_.push_back({info.name == "title" ? Frame::Title : Frame::Style, nullptr});
  return info.content;
}

std::optional<Content> DocumentBuilder::openInBody(const TagInfo& info, std::span<const Attribute> attributes,
                                                   std::string& error) {
  Element& parent = *open_.back().element;
  if (info.place != TagPlace::Body) {
    error = fmt::format("<{}> is not allowed inside <{}>", info.name, parent.tagName());
    return std::nullopt;
  }
  // The element is built before its attributes are checked; on failure it is dropped without
  // joining the tree.
  auto element = make_element(info);
  if (!applyAttributes(*element, attributes, error)) return std::nullopt;
  // The child that appendChild hands back becomes the new innermost frame.
  open_.push_back({Frame::Element, parent.appendChild(std::move(element))});
  return info.content;
}

// Pops without comparing names, so the parser must pair each close with its open.
void DocumentBuilder::closeElement() { open_.pop_back(); }

bool DocumentBuilder::text(std::string_view text, int line, std::string& error) {
  const Open& top = open_.back();
  switch (top.frame) {
    // Title text accumulates across chunks.
    case Frame::Title: document_->title_ += text; return true;
    // Each chunk of style text becomes its own source with no href, tagged with the line it began
    // on.
    case Frame::Style: styles_.push_back({{}, std::string(text), line}); return true;
    case Frame::Element: {
      Element& parent = *top.element;
      if (parent.tagName() == "textarea") {
        static_cast<ElementFormControl&>(parent).setValue(text);
        return true;
      }
      const int count = parent.numChildren();
      // Consecutive chunks merge into the last text child, so "a" then "b" make one node "ab"
      // rather than two.
      if (count > 0 && parent.child(count - 1)->isText()) {
        auto& last = static_cast<ElementText&>(*parent.child(count - 1));
        last.setText(last.text() + std::string(text));
      } else {
        parent.appendChild(std::make_unique<ElementText>(std::string(text)));
      }
      return true;
    }
    case Frame::Rml:
    case Frame::Head:
    case Frame::Link: break;
  }
  // The root, the head and a link take no text.
  error = fmt::format("text is not allowed in <{}>", top.frame == Frame::Rml ? "rml" : "head");
  return false;
}

// `source` names the document in the message.
bool DocumentBuilder::finish(std::string_view source, std::string& error) const {
  if (bodySeen_) return true;
  error = fmt::format("{}: the document has no <body>", source);
  return false;
}

}  // namespace veneer
