/*
 * Loads the synthetic title's guest executable and routine table, reads and writes the counters in
 * its data, and builds its boot-prefix runtime from facts filled in from the routine addresses. It
 * also filters a channel log down to one channel's lines.
 */
#include "tests/game/core/title_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace game_test {
namespace {

constexpr std::size_t kExeHeader = 0x800;

std::string programPath() { return std::string(GUEST_DIR) + "/game_core_title.exe"; }

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Facts with a delta clamp of 4 and a named field wait, whose field owner uses the program's
// counter word and kRootWord; bootFieldBound is 1024.
zolte::BootPrefixFacts factsFor(const TitleProgram& program) {
  zolte::BootPrefixFacts facts;
  facts.stepCallName = "synthetic-step";
  facts.bootPrefixEntry = program.address(TitleProgram::kBootPrefix);
  facts.frameUpdateEntry = program.address(TitleProgram::kFrameUpdate);
  facts.frameDrawEntry = program.address(TitleProgram::kFrameDraw);
  facts.frameDeltaClamp = 4;
  facts.fieldWaitAddress = program.address(TitleProgram::kUpdateWait);
  facts.fieldOwner = {"Synthetic", program.address(TitleProgram::kData) + TitleProgram::kCounter, kRootWord};
  facts.frameCut.sceneStateWord = kSceneWord;
  facts.frameCut.levelWord = kLevelWord;
  facts.bootFieldBound = 1024;
  return facts;
}

}  // namespace

// take empties the log, so other channels' lines are dropped, not kept for a later call. The
// prefix is '[' and the channel name, with no closing bracket.
std::vector<std::string> on(core_test::ChannelLog& log, std::string_view channel) {
  std::vector<std::string> kept;
  const std::string prefix = "[" + std::string(channel);
  for (std::string& line : log.take()) {
    if (line.starts_with(prefix)) kept.push_back(std::move(line));
  }
  return kept;
}

TitleProgram TitleProgram::read() {
  TitleProgram program;
  std::ifstream in(programPath(), std::ios::binary);
  program.exe.assign(std::istreambuf_iterator<char>(in), {});
  // A missing build fails the test without stopping it: read still returns, with entry and
  // routines 0 from wordAt's bounds check.
  EXPECT_GT(program.exe.size(), kExeHeader) << "the synthetic title " << programPath() << " was not built";
  // Offset 0x10 of a PS-X EXE header holds the initial program counter.
  program.entry = wordAt(program.exe, 0x10);
  for (unsigned i = 0; i <= kCrt0; ++i) program.routines[i] = wordAt(program.exe, kExeHeader + 4 * i);
  return program;
}

void TitleProgram::load(Core& core) const { core_test::loadGuestImage(core, programPath(), "synthetic title"); }

// Counters are words at offsets from the kData routine's address, so the routine table must
// already be read.
std::uint32_t TitleProgram::word(Core& core, Word which) const { return core.mem_r32(routines[kData] + which); }

void TitleProgram::setWord(Core& core, Word which, std::uint32_t value) const {
  core.mem_w32(routines[kData] + which, value, psx::cpu::ExecutableWriteSource::kMappedStore);
}

SyntheticTitle::SyntheticTitle(const TitleProgram& program)
    : BootPrefixRuntime({program.address(TitleProgram::kCrt0)}, facts), facts(factsFor(program)) {
  sectionFacts_.bodyGateWord = kBodyGateWord;
  sectionFacts_.gameStateWord = kSceneWord;
}

std::optional<std::string_view> SyntheticTitle::Section::declinesState(Core&, std::uint32_t state) const {
  if (state == kDeclinedState) return "the title draws state 7 itself";
  return std::nullopt;
}

}  // namespace game_test
