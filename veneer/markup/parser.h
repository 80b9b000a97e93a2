#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veneer::markup {

// How an element's content is read.
enum class Content : std::uint8_t {
  Elements,  // elements, text and comments
  Text,      // text only, entities decoded (a text box's value)
  RawText,   // everything up to the closing tag, as it stands (a style sheet)
  Empty,     // nothing: the element closes at once
};

struct Attribute {
  std::string_view name;
  std::string value;  // entities decoded
};

// Bounds on what one text may ask of the reader; beyond them it is refused
// rather than read.
struct Limits {
  int maxDepth = 64;
  std::size_t maxNameBytes = 64;
  std::size_t maxAttributeBytes = 16 * 1024;
  std::size_t maxInputBytes = 4 * 1024 * 1024;
};

// Receives what the reader finds, in document order. A handler refuses by
// returning false (or nothing) with the reason in `error`; the reader then
// stops and names the source and line.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual std::optional<Content> openElement(std::string_view name, std::span<const Attribute> attributes, int line,
                                             std::string& error) = 0;
  virtual void closeElement() = 0;
  // Text between tags with its entities decoded; runs made only of white
  // space between tags are not passed on.
  virtual bool text(std::string_view text, int line, std::string& error) = 0;
};

enum class Shape : std::uint8_t {
  Document,  // one root element, with comments and white space around it
  Fragment,  // any run of elements and text: an element's inner markup
};

// Reads `text` as XML-like markup: elements with quoted attributes,
// self-closing tags, comments, the five named entities and numeric ones, in
// UTF-8. Doctypes, CDATA sections and processing instructions are refused.
// Errors read "<source>:<line>: <what>".
bool parse(std::string_view text, std::string_view source, Shape shape, Handler& handler, std::string& error,
           const Limits& limits = {});

}  // namespace veneer::markup
