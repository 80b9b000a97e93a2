/*
 * Tests LoadExec (A0:0x51), which loads a program from the disc and runs it from its entry point.
 * A disc image holding the child program and a file that is not a program is built once per
 * process. LoadMachine opens that image and issues the call with a name, a stack base and an
 * offset. Successful loads hand control to the child until its own break ends the run. Each
 * refused load logs one reason and returns -1 to the guest, which goes on.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "quorin/text.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/hle/hle.h"
#include "tests/runtime/psx/hle/hle_machine.h"
#include "tests/support/disc_image.h"
#include "tests/support/temp_dir.h"

namespace {

using hle_test::ChannelLog;
using hle_test::kData;
using hle_test::Lines;
using hle_test::Machine;
using Reason = psx::cpu::ExecutionExitReason;

// GUEST_DIR names the build directory of the guest test programs; the file's bytes are returned as
// they are.
std::vector<std::uint8_t> childExe() {
  const std::string text = test_support::readText(std::string(GUEST_DIR) + "/psx_hle_child.exe");
  return {text.begin(), text.end()};
}

// One disc a process: the child program, and a file that is no program.
const std::string& childDisc() {
  // Both statics make the image build once per process, and the temporary directory lives until
  // exit so the path stays valid.
  static const test_support::TempDir dir;
  static const std::string chd = [] {
    const std::vector<std::uint8_t> child = childExe();
    test_support::writeTree(dir.file("tree"), {{"CHILD.EXE", std::string(child.begin(), child.end())},
                                               {"BAD.EXE", std::string(0x1000, 'A')}});
    std::string error;
    // A failed build throws, so every test that needs the disc fails instead of running against no
    // image.
    if (!test_support::buildDisc({.tree = dir.file("tree")}, dir.file("child.chd"), error)) {
      throw std::runtime_error(error);
    }
    return dir.file("child.chd");
  }();
  return chd;
}

struct LoadMachine : Machine {
  LoadMachine() { game.disc().openImage(childDisc()); }
  psx::cpu::ExecutionResult loadExec(std::string_view name, std::uint32_t base = 0, std::uint32_t offset = 0) {
    // The name is written at kData, gpr[9] selects 0x51, and a0..a2 carry the name pointer, the
    // stack base and the offset.
    putString(kData, name);
    core.gpr[9] = 0x51;
    return call(ROUTINE_CALL_A0, {kData, base, offset});
  }
};

TEST(HleLoadExec, RunsTheLoadedProgramFromItsEntry) {
  // With or without "cdrom:", with either slash or no leading slash, each form names the same
  // file.
  const char* names[] = {"cdrom:\\CHILD.EXE;1", "cdrom:/CHILD.EXE;1", "\\CHILD.EXE;1", "CHILD.EXE;1"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    LoadMachine m;
    ChannelLog log("");
    const psx::cpu::ExecutionResult result = m.loadExec(name);
    EXPECT_EQ(result.reason, Reason::kHostService);
    EXPECT_EQ(result.message, "break") << "the child's own exit";
    // 0x4C is the value the child leaves in v0 before its break.
    EXPECT_EQ(m.core.gpr[2], 0x4Cu);
    EXPECT_EQ(m.core.gpr[29], 0x801FFFF0u) << "the loader's stack: the child names none";
    EXPECT_EQ(m.core.gpr[30], 0x801FFFF0u);
    EXPECT_EQ(m.core.gpr[31], 0xDEAD0000u);
    EXPECT_EQ(log.take(), (Lines{fmt::format("[hle] LoadExec '{}': loaded at 0x80100000, entry 0x80100000, gp "
                                             "0x00000000, sp 0x801FFFF0",
                                             quorin::text::printable(name)),
                                 "[break] code 0"}));
  }
}

TEST(HleLoadExec, TakesTheStackItIsGiven) {
  LoadMachine m;
  // A given stack sets sp and fp to base + offset: 0x801FF000 + 0x100 = 0x801FF100.
  m.loadExec("cdrom:\\CHILD.EXE;1", 0x801FF000, 0x100);
  EXPECT_EQ(m.core.gpr[29], 0x801FF100u);
  EXPECT_EQ(m.core.gpr[30], 0x801FF100u);
}

TEST(HleLoadExec, RefusesAndTheGuestGoesOn) {
  struct Case {
    std::string name;
    std::uint32_t base, offset;
    std::function<void(Machine&)> setup;
    std::string reason;
  };
  const auto none = [](Machine&) {};
  const std::string longest(255, 'N');
  // 255 bytes passes the length check and fails only on lookup, while 256 is refused first. Base
  // 0xFFFFFF00 plus 0x200 wraps past 32 bits. The disc path drops "cdrom:", and BAD.EXE is read
  // but lacks the executable header. Clearing discFileReader leaves no CD device.
  const Case cases[] = {
      {"", 0, 0, none, fmt::format("the filename pointer 0x{:08X} is empty or unreadable", kData)},
      {std::string(256, 'N'), 0, 0, none, fmt::format("the filename at 0x{:08X} exceeds 255 bytes", kData)},
      {longest, 0, 0, none, fmt::format("'{0}' is not readable from the disc as {0}", longest)},
      {"cdrom:\\CHILD.EXE;1", 0xFFFFFF00, 0x200, none, "its stack (base 0xFFFFFF00, offset 0x200) is not guest memory"},
      {"cdrom:\\CHILD.EXE;1", 0x1F000000, 0, none, "its stack (base 0x1F000000, offset 0x0) is not guest memory"},
      {"cdrom:\\MISSING.EXE;1", 0, 0, none, "'cdrom:\\MISSING.EXE;1' is not readable from the disc as \\MISSING.EXE;1"},
      {"cdrom:\\BAD.EXE;1", 0, 0, none, "'cdrom:\\BAD.EXE;1': invalid PS-X EXE magic"},
      {"cdrom:\\CHILD.EXE;1", 0, 0, [](Machine& m) { m.game.hle().discFileReader = nullptr; },
       "no CD device is bound to this Core, so 'cdrom:\\CHILD.EXE;1' cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    LoadMachine m;
    c.setup(m);
    ChannelLog log("");
    const psx::cpu::ExecutionResult result = m.loadExec(c.name, c.base, c.offset);
    // A refusal returns to the guest rather than faulting, with v0 = -1.
    EXPECT_TRUE(result.returned());
    EXPECT_EQ(m.core.gpr[2], 0xFFFFFFFFu);
    // The log writes the guest's backslashes escaped.
    EXPECT_EQ(log.take(), Lines{"[hle:error] LoadExec refused: " + quorin::text::printable(c.reason)});
  }
}

}  // namespace
