/*
 * Tests the bug report form against a live engine context. Each test opens a draft in a temporary
 * directory through FormDraft, builds a FormHost holding one context, then constructs a Form from
 * both and drives it with typed text, keys, clicks or direct calls. Results are read back through
 * outcome(), text() and the elements of the document the form loaded. Each test declares the
 * draft, then the host, then the form, so the form is destroyed first. One test compares the
 * generated markup byte for byte with a document file kept by the engine.
 */
#include "bug_report/form.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "bug_report/draft.h"
#include "tests/support/temp_dir.h"
#include "veneer/veneer.h"

namespace {

using bug_report::AttachmentRole;
using bug_report::Draft;
using bug_report::Form;
using bug_report::FormOptions;
using bug_report::FormOutcome;
using bug_report::PlayerText;
using veneer::KeyIdentifier;

// Font family and title, in that order; the odd-texts test reads the title back from the document.
const FormOptions kOptions{"Fira Sans", "Report a bug"};

// One file to place in a draft: its name inside the draft, its role and the caption passed to
// attach.
struct Attached {
  const char* file;
  AttachmentRole role;
  const char* label;
};

// An open draft under a temporary root holding the given attachments.
struct FormDraft {
  // Every file first gets a one-byte body at the path the draft gives for it, and only then is
  // attach called for it, so attach always sees a file that exists.
  explicit FormDraft(std::initializer_list<Attached> files = {}) {
    std::string error;
    auto opened = Draft::open(root.path(), "Zolte test", bug_report::TimePoint{}, error);
    EXPECT_TRUE(opened) << error;
    draft = std::make_unique<Draft>(std::move(*opened));
    for (const Attached& file : files) {
      const auto path = draft->pathFor(file.file, error);
      EXPECT_TRUE(path) << error;
      test_support::writeText(path->string(), "x");
      EXPECT_TRUE(draft->attach(file.file, file.role, file.label, error)) << error;
    }
  }
  // Declared before draft, so the draft is destroyed before its temporary root.
  test_support::TempDir root;
  std::unique_ptr<Draft> draft;
};

// An engine with one context; the form needs no font to take input.
struct FormHost {
  FormHost() {
    std::string error;
    context = engine.createContext("form", {1280, 720}, nullptr, error);
    EXPECT_NE(context, nullptr) << error;
  }
  // A press and a release with the same modifiers, as one keystroke.
  void key(KeyIdentifier key, int modifiers = 0) {
    context->processKeyDown(key, modifiers);
    context->processKeyUp(key, modifiers);
  }
  // Updates the context first so the element's offset is current, then moves the pointer one pixel
  // right and down from the element's top-left corner and presses and releases the primary button
  // there.
  void click(veneer::Element& element) {
    context->update();
    const veneer::Vector2f at = element.absoluteOffset();
    context->processMouseMove(static_cast<int>(at.x) + 1, static_cast<int>(at.y) + 1, 0);
    context->processMouseButtonDown(veneer::kMousePrimary, 0);
    context->processMouseButtonUp(veneer::kMousePrimary, 0);
  }
  // Empty when nothing has focus.
  std::string focusId() const { return context->focusElement() ? context->focusElement()->id() : ""; }
  // The most recently added document, which in these tests is the form's own.
  veneer::ElementDocument& document() const { return *context->document(context->numDocuments() - 1); }

  veneer::Engine engine;
  veneer::Context* context = nullptr;
};

// The engine's own test document was written from the form's layout by
// hand; the markup must be that document, byte for byte.
TEST(BugReportForm, MarkupIsTheEnginesFormDocument) {
  // Covers three roles, a label holding markup characters and an empty label.
  FormDraft files({{"screen.png", AttachmentRole::screenshot, "Screen"},
                   {"state.bin", AttachmentRole::reproduction, "Save state"},
                   {"psx.png", AttachmentRole::reference, "Console <VRAM> & 'raw'"},
                   {"repro.pad", AttachmentRole::reproduction, ""}});
  EXPECT_EQ(bug_report::formMarkup(*files.draft, kOptions), test_support::readText(VENEER_FORM_DOCUMENT));
}

// With no attachments the pictures element is empty and the attached element is absent altogether,
// while the title still comes from the options.
TEST(BugReportForm, DraftWithoutAttachmentsShowsNoPicturesAndNoFileLine) {
  FormDraft files;
  FormHost host;
  Form form(*host.context, *files.draft, kOptions);
  ASSERT_TRUE(form.loaded()) << form.loadError();
  EXPECT_EQ(host.document().getElementById("pictures")->numChildren(), 0);
  EXPECT_EQ(host.document().getElementById("attached"), nullptr);
  EXPECT_EQ(host.document().title(), "Report a bug");
}

// Captions and messages name files and paths, which may hold anything; the
// document must load all the same and show the text as it is.
TEST(BugReportForm, OddTextsStillLoadAndShowAsWritten) {
  // The screenshot caption holds a bell and a lone 0xFF byte; the context attachment's caption
  // holds markup, entity text and a valid multibyte character.
  FormDraft files({{"screen.png", AttachmentRole::screenshot, "bell \x07 and \xFF stray"},
                   {"notes.txt", AttachmentRole::context, "<b>&amp;\"'</b> \xE2\x9C\x93"}});
  FormHost host;
  // The family and the title carry quotes and markup characters as well.
  Form form(*host.context, *files.draft, FormOptions{"Odd \"family\"", "Title <&>"});
  ASSERT_TRUE(form.loaded()) << form.loadError();
  EXPECT_EQ(host.document().title(), "Title <&>");
  const auto* caption = dynamic_cast<veneer::ElementText*>(host.document().querySelector(".caption")->child(0));
  ASSERT_NE(caption, nullptr);
  // The bell survives, while the lone byte comes back as U+FFFD.
  EXPECT_EQ(caption->text(), "bell \x07 and \xEF\xBF\xBD stray");
  const auto* attached = dynamic_cast<veneer::ElementText*>(host.document().getElementById("attached")->child(0));
  // A context attachment is named on the Also attached line, with its caption shown literally
  // rather than parsed as markup.
  EXPECT_EQ(attached->text(), "Also attached: <b>&amp;\"'</b> \xE2\x9C\x93");

  // A newline, a control byte and markup in the message all come back unchanged as the error text.
  form.rejectSave("cannot write /tmp/a\nb\x01<c>");
  const auto* error = dynamic_cast<veneer::ElementText*>(host.document().getElementById("error")->child(0));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "cannot write /tmp/a\nb\x01<c>");
}

// The player's text reaches the draft byte for byte, whatever script it is
// written in; the summary holds 200 characters, not 200 bytes.
TEST(BugReportForm, TypedTextIsTakenAsTypedAndSavesWithCtrlReturn) {
  FormDraft files;
  FormHost host;
  Form form(*host.context, *files.draft, kOptions);
  ASSERT_TRUE(form.loaded()) << form.loadError();
  // The summary field has focus as soon as the form loads.
  EXPECT_EQ(host.focusId(), "summary");

  // Mixes Latin, a dash, CJK and an emoji, so UTF-8 sequences of several lengths pass through.
  const std::string summary = "Zoë fell through the floor — 床 🎮";
  host.context->processTextInput(summary);
  host.key(KeyIdentifier::Return);
  EXPECT_EQ(form.outcome(), FormOutcome::open) << "Return in the summary only moves on";
  EXPECT_EQ(host.focusId(), "description");
  host.context->processTextInput("line one");
  // Return inside the description adds a line break, which text() returns as a newline.
  host.key(KeyIdentifier::Return);
  host.context->processTextInput("ligne deux: ça");
  EXPECT_EQ(form.outcome(), FormOutcome::open);
  host.key(KeyIdentifier::Return, veneer::kModifierCtrl);
  EXPECT_EQ(form.outcome(), FormOutcome::save);
  const PlayerText text = form.text();
  EXPECT_EQ(text.summary, summary);
  EXPECT_EQ(text.description, "line one\nligne deux: ça");

  std::string error;
  // Committing writes report.json inside the returned directory, and the summary appears there
  // unescaped, non-ASCII bytes included.
  const auto saved = files.draft->commit(text, error);
  ASSERT_TRUE(saved) << error;
  const std::string json = test_support::readText((*saved / "report.json").string());
  EXPECT_NE(json.find("\"summary\": \"" + summary + "\""), std::string::npos) << json;

  // A fresh draft and host start with an empty summary, so the length limit is checked on its own.
  FormDraft otherFiles;
  FormHost otherHost;
  Form other(*otherHost.context, *otherFiles.draft, kOptions);
  std::string letters;
  // 201 two-byte letters make 402 bytes; keeping 200 characters leaves the first 400 bytes.
  for (int i = 0; i < 201; ++i) letters += "é";
  otherHost.context->processTextInput(letters);
  EXPECT_EQ(other.text().summary, letters.substr(0, 400));
}

// Seven ways to end the form, each with its own draft, host and form; after the first ending every
// other ending is tried, and the outcome must not change.
TEST(BugReportForm, EscapeAndButtonsEndTheFormOnce) {
  struct Case {
    const char* what;
    std::function<void(FormHost&, Form&)> act;
    FormOutcome outcome;
  };
  const Case cases[] = {
      {"Escape", [](FormHost& host, Form&) { host.key(KeyIdentifier::Escape); }, FormOutcome::cancel},
      {"Escape in the description",
       [](FormHost& host, Form&) {
         // Return first moves focus from the summary to the description.
         host.key(KeyIdentifier::Return);
         host.key(KeyIdentifier::Escape);
       },
       FormOutcome::cancel},
      {"Ctrl+Return in the description",
       [](FormHost& host, Form&) {
         host.key(KeyIdentifier::Return);
         host.key(KeyIdentifier::Return, veneer::kModifierCtrl);
       },
       FormOutcome::save},
      {"Cancel button",
       [](FormHost& host, Form&) { host.click(*host.document().getElementById("cancel")); },
       FormOutcome::cancel},
      {"Save button", [](FormHost& host, Form&) { host.click(*host.document().getElementById("save")); },
       FormOutcome::save},
      {"requestCancel", [](FormHost&, Form& form) { form.requestCancel(); }, FormOutcome::cancel},
      {"requestSave", [](FormHost&, Form& form) { form.requestSave(); }, FormOutcome::save},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FormDraft files;
    FormHost host;
    Form form(*host.context, *files.draft, kOptions);
    ASSERT_TRUE(form.loaded()) << form.loadError();
    c.act(host, form);
    EXPECT_EQ(form.outcome(), c.outcome);
    // Nothing turns an ended form into the other ending.
    host.key(KeyIdentifier::Escape);
    host.key(KeyIdentifier::Return, veneer::kModifierCtrl);
    form.requestSave();
    form.requestCancel();
    EXPECT_EQ(form.outcome(), c.outcome);
  }
}

TEST(BugReportForm, RefusedSaveShowsTheReasonAndReopens) {
  FormDraft files;
  FormHost host;
  Form form(*host.context, *files.draft, kOptions);
  ASSERT_TRUE(form.loaded()) << form.loadError();
  veneer::Element& error = *host.document().getElementById("error");
  // A summary of only spaces still lets the form end with save; the refusal comes only through
  // rejectSave.
  form.fill(PlayerText{"  ", "what happened"});
  host.key(KeyIdentifier::Return, veneer::kModifierCtrl);
  ASSERT_EQ(form.outcome(), FormOutcome::save);

  // rejectSave turns the outcome back to open and shows the message, and the typed text is kept.
  form.rejectSave("write a one-line summary first");
  EXPECT_EQ(form.outcome(), FormOutcome::open);
  EXPECT_EQ(error.innerRml(), "write a one-line summary first");
  EXPECT_EQ(form.text().description, "what happened") << "the player's text stays";
  host.key(KeyIdentifier::Return, veneer::kModifierCtrl);
  EXPECT_EQ(form.outcome(), FormOutcome::save) << "saving again works";
  form.rejectSave("cannot move <the> report");
  // The second message replaces the first, and its angle brackets are stored as entities, so the
  // message shows as text.
  EXPECT_EQ(error.innerRml(), "cannot move &lt;the&gt; report") << "replaced, not appended";
}

// A document too large to load gives a form that counts as cancelled from the start, ignores both
// rejectSave and fill, and adds no document to the context.
TEST(BugReportForm, DocumentThatDoesNotLoadIsACancelledForm) {
  FormDraft files;
  FormHost host;
  // Past the largest document the reader takes.
  Form form(*host.context, *files.draft, FormOptions{"Fira Sans", std::string(5 << 20, 'x')});
  EXPECT_FALSE(form.loaded());
  EXPECT_FALSE(form.loadError().empty());
  EXPECT_EQ(form.outcome(), FormOutcome::cancel);
  form.rejectSave("no");
  EXPECT_EQ(form.outcome(), FormOutcome::cancel);
  form.fill(PlayerText{"a", "b"});
  EXPECT_EQ(form.text().summary, "");
  EXPECT_EQ(host.context->numDocuments(), 0);
}

TEST(BugReportForm, ClosesItsDocumentWhenDestroyed) {
  FormDraft files;
  FormHost host;
  {
    Form form(*host.context, *files.draft, kOptions);
    // The context is updated before the documents are counted.
    host.context->update();
    EXPECT_EQ(host.context->numDocuments(), 1);
  }
  // Once the form has gone out of scope, one update leaves the context with no documents.
  host.context->update();
  EXPECT_EQ(host.context->numDocuments(), 0);
}

}  // namespace
