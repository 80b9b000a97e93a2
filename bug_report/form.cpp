/*
 * Builds and runs a modal bug report form inside a veneer context. formMarkup turns the draft's
 * report into RML, showing pictures with captions and listing the other attachments by label, and
 * passes every inserted text through escapeRml. Form::Impl loads that document with a source path
 * inside the draft directory, listens for clicks and key presses, and turns them into an outcome
 * of open, save or cancel. The owner polls outcome, reads the typed text, and can send the form
 * back to open with a message through rejectSave. Events are ignored while the outcome is not
 * open.
 */
#include "bug_report/form.h"

#include <string_view>

#include "bug_report/draft.h"
#include "veneer/markup/entities.h"
#include "veneer/veneer.h"

namespace bug_report {
namespace {

// Sizes are in dp. The panel is inset 3% on each side and scrolls vertically. Pictures sit two to
// a row at 49% width with space between. formMarkup appends the body's font-family after this
// sheet.
constexpr std::string_view kStyleSheet = R"(
body {
  width: 100%;
  height: 100%;
  background-color: #000000b8;
  color: #e9e9ee;
  font-size: 16dp;
}
#panel {
  position: absolute;
  left: 3%;
  right: 3%;
  top: 3%;
  bottom: 3%;
  padding: 16dp 20dp;
  background-color: #1b1c21f4;
  border: 1dp #4b4e5c;
  border-radius: 8dp;
  overflow-y: auto;
}
h1 {
  display: block;
  font-size: 22dp;
  font-weight: bold;
  margin-bottom: 12dp;
}
#pictures {
  display: flex;
  flex-direction: row;
  flex-wrap: wrap;
  justify-content: space-between;
}
.picture {
  display: block;
  width: 49%;
  margin-bottom: 10dp;
}
.picture img {
  display: block;
  width: 100%;
  border: 1dp #4b4e5c;
}
.caption {
  display: block;
  color: #a9abb8;
  font-size: 14dp;
  margin-top: 4dp;
}
label {
  display: block;
  color: #a9abb8;
  font-size: 14dp;
  margin-top: 10dp;
  margin-bottom: 4dp;
}
input.text, textarea {
  display: block;
  box-sizing: border-box;
  width: 100%;
  padding: 6dp 8dp;
  background-color: #0e0f13;
  border: 1dp #565a69;
  border-radius: 4dp;
  color: #f2f2f6;
}
input.text:focus, textarea:focus {
  border-color: #7fa8ff;
}
textarea {
  height: 7.5em;
}
#attached {
  display: block;
  color: #a9abb8;
  font-size: 14dp;
  margin-top: 10dp;
}
#error {
  display: block;
  color: #ff8a80;
  margin-top: 8dp;
}
#actions {
  display: flex;
  flex-direction: row;
  justify-content: flex-end;
  align-items: center;
  margin-top: 12dp;
}
#hint {
  color: #8b8d99;
  font-size: 14dp;
  margin-right: 16dp;
}
button {
  display: inline-block;
  padding: 7dp 18dp;
  margin-left: 8dp;
  border-radius: 4dp;
  background-color: #33353f;
  color: #f2f2f6;
  cursor: pointer;
}
button:hover, button:focus {
  background-color: #454857;
}
button#save {
  background-color: #2f66d6;
}
button#save:hover, button#save:focus {
  background-color: #4078ea;
}
)";

// The document sits beside the pictures, so their plain names resolve; no
// file of that name is ever written.
constexpr std::string_view kSourceName = "bug-report.rml";

}  // namespace

std::string escapeRml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // next_codepoint advances pos, so pos - start is the number of source bytes this code point
    // took.
    const char32_t codepoint = veneer::markup::next_codepoint(text, pos);
    switch (codepoint) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t':
      case '\n':
      // Tab, newline and carriage return are the only control characters kept as they are.
      case '\r': out += static_cast<char>(codepoint); break;
      default:
        if (codepoint == 0 || codepoint == 0xFFFD) {
          // U+FFFD is what a stray byte reads as; one written out is kept.
          if (pos - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD") {
            out.append(text.substr(start, 3));
          } else {
            // NUL and bytes that do not decode become a numeric reference, so the output never
            // carries them.
            out += "&#xFFFD;";
          }
        } else if (codepoint < 0x20 || codepoint == 0x7F) {
          // Other controls become decimal references: byte 0x01 gives "&#1;" and 0x7F gives
          // "&#127;".
          out += "&#" + std::to_string(static_cast<unsigned>(codepoint)) + ";";
        } else {
          // The original bytes are copied, so multi-byte sequences pass through unchanged.
          out.append(text.substr(start, pos - start));
        }
        break;
    }
  }
  return out;
}

std::string formMarkup(const Draft& draft, const FormOptions& options) {
  const Report& report = draft.report();
  std::string rml = "<rml><head><title>" + escapeRml(options.title) + "</title><style>";
  rml += kStyleSheet;
  // The family name is escaped and placed inside a quoted string in the style block.
  rml += "body { font-family: \"" + escapeRml(options.fontFamily) + "\"; }</style></head><body><div id=\"panel\">";
  rml += "<h1>" + escapeRml(options.title) + "</h1><div id=\"pictures\">";
  std::string others;
  // Pictures appear in attachment order; every other attachment is listed by its label, or by its
  // file name when the label is empty, joined with ", ".
  for (const Attachment& attachment : report.attachments) {
    if (isPicture(attachment.role)) {
      rml += "<div class=\"picture\"><img src=\"" + escapeRml(attachment.file) + "\"/><span class=\"caption\">" +
             escapeRml(attachment.label) + "</span></div>";
    } else {
      if (!others.empty()) others += ", ";
      others += escapeRml(attachment.label.empty() ? attachment.file : attachment.label);
    }
  }
  rml += "</div><label for=\"summary\">Summary</label>"
         "<input type=\"text\" class=\"text\" id=\"summary\" maxlength=\"200\"/>"
         "<label for=\"description\">What happened, and what you expected</label>"
         "<textarea id=\"description\"></textarea>";
  // The line appears only when at least one attachment is not a picture.
  if (!others.empty()) rml += "<span id=\"attached\">Also attached: " + others + "</span>";
  rml += "<span id=\"error\"></span><div id=\"actions\"><span id=\"hint\">Esc cancel &#183; Ctrl+Enter save</span>"
         "<button id=\"cancel\">Cancel</button><button id=\"save\">Save</button></div></div></body></rml>";
  return rml;
}

class Form::Impl final : public veneer::EventListener {
 public:
  Impl(veneer::Context& context, const Draft& draft, const FormOptions& options) {
    const std::string source = (draft.directory() / kSourceName).string();
    document_ = context.loadDocumentFromMemory(formMarkup(draft, options), source, loadError_);
    // A failed load leaves the form decided as cancel, with the reason in loadError_ and loaded()
    // false.
    if (document_ == nullptr) {
      outcome_ = FormOutcome::cancel;
      return;
    }
    // A loaded form reports an empty load error.
    loadError_.clear();
    // Registered without capture, so clicks reach the listener as they bubble up from the buttons.
    document_->addEventListener(veneer::EventId::Click, this, false);
    // Capture: the form sees Escape and Return before the focused field.
    document_->addEventListener(veneer::EventId::KeyDown, this, true);
    document_->show(veneer::ModalFlag::Modal, veneer::FocusFlag::Document);
    focusField("summary");
  }

  ~Impl() override {
    if (document_ == nullptr) return;
    // Removal uses the same phase flags as registration.
    document_->removeEventListener(veneer::EventId::Click, this, false);
    document_->removeEventListener(veneer::EventId::KeyDown, this, true);
    document_->close();
  }

  void processEvent(veneer::Event& event) override {
    // Once decided, the form ignores input until rejectSave sets it back to open.
    if (outcome_ != FormOutcome::open) return;
    if (event.id() == veneer::EventId::Click) {
      // The walk goes up from the target, so a click on anything inside a button counts as that
      // button.
      for (veneer::Element* element = event.targetElement(); element != nullptr; element = element->parentNode()) {
        if (element->id() == "cancel") {
          outcome_ = FormOutcome::cancel;
          return;
        }
        if (element->id() == "save") {
          outcome_ = FormOutcome::save;
          return;
        }
      }
      return;
    }
    if (event.id() != veneer::EventId::KeyDown) return;
    const auto key = static_cast<veneer::KeyIdentifier>(event.parameter<int>("key_identifier", 0));
    const bool ctrl = event.parameter<bool>("ctrl_key", false);
    if (key == veneer::KeyIdentifier::Escape) {
      outcome_ = FormOutcome::cancel;
      event.stopPropagation();
    } else if (key == veneer::KeyIdentifier::Return && ctrl) {
      outcome_ = FormOutcome::save;
      event.stopPropagation();
    } else if (key == veneer::KeyIdentifier::Return) {
      const veneer::Element* focused = document_->context().focusElement();
      if (focused != nullptr && focused->id() == "summary") {
        focusField("description");
        event.stopPropagation();
      }
    }
  }

  // Pictures can fill the panel: the field the player types into is
  // scrolled into view.
  void focusField(std::string_view id) {
    veneer::Element* field = document_->getElementById(id);
    // Scrolling happens only when the focus succeeded.
    if (field != nullptr && field->focus()) field->scrollIntoView();
  }

  veneer::ElementFormControl* field(std::string_view id) const {
    // Null for an unloaded form, a missing element, or an element that is not a form control;
    // callers then skip the field.
    return document_ != nullptr ? dynamic_cast<veneer::ElementFormControl*>(document_->getElementById(id)) : nullptr;
  }

  veneer::ElementDocument* document_ = nullptr;
  FormOutcome outcome_ = FormOutcome::open;
  std::string loadError_;
};

Form::Form(veneer::Context& context, const Draft& draft, const FormOptions& options)
    : impl_(std::make_unique<Impl>(context, draft, options)) {}

Form::~Form() = default;

bool Form::loaded() const { return impl_->document_ != nullptr; }

const std::string& Form::loadError() const { return impl_->loadError_; }

FormOutcome Form::outcome() const { return impl_->outcome_; }

PlayerText Form::text() const {
  PlayerText text;
  // A missing field leaves its text empty.
  if (const auto* summary = impl_->field("summary")) text.summary = summary->value();
  if (const auto* description = impl_->field("description")) text.description = description->value();
  return text;
}

void Form::fill(const PlayerText& text) {
  // Writes the given texts back into both fields, overwriting what was typed.
  if (auto* summary = impl_->field("summary")) summary->setValue(text.summary);
  if (auto* description = impl_->field("description")) description->setValue(text.description);
}

void Form::rejectSave(const std::string& message) {
  // An unloaded form stays cancelled.
  if (impl_->document_ == nullptr) return;
  showNotice(message);
  // Reopening lets clicks and keys decide again.
  impl_->outcome_ = FormOutcome::open;
}

void Form::showNotice(const std::string& message) {
  if (impl_->document_ == nullptr) return;
  if (veneer::Element* error = impl_->document_->getElementById("error")) {
    std::string ignored;  // escaped text is always markup the reader takes
    // Escaping makes the message show literally, whatever characters it holds.
    error->setInnerRml(escapeRml(message), ignored);
  }
}

void Form::requestSave() {
  // The programmatic Save: it changes only an open outcome, so a decision already made is kept.
  if (impl_->document_ != nullptr && impl_->outcome_ == FormOutcome::open) impl_->outcome_ = FormOutcome::save;
}

void Form::requestCancel() {
  // The programmatic Cancel, with the same rule as requestSave.
  if (impl_->document_ != nullptr && impl_->outcome_ == FormOutcome::open) impl_->outcome_ = FormOutcome::cancel;
}

}  // namespace bug_report
