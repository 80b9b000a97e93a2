/*
 * Checks the PS-X EXE header parser and the two loaders built on it. exeFile builds a file from a
 * Header: eight magic bytes, six little-endian words at fixed offsets in the 0x800-byte header,
 * then a payload filled with a byte pattern. Each parse case changes a few fields and expects
 * either an exact error string or the text offset, text end and initial stack pointer. Load cases
 * check RAM, registers, pc and the image catalog, and that a failed load changes none of them. A
 * seeded fuzz loop rewrites header words near range edges and checks that every accepted header
 * stays inside the file and RAM.
 */
#include "runtime/psx/game/psx_exe.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using psx::cpu::PsxExeImage;
using psx::cpu::PsxExeLoadResult;
using psx::cpu::PsxExeParseResult;

constexpr std::size_t kHeaderBytes = 0x800;

// The defaults describe a valid file: 16 bytes of text at 0x80010000 with the entry at its start,
// no gp and no stack.
struct Header {
  std::uint32_t entry = 0x80010000;
  std::uint32_t gp = 0;
  std::uint32_t textAddress = 0x80010000;
  std::uint32_t textSize = 0x10;
  std::uint32_t stackBase = 0;
  std::uint32_t stackOffset = 0;
  // Payload bytes in the file; by default exactly the text.
  std::optional<std::size_t> payloadBytes;
  // Exactly eight bytes are copied, so every magic string must have at least eight characters.
  const char* magic = "PS-X EXE";
};

// Writes the word little-endian: 0x80010000 is stored as 00 00 01 80.
void putWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> exeFile(const Header& h) {
  // The file is the header plus the payload; with no payloadBytes given, the payload is exactly
  // textSize bytes.
  std::vector<std::uint8_t> bytes(kHeaderBytes + h.payloadBytes.value_or(h.textSize));
  std::memcpy(bytes.data(), h.magic, 8);
  putWord(bytes, 0x10, h.entry);
  putWord(bytes, 0x14, h.gp);
  putWord(bytes, 0x18, h.textAddress);
  putWord(bytes, 0x1C, h.textSize);
  putWord(bytes, 0x30, h.stackBase);
  putWord(bytes, 0x34, h.stackOffset);
  // Byte i of the payload is (i*7+1) truncated to 8 bits, so neighbouring bytes differ and a copy
  // from the wrong offset fails the memcmp.
  for (std::size_t i = kHeaderBytes; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Builds a default Header with one change applied, so a case table entry can state only its
// difference.
Header with(void (*change)(Header&)) {
  Header h;
  change(h);
  return h;
}

// The parser and loaders must report these strings word for word.
constexpr const char* kSize = "PS-X EXE size must contain the 0x800-byte header and fit main RAM";
constexpr const char* kMagic = "invalid PS-X EXE magic";
constexpr const char* kText = "PS-X EXE text must be aligned and fit contiguous main RAM";
constexpr const char* kTruncated = "truncated PS-X EXE text payload";
constexpr const char* kEntry = "PS-X EXE entry instruction must lie inside its loaded text";
constexpr const char* kGp = "PS-X EXE global pointer is not null or mapped main RAM";
constexpr const char* kStack = "PS-X EXE stack base plus offset must be aligned and inside main RAM";
constexpr const char* kStackOffset = "PS-X EXE stack offset has no stack base";

TEST(PsxExeParse, ChecksTheHeaderInOrder) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    const char* error;  // null: accepted
    // textOffset and textEnd are offsets into main RAM. initialSp is 0 when the header has no
    // stack.
    std::uint32_t textOffset = 0, textEnd = 0, initialSp = 0;
  };
  const Case cases[] = {
      {"header only, cut short", cut(exeFile({}), 0x7FF), kSize},
      {"header only", exeFile(with([](Header& h) { h.payloadBytes = 0; })), kTruncated},
      {"one byte past RAM", exeFile(with([](Header& h) { h.payloadBytes = 0x200001; })), kSize},
      {"all of RAM", exeFile(with([](Header& h) { h.payloadBytes = 0x200000; })), nullptr, 0x10000, 0x10010},
      {"magic", exeFile(with([](Header& h) { h.magic = "PS-X EXF"; })), kMagic},
      {"magic before text", exeFile(with([](Header& h) {
         // Both the magic and the text size are wrong, and the magic error is the one reported, so
         // the magic is checked before the text.
         h.magic = "ps-x exe";
         h.textSize = 0;
       })),
       kMagic},
      {"text size 0", exeFile(with([](Header& h) { h.textSize = 0; })), kText},
      {"text size 3", exeFile(with([](Header& h) { h.textSize = 3; })), kText},
      {"text size not whole words", exeFile(with([](Header& h) { h.textSize = 6; })), nullptr, 0x10000, 0x10006},
      {"text to the end of RAM", exeFile(with([](Header& h) {
         // 0x801F0000 is RAM offset 0x1F0000. Another 0x10000 ends exactly at 0x200000, which is
         // accepted; the next case goes four bytes further and is not.
         h.textAddress = h.entry = 0x801F0000;
         h.textSize = 0x10000;
       })),
       nullptr, 0x1F0000, 0x200000},
      {"text past the end of RAM", exeFile(with([](Header& h) {
         h.textAddress = h.entry = 0x801F0000;
         h.textSize = 0x10004;
       })),
       kText},
      {"text size near 4 GiB", exeFile(with([](Header& h) {
         // Text offset plus this size overflows 32 bits. The text error is reported although only
         // 0x10 payload bytes exist, so the text range is checked before the payload length.
         h.textSize = 0xFFFFFFF0;
         h.payloadBytes = 0x10;
       })),
       kText},
      {"text in KUSEG", exeFile(with([](Header& h) { h.textAddress = h.entry = 0x00010000; })), nullptr, 0x10000,
       0x10010},
      {"text in KSEG1", exeFile(with([](Header& h) { h.textAddress = h.entry = 0xA0010000; })), nullptr, 0x10000,
       0x10010},
      {"text in a RAM mirror", exeFile(with([](Header& h) { h.textAddress = h.entry = 0x20010000; })), kText},
      {"text in KSEG2", exeFile(with([](Header& h) { h.textAddress = h.entry = 0xC0010000; })), kText},
      {"text at the end of RAM", exeFile(with([](Header& h) { h.textAddress = h.entry = 0x80200000; })), kText},
      {"text misaligned", exeFile(with([](Header& h) { h.textAddress = h.entry = 0x80010002; })), kText},
      {"payload a byte short", exeFile(with([](Header& h) { h.payloadBytes = 0xF; })), kTruncated},
      {"payload longer than the text", exeFile(with([](Header& h) { h.payloadBytes = 0x100; })), nullptr, 0x10000,
       0x10010},
      {"entry at the last word", exeFile(with([](Header& h) { h.entry = 0x8001000C; })), nullptr, 0x10000, 0x10010},
      {"entry past the text", exeFile(with([](Header& h) { h.entry = 0x80010010; })), kEntry},
      {"entry before the text", exeFile(with([](Header& h) { h.entry = 0x8000FFFC; })), kEntry},
      {"entry misaligned", exeFile(with([](Header& h) { h.entry = 0x80010002; })), kEntry},
      {"entry through another window", exeFile(with([](Header& h) { h.entry = 0xA0010004; })), nullptr, 0x10000,
       0x10010},
      {"entry in KSEG2", exeFile(with([](Header& h) { h.entry = 0xC0010000; })), kEntry},
      {"gp scratchpad", exeFile(with([](Header& h) { h.gp = 0x1F800000; })), kGp},
      {"gp unaligned", exeFile(with([](Header& h) { h.gp = 0x80018001; })), nullptr, 0x10000, 0x10010},
      {"gp at the end of RAM", exeFile(with([](Header& h) { h.gp = 0x80200000; })), kGp},
      {"stack to the end of RAM", exeFile(with([](Header& h) {
         // 0x801FFF00 + 0x100 = 0x80200000, the exclusive end of RAM, which is accepted as the
         // initial sp.
         h.stackBase = 0x801FFF00;
         h.stackOffset = 0x100;
       })),
       nullptr, 0x10000, 0x10010, 0x80200000},
      {"stack base at the end of RAM", exeFile(with([](Header& h) { h.stackBase = 0x80200000; })), nullptr, 0x10000,
       0x10010, 0x80200000},
      {"stack misaligned", exeFile(with([](Header& h) {
         // The sum 0x80200002 is not word aligned.
         h.stackBase = 0x801FFF00;
         h.stackOffset = 0x102;
       })),
       kStack},
      {"stack past RAM", exeFile(with([](Header& h) {
         // 0x80100000 + 0x100004 = 0x80200004, four bytes past the end.
         h.stackBase = 0x80100000;
         h.stackOffset = 0x100004;
       })),
       kStack},
      {"stack offset wraps", exeFile(with([](Header& h) {
         // The 32-bit sum wraps to 0x00100000, which would look like a RAM address; it must still
         // be rejected.
         h.stackBase = 0x80100000;
         h.stackOffset = 0x80000000;
       })),
       kStack},
      {"stack base in KSEG2", exeFile(with([](Header& h) { h.stackBase = 0xC0100000; })), kStack},
      {"stack offset without a base", exeFile(with([](Header& h) { h.stackOffset = 0x10; })), kStackOffset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PsxExeParseResult parsed = psx::cpu::parsePsxExeImage(c.file);
    // A rejected file must carry no image and exactly the expected message.
    if (c.error != nullptr) {
      EXPECT_FALSE(parsed.image.has_value());
      EXPECT_EQ(parsed.error, c.error);
      continue;
    }
    ASSERT_TRUE(parsed.image.has_value()) << parsed.error;
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.image->textOffset, c.textOffset);
    EXPECT_EQ(parsed.image->textEnd, c.textEnd);
    EXPECT_EQ(parsed.image->initialSp, c.initialSp);
  }
}

// A routine whose answer a test can change in the file: `jr ra; li v0, 1`.
constexpr std::uint32_t kAnswerOne = 0x24020001;
// The same routine, answering 2.
constexpr std::uint32_t kAnswerTwo = 0x24020002;

std::vector<std::uint8_t> answerFile(std::uint32_t answer, const Header& header = {}) {
  std::vector<std::uint8_t> bytes = exeFile(header);
  // The return jump is the first text word and the answer is the second, in its delay slot. The
  // last two text words keep the fill pattern.
  putWord(bytes, kHeaderBytes, 0x03E00008);
  putWord(bytes, kHeaderBytes + 4, answer);
  return bytes;
}

TEST(PsxExeLoad, CopiesTheTextActivatesItAndSetsRegisters) {
  core_test::Machine m;
  Core& core = m.core;
  // Distinct values in every register let the comparison catch any register the loader writes
  // besides gp, sp and fp.
  for (unsigned r = 1; r < 32; ++r) core.gpr[r] = 0x100 + r;
  const std::array<std::uint32_t, 32> before = core.gpr;
  Header header;
  header.gp = 0x80018000;
  header.stackBase = 0x801FFF00;
  // Initial sp = 0x801FFF00 + 0xF0 = 0x801FFFF0.
  header.stackOffset = 0xF0;
  const std::vector<std::uint8_t> file = answerFile(kAnswerOne, header);

  const PsxExeLoadResult loaded = psx::cpu::loadPsxExeImage(core, file, "boot executable");
  ASSERT_TRUE(loaded.loaded) << loaded.error;
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(loaded.image.initialSp, 0x801FFFF0u);
  // The text lands at RAM offset 0x10000, taken from its address 0x80010000.
  EXPECT_EQ(std::memcmp(core.ram.data() + 0x10000, file.data() + kHeaderBytes, header.textSize), 0);
  // An address inside the text, offset 0x10008, resolves to the identity of the image just loaded.
  EXPECT_EQ(core.imageCatalog().resolve(0x10008), loaded.identity);
  EXPECT_EQ(core.pc, 0x80010000u);
  std::array<std::uint32_t, 32> expected = before;
  // gp goes in register 28 and the initial sp in both 29 (sp) and 30 (fp); every other register
  // keeps its earlier value.
  expected[28] = 0x80018000;
  expected[29] = expected[30] = 0x801FFFF0;
  EXPECT_EQ(core.gpr, expected);

  // Without a stack, sp and fp stay; gp 0 is written as well.
  header.gp = 0;
  header.stackBase = header.stackOffset = 0;
  ASSERT_TRUE(psx::cpu::loadPsxExeImage(core, answerFile(kAnswerOne, header), "boot executable").loaded);
  expected[28] = 0;
  // sp and fp still hold 0x801FFFF0 from the first load.
  EXPECT_EQ(core.gpr, expected);
}

TEST(PsxExeLoad, ReloadedTextReplacesCompiledCode) {
  core_test::Machine m;
  Core& core = m.core;
  // Runs the routine at the text start and reads v0, register 2.
  const auto answer = [&core] {
    core.gpr[31] = 0x80010100;  // past the routine: the return leaves the guest
    psx::cpu::dispatchGuestToReturn(core, 0x80010000, psx::cpu::ExecutionBudget::currentTurn(core), "test");
    return core.gpr[2];
  };
  ASSERT_TRUE(psx::cpu::loadPsxExeImage(core, answerFile(kAnswerOne), "first").loaded);
  EXPECT_EQ(answer(), 1u);
  // Different text at the same address must replace code compiled from the first load, or the
  // answer would stay 1.
  ASSERT_TRUE(psx::cpu::loadPsxExeImage(core, answerFile(kAnswerTwo), "second").loaded);
  EXPECT_EQ(answer(), 2u);
}

TEST(PsxExeLoad, TopLevelProgramsGetAStackAndAReturnThatIsNoCode) {
  struct Case {
    std::uint32_t stackBase, stackOffset, sp;
  };
  // With no stack in the header the top-level loader supplies 0x801FFFF0. With one, sp is base
  // plus offset: 0x801F0000 + 0x800 = 0x801F0800.
  const Case cases[] = {{0, 0, 0x801FFFF0}, {0x801F0000, 0x800, 0x801F0800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("stack base 0x{:08X}", c.stackBase));
    core_test::Machine m;
    Header header;
    header.stackBase = c.stackBase;
    header.stackOffset = c.stackOffset;
    const PsxExeLoadResult loaded = psx::cpu::loadTopLevelPsxExe(m.core, exeFile(header), "boot executable");
    ASSERT_TRUE(loaded.loaded) << loaded.error;
    EXPECT_EQ(m.core.gpr[29], c.sp);
    EXPECT_EQ(m.core.gpr[30], c.sp);
    // ra is set to 0xDEAD0000, which is not an address the program's code occupies.
    EXPECT_EQ(m.core.gpr[31], 0xDEAD0000u);
  }
}

// The BIOS's own start-up drew through the GPU channel and read the program
// through the CD-ROM channel; a module a program loads changes nothing.
TEST(PsxExeLoad, TopLevelProgramsFindTheBiosBootChannelsEnabled) {
  core_test::Machine m;
  ASSERT_TRUE(psx::cpu::loadPsxExeImage(m.core, exeFile({}), "module").loaded);
  // A plain module load leaves the word at 0x07654321; only the top-level load changes it, to
  // 0x0765CB21.
  EXPECT_EQ(m.core.mem_r32(0x1F8010F0), 0x07654321u);
  ASSERT_TRUE(psx::cpu::loadTopLevelPsxExe(m.core, exeFile({}), "boot executable").loaded);
  EXPECT_EQ(m.core.mem_r32(0x1F8010F0), 0x0765CB21u);
}

TEST(PsxExeLoad, FailuresLeaveTheMachineUntouched) {
  core_test::Machine m;
  Core& core = m.core;
  for (unsigned r = 1; r < 32; ++r) core.gpr[r] = 0x100 + r;
  core.pc = 0x80020000;
  const std::vector<std::uint8_t> good = exeFile({});
  // A copy of the file inside the machine's own RAM, past where it would land.
  std::memcpy(core.ram.data() + 0x100000, good.data(), good.size());
  const std::span<const std::uint8_t> inRam(core.ram.data() + 0x100000, good.size());
  const std::vector<std::uint8_t> ramBefore(core.ram.begin(), core.ram.end());
  const std::array<std::uint32_t, 32> registersBefore = core.gpr;
  const std::size_t imagesBefore = core.imageCatalog().activeCount();

  struct Case {
    std::span<const std::uint8_t> file;
    std::string_view name;
    const char* error;
  };
  const std::vector<std::uint8_t> truncated = cut(good, good.size() - 1);
  // One case for each rejection: one byte missing from the payload, an empty image name, and an
  // input span that lies inside the machine's RAM.
  const Case cases[] = {
      {truncated, "boot executable", kTruncated},
      {good, "", "PS-X EXE requires an image name"},
      {inRam, "boot executable", "PS-X EXE input span aliases destination RAM or overflows its address range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Both loaders run against the same snapshot, so neither may leave any trace from an earlier
    // failed attempt.
    for (const auto load : {psx::cpu::loadPsxExeImage, psx::cpu::loadTopLevelPsxExe}) {
      const PsxExeLoadResult result = load(core, c.file, c.name);
      EXPECT_FALSE(result.loaded);
      EXPECT_EQ(result.error, c.error);
      EXPECT_TRUE(std::equal(ramBefore.begin(), ramBefore.end(), core.ram.begin()));
      EXPECT_EQ(core.gpr, registersBefore);
      EXPECT_EQ(core.pc, 0x80020000u);
      EXPECT_EQ(core.imageCatalog().activeCount(), imagesBefore);
    }
  }
}

// Longer runs than the suite's: ZOLTE_PSX_EXE_FUZZ_ROUNDS and
// ZOLTE_PSX_EXE_FUZZ_SEED.
unsigned long fromEnvironment(const char* name, unsigned long fallback) {
  const char* text = std::getenv(name);
  // An unset variable gives the fallback; strtoul turns a non-numeric value into 0.
  return text ? std::strtoul(text, nullptr, 10) : fallback;
}

// Header words near every boundary the checks draw, and noise.
std::uint32_t boundaryWord(std::mt19937& random) {
  static constexpr std::uint32_t kEdges[] = {0,          4,          0x800,      0x1FFFFC,   0x200000,   0x200004,
                                             0x80000000, 0x801FFFFC, 0x80200000, 0xA0000000, 0xA0200000, 0x1F800000,
                                             0xFFFFFFFC, 0xFFFFFFFF, 0x7FFFFFFF, 0x80010000};
  // Picks a boundary value, then either keeps it, moves it by -4 to +4, or replaces it with a
  // random word, each in one draw out of three.
  const std::uint32_t edge = kEdges[random() % std::size(kEdges)];
  switch (random() % 3) {
    case 0:
      return edge;
    case 1:
      // Unsigned arithmetic wraps, so 0 moved by -3 becomes 0xFFFFFFFD, which probes the top of
      // the range as well.
      return edge + static_cast<std::uint32_t>(random() % 9) - 4;
    default:
      return static_cast<std::uint32_t>(random());
  }
}

// Whatever the header says, the parser answers with a value, and an accepted
// header describes a copy that stays inside the file and main RAM; each
// accepted file is loaded so a sanitizer build sees the copy.
TEST(PsxExeFuzz, AcceptedHeadersStayInsideTheFileAndRam) {
  // By default 500000 rounds from seed 36, so a failure reproduces.
  const unsigned long rounds = fromEnvironment("ZOLTE_PSX_EXE_FUZZ_ROUNDS", 500000);
  std::mt19937 random(static_cast<std::uint32_t>(fromEnvironment("ZOLTE_PSX_EXE_FUZZ_SEED", 36)));
  core_test::Machine m;
  constexpr std::size_t kFields[] = {0x10, 0x14, 0x18, 0x1C, 0x30, 0x34};
  unsigned long accepted = 0;
  for (unsigned long round = 0; round < rounds; ++round) {
    Header header;
    // One file in four gets a payload of 0 to 0x3F bytes; the rest carry exactly the default 16
    // text bytes.
    header.payloadBytes = random() % 4 == 0 ? random() % 0x40 : 0x10;
    std::vector<std::uint8_t> file = exeFile(header);
    // Overwrites one to four of the six header words with boundary words.
    for (int changes = 1 + static_cast<int>(random() % 4); changes > 0; --changes) {
      putWord(file, kFields[random() % std::size(kFields)], boundaryWord(random));
    }
    // One file in sixteen gets a flipped magic byte; XOR with 1 to 255 always changes it.
    if (random() % 16 == 0) file[random() % 8] ^= static_cast<std::uint8_t>(1 + random() % 255);
    // One file in sixteen is cut to a random length shorter than its current size.
    if (random() % 16 == 0) file.resize(random() % file.size());

    const PsxExeParseResult parsed = psx::cpu::parsePsxExeImage(file);
    if (!parsed.image) {
      ASSERT_FALSE(parsed.error.empty());
      continue;
    }
    ++accepted;
    const PsxExeImage& image = *parsed.image;
    ASSERT_GE(image.textSize, 4u);
    ASSERT_LE(std::uint64_t{image.textOffset} + image.textSize, Core::kRamBytes);
    ASSERT_LE(kHeaderBytes + image.textSize, file.size());
    // Masking with 0x1FFFFFFF drops the segment bits, and the entry's whole word must lie inside
    // the text.
    ASSERT_GE(image.entry & 0x1FFFFFFF, image.textOffset);
    ASSERT_LE((image.entry & 0x1FFFFFFF) + 4, image.textEnd);
    if (image.stackBase != 0) {
      // The stack is checked only when the header gives a base.
      ASSERT_LE(image.initialSp & 0x1FFFFFFF, Core::kRamBytes);
    }
    // Every accepted file is loaded into the same machine, one after another.
    ASSERT_TRUE(psx::cpu::loadPsxExeImage(m.core, file, "fuzz").loaded);
  }
  // Requires more than 1% of files to be accepted, so the fuzz keeps exercising the copy path.
  EXPECT_GT(accepted, rounds / 100) << "the mutations no longer reach the accepting path";
}

}  // namespace
