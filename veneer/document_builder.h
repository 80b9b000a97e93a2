#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/markup/parser.h"

namespace veneer {

class Element;
class ElementDocument;
struct TagInfo;

// Turns what the markup reader finds into elements, holding the document to
// the subset: known tags in their places, the attributes they need, text
// only where text may stand.
class DocumentBuilder final : public markup::Handler {
 public:
  // A style sheet the head names: linked by `href`, or held as `text`.
  struct StyleSource {
    std::string href;
    std::string text;
    int line = 0;
  };

  // Builds a whole document: <rml> with an optional <head> and a <body>,
  // whose element is `document`.
  explicit DocumentBuilder(ElementDocument& document);
  // Builds inner markup: body elements and text below `parent`.
  explicit DocumentBuilder(Element& parent);

  std::optional<markup::Content> openElement(std::string_view name, std::span<const markup::Attribute> attributes,
                                             int line, std::string& error) override;
  void closeElement() override;
  bool text(std::string_view text, int line, std::string& error) override;

  // After the reader finished: what a whole document still lacks.
  bool finish(std::string_view source, std::string& error) const;
  const std::vector<StyleSource>& styleSources() const { return styles_; }

 private:
  enum class Frame : std::uint8_t { Rml, Head, Title, Link, Style, Element };
  struct Open {
    Frame frame;
    Element* element;
  };

  std::optional<markup::Content> openInRml(const TagInfo& info, std::span<const markup::Attribute> attributes,
                                           std::string& error);
  std::optional<markup::Content> openInHead(const TagInfo& info, std::span<const markup::Attribute> attributes,
                                            int line, std::string& error);
  std::optional<markup::Content> openInBody(const TagInfo& info, std::span<const markup::Attribute> attributes,
                                            std::string& error);

  ElementDocument* document_ = nullptr;
  std::vector<Open> open_;
  bool headSeen_ = false;
  bool bodySeen_ = false;
  std::vector<StyleSource> styles_;
};

}  // namespace veneer
