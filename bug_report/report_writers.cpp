/*
 * Turns a Report into the full text of report.json and of README.md. toJson drives a small
 * JsonWriter with calls in document order: open and close for each bracket level, key before each
 * member's value, and value alone for array elements. The writer decides every comma, line break
 * and indent itself from a stack with one flag per open level. toMarkdown builds the README
 * section by section, leaving out empty sections, with helpers that pick a code fence the command
 * cannot close early and keep fact texts inside their table cells.
 */
#include "bug_report/report_writers.h"

#include <cstddef>
#include <string_view>
#include <vector>

#include "quorin/text.h"

namespace bug_report {
namespace {

// One member or element per line, two spaces of indent per open level.
class JsonWriter {
 public:
  void open(char bracket) {
    separate();
    out_ += bracket;
    holds_.push_back(false);
  }
  // A level with no items closes right after its bracket, giving {} or []. A level with items puts
  // its closing bracket on a new line, indented to the enclosing level because the level is popped
  // before newline runs.
  void close(char bracket) {
    const bool held = holds_.back();
    holds_.pop_back();
    if (held) newline();
    out_ += bracket;
  }
  // Sets afterKey_ so the value or bracket that follows stays on the key's line.
  void key(std::string_view k) {
    separate();
    out_ += quorin::text::json_quote(k);
    out_ += ": ";
    afterKey_ = true;
  }
  void value(std::string_view s) {
    separate();
    out_ += quorin::text::json_quote(s);
  }
  void member(std::string_view k, std::string_view s) {
    key(k);
    value(s);
  }
  // Adds the final newline and moves the text out, so call it once, after every level is closed.
  std::string finish() {
    out_ += '\n';
    return std::move(out_);
  }

 private:
  // Runs before each key, value and opening bracket. Right after a key it adds nothing. At top
  // level it adds nothing either. Otherwise a comma follows any earlier item of this level, and
  // the new item starts on its own indented line.
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    if (holds_.empty()) return;
    if (holds_.back()) out_ += ',';
    holds_.back() = true;
    newline();
  }
  void newline() {
    out_ += '\n';
    out_.append(2 * holds_.size(), ' ');
  }

  // holds_ has one flag per open level, set once that level has written an item.
  std::string out_;
  std::vector<bool> holds_;
  bool afterKey_ = false;
};

// A fence no line of the text can close early.
std::string fenceFor(std::string_view text) {
  // Example: a command containing ``` but not ```` gets the fence ````; a command without three
  // backticks in a row keeps ```.
  std::string fence = "```";
  while (text.find(fence) != std::string_view::npos) fence += '`';
  return fence;
}

// One table cell: a bar would end the cell and a line break the row.
std::string tableCell(std::string_view text) {
  // CR and LF each become one space, so CRLF turns into two spaces; bars are escaped as \|; every
  // other byte is copied as it is.
  std::string cell;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      cell += ' ';
    } else if (c == '|') {
      cell += "\\|";
    } else {
      cell += c;
    }
  }
  return cell;
}

}  // namespace

// Every member is written whatever the report holds: an empty list still gives [] and the
// reproduction object is always present.
std::string toJson(const Report& report) {
  JsonWriter json;
  json.open('{');
  json.member("format", "bug-report/1");
  json.member("application", report.application);
  json.member("created", report.created);
  json.member("summary", report.summary);
  json.member("description", report.description);
  json.key("facts");
  json.open('[');
  for (const Fact& fact : report.facts) {
    json.open('{');
    json.member("name", fact.name);
    json.member("value", fact.value);
    json.close('}');
  }
  json.close(']');
  json.key("attachments");
  json.open('[');
  for (const Attachment& attachment : report.attachments) {
    json.open('{');
    json.member("file", attachment.file);
    // Written by name, so role values above 3 come out as "context".
    json.member("role", roleName(attachment.role));
    json.member("label", attachment.label);
    json.close('}');
  }
  json.close(']');
  json.key("reproduction");
  json.open('{');
  json.member("summary", report.reproduction.summary);
  json.key("steps");
  json.open('[');
  for (const std::string& step : report.reproduction.steps) json.value(step);
  json.close(']');
  json.member("command", report.reproduction.command);
  json.close('}');
  json.close('}');
  return json.finish();
}

// The heading and the application line are written even when their texts are empty; the
// description only when it has text.
std::string toMarkdown(const Report& report) {
  std::string md = "# " + report.summary + "\n\n";
  md += report.application + " \xE2\x80\x94 " + report.created + "\n\n";
  if (!report.description.empty()) md += report.description + "\n\n";

  if (!report.attachments.empty()) {
    md += "## Attachments\n\n";
    for (const Attachment& a : report.attachments) {
      // Pictures get a heading and an image link; other files get one bullet each, with the file
      // in a code span and its role name.
      if (isPicture(a.role)) {
        md += "### " + a.label + "\n\n![" + a.label + "](" + a.file + ")\n\n";
      } else {
        md += "- `" + a.file + "` (" + std::string(roleName(a.role)) + ") " + a.label + "\n";
      }
    }
    // After a picture the text already ends in a blank line; after a bullet it ends in one
    // newline, so one more is added before the next section.
    if (!md.ends_with("\n\n")) md += '\n';
  }

  const Reproduction& repro = report.reproduction;
  // The section appears when any of its three parts is set.
  if (!repro.summary.empty() || !repro.steps.empty() || !repro.command.empty()) {
    md += "## Reproduction\n\n";
    if (!repro.summary.empty()) md += repro.summary + "\n\n";
    for (std::size_t i = 0; i < repro.steps.size(); ++i) {
      md += std::to_string(i + 1) + ". " + repro.steps[i] + "\n";
    }
    if (!repro.steps.empty()) md += '\n';
    if (!repro.command.empty()) {
      const std::string fence = fenceFor(repro.command);
      md += fence + "\n" + repro.command;
      // The closing fence has to start its own line, so a command without a trailing newline gets
      // one.
      if (!repro.command.ends_with('\n')) md += '\n';
      md += fence + "\n\n";
    }
  }

  // Facts keep their order, duplicates included, one table row each.
  if (!report.facts.empty()) {
    md += "## Facts\n\n| name | value |\n|---|---|\n";
    for (const Fact& fact : report.facts) md += "| " + tableCell(fact.name) + " | " + tableCell(fact.value) + " |\n";
  }
  return md;
}

}  // namespace bug_report
