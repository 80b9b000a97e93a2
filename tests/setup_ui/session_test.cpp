/*
 * Tests for setup_ui::Session, which matches the files a player chooses against a Config's file
 * specs. It either adopts a file where it lies (use_in_place) or copies it into a randomly named
 * staging directory under the SessionOptions root, then passes the staged set to an optional
 * validator callback. Each test writes files into a TempDir and drives add_selected,
 * validate_if_ready and reset. It then checks the status, the message, each entry's provided flag
 * and what exists on disk. Status runs collecting, ready, then accepted or rejected, and reset
 * returns it to collecting.
 */
#include "setup_ui/session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using setup_ui::Config;
using setup_ui::FileSpec;
using setup_ui::Session;
using setup_ui::SessionOptions;
using setup_ui::StagedFile;
using setup_ui::Status;
using test_support::readText;
using test_support::TempDir;
using test_support::writeText;

// A one-spec set whose file name is empty; the tests below show that such a spec takes whatever
// single file or folder is chosen.
Config oneFile(bool inPlace) {
  Config config;
  config.files = {{"disc", "", "Disc image"}};
  config.use_in_place = inPlace;
  return config;
}

// Two specs matched by file name, one.bin and two.bin; with archive set, a single .zip may stand
// for the whole set instead.
Config twoFiles(bool inPlace, bool archive = false) {
  Config config;
  config.files = {{"first", "one.bin", "First"}, {"second", "two.bin", "Second"}};
  config.use_in_place = inPlace;
  config.accept_archive = archive;
  return config;
}

// What a session shows after each step.
struct Seen {
  // The count add_selected returns, that is, how many specs this step newly placed.
  std::size_t placed;
  // What add_selected leaves in its out-parameter, empty on full success.
  std::string error;
  Status status;
  std::string message;
  // One flag per entry, in entries() order.
  std::vector<bool> provided;
};

// Flattens the entries' provided flags so a whole step can be compared in one expectation.
std::vector<bool> provided(const Session& session) {
  std::vector<bool> flags;
  for (const setup_ui::Entry& entry : session.entries()) flags.push_back(entry.provided);
  return flags;
}

// Runs one add_selected call and checks all five things a player could observe afterwards.
void expectStep(Session& session, const std::vector<fs::path>& paths, const Seen& want) {
  SCOPED_TRACE(fmt::format("choosing {} path(s), first '{}'", paths.size(), paths.empty() ? "" : paths[0].string()));
  // Seeded with a non-empty value so each step proves add_selected overwrites the error, with ""
  // when nothing went wrong.
  std::string error = "stale";
  EXPECT_EQ(session.add_selected(paths, error), want.placed);
  EXPECT_EQ(error, want.error);
  EXPECT_EQ(session.status(), want.status);
  EXPECT_EQ(session.message(), want.message);
  EXPECT_EQ(provided(session), want.provided);
}

TEST(Session, StartsCollectingWithNothingOnDisk) {
  TempDir dir;
  // The second option is the copy size limit in bytes; construction alone must not create the
  // staging root.
  Session session(twoFiles(false), {dir.file("staging"), 1024}, nullptr);
  EXPECT_EQ(session.status(), Status::collecting);
  EXPECT_EQ(session.message(), "");
  EXPECT_EQ(session.progress(), 0);
  EXPECT_TRUE(session.staging_directory().empty());
  ASSERT_EQ(session.entries().size(), 2u);
  EXPECT_EQ(session.entries()[1].spec.label, "Second");
  EXPECT_FALSE(fs::exists(dir.file("staging")));
  std::string error;
  // An empty selection places nothing and still reports a reason.
  EXPECT_EQ(session.add_selected({}, error), 0u);
  EXPECT_EQ(error, "no files were selected");
}

TEST(Session, SingleFileSetInPlaceAdoptsOneFileOrFolder) {
  TempDir dir;
  fs::create_directory(dir.file("folder"));
  writeText(dir.file("disc.chd"), "12345");
  Session session(oneFile(true), {dir.file("staging")}, nullptr);
  // A folder is adopted as is, counted as 0 bytes.
  expectStep(session, {dir.file("folder")}, {1, "", Status::ready, "", {true}});
  EXPECT_EQ(session.entries()[0].bytes, 0u);
  // Two paths for a one-spec set are refused whole, and the earlier adoption stays, so status
  // remains ready.
  expectStep(session, {dir.file("disc.chd"), dir.file("folder")},
             {0, "choose a single file or folder", Status::ready, "", {true}});
  expectStep(session, {dir.file("disc.chd")}, {1, "", Status::ready, "", {true}});
  EXPECT_EQ(session.entries()[0].bytes, 5u);
  // A path that cannot be read drops the earlier choice: the flag clears and status falls back to
  // collecting.
  expectStep(session, {dir.file("nothing here")}, {0, "the selected location could not be read", Status::collecting, "", {false}});
  // In-place mode never needs a staging directory, so none is made.
  EXPECT_TRUE(session.staging_directory().empty());
  EXPECT_FALSE(fs::exists(dir.file("staging")));
}

// Disc images run to hundreds of megabytes: the copy bound must not reach
// a file used where it lies.
TEST(Session, AdoptsALargeDiscImageButRefusesToCopyIt) {
  TempDir dir;
  const std::string image = dir.file("large.chd");
  writeText(image, "");
  // 3 GiB is 3221225472 bytes; resize_file extends the file without writing data, so the test
  // stays fast.
  const std::uint64_t size = 3ull * 1024 * 1024 * 1024;  // sparse: no blocks are written
  fs::resize_file(image, size);
  std::vector<StagedFile> seen;
  {
    Session inPlace(oneFile(true), {dir.file("staging")}, [&](const std::vector<StagedFile>& files) {
      seen = files;
      return std::string();
    });
    expectStep(inPlace, {image}, {1, "", Status::ready, "", {true}});
    EXPECT_EQ(inPlace.entries()[0].bytes, size);
    inPlace.validate_if_ready();
    EXPECT_EQ(inPlace.status(), Status::accepted);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, fs::path(image));
    EXPECT_EQ(seen[0].bytes, size);
  }
  Session copying(oneFile(false), {dir.file("staging")}, nullptr);
  // In copy mode the default limit refuses the same file, although the staging directory was
  // already created.
  expectStep(copying, {image}, {0, "the selected file is larger than this setup accepts", Status::collecting, "", {false}});
  EXPECT_TRUE(fs::is_empty(copying.staging_directory()));
  // The refused source keeps its full size.
  EXPECT_EQ(fs::file_size(image), size);
}

TEST(Session, SingleFileSetInCopyModeCopiesIntoStaging) {
  TempDir dir;
  writeText(dir.file("disc.chd"), "disc bytes");
  std::vector<StagedFile> seen;
  fs::path staging;
  {
    Session session(oneFile(false), {dir.file("staging")}, [&](const std::vector<StagedFile>& files) {
      seen = files;
      return std::string();
    });
    expectStep(session, {dir.file("disc.chd")}, {1, "", Status::ready, "", {true}});
    staging = session.staging_directory();
    ASSERT_FALSE(staging.empty());
    // Each session's staging directory is a child of the configured root.
    EXPECT_EQ(staging.parent_path(), fs::path(dir.file("staging")));
    EXPECT_EQ(readText((staging / "disc.chd").string()), "disc bytes");
    session.validate_if_ready();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, staging / "disc.chd");
    // "disc bytes" is 10 bytes long.
    EXPECT_EQ(seen[0].bytes, 10u);
    EXPECT_FALSE(seen[0].archive);
    // A folder cannot be copied.
    expectStep(session, {dir.file("staging")}, {0, "the selected file could not be read", Status::collecting, "", {false}});
  }
  // The staging directory goes with the session; the player's file stays.
  EXPECT_FALSE(fs::exists(staging));
  // Only the copy is removed; the file the player chose is left in place.
  EXPECT_EQ(readText(dir.file("disc.chd")), "disc bytes");
}

TEST(Session, TwoNamedFilesCollectUntilBothArePlaced) {
  // The same matching rules hold whether files are adopted or copied.
  for (const bool inPlace : {true, false}) {
    SCOPED_TRACE(inPlace ? "in place" : "copied");
    TempDir dir;
    writeText(dir.file("one.bin"), "1");
    writeText(dir.file("two.bin"), "22");
    writeText(dir.file("other.bin"), "3");
    fs::create_directory(dir.file("again"));
    writeText(dir.file("again/one.bin"), "replacement");
    Session session(twoFiles(inPlace), {dir.file("staging")}, nullptr);
    // The refusal names the foreign file by its file name only.
    const std::string notInSet = "the selection contains a file that is not part of the set: other.bin";
    expectStep(session, {dir.file("other.bin")}, {0, notInSet, Status::collecting, "", {false, false}});
    // While a spec is missing, both the error and the session message name the file still needed.
    expectStep(session, {dir.file("one.bin")}, {1, "Still needed: two.bin", Status::collecting, "Still needed: two.bin", {true, false}});
    // The first file placed for a spec stays.
    expectStep(session, {dir.file("again/one.bin")}, {0, "Still needed: two.bin", Status::collecting, "Still needed: two.bin", {true, false}});
    // A mixed selection places what matches (1) and still reports the foreign file; completing the
    // set empties the message.
    expectStep(session, {dir.file("other.bin"), dir.file("two.bin")}, {1, notInSet, Status::ready, "", {true, true}});
    EXPECT_EQ(session.entries()[0].bytes, 1u);
    EXPECT_EQ(session.entries()[1].bytes, 2u);
    if (!inPlace) {
      EXPECT_EQ(readText((session.staging_directory() / "one.bin").string()), "1");
    }
    // reset forgets every placement and the staging path in either mode.
    session.reset();
    EXPECT_EQ(session.status(), Status::collecting);
    EXPECT_EQ(provided(session), (std::vector<bool>{false, false}));
    EXPECT_TRUE(session.staging_directory().empty());
  }
}

TEST(Session, OneZipArchiveStandsForTheSet) {
  struct Case {
    const char* name;
    bool archive;
  };
  // Only a name ending in lowercase ".zip" with a non-empty stem counts as an archive; the others
  // are refused as foreign files.
  const Case cases[] = {{"a.zip", true}, {"game.ZIP", false}, {".zip", false}, {"zip", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeText(dir.file(c.name), "PK");
    std::vector<StagedFile> seen;
    Session session(twoFiles(false, true), {dir.file("staging")}, [&](const std::vector<StagedFile>& files) {
      seen = files;
      return std::string();
    });
    std::string error;
    EXPECT_EQ(session.add_selected({dir.file(c.name)}, error), c.archive ? 1u : 0u);
    EXPECT_EQ(session.status(), c.archive ? Status::ready : Status::collecting);
    if (!c.archive) {
      EXPECT_EQ(error, std::string("the selection contains a file that is not part of the set: ") + c.name);
      continue;
    }
    EXPECT_EQ(error, "");
    // An archive marks no spec as provided, yet it makes the session ready.
    EXPECT_EQ(provided(session), (std::vector<bool>{false, false}));  // the validator looks inside, not the session
    session.validate_if_ready();
    EXPECT_EQ(session.status(), Status::accepted);
    EXPECT_EQ(session.message(), "Files accepted.");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].archive);
    // The validator receives a spec built for the archive: the id "archive" and the chosen file
    // name as label.
    EXPECT_EQ(seen[0].spec.id, "archive");
    EXPECT_EQ(seen[0].spec.label, c.name);
    EXPECT_EQ(seen[0].path.parent_path(), session.staging_directory());
    const std::string copied = seen[0].path.filename().string();
    // The copy is named "archive-" (8 characters), then 8 random characters, then ".zip" (4), for
    // 20 in all.
    EXPECT_TRUE(copied.starts_with("archive-") && copied.ends_with(".zip") && copied.size() == 20) << copied;
    EXPECT_EQ(readText(seen[0].path.string()), "PK");
  }
}

TEST(Session, CopiesFilesUpToTheSizeLimit) {
  struct Case {
    std::uint64_t bytes;
    std::size_t placed;
    std::string error;
  };
  // With a limit of 8, an 8-byte file is copied and a 9-byte one is refused, so the bound is
  // inclusive.
  const Case cases[] = {{8, 1, "Still needed: two.bin"}, {9, 0, "the selected file is larger than this setup accepts"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir dir;
    writeText(dir.file("one.bin"), std::string(c.bytes, 'x'));
    Session session(twoFiles(false), {dir.file("staging"), 8}, nullptr);
    std::string error;
    EXPECT_EQ(session.add_selected({dir.file("one.bin")}, error), c.placed);
    EXPECT_EQ(error, c.error);
    // A refused copy leaves nothing behind in staging.
    EXPECT_EQ(fs::exists(session.staging_directory() / "one.bin"), c.placed == 1);
  }
}

TEST(Session, RejectedSelectionIsValidatedAgainWhenCompleteAgain) {
  TempDir dir;
  writeText(dir.file("one.bin"), "1");
  writeText(dir.file("two.bin"), "2");
  std::vector<std::string> answers = {"two.bin is from another disc", ""};
  int calls = 0;
  Config config = twoFiles(true);
  config.accepted_message = "All set.";
  // An empty staging root is enough here because in-place mode never copies.
  Session session(config, {}, [&](const std::vector<StagedFile>& files) {
    EXPECT_EQ(files.size(), 2u);
    // Answers are taken in call order: a non-empty answer rejects with that text, and an empty one
    // accepts.
    return answers[static_cast<std::size_t>(calls++)];
  });
  session.validate_if_ready();  // nothing to validate while collecting
  EXPECT_EQ(calls, 0);
  std::string error;
  session.add_selected({dir.file("one.bin"), dir.file("two.bin")}, error);
  ASSERT_EQ(session.status(), Status::ready);
  session.validate_if_ready();
  EXPECT_EQ(session.status(), Status::rejected);
  EXPECT_EQ(session.message(), "two.bin is from another disc");
  session.validate_if_ready();  // rejected stays rejected until the set is complete again
  EXPECT_EQ(calls, 1);
  // Choosing an already provided file places nothing new, but it moves a rejected set back to
  // ready for another validation.
  expectStep(session, {dir.file("two.bin")}, {0, "", Status::ready, "", {true, true}});
  session.validate_if_ready();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(session.status(), Status::accepted);
  // On acceptance the session shows the config's accepted_message.
  EXPECT_EQ(session.message(), "All set.");
  // Accepted stays accepted under later choices; only a reset leaves it.
  expectStep(session, {dir.file("one.bin")}, {0, "", Status::accepted, "", {true, true}});
  // The validator is not called again once accepted.
  session.validate_if_ready();
  EXPECT_EQ(calls, 2);
  session.reset();
  EXPECT_EQ(session.status(), Status::collecting);
  EXPECT_EQ(session.message(), "");
}

TEST(Session, WithoutAValidatorAReadySetIsAccepted) {
  TempDir dir;
  writeText(dir.file("disc.chd"), "x");
  Session session(oneFile(true), {}, nullptr);
  std::string error;
  session.add_selected({dir.file("disc.chd")}, error);
  // With no validator, validate_if_ready moves a ready set straight to accepted.
  session.validate_if_ready();
  EXPECT_EQ(session.status(), Status::accepted);
  EXPECT_EQ(session.message(), "");  // the accepted message is the validator's answer's
}

TEST(Session, StagingDirectoriesHaveFreshRandomNames) {
  TempDir dir;
  writeText(dir.file("disc.chd"), "x");
  // A directory that already exists with the staging prefix must survive every session's cleanup.
  fs::create_directories(dir.file("staging/setup-keepthis"));
  writeText(dir.file("staging/setup-keepthis/precious"), "mine");
  std::set<std::string> names;
  std::vector<std::unique_ptr<Session>> sessions;
  for (int i = 0; i < 20; ++i) {
    sessions.push_back(std::make_unique<Session>(oneFile(false), SessionOptions{dir.file("staging")}, nullptr));
    std::string error;
    ASSERT_EQ(sessions.back()->add_selected({dir.file("disc.chd")}, error), 1u) << error;
    const std::string name = sessions.back()->staging_directory().filename().string();
    // Six characters of "setup-" and eight random characters make 14.
    ASSERT_EQ(name.size(), 14u) << name;
    EXPECT_TRUE(name.starts_with("setup-")) << name;
    // The random part uses lowercase letters and digits, without i, l, o, 0 or 1.
    EXPECT_EQ(name.find_first_not_of("abcdefghjkmnpqrstuvwxyz23456789", 6), std::string::npos) << name;
    names.insert(name);
  }
  // Twenty sessions gave twenty different names.
  EXPECT_EQ(names.size(), 20u);
  // A new choice starts a new directory.
  const fs::path before = sessions[0]->staging_directory();
  std::string error;
  sessions[0]->add_selected({dir.file("disc.chd")}, error);
  // A new copy-mode choice moves to a new directory and removes the old one.
  EXPECT_NE(sessions[0]->staging_directory(), before);
  EXPECT_FALSE(fs::exists(before));
  // Destroying the sessions removes their directories, leaving only the entry that was already
  // there.
  sessions.clear();
  EXPECT_EQ(test_support::entryNames(dir.file("staging")), std::vector<std::string>{"setup-keepthis"});
  EXPECT_EQ(readText(dir.file("staging/setup-keepthis/precious")), "mine");
}

TEST(Session, ReportsAStagingAreaThatCannotBeMade) {
  TempDir dir;
  writeText(dir.file("blocker"), "");
  writeText(dir.file("disc.chd"), "x");
  // The root lies under a regular file, so the directory cannot be created.
  Session session(oneFile(false), {dir.file("blocker/staging")}, nullptr);
  std::string error;
  EXPECT_EQ(session.add_selected({dir.file("disc.chd")}, error), 0u);
  EXPECT_TRUE(error.starts_with("The setup area could not be created: ")) << error;
  // The failure is shown to the player as the session message as well as being returned.
  EXPECT_EQ(session.message(), error);
  EXPECT_EQ(session.status(), Status::collecting);
}

TEST(Session, DiscardsStaleStagingDirectories) {
  TempDir dir;
  fs::create_directories(dir.file("root/setup-old1/inner"));
  writeText(dir.file("root/setup-old2"), "");
  writeText(dir.file("root/keep.txt"), "");
  fs::create_directory(dir.file("root/settings"));
  // Every entry whose name starts with "setup-" is removed, whether a file or a directory with
  // contents; the other entries stay.
  Session::discard_stale_staging(dir.file("root"));
  EXPECT_EQ(test_support::entryNames(dir.file("root")), (std::vector<std::string>{"keep.txt", "settings"}));
  Session::discard_stale_staging(dir.file("no such root"));  // left alone, no failure
}

TEST(Session, ClampsProgress) {
  Session session(oneFile(true), {}, nullptr);
  // Values outside [0, 1] are clamped to the nearer bound, and NaN becomes 0.
  const std::pair<double, double> cases[] = {{0.5, 0.5}, {-1, 0}, {2, 1}, {std::nan(""), 0}};
  for (const auto& [given, kept] : cases) {
    session.set_progress(given);
    EXPECT_EQ(session.progress(), kept) << given;
  }
}

}  // namespace
