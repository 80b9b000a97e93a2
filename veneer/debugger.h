#pragma once

namespace veneer {

class Context;

// The engine's visual debugger, which is not built: it keeps the context it
// was given and a shown flag, and draws nothing.
class Debugger {
 public:
  // False without a context.
  bool initialise(Context* context) {
    context_ = context;
    return context != nullptr;
  }
  void setContext(Context* context) { context_ = context; }
  Context* context() const { return context_; }
  void setVisible(bool visible) { visible_ = visible; }
  bool visible() const { return visible_; }

 private:
  Context* context_ = nullptr;
  bool visible_ = false;
};

}  // namespace veneer
