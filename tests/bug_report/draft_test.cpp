/*
 * Tests for Draft, which keeps an unfinished bug report in a directory named after its creation
 * second under a root. The directory carries a marker file holding its owner's process id and a
 * start value. Files are placed with pathFor, written by the caller, then registered with attach.
 * commit writes report.json and README.md and renames the directory after the summary, while
 * discard and the destructor delete an open draft. pruneAbandoned removes drafts left by processes
 * that are no longer running. The helpers wrap the error-string API with gtest checks so each test
 * reads as a sequence of draft operations.
 */
#include "bug_report/draft.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "bug_report/report_writers.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using bug_report::AttachmentRole;
using bug_report::Draft;
using bug_report::PlayerText;
using bug_report::TimePoint;
using test_support::entryNames;
using test_support::readText;
using test_support::TempDir;
using test_support::writeText;

using std::chrono::microseconds;
using std::chrono::seconds;

// 2024-05-06T07:08:09.250000Z
const TimePoint kCreated = TimePoint(seconds(1714979289)) + microseconds(250000);

// Every draft gets the same application name, and the creation time defaults to kCreated, so tests
// that open several drafts collide on the same second on purpose.
Draft openDraft(const fs::path& root, TimePoint created = kCreated) {
  std::string error;
  auto draft = Draft::open(root, "Zolte test", created, error);
  EXPECT_TRUE(draft.has_value()) << error;
  return std::move(*draft);
}

// Uses an empty description; returns an empty path on failure so the caller's comparison fails
// instead of dereferencing an empty optional.
fs::path commitDraft(Draft& draft, const std::string& summary) {
  std::string error;
  const auto path = draft.commit(PlayerText{summary, ""}, error);
  EXPECT_TRUE(path.has_value()) << error;
  return path.value_or(fs::path());
}

// Follows the order attach needs: get the location inside the draft from pathFor, write the file
// there, then attach it. A failed ASSERT only returns from this helper.
void attachText(Draft& draft, const std::string& name, AttachmentRole role, const std::string& label) {
  std::string error;
  const auto path = draft.pathFor(name, error);
  ASSERT_TRUE(path.has_value()) << error;
  writeText(*path, "contents of " + name);
  ASSERT_TRUE(draft.attach(name, role, label, error)) << error;
}

// The stamp uses whole UTC seconds with the fraction dropped, never rounded. For example,
// 1709251199.999999 stays on 2024-02-29 and does not move to March 1. A time of -0.5 s goes down
// to 1969-12-31T23:59:59 rather than toward zero.
TEST(Draft, NamesDraftByUtcSecondAndRecordsCreation) {
  struct Case {
    TimePoint created;
    std::string stamp;
    std::string iso;
  };
  const Case cases[] = {
      {kCreated, "20240506-070809", "2024-05-06T07:08:09Z"},
      {TimePoint(seconds(1709251199)) + microseconds(999999), "20240229-235959", "2024-02-29T23:59:59Z"},
      {TimePoint(seconds(0)), "19700101-000000", "1970-01-01T00:00:00Z"},
      // Before 1970 the fraction still goes down to the whole second.
      {TimePoint(microseconds(-500000)), "19691231-235959", "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    TempDir dir;
    Draft draft = openDraft(dir.path(), c.created);
    EXPECT_EQ(draft.directory(), fs::path(dir.path()) / (c.stamp + ".draft"));
    EXPECT_EQ(draft.report().created, c.iso);
    EXPECT_EQ(draft.report().application, "Zolte test");
    // A freshly opened draft holds nothing but its marker.
    EXPECT_EQ(entryNames(draft.directory().string()), std::vector<std::string>{".bug-report-draft"});
  }
}

// open creates every missing parent of the root. If the root is an existing file, open fails and
// the error starts with the path.
TEST(Draft, CreatesMissingRootAndRefusesOneThatIsAFile) {
  TempDir dir;
  Draft draft = openDraft(dir.file("a/b/bug-reports"));
  EXPECT_TRUE(fs::is_directory(draft.directory()));

  writeText(dir.file("file"), "x");
  std::string error;
  EXPECT_FALSE(Draft::open(dir.file("file"), "Zolte", kCreated, error).has_value());
  EXPECT_TRUE(error.starts_with("cannot create " + dir.file("file") + ": ")) << error;
}

// The first draft takes the bare stamp name, and later drafts in the same second take -2, then -3,
// even half a second later. In the sorted listing "-2" and "-3" come first because '-' sorts
// before '.'.
TEST(Draft, SameSecondTakesNumberedNamesAndCommitsDoToo) {
  TempDir dir;
  Draft first = openDraft(dir.path());
  Draft second = openDraft(dir.path(), kCreated + microseconds(500000));
  Draft third = openDraft(dir.path());
  EXPECT_EQ(entryNames(dir.path()),
            (std::vector<std::string>{"20240506-070809-2.draft", "20240506-070809-3.draft", "20240506-070809.draft"}));

  // Committed names are numbered in commit order, not draft order. The second draft commits first
  // and gets the bare slug, and "Same bug!" slugs to the same text, so it takes -3.
  EXPECT_EQ(commitDraft(second, "Same bug"), fs::path(dir.file("20240506-070809-same-bug")));
  EXPECT_EQ(commitDraft(first, "Same bug"), fs::path(dir.file("20240506-070809-same-bug-2")));
  EXPECT_EQ(commitDraft(third, "Same bug!"), fs::path(dir.file("20240506-070809-same-bug-3")));
}

// Only ASCII letters (lowercased) and digits are kept, and each run of anything else becomes one
// hyphen, trimmed at both ends. Non-ASCII bytes count as separators, so "café" gives "caf". A
// summary with no letters or digits gives "report". The length stops at 48, but a pending hyphen
// is added together with the character after it. That is how 47 letters plus " bc" reach 49, while
// 45 plus " bcd" stop at 48.
TEST(Draft, SlugKeepsLettersAndDigitsOfTheSummary) {
  struct Case {
    std::string summary;
    std::string slug;
  };
  const Case cases[] = {
      {"  Game froze -- on the 2nd level!", "game-froze-on-the-2nd-level"},
      {"ABC", "abc"},
      {"!!! ???", "report"},
      {"\xC3\xA9\xC3\xA8\xE2\x82\xAC", "report"},
      {"caf\xC3\xA9 au lait", "caf-au-lait"},
      {"\x01x\x7Fy\t", "x-y"},
      {"CON", "con"},
      {std::string(60, 'a'), std::string(48, 'a')},
      // A separator and a letter may carry the slug from 47 to 49.
      {std::string(47, 'a') + " bc", std::string(47, 'a') + "-b"},
      {std::string(45, 'a') + " bcd", std::string(45, 'a') + "-bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    TempDir dir;
    Draft draft = openDraft(dir.path());
    EXPECT_EQ(commitDraft(draft, c.summary), fs::path(dir.file("20240506-070809-" + c.slug)));
  }
}

// Blank-only summaries are refused before anything is written, and the draft stays open for
// another try.
TEST(Draft, RefusesSummaryOfOnlyBlanks) {
  TempDir dir;
  Draft draft = openDraft(dir.path());
  for (const std::string summary : {"", " \t\r\n "}) {
    std::string error;
    EXPECT_FALSE(draft.commit(PlayerText{summary, "text"}, error).has_value());
    EXPECT_EQ(error, "write a one-line summary first");
  }
  EXPECT_TRUE(draft.isOpen());
  EXPECT_EQ(entryNames(draft.directory().string()), std::vector<std::string>{".bug-report-draft"});
}

// pathFor accepts exactly one path component that is not "." or "..", with no slash, backslash or
// NUL. The report's own file names are reserved only in their exact case, and leading dots are
// allowed. Only the plain-name error quotes the name.
TEST(Draft, AttachmentNamesMustBePlainAndNotReserved) {
  TempDir dir;
  Draft draft = openDraft(dir.path());
  const std::string plainError = "attachment name must be one plain file name: '";
  const std::string reservedError = "attachment name is reserved for the report itself: ";
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"", plainError + "'"},
      {".", plainError + ".'"},
      {"..", plainError + "..'"},
      {"a/b", plainError + "a/b'"},
      {"../x", plainError + "../x'"},
      {"/etc/passwd", plainError + "/etc/passwd'"},
      {"dir/", plainError + "dir/'"},
      {"a\\b", plainError + "a\\b'"},
      {std::string("x\0y", 3), plainError + std::string("x\0y", 3) + "'"},
      {"README.md", reservedError + "README.md"},
      {"report.json", reservedError + "report.json"},
      {".bug-report-draft", reservedError + ".bug-report-draft"},
      {"readme.md", ""},
      {"Report.JSON", ""},
      {"..x", ""},
      {".hidden", ""},
      {"screen shot (1).png", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto path = draft.pathFor(c.name, error);
    if (c.error.empty()) {
      ASSERT_TRUE(path.has_value()) << error;
      EXPECT_EQ(*path, draft.directory() / c.name);
    } else {
      EXPECT_FALSE(path.has_value());
      EXPECT_EQ(error, c.error);
      // attach rejects the same names, so a bad name cannot be attached by skipping pathFor.
      EXPECT_FALSE(draft.attach(c.name, AttachmentRole::context, "", error));
    }
  }
  // Neither call creates anything in the draft.
  EXPECT_EQ(entryNames(draft.directory().string()), std::vector<std::string>{".bug-report-draft"});
}

// attach needs a regular file already at the draft location, and a directory counts as not
// written. A second attach of the same name is refused and keeps the first label and role.
TEST(Draft, AttachesOnlyWrittenFilesOnce) {
  TempDir dir;
  Draft draft = openDraft(dir.path());
  std::string error;
  EXPECT_FALSE(draft.attach("screen.png", AttachmentRole::screenshot, "Screen", error));
  EXPECT_EQ(error, "attachment was not written: " + (draft.directory() / "screen.png").string());
  fs::create_directory(draft.directory() / "folder");
  EXPECT_FALSE(draft.attach("folder", AttachmentRole::context, "", error));
  EXPECT_EQ(error, "attachment was not written: " + (draft.directory() / "folder").string());

  attachText(draft, "screen.png", AttachmentRole::screenshot, "Screen");
  EXPECT_FALSE(draft.attach("screen.png", AttachmentRole::reference, "Again", error));
  EXPECT_EQ(error, "already attached: screen.png");
  ASSERT_EQ(draft.report().attachments.size(), 1u);
  EXPECT_EQ(draft.report().attachments[0].label, "Screen");
}

// commit serializes the report built from all earlier calls. The description stays byte for byte,
// repeated fact keys stay in insertion order, and attachments keep their order. The marker is gone
// from the committed directory.
TEST(Draft, CommitWritesBothFilesAndMovesTheDirectory) {
  TempDir dir;
  Draft draft = openDraft(dir.path());
  attachText(draft, "screen.png", AttachmentRole::screenshot, "Screen");
  attachText(draft, "repro.pad", AttachmentRole::reproduction, "Pad");
  draft.addFact("frame", "12");
  draft.addFact("frame", "13");
  draft.setReproduction({"Replay it", {"one", "two"}, "run"});
  const fs::path draftDirectory = draft.directory();

  std::string error;
  const auto path = draft.commit(PlayerText{"Sky is black", "  kept as typed \n"}, error);
  ASSERT_TRUE(path.has_value()) << error;
  EXPECT_FALSE(draft.isOpen());
  EXPECT_EQ(*path, fs::path(dir.file("20240506-070809-sky-is-black")));
  EXPECT_FALSE(fs::exists(draftDirectory));
  EXPECT_EQ(entryNames(path->string()), (std::vector<std::string>{"README.md", "report.json", "repro.pad", "screen.png"}));

  bug_report::Report expected;
  expected.application = "Zolte test";
  expected.created = "2024-05-06T07:08:09Z";
  expected.summary = "Sky is black";
  expected.description = "  kept as typed \n";
  expected.facts = {{"frame", "12"}, {"frame", "13"}};
  expected.attachments = {{"screen.png", AttachmentRole::screenshot, "Screen"},
                          {"repro.pad", AttachmentRole::reproduction, "Pad"}};
  expected.reproduction = {"Replay it", {"one", "two"}, "run"};
  EXPECT_EQ(readText((*path / "report.json").string()), bug_report::toJson(expected));
  EXPECT_EQ(readText((*path / "README.md").string()), bug_report::toMarkdown(expected));

  // After commit the draft is closed. discard then does nothing, and pruning ignores the committed
  // directory because its name has no .draft ending.
  EXPECT_FALSE(draft.commit(PlayerText{"Again", ""}, error).has_value());
  EXPECT_EQ(error, "this draft was already committed or discarded");
  draft.discard();
  Draft::pruneAbandoned(dir.path());
  EXPECT_TRUE(fs::exists(*path / "report.json"));
}

// A directory named README.md makes that write fail.
TEST(Draft, FailedCommitLeavesTheDraftOpenToRetry) {
  TempDir dir;
  Draft draft = openDraft(dir.path());
  // Something in the way of README.md: the write cannot replace a directory.
  fs::create_directory(draft.directory() / "README.md");
  std::string error;
  EXPECT_FALSE(draft.commit(PlayerText{"First try", ""}, error).has_value());
  EXPECT_TRUE(error.starts_with("cannot write " + (draft.directory() / "README.md").string() + ": ")) << error;
  EXPECT_TRUE(draft.isOpen());
  // report.json is written before README.md, and the marker stays, so the directory is still a
  // draft that can be committed or pruned.
  EXPECT_TRUE(fs::exists(draft.directory() / "report.json"));
  EXPECT_TRUE(fs::exists(draft.directory() / ".bug-report-draft"));

  // Removing the obstacle lets the same draft commit again, this time under the new summary's
  // slug.
  fs::remove(draft.directory() / "README.md");
  EXPECT_EQ(commitDraft(draft, "Second try"), fs::path(dir.file("20240506-070809-second-try")));
}

// discard deletes the directory with its attachments and may be called again. Destroying an open
// draft also deletes it, while a committed draft's destructor leaves its result alone.
TEST(Draft, DiscardAndDestructionDeleteOnlyOpenDrafts) {
  TempDir dir;
  fs::path discarded;
  {
    Draft draft = openDraft(dir.path());
    attachText(draft, "state.bin", AttachmentRole::context, "");
    discarded = draft.directory();
    draft.discard();
    EXPECT_FALSE(draft.isOpen());
    draft.discard();
    std::string error;
    EXPECT_FALSE(draft.commit(PlayerText{"Late", ""}, error).has_value());
    EXPECT_EQ(error, "this draft was already committed or discarded");
  }
  EXPECT_FALSE(fs::exists(discarded));

  fs::path dropped;
  fs::path kept;
  {
    Draft draft = openDraft(dir.path());
    dropped = draft.directory();
    Draft other = openDraft(dir.path());
    kept = commitDraft(other, "Kept");
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{kept.filename().string()});
}

// discard deletes only a directory that still has its marker, so an unmarked one survives.
TEST(Draft, DiscardSparesADirectoryThatLostItsMarker) {
  TempDir dir;
  Draft draft = openDraft(dir.path());
  const fs::path directory = draft.directory();
  fs::remove(directory / ".bug-report-draft");
  draft.discard();
  EXPECT_TRUE(fs::exists(directory));
}

// Moving leaves the source closed. Move assignment first deletes the target's own open draft, and
// assigning a draft to itself keeps it open and on disk.
TEST(Draft, MovesTransferTheDraft) {
  TempDir dir;
  Draft source = openDraft(dir.path());
  const fs::path first = source.directory();
  Draft moved(std::move(source));
  EXPECT_FALSE(source.isOpen());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(moved.isOpen());
  EXPECT_EQ(moved.directory(), first);

  Draft target = openDraft(dir.path());
  const fs::path second = target.directory();
  target = std::move(moved);  // the target's own draft goes first
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(target.directory(), first);
  Draft& alias = target;
  // Going through a reference makes the self-move explicit.
  target = std::move(alias);
  EXPECT_TRUE(target.isOpen());
  EXPECT_TRUE(fs::exists(first));
}

// The marker's owner text of a live draft of this process.
std::pair<long, unsigned long long> ownerOf(const Draft& draft) {
  // The marker holds the process id, then the start value, separated by whitespace.
  std::istringstream in(readText((draft.directory() / ".bug-report-draft").string()));
  long pid = 0;
  unsigned long long start = 0;
  in >> pid >> start;
  return {pid, start};
}

// Marked drafts are deleted when the owner text is empty, unreadable, or names a process that is
// not running. A matching process id with a different start value counts as a different process. A
// draft whose marker matches this process survives even without a Draft object. So do names that
// are not a stem plus .draft, recent unmarked directories, a marker that is a directory, and plain
// files.
TEST(DraftPrune, DeletesOnlyDraftsNoLiveProcessWrites) {
  TempDir dir;
  const fs::path root = dir.file("root");
  Draft live = openDraft(root);
  const auto [pid, start] = ownerOf(live);
  ASSERT_EQ(pid, static_cast<long>(::getpid()));
  // A nonzero start is needed for the start+1 case to differ meaningfully from the live one.
  ASSERT_GT(start, 0u);

  const auto makeDraft = [](const fs::path& path, const std::string& marker) {
    fs::create_directories(path);
    writeText((path / ".bug-report-draft").string(), marker);
    writeText((path / "screen.png").string(), "png");
  };
  makeDraft(root / "legacy.draft", "");
  makeDraft(root / "garbage.draft", "not an owner");
  makeDraft(root / "dead.draft", "999999999 12345\n");
  makeDraft(root / "reused-id.draft", fmt::format("{} {}\n", pid, start + 1));
  makeDraft(root / "second-game.draft", fmt::format("{} {}\n", pid, start));
  makeDraft(root / ".draft", "");
  makeDraft(root / "draft", "");
  fs::create_directory(root / "unmarked.draft");
  fs::create_directories(root / "marker-is-a-folder.draft/.bug-report-draft");
  writeText((root / "file.draft").string(), "");
  // A link is removed, never what it points at.
  makeDraft(dir.file("elsewhere.draft"), "");
  // Pruning removes the link itself and leaves the linked directory's contents in place.
  fs::create_directory_symlink(dir.file("elsewhere.draft"), root / "link.draft");

  Draft::pruneAbandoned(root);
  EXPECT_EQ(entryNames(root.string()),
            (std::vector<std::string>{".draft", live.directory().filename().string(), "draft", "file.draft",
                                      "marker-is-a-folder.draft", "second-game.draft", "unmarked.draft"}));
  EXPECT_TRUE(fs::exists(dir.file("elsewhere.draft/screen.png")));
  // A missing root is not an error.
  Draft::pruneAbandoned(dir.file("missing"));
}

// An owner killed between making its draft and writing the marker leaves an
// unmarked directory: it goes once it is old, and only under a draft's name.
TEST(DraftPrune, DeletesOldUnmarkedDraftsNamedAsOurs) {
  TempDir dir;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    std::string name;
    bool aged;
    bool kept;
  };
  // Only names of the form eight digits, a hyphen, six digits, an optional -N and .draft count as
  // unmarked drafts, and only once they are an hour old. An empty number, a seven-digit date or a
  // missing suffix keeps the directory.
  const Case cases[] = {
      {"20240506-070809.draft", true, false},
      {"20240506-070809-3.draft", true, false},
      {"20240506-070810.draft", false, true},  // its owner may be writing the marker now
      {"20240506-070809-.draft", true, true},
      {"2024056-070809.draft", true, true},
      {"notes.draft", true, true},
      {"20240506-070809", true, true},
  };
  for (const Case& c : cases) {
    fs::create_directory(dir.file(c.name));
    writeText(dir.file(c.name + "/screen.png"), "png");
    // The age is set after the file is written, because writing into a directory updates its
    // modification time.
    if (c.aged) fs::last_write_time(dir.file(c.name), old);
  }
  Draft::pruneAbandoned(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir.file(c.name)), c.kept);
  }
}

// A child process opens a draft and holds it: pruning leaves it alone while
// the child runs, and deletes it once the child has died without a word.
TEST(DraftPrune, SparesTheDraftOfARunningProcess) {
  // Two pipes let the parent learn the draft's name and keep the child blocked until it is killed.
  TempDir dir;
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(toParent[0]);
    ::close(toChild[1]);
    std::string error;
    auto draft = Draft::open(dir.path(), "child", kCreated, error);
    // A lone newline reports a failed open, which leaves the parent's name empty and fails the
    // assert below.
    const std::string name = draft ? draft->directory().filename().string() + "\n" : "\n";
    if (::write(toParent[1], name.data(), name.size()) < 0) ::_exit(2);
    char ignored;
    // The parent never writes to this pipe. SIGKILL ends the child without running Draft's
    // destructor, which leaves the directory behind as a crash would.
    [[maybe_unused]] const auto got = ::read(toChild[0], &ignored, 1);  // returns only when killed
    ::_exit(0);
  }
  ::close(toParent[1]);
  ::close(toChild[0]);
  // Reads the draft name one byte at a time up to the newline.
  std::string name;
  char c;
  while (::read(toParent[0], &c, 1) == 1 && c != '\n') name += c;
  ::close(toParent[0]);
  ASSERT_FALSE(name.empty());

  // The child is still running and its start value matches, so the draft must survive.
  Draft::pruneAbandoned(dir.path());
  EXPECT_TRUE(fs::exists(dir.file(name + "/.bug-report-draft")));

  ::kill(child, SIGKILL);
  int status = 0;
  // Reaping the child removes its process entry before the second prune checks whether the owner
  // is alive.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(toChild[1]);
  // Killing the owner does not remove the draft; only the next prune does.
  EXPECT_TRUE(fs::exists(dir.file(name)));
  Draft::pruneAbandoned(dir.path());
  EXPECT_FALSE(fs::exists(dir.file(name)));
}

}  // namespace
