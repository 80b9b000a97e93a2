/*
 * Tests toJson and toMarkdown, the two writers of a Report. The JSON tests compare the exact
 * output for full and empty reports and check how each text is escaped or replaced. They also read
 * every written text back through parseJson from json_check, whose own refusals are tested too.
 * The Markdown tests pin down the section layout: pictures and listed files under Attachments,
 * numbered steps and a fenced command under Reproduction, and a table of facts, with empty
 * sections left out.
 */
#include "bug_report/report_writers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/bug_report/json_check.h"

namespace {

using bug_report::AttachmentRole;
using bug_report::Report;
using bug_report_test::JsonValue;
using bug_report_test::parseJson;

// Fills every member; the fourth attachment's role is given by number, and both writers name it
// context.
Report fullReport() {
  Report report;
  report.application = "Zolte 0.1";
  report.created = "2024-05-06T07:08:09Z";
  report.summary = "Sky turns black";
  report.description = "After the second door.";
  report.facts = {{"pad frame", "120"}, {"title", "zolte1"}};
  report.attachments = {{"screen.png", AttachmentRole::screenshot, "What was shown"},
                        {"psx.png", AttachmentRole::reference, "As the console drew it"},
                        {"repro.pad", AttachmentRole::reproduction, "Pad recording"},
                        {"state.bin", AttachmentRole{3}, "Save state"}};
  report.reproduction = {"Load the state and play", {"Load state.bin", "Replay repro.pad"}, "zolte --replay repro.pad"};
  return report;
}

// Members come in a fixed order with two-space indentation, each array element and object on its
// own lines, and the text ends with a newline.
TEST(ReportJson, WritesEveryMemberInOrderWithTwoSpaceIndent) {
  EXPECT_EQ(bug_report::toJson(fullReport()),
            R"({
  "format": "bug-report/1",
  "application": "Zolte 0.1",
  "created": "2024-05-06T07:08:09Z",
  "summary": "Sky turns black",
  "description": "After the second door.",
  "facts": [
    {
      "name": "pad frame",
      "value": "120"
    },
    {
      "name": "title",
      "value": "zolte1"
    }
  ],
  "attachments": [
    {
      "file": "screen.png",
      "role": "screenshot",
      "label": "What was shown"
    },
    {
      "file": "psx.png",
      "role": "reference",
      "label": "As the console drew it"
    },
    {
      "file": "repro.pad",
      "role": "reproduction",
      "label": "Pad recording"
    },
    {
      "file": "state.bin",
      "role": "context",
      "label": "Save state"
    }
  ],
  "reproduction": {
    "summary": "Load the state and play",
    "steps": [
      "Load state.bin",
      "Replay repro.pad"
    ],
    "command": "zolte --replay repro.pad"
  }
}
)");
}

// Checks the layout of a single fact in an otherwise empty report, up to where the attachments
// member begins.
TEST(ReportJson, OneFactTakesSixLines) {
  Report report;
  report.facts = {{"pad frame", "120"}};
  const std::string json = bug_report::toJson(report);
  EXPECT_NE(json.find("  \"facts\": [\n"
                      "    {\n"
                      "      \"name\": \"pad frame\",\n"
                      "      \"value\": \"120\"\n"
                      "    }\n"
                      "  ],\n"
                      "  \"attachments\""),
            std::string::npos)
      << json;
}

// Empty arrays are written as [] on one line and empty strings are kept, so every member is
// present whatever the report holds.
TEST(ReportJson, EmptyReportKeepsEveryMember) {
  EXPECT_EQ(bug_report::toJson(Report{}),
            R"({
  "format": "bug-report/1",
  "application": "",
  "created": "",
  "summary": "",
  "description": "",
  "facts": [],
  "attachments": [],
  "reproduction": {
    "summary": "",
    "steps": [],
    "command": ""
  }
}
)");
}

struct EscapeCase {
  std::string text;
  std::string json;     // as written between the quotes
  std::string decoded;  // what a reader gets back
};

const EscapeCase kEscapes[] = {
    {"tab\there", "tab\\there", "tab\there"},
    {"line\nfeed\rreturn", "line\\nfeed\\rreturn", "line\nfeed\rreturn"},
    {"say \"hi\" \\o/", "say \\\"hi\\\" \\\\o/", "say \"hi\" \\o/"},
    {std::string("nul\0one\x01", 8), "nul\\u0000one\\u0001", std::string("nul\0one\x01", 8)},
    {"esc\x1b[0m\x1f", "esc\\u001b[0m\\u001f", "esc\x1b[0m\x1f"},
    {"del\x7f", "del\x7f", "del\x7f"},
    {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E",
     "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
    // Bytes that are not UTF-8 become U+FFFD, one for each.
    {"latin1 caf\xE9", "latin1 caf\xEF\xBF\xBD", "latin1 caf\xEF\xBF\xBD"},
    {"\x80x", "\xEF\xBF\xBDx", "\xEF\xBF\xBDx"},
    {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
    {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "past U+10FFFF \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    {"cut \xE2\x82" "A", "cut \xEF\xBF\xBD\xEF\xBF\xBD" "A", "cut \xEF\xBF\xBD\xEF\xBF\xBD" "A"},
    {"\xF0\x9F\x98", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong four \xF0\x8F\xBF\xBF", "overlong four \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "overlong four \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"plane one \xF1\x80\x80\x80" "!", "plane one \xF1\x80\x80\x80" "!", "plane one \xF1\x80\x80\x80" "!"},
};

// The summary is matched as a whole line, from a newline with its two-space indent to the comma
// ending the member, so a partial match cannot pass.
TEST(ReportJson, EscapesControlBytesAndReplacesWhatIsNotUtf8) {
  for (const EscapeCase& c : kEscapes) {
    SCOPED_TRACE(c.json);
    Report report;
    report.summary = c.text;
    const std::string json = bug_report::toJson(report);
    EXPECT_NE(json.find("\n  \"summary\": \"" + c.json + "\",\n"), std::string::npos) << json;
  }
}

// Each case is added both as a fact, as name and value, and as a step, after the two that
// fullReport already has, so case i sits at index 2 + i.
TEST(ReportJson, EveryTextReadsBackWithAStrictReader) {
  Report report = fullReport();
  for (const EscapeCase& c : kEscapes) {
    report.facts.push_back({c.text, c.text});
    report.reproduction.steps.push_back(c.text);
  }
  report.attachments[3].label = kEscapes[3].text;
  // A control byte and two bytes that are not UTF-8: the first is kept as it is, and each of the
  // other two becomes one U+FFFD, as the expectation below shows.
  report.description = std::string("\x02\xFF\xFE", 3);

  std::string error;
  const auto parsed = parseJson(bug_report::toJson(report), error);
  ASSERT_TRUE(parsed.has_value()) << error;
  const JsonValue& json = *parsed;
  // Eight members: format, application, created, summary, description, facts, attachments and
  // reproduction.
  ASSERT_EQ(json.members.size(), 8u);
  EXPECT_EQ(json["format"].text, "bug-report/1");
  EXPECT_EQ(json["summary"].text, report.summary);
  EXPECT_EQ(json["description"].text, "\x02\xEF\xBF\xBD\xEF\xBF\xBD");
  const JsonValue& facts = json["facts"];
  ASSERT_EQ(facts.items.size(), report.facts.size());
  for (std::size_t i = 0; i < std::size(kEscapes); ++i) {
    const JsonValue& fact = facts.items[2 + i];
    EXPECT_EQ(fact["name"].text, kEscapes[i].decoded);
    EXPECT_EQ(fact["value"].text, kEscapes[i].decoded);
    EXPECT_EQ(json["reproduction"]["steps"].items[2 + i].text, kEscapes[i].decoded);
  }
  const JsonValue& attachments = json["attachments"];
  ASSERT_EQ(attachments.items.size(), 4u);
  EXPECT_EQ(attachments.items[2]["role"].text, "reproduction");
  EXPECT_EQ(attachments.items[3]["label"].text, kEscapes[3].decoded);
  EXPECT_EQ(json["reproduction"]["command"].text, report.reproduction.command);
}

TEST(ReportJsonReader, RefusesWhatIsNotJson) {
  // The reader above vouches for the writer only if it refuses these.
  const std::string bad[] = {"{\"a\": \"x\ny\"}", "{\"a\": \"\xC3\"}", "{\"a\": \"\\q\"}", "{\"a\": [\"x\",]}",
                             "{\"a\": \"x\"} {}", "{\"a\": \"\\ud800\"}", "{\"a\" \"x\"}"};
  // In order: a raw newline in a string, a cut two-byte sequence, an unknown escape, a trailing
  // comma, a second value, a lone high surrogate, and a member without a colon.
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(parseJson(text, error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

// The summary becomes the heading, with application and created on the line below it. Screenshot
// and reference attachments become headed pictures, using the label as heading and alt text, and
// the other roles form a list of files with role and label. Steps are numbered, the command is
// fenced, and the facts form a table.
TEST(ReportMarkdown, ShowsPicturesListsFilesAndTabulatesFacts) {
  EXPECT_EQ(bug_report::toMarkdown(fullReport()),
            "# Sky turns black\n\n"
            "Zolte 0.1 \xE2\x80\x94 2024-05-06T07:08:09Z\n\n"
            "After the second door.\n\n"
            "## Attachments\n\n"
            "### What was shown\n\n![What was shown](screen.png)\n\n"
            "### As the console drew it\n\n![As the console drew it](psx.png)\n\n"
            "- `repro.pad` (reproduction) Pad recording\n"
            "- `state.bin` (context) Save state\n"
            "\n"
            "## Reproduction\n\n"
            "Load the state and play\n\n"
            "1. Load state.bin\n"
            "2. Replay repro.pad\n"
            "\n"
            "```\nzolte --replay repro.pad\n```\n\n"
            "## Facts\n\n"
            "| name | value |\n|---|---|\n"
            "| pad frame | 120 |\n"
            "| title | zolte1 |\n");
}

// Sections with nothing in them are left out, and a description adds one paragraph.
TEST(ReportMarkdown, EmptyReportHasTitleAndApplicationOnly) {
  Report report;
  report.summary = "Crash";
  report.application = "Zolte";
  report.created = "2024-01-01T00:00:00Z";
  EXPECT_EQ(bug_report::toMarkdown(report), "# Crash\n\nZolte \xE2\x80\x94 2024-01-01T00:00:00Z\n\n");
  report.description = "It stopped.";
  EXPECT_EQ(bug_report::toMarkdown(report), "# Crash\n\nZolte \xE2\x80\x94 2024-01-01T00:00:00Z\n\nIt stopped.\n\n");
}

TEST(ReportMarkdown, AttachmentListEndsWithABlankLine) {
  struct Case {
    std::vector<bug_report::Attachment> attachments;
    std::string section;
  };
  // Attachments are written in their given order, pictures and list lines mixed. The section ends
  // with a blank line in either order, and an empty label leaves a space after the role. Role 7 is
  // also written as context.
  const Case cases[] = {
      {{{"a.txt", AttachmentRole{7}, ""}, {"shot.png", AttachmentRole::screenshot, "Shot"}},
       "- `a.txt` (context) \n### Shot\n\n![Shot](shot.png)\n\n"},
      {{{"shot.png", AttachmentRole::screenshot, "Shot"}, {"a.txt", AttachmentRole::context, ""}},
       "### Shot\n\n![Shot](shot.png)\n\n- `a.txt` (context) \n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    Report report;
    report.attachments = c.attachments;
    // One fact keeps the facts section present, so the end of the attachments section is checked
    // against it.
    report.facts = {{"n", "v"}};
    EXPECT_EQ(bug_report::toMarkdown(report),
              "# \n\n \xE2\x80\x94 \n\n## Attachments\n\n" + c.section + "## Facts\n\n| name | value |\n|---|---|\n| n | v |\n");
  }
}

TEST(ReportMarkdown, FenceOutgrowsTheBackticksOfTheCommand) {
  struct Case {
    std::string command;
    std::string block;
  };
  // The fence is three backticks, or one more than the longest run of backticks in the command: a
  // run of three gives four, and a run of four gives five. One trailing newline of the command is
  // dropped.
  const Case cases[] = {
      {"run", "```\nrun\n```\n\n"},
      {"run\n", "```\nrun\n```\n\n"},
      {"echo ``x``", "```\necho ``x``\n```\n\n"},
      {"cat <<```\n```", "````\ncat <<```\n```\n````\n\n"},
      {"````", "`````\n````\n`````\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Report report;
    report.reproduction.command = c.command;
    EXPECT_EQ(bug_report::toMarkdown(report), "# \n\n \xE2\x80\x94 \n\n## Reproduction\n\n" + c.block);
  }
}

TEST(ReportMarkdown, KeepsEachFactOnOneTableRow) {
  Report report;
  // A pipe in a cell is escaped with a backslash, and each CR or LF becomes a space, so CR LF
  // leaves two spaces. Other control bytes are kept as they are, both in cells and in attachment
  // labels.
  report.facts = {{"a|b", "line\nbreak\r\nhere"}, {"\x01raw", "x"}};
  report.reproduction.steps = {"only step"};
  report.attachments = {{"log.txt", AttachmentRole::context, "ctl\x01"}};
  EXPECT_EQ(bug_report::toMarkdown(report),
            "# \n\n \xE2\x80\x94 \n\n"
            "## Attachments\n\n- `log.txt` (context) ctl\x01\n\n"
            "## Reproduction\n\n1. only step\n\n"
            "## Facts\n\n| name | value |\n|---|---|\n"
            "| a\\|b | line break  here |\n"
            "| \x01raw | x |\n");
}

}  // namespace
