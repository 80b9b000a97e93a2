// The context's input: the pointer (hover, active, clicks, the wheel), keys
// and text, with the engine's own actions for what listeners leave alone.
#include <algorithm>

#include "veneer/context.h"
#include "veneer/element.h"
#include "veneer/element_document.h"
#include "veneer/engine.h"
#include "veneer/layout.h"
#include "veneer/system_interface.h"

namespace veneer {
namespace {

// How far a step of the wheel scrolls, in lines of the scrolled element's text.
constexpr float kWheelLines = 3;

// Elements Tab stops at and a click focuses.
bool focusableTag(const Element& element) {
  const std::string& tag = element.tagName();
  return tag == "input" || tag == "textarea" || tag == "button" || tag == "select-button";
}

// The disabled attribute blocks focus whatever its value. An element whose visibility is not
// Visible can't take focus even though it is laid out.
bool mayTakeFocus(Element& element) {
  return focusableTag(element) && !element.hasAttribute("disabled") &&
         element.computedValues().visibility == style::Visibility::Visible;
}

void collectFocusable(Element& element, std::vector<Element*>& out) {
  // A pre-order walk, so a parent comes before its descendants in Tab order. Undisplayed subtrees
  // are skipped whole, but an invisible parent is still descended into, so its visible children
  // can be reached.
  for (int i = 0; i < element.numChildren(); ++i) {
    Element& child = *element.child(i);
    if (child.isText() || !child.layoutBox().displayed) continue;
    if (mayTakeFocus(child)) out.push_back(&child);
    collectFocusable(child, out);
  }
}

EventParameters keyParameters(KeyIdentifier key, int modifiers) {
  // key_identifier must stay first: pointerParameters erases the first entry to keep only the four
  // modifier flags.
  return {{"key_identifier", static_cast<int>(key)},
          {"ctrl_key", (modifiers & kModifierCtrl) != 0},
          {"shift_key", (modifiers & kModifierShift) != 0},
          {"alt_key", (modifiers & kModifierAlt) != 0},
          {"meta_key", (modifiers & kModifierMeta) != 0}};
}

EventParameters pointerParameters(Vector2i at, int button, int modifiers) {
  EventParameters parameters = keyParameters(KeyIdentifier::Unknown, modifiers);
  parameters.erase(parameters.begin());
  parameters.emplace_back("mouse_x", at.x);
  parameters.emplace_back("mouse_y", at.y);
  // Mouse moves pass -1, which leaves the "button" parameter out.
  if (button >= 0) parameters.emplace_back("button", button);
  return parameters;
}

// The topmost element at `point` within `element`, whose parent's content
// starts at `parentOrigin` (scrolling applied).
Element* hitTest(Element& element, Vector2f point, Vector2f parentOrigin) {
  const LayoutBox& box = element.layoutBox();
  // Text and undisplayed elements are never hit, and neither is anything inside them.
  if (!box.displayed || element.isText()) return nullptr;
  const Vector2f at{parentOrigin.x + box.position.x, parentOrigin.y + box.position.y};
  bool reachable = true;
  // A clipping element lets its children be hit only inside its padding box, which is the border
  // box minus its borders. Outside that, only its own box can still be hit.
  if (Layout::clipsContent(element)) {
    const Rectanglef padding{{at.x + box.border[style::kLeft], at.y + box.border[style::kTop]},
                             {box.size.x - box.border[style::kLeft] - box.border[style::kRight],
                              box.size.y - box.border[style::kTop] - box.border[style::kBottom]}};
    reachable = padding.contains(point);
  }
  if (reachable) {
    // Children are placed from the content origin moved back by the scroll; e.g. at.y 100 with
    // scroll.y 40 puts their origin at 60.
    const Vector2f inner{at.x - box.scroll.x, at.y - box.scroll.y};
    // Later children are drawn over earlier ones, so they are tried first.
    for (int i = element.numChildren() - 1; i >= 0; --i) {
      if (Element* hit = hitTest(*element.child(i), point, inner)) return hit;
    }
  }
  // Children were tried first, so an element that is not Visible passes hits through to its
  // visible children but is never hit itself.
  if (element.computedValues().visibility != style::Visibility::Visible) return nullptr;
  // When the box has fragments, only those rectangles count, each placed from the parent's origin;
  // a point between them misses.
  if (!box.fragments.empty()) {
    for (const Rectanglef& fragment : box.fragments) {
      const Rectanglef area{{parentOrigin.x + fragment.position.x, parentOrigin.y + fragment.position.y}, fragment.size};
      if (area.contains(point)) return &element;
    }
    return nullptr;
  }
  return Rectanglef{at, box.size}.contains(point) ? &element : nullptr;
}

// A point of the context in a field's content box, before its scrolling.
Vector2f inField(const Element& field, Vector2i point) {
  // The offset gives the border-box corner; e.g. offset x 50 with border 1 and padding 4 maps
  // context x 60 to 5.
  const Vector2f at = field.absoluteOffset();
  const LayoutBox& box = field.layoutBox();
  return {static_cast<float>(point.x) - at.x - box.border[style::kLeft] - box.padding[style::kLeft],
          static_cast<float>(point.y) - at.y - box.border[style::kTop] - box.padding[style::kTop]};
}

}  // namespace

Element* Context::elementAtPoint(Vector2f point) {
  // Documents loaded later lie on top, so the walk runs backwards. Layout is brought up to date
  // first so positions match what is drawn.
  for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
    ElementDocument& document = **it;
    if (!document.isVisible()) continue;
    document.updateLayout();
    if (Element* hit = hitTest(document, point, {0, 0})) return hit;
    // A modal document stops the search even when it misses, so the documents below it can't be
    // hit.
    if (document.isModal()) return nullptr;
  }
  return nullptr;
}

void Context::setHoverChain(Element* element) {
  // Ancestors shared by the old and new chains keep Hover. Only those that don't contain the new
  // element lose it, and the whole new chain is set.
  if (element != hover_) {
    for (Element* e = hover_; e; e = e->parentNode()) {
      if (!e->contains(element)) e->setPseudoClass(PseudoClass::Hover, false);
    }
    for (Element* e = element; e; e = e->parentNode()) e->setPseudoClass(PseudoClass::Hover, true);
    hover_ = element;
  }
  // The cursor is checked even when the hovered element is unchanged, since its cursor style may
  // have changed. With nothing hovered it is the empty string.
  const std::string cursor = hover_ ? hover_->computedValues().cursor : std::string();
  if (cursor != cursor_) {
    cursor_ = cursor;
    engine_.system().setMouseCursor(cursor_);
  }
}

void Context::updateHover() {
  // {-1, -1} marks the pointer as outside the context. The 0.5 samples the pixel's centre.
  const bool inside = mouse_.x >= 0 && mouse_.y >= 0;
  setHoverChain(inside ? elementAtPoint({static_cast<float>(mouse_.x) + 0.5f, static_cast<float>(mouse_.y) + 0.5f})
                       : nullptr);
}

void Context::setActiveChain(Element* element, bool on) {
  // A null element sets nothing.
  for (Element* e = element; e; e = e->parentNode()) e->setPseudoClass(PseudoClass::Active, on);
}

bool Context::processMouseMove(int x, int y, int modifiers) {
  mouse_ = {x, y};
  updateHover();
  // Dragging over a focused field's text moves the end of its selection.
  if (auto* field = dynamic_cast<ElementFormControl*>(active_); field && field == focus_) {
    const std::string value = field->value();
    field->field().setCaret(value, field->field().offsetAt(inField(*field, mouse_)), true);
    field->markLayoutDirty();
  }
  // With nothing hovered there is no listener, so the move counts as not stopped.
  if (!hover_) return true;
  return hover_->dispatchEvent(EventId::MouseMove, pointerParameters(mouse_, -1, modifiers));
}

bool Context::processMouseButtonDown(int button, int modifiers) {
  // The hover is refreshed because layout may have moved since the last pointer move.
  updateHover();
  Element* target = hover_;
  if (!target) return true;
  // A listener that stops the press prevents activation and focusing.
  if (!target->dispatchEvent(EventId::MouseDown, pointerParameters(mouse_, button, modifiers))) return false;
  // Other buttons only dispatch. If the hovered element changed while the event ran, the press
  // activates nothing.
  if (button != kMousePrimary || hover_ != target) return true;
  // Any leftover active chain is cleared first, in case its release never arrived.
  setActiveChain(active_, false);
  active_ = target;
  setActiveChain(target, true);
  Element* focusable = target;
  while (focusable && !mayTakeFocus(*focusable)) focusable = focusable->parentNode();
  if (focusable) {
    focusable->focus();
  } else if (ElementDocument* document = target->ownerDocument()) {
    document->focus();
  }
  // The caret moves only when the clicked field really took focus. Layout is updated first because
  // focusing may restyle the field and offsetAt reads the laid-out text. Shift extends the
  // selection.
  if (auto* field = dynamic_cast<ElementFormControl*>(focus_); field && field == focusable) {
    field->ownerDocument()->updateLayout();
    const std::string value = field->value();
    field->field().setCaret(value, field->field().offsetAt(inField(*field, mouse_)), (modifiers & kModifierShift) != 0);
    field->field().touch(engine_.system().elapsedTime());
    field->markLayoutDirty();
  }
  return true;
}

bool Context::processMouseButtonUp(int button, int modifiers) {
  updateHover();
  Element* target = hover_;
  const EventParameters parameters = pointerParameters(mouse_, button, modifiers);
  // The release goes to whatever is under the pointer now, not to where the press began.
  bool through = target ? target->dispatchEvent(EventId::MouseUp, parameters) : true;
  // Other buttons leave the active chain alone and never click.
  if (button != kMousePrimary) return through;
  Element* down = active_;
  setActiveChain(active_, false);
  active_ = nullptr;
  // A click goes to the nearest element holding both ends of the press.
  Element* common = down;
  while (common && target && !common->contains(target)) common = common->parentNode();
  // A listener that stops the release also cancels the click.
  if (through && common && target) through = common->dispatchEvent(EventId::Click, parameters);
  return through;
}

bool Context::processMouseWheel(float delta, int) {
  updateHover();
  // The scroll goes to the nearest scrollable element that actually moves, so one already at its
  // limit passes it to its ancestor. E.g. delta 1 at font size 16 scrolls 3 × 16 × 1.25 = 60
  // pixels. No event is dispatched and the result is always true.
  for (Element* e = hover_; e; e = e->parentNode()) {
    const style::ComputedValues& values = e->computedValues();
    if (values.overflowY != style::Overflow::Auto && values.overflowY != style::Overflow::Scroll) continue;
    const float before = e->scrollTop();
    e->setScrollTop(before + delta * kWheelLines * values.fontSize * 1.25f);
    if (e->scrollTop() != before) break;
  }
  return true;
}

void Context::processMouseLeave() {
  mouse_ = {-1, -1};
  setHoverChain(nullptr);
}

ElementDocument* Context::keyTarget() const {
  // The topmost shown document takes keys when nothing is focused.
  for (auto it = documents_.rbegin(); it != documents_.rend(); ++it) {
    if ((*it)->isVisible()) return it->get();
  }
  return nullptr;
}

bool Context::processKeyDown(KeyIdentifier key, int modifiers) {
  Element* target = focus_ ? focus_ : keyTarget();
  if (!target) return true;
  if (!target->dispatchEvent(EventId::KeyDown, keyParameters(key, modifiers))) return false;
  // The target is looked up again after dispatch. If a listener changed it, the key counts as
  // used.
  if (target != (focus_ ? focus_ : keyTarget())) return true;  // a listener moved the focus: the key was its
  // Tab with Ctrl or Alt is not a focus move; it falls through to field editing, which ignores it.
  if (key == KeyIdentifier::Tab && (modifiers & (kModifierCtrl | kModifierAlt)) == 0) {
    moveFocus((modifiers & kModifierShift) ? -1 : 1);
    return true;
  }
  if (auto* field = dynamic_cast<ElementFormControl*>(focus_); field && !field->hasAttribute("disabled")) {
    editField(*field, key, modifiers);
  }
  return true;
}

bool Context::processKeyUp(KeyIdentifier key, int modifiers) {
  Element* target = focus_ ? focus_ : keyTarget();
  return target ? target->dispatchEvent(EventId::KeyUp, keyParameters(key, modifiers)) : true;
}

bool Context::processTextInput(std::string_view text) {
  // Text goes only to a focused element, with no fallback to a document.
  Element* target = focus_;
  if (!target) return true;
  if (!target->dispatchEvent(EventId::TextInput, {{"text", std::string(text)}})) return false;
  auto* field = dynamic_cast<ElementFormControl*>(focus_);
  // If a listener moved the focus, the text is not applied to any field.
  if (!field || field != target || field->hasAttribute("disabled")) return true;
  std::string value = field->value();
  // insert enforces the field's kind and maxLength and reports whether the value changed; only a
  // change is committed.
  if (field->field().insert(value, text, field->kind(), field->maxLength())) commitEdit(*field, std::move(value));
  return true;
}

void Context::moveFocus(int direction) {
  // Layout is updated because collectFocusable reads which boxes are displayed.
  ElementDocument* document = focus_ ? focus_->ownerDocument() : keyTarget();
  if (!document) return;
  document->updateLayout();
  std::vector<Element*> order;
  collectFocusable(*document, order);
  if (order.empty()) return;
  const auto found = std::find(order.begin(), order.end(), focus_);
  const std::size_t count = order.size();
  // With the focus outside the list, forward starts at the first element and backward at the last.
  std::size_t next = direction > 0 ? 0 : count - 1;
  if (found != order.end()) {
    const std::size_t at = static_cast<std::size_t>(found - order.begin());
    // The order wraps; e.g. count 5, at 4: forward (4+5+1)%5 = 0, backward (4+5+4)%5 = 3.
    next = (at + count + (direction > 0 ? 1 : count - 1)) % count;
  }
  // Scrolling into view happens only if the element accepted focus.
  if (order[next]->focus(true)) order[next]->scrollIntoView();
}

void Context::commitEdit(ElementFormControl& field, std::string value) {
  // The value is applied and the field stamped before Change fires, so listeners read the new
  // value. Whether Change was stopped is ignored.
  field.applyEdit(value);
  field.field().touch(engine_.system().elapsedTime());
  field.dispatchEvent(EventId::Change, {{"value", std::move(value)}});
}

void Context::editField(ElementFormControl& field, KeyIdentifier key, int modifiers) {
  // Layout is updated first: line moves and line edges work on the laid-out lines.
  if (ElementDocument* document = field.ownerDocument()) document->updateLayout();
  TextField& state = field.field();
  std::string value = field.value();
  const bool shift = (modifiers & kModifierShift) != 0;
  const bool ctrl = (modifiers & kModifierCtrl) != 0;
  const TextFieldKind kind = field.kind();
  const bool multiLine = kind == TextFieldKind::MultiLine;
  const bool secret = kind == TextFieldKind::Password;
  SystemInterface& system = engine_.system();
  bool changed = false;
  // moved means the caret or selection may have moved without any text change, so the field is
  // only restamped and re-laid out.
  bool moved = true;
  switch (key) {
    case KeyIdentifier::Left: state.moveByCharacter(value, -1, shift); break;
    case KeyIdentifier::Right: state.moveByCharacter(value, 1, shift); break;
    case KeyIdentifier::Home:
    case KeyIdentifier::End: {
      const bool end = key == KeyIdentifier::End;
      // Ctrl goes to the start or end of the whole value; without it the move stops at the edge of
      // the current line.
      if (ctrl) {
        state.setCaret(value, end ? value.size() : 0, shift);
      } else {
        state.moveToLineEdge(value, end, shift);
      }
      break;
    }
    case KeyIdentifier::Up:
    case KeyIdentifier::Down:
      // Up and Down do nothing in a single-line field.
      moved = multiLine;
      if (multiLine) state.moveByLine(value, key == KeyIdentifier::Up ? -1 : 1, shift);
      break;
    case KeyIdentifier::Backspace: changed = state.erase(value, false); break;
    case KeyIdentifier::Delete: changed = state.erase(value, true); break;
    case KeyIdentifier::Return:
    case KeyIdentifier::NumpadEnter:
      moved = false;
      // Return adds a newline only in a multi-line field; otherwise it has no effect here.
      if (multiLine) changed = state.insert(value, "\n", kind, field.maxLength());
      break;
    case KeyIdentifier::KeyA:
      moved = ctrl;
      if (ctrl) state.selectAll(value);
      break;
    case KeyIdentifier::KeyC:
    case KeyIdentifier::KeyX:
      moved = false;
      // A password's characters never reach the clipboard.
      if (!ctrl || secret || !state.hasSelection()) break;
      system.setClipboardText(state.selectedText(value));
      // Cut copies the selection and then erases it.
      if (key == KeyIdentifier::KeyX) changed = state.erase(value, false);
      break;
    case KeyIdentifier::KeyV:
      moved = false;
      // A paste is bound by maxLength and the field's kind, just like typed text.
      if (ctrl) changed = state.insert(value, system.clipboardText(), kind, field.maxLength());
      break;
    // Printable keys do nothing here; their characters arrive through processTextInput.
    default: moved = false; break;
  }
  if (changed) {
    commitEdit(field, std::move(value));
  } else if (moved) {
    state.touch(system.elapsedTime());
    field.markLayoutDirty();
  }
}

}  // namespace veneer
