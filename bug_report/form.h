#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "bug_report/report.h"

namespace veneer {
class Context;
}

// The page on which the player finishes a report: the draft's pictures with
// their captions, a summary line, a description box, the other files by
// name, an error line and the buttons Cancel and Save. It saves nothing
// itself: it records what the player asked for, which its host polls; the
// host commits the draft and hands a refusal back with rejectSave.
namespace bug_report {

class Draft;

struct FormOptions {
  std::string fontFamily;
  std::string title;
};

enum class FormOutcome : std::uint8_t { open = 0, save = 1, cancel = 2 };

// Text made safe as markup content or an attribute value. Beyond the five
// markup characters, control bytes go as numbers and bytes that are not
// UTF-8 as U+FFFD: the document reader refuses both, and a caption or a
// refusal naming an odd path must not cost the player the form.
std::string escapeRml(std::string_view text);

// The form's document for an open draft.
std::string formMarkup(const Draft& draft, const FormOptions& options);

class Form {
 public:
  // Loads and shows the form, modal and focused on the summary, in the
  // host's context. A document that does not load leaves a cancelled form.
  Form(veneer::Context& context, const Draft& draft, const FormOptions& options);
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  bool loaded() const;
  // Why the document did not load; empty once it did.
  const std::string& loadError() const;
  FormOutcome outcome() const;
  PlayerText text() const;
  void fill(const PlayerText& text);
  // Shows the message in the error line (replacing an earlier one) and lets
  // the player edit and save again.
  void rejectSave(const std::string& message);
  // Shows the message in the error line and changes nothing else: what the
  // host could not put into the draft, before the player saves.
  void showNotice(const std::string& message);
  void requestSave();
  void requestCancel();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace bug_report
