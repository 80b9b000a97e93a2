#pragma once
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "veneer/types.h"

namespace veneer {

class Context;
class Element;

// The engine's visual debugger: over the context it is shown on, it outlines
// the border box of every laid-out element of the shown documents and, for
// the element under the pointer, fills its box and lists its tag, id,
// classes and box sizes in a panel at the context's top left.
class Debugger {
 public:
  Debugger();
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  // False without a context.
  bool initialise(Context* context) {
    context_ = context;
    return context != nullptr;
  }
  void setContext(Context* context) { context_ = context; }
  Context* context() const { return context_; }
  void setVisible(bool visible) { visible_ = visible; }
  bool visible() const { return visible_; }
  bool showsOn(const Context* context) const { return visible_ && context != nullptr && context == context_; }

  // The panel's lines for an element: "tag#id.class", then its border box,
  // its margin, border and padding widths (top, right, bottom, left) and its
  // content box.
  static std::vector<std::string> describe(const Element& element);

  // A context renders in two steps around its glyph pages' upload: the
  // debugger's text must be in the atlas before the pages go up, and its
  // drawing must come after the documents'.
  void prepare(Context& context);
  void draw(Context& context, std::span<const TextureHandle> glyphPages);

 private:
  struct Frame;

  Context* context_ = nullptr;
  bool visible_ = false;
  std::unique_ptr<Frame> frame_;  // what prepare made for draw
};

}  // namespace veneer
