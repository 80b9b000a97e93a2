/*
 * Tests identifyDisc, which takes a path and a catalog of title rows and returns a DiscVerdict: a
 * kind, a reason worded for the player, a detail for the log that starts with the path, and, on
 * success, the title, its index and its executable bytes. Discs are built in a temporary directory
 * with the cd_test helpers, and each title's executable comes from SyntheticTitle. Each refusal is
 * checked for its kind, its reason and its detail. The reason must never carry a serial, and the
 * bytes must stay empty. The last test covers shownFileName, which turns a path into the short
 * name used in those reasons.
 */
#include "runtime/psx/catalog/disc_identity.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/runtime/psx/cd/disc_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using catalog_test::SyntheticTitle;
using psx::host::DiscKind;
using psx::host::DiscVerdict;
using psx::host::identifyDisc;
using test_support::TempDir;

// Three synthetic titles, SYNT_001.01 to SYNT_003.03, built with seeds 1 to 3 so their executables
// differ. Alongside them it keeps a catalog of their rows that identifyDisc can search.
class Trilogy {
 public:
  Trilogy() {
    for (std::uint32_t n = 1; n <= 3; ++n) {
      catalog_test::TitleNames names;
      names.serial = fmt::format("SYNT_00{}.0{}", n, n);
      names.displayTitle = fmt::format("Synthetic {}", n);
      names.slug = fmt::format("synthetic{}", n);
      names.discFileName = names.serial;
      // Each title is held by unique_ptr because its row's texts point into the title's own names.
      // Keeping the title on the heap keeps those names at one address while the vector grows, and
      // SyntheticTitle cannot be copied anyway.
      titles_.push_back(std::make_unique<SyntheticTitle>(names, true, n));
      // The catalog holds copies of the rows, and those copies still point into the titles held in
      // titles_. They are only valid while this Trilogy lives.
      rows_.push_back(titles_.back()->row);
    }
  }
  std::span<const psx::host::TitleIdentity> rows() const { return rows_; }
  const SyntheticTitle& title(std::size_t index) const { return *titles_[index]; }
  // The disc's files: title N's executable under its serial, beside the
  // usual data track.
  std::map<std::string, std::string> files(std::size_t index) const {
    std::map<std::string, std::string> tree = cd_test::standardFiles();
    const SyntheticTitle& made = title(index);
    // The executable is stored under the title's serial. When identifyDisc looks for that serial
    // it finds these exact bytes.
    tree.emplace(std::string(made.row.serial), std::string(made.bytes.begin(), made.bytes.end()));
    return tree;
  }

 private:
  std::vector<std::unique_ptr<SyntheticTitle>> titles_;
  std::vector<psx::host::TitleIdentity> rows_;
};

TEST(IdentifyDisc, FindsEachTitlesDiscWhicheverWasAskedFor) {
  const TempDir dir;
  const Trilogy trilogy;
  for (std::size_t index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    // Each title gets a disc of its own, and the whole catalog is passed each time. The verdict
    // must pick the right index out of three, not merely accept the only candidate.
    const std::string image = cd_test::makeDisc(dir, {}, trilogy.files(index), fmt::format("game{}.chd", index + 1));
    const DiscVerdict verdict = identifyDisc(image, trilogy.rows());
    EXPECT_EQ(verdict.kind, DiscKind::kTitle) << verdict.reason;
    EXPECT_TRUE(verdict.identified());
    EXPECT_EQ(verdict.index, index);
    ASSERT_NE(verdict.title, nullptr);
    EXPECT_EQ(verdict.title->serial, trilogy.title(index).row.serial);
    EXPECT_EQ(verdict.bytes, trilogy.title(index).bytes);
    EXPECT_TRUE(verdict.reason.empty());
    // Even on success the detail starts with the full path followed by ": ". Only the reason stays
    // empty.
    EXPECT_TRUE(verdict.detail.starts_with(image + ": ")) << verdict.detail;
  }
}

// Each refusal in the player's words, naming the file and what to do.
TEST(IdentifyDisc, SaysWhyAFileIsNoTitlesDisc) {
  const TempDir dir;
  const Trilogy trilogy;
  // A cdzl-compressed disc that is fine, used as the source for the two truncated copies below.
  const std::string good = cd_test::makeDisc(dir, {.compression = "cdzl"}, trilogy.files(1), "good.chd");
  const std::string goodBytes = test_support::readText(good);
  std::map<std::string, std::string> otherRelease = cd_test::standardFiles();
  // This disc has title 2's serial, but the file is 2048 bytes longer and filled with 'x'. It
  // should be called a different release, and the size mismatch should go only to the detail.
  otherRelease.emplace("SYNT_002.02", std::string(trilogy.title(1).bytes.size() + 2048, 'x'));
  std::map<std::string, std::string> otherGame = cd_test::standardFiles();
  // This SYSTEM.CNF boots a serial that no title has, and the disc holds no title's executable.
  otherGame["SYSTEM.CNF"] = "BOOT = cdrom:\\SLUS_007.77;1\r\nTCB = 4\r\n";
  std::filesystem::create_directory(dir.file("discs"));
  test_support::writeText(dir.file("notes.chd"), "just some notes, not a disc");
  test_support::writeText(dir.file("game.cue"), "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const std::string iso = cd_test::makeIso(dir, trilogy.files(0), "game.iso");
  const std::string isoNamedChd = dir.file("really-an-iso.chd");
  // The same ISO bytes under a .chd name. The ISO is recognised from its contents, not its
  // extension.
  std::filesystem::copy_file(iso, isoNamedChd);
  // Neither is waited on nor read: a pipe nobody writes, a device that never ends.
  ASSERT_EQ(mkfifo(dir.file("pipe.chd").c_str(), 0600), 0);
  // Opening either of these for reading would block or never end, so identifyDisc has to refuse
  // them from what the path is.
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.chd"));

  struct Case {
    std::string path;
    DiscKind kind;
    std::string reason;
    std::string detail = {};  // what only the log says, after the path
  };
  // Reasons are matched as prefixes with starts_with. A case that ends at the colon checks only
  // the opening, while the longer cases pin the full advice. An empty detail checks only that the
  // log line begins with the path and ": ".
  const Case cases[] = {
      {dir.file("missing.chd"), DiscKind::kNoFile, "missing.chd was not found."},
      {dir.file("discs"), DiscKind::kFolder, "discs is a folder: pick the .chd file inside it."},
      {dir.file("pipe.chd"), DiscKind::kNotAFile,
       "pipe.chd is a named pipe, not a file: choose the disc image file itself.", "a named pipe"},
      {dir.file("zero.chd"), DiscKind::kNotAFile,
       "zero.chd is a device, not a file: choose the disc image file itself.", "a device"},
      {dir.file("notes.chd"), DiscKind::kNotChd, "notes.chd is not a CHD disc image."},
      {dir.file("game.cue"), DiscKind::kBinCue,
       "game.cue is part of a BIN/CUE image, which is not supported: convert it to a CHD with chdman createcd (from "
       "the disc's .cue file)."},
      {iso, DiscKind::kIso,
       "game.iso is an ISO image, which is not supported: convert it to a CHD with chdman createcd (from the disc's "
       ".cue file)."},
      {isoNamedChd, DiscKind::kIso, "really-an-iso.chd is an ISO image, which is not supported: "},
      {cd_test::cutShort(dir, good, goodBytes.size() - 100, "cut.chd"), DiscKind::kDamaged,
       "cut.chd is damaged or incomplete: copy or convert it again."},
      {cd_test::cutShort(dir, good, 200, "stub.chd"), DiscKind::kDamaged, "stub.chd is damaged or incomplete: "},
      {cd_test::makeMode1Disc(dir, trilogy.files(0), "mode1.chd"), DiscKind::kDataTrack,
       "mode1.chd holds a MODE1 data track, which a PlayStation disc does not have: make the CHD with chdman "
       "createcd from the disc's .cue file, not from an ISO."},
      // The serial, the sizes and the other disc's boot file only in the log.
      {cd_test::makeDisc(dir, {}, otherRelease, "release.chd"), DiscKind::kOtherRelease,
       "release.chd holds a different release of Synthetic 2 than the supported one.",
       fmt::format("SYNT_002.02 identity mismatch: expected {} bytes, got {}", trilogy.title(1).bytes.size(),
                   trilogy.title(1).bytes.size() + 2048)},
      {cd_test::makeDisc(dir, {}, otherGame, "other.chd"), DiscKind::kOtherDisc,
       "other.chd is not a disc of any of the three games.", "no title's boot file; it boots SLUS_007.77"},
      {cd_test::makeDisc(dir, {}, {{"README.TXT", "hello"}}, "plain.chd"), DiscKind::kOtherDisc,
       "plain.chd is not a disc of any of the three games."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const DiscVerdict verdict = identifyDisc(c.path, trilogy.rows());
    EXPECT_EQ(verdict.kind, c.kind) << verdict.reason;
    EXPECT_TRUE(verdict.reason.starts_with(c.reason)) << verdict.reason;
    // Serials are for the log only. No reason shown to the player may contain one, not even for
    // the other-release case whose detail names SYNT_002.02.
    EXPECT_EQ(verdict.reason.find("SYNT_"), std::string::npos) << "a serial for the player: " << verdict.reason;
    EXPECT_TRUE(verdict.bytes.empty());
    // The verdict names a title only when the disc holds some release of it. Every other refusal
    // leaves the title null.
    EXPECT_EQ(verdict.title != nullptr, c.kind == DiscKind::kOtherRelease);
    EXPECT_TRUE(verdict.detail.starts_with(c.path + ": " + c.detail)) << verdict.detail;
  }
  // One title's catalog names that title.
  EXPECT_EQ(identifyDisc(dir.file("other.chd"), trilogy.rows().first(1)).reason,
            "other.chd is not the disc of Synthetic 1.");
}

// A disc whose hunks are damaged opens, but its files cannot be read.
TEST(IdentifyDisc, CallsAnImageWithUnreadableHunksDamaged) {
  const TempDir dir;
  const Trilogy trilogy;
  const std::string good = cd_test::makeDisc(dir, {.compression = "cdzl"}, trilogy.files(0), "good.chd");
  std::string bytes = test_support::readText(good);
  // Everything between the header and the map at the end.
  for (std::size_t i = 1024; i < bytes.size() * 3 / 4; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  test_support::writeText(dir.file("worn.chd"), bytes);
  const DiscVerdict verdict = identifyDisc(dir.file("worn.chd"), trilogy.rows());
  EXPECT_EQ(verdict.kind, DiscKind::kDamaged) << verdict.reason;
  // Damaged hunks get the same reason as a truncated file.
  EXPECT_EQ(verdict.reason, "worn.chd is damaged or incomplete: copy or convert it again.");
}

// A file the player may not read. Root reads anything, so the check runs
// as an unprivileged user in a child of its own then.
TEST(IdentifyDisc, SaysAFileCannotBeReadForWantOfPermission) {
  const TempDir dir;
  const Trilogy trilogy;
  const std::string image = cd_test::makeDisc(dir, {}, trilogy.files(0), "locked.chd");
  // The directory is opened to everyone, so an unprivileged user can reach the image. Only the
  // file's own permission bits then refuse the read.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(image, std::filesystem::perms::none);
  const auto reason = [&] { return identifyDisc(image, trilogy.rows()).reason; };
  std::string seen;
  // A non-root run checks directly. Under root, the file's mode would not stop the read.
  if (geteuid() != 0) {
    seen = reason();
  } else {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe[0]);
      constexpr uid_t kNobody = 65534;
      // Exit code 3 means the child could not drop to the nobody group and user. The parent's
      // status check then fails rather than comparing a reason read with root's rights.
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
      const std::string text = reason();
      // Exit code 4 means the reason did not fit into the pipe in one full write.
      const bool written = write(pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      _exit(written ? 0 : 4);
    }
    ::close(pipe[1]);
    char buffer[512];
    for (ssize_t got; (got = read(pipe[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    int status = 0;
    // The reason text is read before waiting. A child still blocked on a full pipe would otherwise
    // never exit.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(seen, "locked.chd cannot be read: you have no permission to read it.");
  // The owner's permissions are restored after the check.
  std::filesystem::permissions(image, std::filesystem::perms::owner_all);
}

// shownFileName keeps only the last path component and shortens a long one around an ellipsis.
TEST(ShownFileName, ShortensALongNameInTheMiddle) {
  struct Case {
    std::string path;
    std::string shown;
  };
  // A 47-byte name is shown whole. In the third case the name is 64 bytes; it keeps its first 22
  // bytes and its last 22 ("y" times 18 plus ".chd"). In the fourth, byte 22 of the head would be
  // the first byte of the two-byte é. The head therefore stops at 21 bytes and the é is dropped,
  // while the tail is still 22 z's.
  const Case cases[] = {
      {"/discs/game.chd", "game.chd"},
      {"/a/" + std::string(47, 'n'), std::string(47, 'n')},
      {"/a/" + std::string(30, 'x') + std::string(30, 'y') + ".chd",
       std::string(22, 'x') + "\u2026" + std::string(18, 'y') + ".chd"},
      // A two-byte character across the cut stays whole on its side.
      {"/a/" + std::string(21, 'x') + "\u00e9" + std::string(40, 'z'),
       std::string(21, 'x') + "\u2026" + std::string(22, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(psx::host::shownFileName(c.path), c.shown);
  }
}

}  // namespace
