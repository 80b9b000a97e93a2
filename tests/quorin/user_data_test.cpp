#include "quorin/user_data.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "quorin/regular_file.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorin::platform::Environment;
using test_support::entryNames;
using test_support::readText;
using test_support::TempDir;
using test_support::writeText;

std::string answer(const std::optional<fs::path>& dir) { return dir ? dir->string() : "(none)"; }

TEST(UserData, ResolvesByXdgRules) {
  struct Case {
    std::string name;
    Environment env;
    std::string expected;
  };
  const Case cases[] = {
      {"zolte1", {.home = "/home/p", .xdg_config_home = "/cfg"}, "/cfg/zolte1"},
      {"corvane", {.home = "/home/p"}, "/home/p/.config/corvane"},
      {"a.b_c-d", {.home = "/home/p", .xdg_config_home = "relative/cfg"}, "/home/p/.config/a.b_c-d"},
      {"zolte1", {.home = "relative"}, "(none)"},
      {"zolte1", {}, "(none)"},
      {"..", {.home = "/home/p"}, "(none)"},
      {".", {.home = "/home/p"}, "(none)"},
      {"a/b", {.home = "/home/p"}, "(none)"},
      {"", {.home = "/home/p"}, "(none)"},
      {"with blank", {.home = "/home/p"}, "(none)"},
      {"caf\xc3\xa9", {.home = "/home/p"}, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(quorin::platform::resolve_user_data_directory(c.name, c.env)), c.expected);
  }
}

TEST(UserData, ResolvesTheOtherBaseDirectories) {
  const Environment homeOnly{.home = "/h"};
  const Environment xdg{.home = "/h", .xdg_data_home = "/d", .xdg_cache_home = "/c", .xdg_state_home = "/s",
                        .xdg_runtime_dir = "/r"};
  EXPECT_EQ(answer(quorin::platform::resolve_data_directory("n", homeOnly)), "/h/.local/share/n");
  EXPECT_EQ(answer(quorin::platform::resolve_cache_directory("n", homeOnly)), "/h/.cache/n");
  EXPECT_EQ(answer(quorin::platform::resolve_state_directory("n", homeOnly)), "/h/.local/state/n");
  EXPECT_EQ(answer(quorin::platform::resolve_runtime_directory("n", homeOnly)),
            "/run/user/" + std::to_string(getuid()) + "/n");
  EXPECT_EQ(answer(quorin::platform::resolve_data_directory("n", xdg)), "/d/n");
  EXPECT_EQ(answer(quorin::platform::resolve_cache_directory("n", xdg)), "/c/n");
  EXPECT_EQ(answer(quorin::platform::resolve_state_directory("n", xdg)), "/s/n");
  EXPECT_EQ(answer(quorin::platform::resolve_runtime_directory("n", xdg)), "/r/n");
}

TEST(UserData, OverrideAnswersEveryName) {
  EXPECT_FALSE(quorin::platform::set_user_data_directory("relative/dir"));
  ASSERT_TRUE(quorin::platform::set_user_data_directory("/srv/override"));
  EXPECT_EQ(answer(quorin::platform::user_data_directory("zolte1")), "/srv/override");
  EXPECT_EQ(answer(quorin::platform::user_data_directory("..")), "/srv/override");
  EXPECT_STREQ(quorin_platform_user_data_directory("x"), "/srv/override");
  EXPECT_EQ(quorin_platform_user_data_directory(nullptr), nullptr);
  ASSERT_TRUE(quorin_platform_set_user_data_directory(nullptr));
  EXPECT_NE(answer(quorin::platform::user_data_directory("zolte1")), "/srv/override");
}

TEST(UserData, EnsureMakesDirectoriesPrivate) {
  TempDir dir;
  std::string error;
  const fs::path fresh = fs::path(dir.path()) / "a" / "b";
  ASSERT_TRUE(quorin::platform::ensure_user_data_directory(fresh, error)) << error;
  struct stat info {};
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const fs::path open = fs::path(dir.path()) / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms(0755));
  ASSERT_TRUE(quorin::platform::ensure_user_data_directory(open, error)) << error;
  ASSERT_EQ(stat(open.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(UserData, EnsureRefusesWhatCannotBeADirectory) {
  TempDir dir;
  writeText(dir.file("file"), "x");
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {"", "directory must be an absolute path"},
      {"relative/dir", "directory must be an absolute path"},
      {dir.file("file"), "path exists but is not a directory"},
      {dir.file("file/below"), "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(quorin::platform::ensure_user_data_directory(c.path, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(AtomicWrite, ReplacesContentWithPrivateFile) {
  TempDir dir;
  const std::string path = dir.file("settings.ini");
  writeText(path, "old");
  std::string error;
  ASSERT_TRUE(quorin::platform::write_file_atomically(path, "new content", error)) << error;
  EXPECT_EQ(readText(path), "new content");
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"settings.ini"});
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(quorin::platform::write_file_atomically(path, "", error));
  EXPECT_EQ(readText(path), "");
  EXPECT_TRUE(error.empty());
}

TEST(AtomicWrite, FailuresNameTheStepAndTheReasonAndLeaveNothingBehind) {
  TempDir dir;
  writeText(dir.file("blocker"), "regular");
  // A directory standing where the file should go cannot be replaced.
  fs::create_directory(dir.file("taken"));
  writeText(dir.file("taken/inside"), "keep");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {dir.file("blocker/settings.ini"),
       "could not create a temporary file beside " + dir.file("blocker/settings.ini") + ": Not a directory"},
      {dir.file("missing/settings.ini"),
       "could not create a temporary file beside " + dir.file("missing/settings.ini") + ": No such file or directory"},
      {dir.file("taken"), "could not replace " + dir.file("taken") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(quorin::platform::write_file_atomically(c.path, "x", error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(entryNames(dir.path()), (std::vector<std::string>{"blocker", "taken"}));
  }
  EXPECT_EQ(readText(dir.file("taken/inside")), "keep");
}

// A full disk, made by a file-size limit in a child process: the write
// fails part way through and neither the temporary nor a changed target
// remains.
void writePastTheSizeLimit(const TempDir& dir) {
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1024, 1024};
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string path = dir.file("card");
  std::string error;
  const bool written = quorin::platform::write_file_atomically(path, std::string(4096, 'x'), error);
  std::fprintf(stderr, "%s\n", error.c_str());
  const bool clean = entryNames(dir.path()) == std::vector<std::string>{"card"} && readText(path) == "previous";
  std::_Exit(!written && clean ? 0 : 1);
}

TEST(AtomicWriteDeathTest, ReportsAFullDiskAndRemovesItsTemporary) {
  TempDir dir;
  writeText(dir.file("card"), "previous");
  EXPECT_EXIT(writePastTheSizeLimit(dir), testing::ExitedWithCode(0),
              "could not write " + dir.file("card") + "\\.tmp\\.[A-Za-z0-9]{6}: File too large");
}

// Two processes replace one file as fast as they can while this one reads
// it: every read sees one writer's content whole.
TEST(AtomicWrite, TwoWritersNeverLeaveADamagedFile) {
  TempDir dir;
  const std::string path = dir.file("settings.ini");
  const std::string contents[2] = {std::string(65536, 'a'), std::string(98304, 'b')};
  writeText(path, contents[0]);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  pid_t writers[2];
  for (int i = 0; i < 2; ++i) {
    writers[i] = fork();
    ASSERT_GE(writers[i], 0);
    if (writers[i] == 0) {
      bool ok = true;
      std::string error;
      while (std::chrono::steady_clock::now() < until) {
        ok = quorin::platform::write_file_atomically(path, contents[i], error) && ok;
      }
      std::_Exit(ok ? 0 : 1);
    }
  }
  int reads = 0;
  int damaged = 0;
  while (std::chrono::steady_clock::now() < until) {
    const std::string seen = readText(path);
    ++reads;
    if (seen != contents[0] && seen != contents[1]) ++damaged;
  }
  for (const pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(damaged, 0) << "of " << reads << " reads";
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"settings.ini"});
}

// The file at the path holds its header from the moment it exists: a kill
// between opening and writing can no longer leave an empty, unreadable one.
TEST(StreamedFile, ReplacesTheOldFileOnlyWithItsHeader) {
  TempDir dir;
  const std::string path = dir.file("capture.wav");
  writeText(path, "an older capture");
  std::string error;
  const int fd = quorin::platform::start_streamed_file(path, "HEAD", error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_EQ(readText(path), "HEAD");
  ASSERT_EQ(write(fd, "body", 4), 4);
  close(fd);
  EXPECT_EQ(readText(path), "HEADbody");
  EXPECT_EQ(entryNames(dir.path()), std::vector<std::string>{"capture.wav"});
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Through a link the stream reaches its target; the link stays a link.
  fs::create_symlink("capture.wav", dir.file("latest.wav"));
  const int linked = quorin::platform::start_streamed_file(dir.file("latest.wav"), "NEW", error);
  ASSERT_GE(linked, 0) << error;
  close(linked);
  EXPECT_TRUE(fs::is_symlink(dir.file("latest.wav")));
  EXPECT_EQ(readText(path), "NEW");
}

TEST(StreamedFile, CreatesMissingFoldersOrSaysWhyNot) {
  TempDir dir;
  std::string error;
  const int fd = quorin::platform::start_streamed_file(dir.file("new/deeper/pad.rec"), "H", error);
  ASSERT_GE(fd, 0) << error;
  close(fd);
  EXPECT_EQ(readText(dir.file("new/deeper/pad.rec")), "H");
  writeText(dir.file("blocker"), "regular");
  EXPECT_EQ(quorin::platform::start_streamed_file(dir.file("blocker/sub/pad.rec"), "H", error), -1);
  EXPECT_EQ(error, "could not create the directory " + dir.file("blocker/sub") + ": Not a directory");
  EXPECT_EQ(readText(dir.file("blocker")), "regular");
}

// A file of a sweep's directory: written two hours ago or just now, and
// whether the sweep must keep it.
struct SweptFile {
  std::string name;
  bool aged;
  bool kept;
};

// The process's open descriptors, each with what it names. The listing's
// own descriptor is left out: it is not the sweep's.
std::map<int, std::string> openDescriptors() {
  std::map<int, std::string> open;
  DIR* const listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) {
    ADD_FAILURE() << "cannot list /proc/self/fd";
    return open;
  }
  const int own = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == own) continue;
    std::error_code ec;
    open[std::stoi(name)] = fs::read_symlink("/proc/self/fd/" + name, ec).string();
  }
  ::closedir(listing);
  return open;
}

// What the sweep removed; whether it sweeps or refuses, it must leave the
// process's descriptors as it found them: one closed that was not its own
// (standard input, say) would be handed to the next file the program
// opens. Every sweep is checked, so that the first one to close such a
// descriptor fails, whichever test runs first.
std::size_t sweptKeepingDescriptors(const std::function<std::size_t()>& sweep) {
  const std::map<int, std::string> open = openDescriptors();
  const std::size_t removed = sweep();
  EXPECT_EQ(openDescriptors(), open);
  return removed;
}

void writeSweptFiles(const TempDir& dir, std::span<const SweptFile> files) {
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const SweptFile& file : files) {
    writeText(dir.file(file.name), "x");
    if (file.aged) fs::last_write_time(dir.file(file.name), old);
  }
}

void expectKeptAsTheyShouldBe(const TempDir& dir, std::span<const SweptFile> files) {
  for (const SweptFile& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(fs::exists(dir.file(file.name)), file.kept);
  }
}

TEST(StaleTemporaries, SweepsOnlyOldTemporariesOfTheTarget) {
  TempDir dir;
  const SweptFile files[] = {
      {"card.mcr", true, true},
      {"card.mcr.tmp.Ab3xZ9", true, false},
      {"card.mcr.tmp.Qq0000", false, true},   // a live writer's
      {"card.mcr.tmp.Ab3xZ", true, true},     // not our naming
      {"card.mcr.tmp.Ab3xZ!", true, true},
      {"card.mcr.tmp.Ab3xZ90", true, true},
      {"other.mcr.tmp.Ab3xZ9", true, true},   // another file's
      {"card.mcr.pending", true, true},
  };
  writeSweptFiles(dir, files);
  fs::create_directory(dir.file("card.mcr.tmp.dir999"));
  fs::last_write_time(dir.file("card.mcr.tmp.dir999"), fs::file_time_type::clock::now() - std::chrono::hours(2));
  EXPECT_EQ(sweptKeepingDescriptors([&] {
              return quorin::platform::sweep_stale_temporaries(dir.file("card.mcr"), std::chrono::hours(1));
            }),
            1u);
  expectKeptAsTheyShouldBe(dir, files);
  EXPECT_TRUE(fs::is_directory(dir.file("card.mcr.tmp.dir999")));
  EXPECT_EQ(sweptKeepingDescriptors([&] {
              return quorin::platform::sweep_stale_temporaries(dir.file("missing/card.mcr"), std::chrono::hours(1));
            }),
            0u);
}

// At start nothing names the files whose writes a crash cut short: every
// file of the directory with an old temporary beside it has it swept,
// whether or not its own write ever finished.
TEST(StaleTemporaries, SweepsTheOldTemporariesOfEveryFileOfADirectory) {
  TempDir dir;
  const SweptFile files[] = {
      {"slot.state", true, true},
      {"slot.state.tmp.Ab3xZ9", true, false},
      {"slot.state.tmp.Cd4yW0", true, false},
      {"first.state.tmp.Qq0000", true, false},  // its file never written
      {"live.state.tmp.Zz9999", false, true},   // a live writer's
      {"slot.state.tmp.Ab3xZ", true, true},     // not our naming
      {".tmp.Ab3xZ9", true, true},
      {"my run.state.tmp.Ab3xZ9", true, true},  // no name a save writes
      {"notes.txt", true, true},
  };
  writeSweptFiles(dir, files);
  // A link of a temporary's name is not followed, nor removed.
  const SweptFile pointedAt[] = {{"slot.state.other", true, true}};
  writeSweptFiles(dir, pointedAt);
  fs::create_symlink(dir.file("slot.state.other"), dir.file("slot.state.tmp.Lnk000"));
  fs::create_directories(dir.file("inner"));
  const SweptFile inner[] = {{"inner/slot.state.tmp.Ab3xZ9", true, true}};  // only the directory itself is swept
  writeSweptFiles(dir, inner);
  // Resolved: the sweep refuses a directory reached through a link.
  EXPECT_EQ(sweptKeepingDescriptors([&] {
              return quorin::platform::sweep_stale_temporaries_in(fs::canonical(dir.path()), std::chrono::hours(1));
            }),
            3u);
  expectKeptAsTheyShouldBe(dir, files);
  expectKeptAsTheyShouldBe(dir, pointedAt);
  EXPECT_TRUE(fs::is_symlink(dir.file("slot.state.tmp.Lnk000")));
  expectKeptAsTheyShouldBe(dir, inner);
  EXPECT_EQ(sweptKeepingDescriptors([&] {
              return quorin::platform::sweep_stale_temporaries_in(dir.file("missing"), std::chrono::hours(1));
            }),
            0u);
}

// Only what the judge takes as cut short goes: a player's file that only
// looks like a temporary stays. And only a directory reached without a
// link is swept: a link anywhere on the way, the swept folder itself or one
// above it, leads to what is not the program's, and so does "..".
TEST(StaleTemporaries, SweepsOnlyWhatTheJudgeTakesAndNeverThroughALink) {
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(3);
  struct File {
    std::string name;
    std::string text;
    bool kept;
  };
  const File files[] = {
      {"slot.tmp.Ab3xZ9", "CUT SHORT, and the rest", false},
      {"notes.txt.tmp.sunset", "a player's notes", true},
      {"whole.tmp.Ab3xZ9", "WHOLE", true},
  };
  for (const char* folder : {"scratch/states/", "elsewhere/states/"}) {
    fs::create_directories(base / folder);
    for (const File& file : files) {
      writeText(base / folder / file.name, file.text);
      fs::last_write_time(base / folder / file.name, old);
    }
  }
  fs::create_directory_symlink(base / "elsewhere/states", base / "scratch/linked");
  fs::create_directory_symlink(base / "elsewhere", base / "outer");
  writeText(base / "scratch/plain", "a file where a folder is looked for");
  const quorin::platform::CutShort judge = [](const quorin::platform::RegularFile& file) {
    std::string head(9, '\0');
    head.resize(file.read_at(0, head.data(), head.size()));
    return head == "CUT SHORT";
  };
  struct Sweep {
    fs::path directory;
    std::size_t removed;
  };
  const Sweep sweeps[] = {
      {base / "scratch/linked", 0},
      {base / "outer/states", 0},
      {base / "scratch/states/../../outer/states", 0},
      {base / "scratch/states/../states", 0},
      {"", 0},  // no directory, so not the working one
      {base / "scratch/missing", 0},
      {base / "scratch/missing/states", 0},
      {base / "scratch/plain", 0},
      {base / "scratch/plain/states", 0},
      {base / "scratch/states", 1},
  };
  // Working where the last row sweeps, so that an empty path taken for the
  // working directory would sweep it first.
  const fs::path workingDirectory = fs::current_path();
  fs::current_path(base / "scratch/states");
  for (const Sweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.directory.string());
    EXPECT_EQ(sweptKeepingDescriptors([&] {
                return quorin::platform::sweep_stale_temporaries_in(sweep.directory, std::chrono::hours(1), judge);
              }),
              sweep.removed);
  }
  fs::current_path(workingDirectory);
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(fs::exists(base / "scratch/states" / file.name), file.kept);
    EXPECT_TRUE(fs::exists(base / "elsewhere/states" / file.name));
  }
}

TEST(ExecutablePath, NamesTheRunningProgram) {
  const auto path = quorin::platform::executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->filename(), "quorin_tests");
}

}  // namespace
