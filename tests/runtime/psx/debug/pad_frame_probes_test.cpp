/*
 * Tests the per-pad-frame probes set by the runtime knobs in kKnobs. At each service(game, frame)
 * call the CORVANE_GUEST_POKE list is stored into guest memory. At the frames listed by
 * CORVANE_PAD_SHOT_AT and CORVANE_PAD_DUMP_AT, a screenshot, or RAM, scratchpad and scene dumps,
 * are written under scratch/. The fixture works in a temporary directory and clears every knob on
 * teardown, so neither files nor settings reach other tests; serve(n) calls service for frames 0
 * to n-1.
 */
#include "runtime/psx/debug/pad_frame_probes.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/platform/fs.h"
#include "tests/runtime/psx/debug/debug_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using core_test::ChannelLog;
using debug_test::Lines;

constexpr const char* kKnobs[] = {"CORVANE_GUEST_POKE", "CORVANE_PAD_SHOT_AT", "CORVANE_PAD_DUMP_AT"};

// In a directory of its own, as a run is in its working directory.
class PadFrameProbes : public testing::Test {
 protected:
  // previous_ is read before the body changes directory. The destructor clears the knobs and goes
  // back before dir_ is removed.
  PadFrameProbes() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~PadFrameProbes() override {
    for (const char* knob : kKnobs) psx::config::clear_runtime(knob);
    std::filesystem::current_path(previous_);
  }
  // On failure ASSERT_TRUE ends only this helper; the calling test goes on.
  void set(const char* knob, const std::string& value) { ASSERT_TRUE(psx::config::set_runtime(knob, value)); }
  void serve(std::uint32_t frames) {
    for (std::uint32_t frame = 0; frame < frames; ++frame) machine.game.padFrameProbes().service(machine.game, frame);
  }
  // Calls the add-pairs routine with a0 and a1 and returns its answer, whose v0 is a0 + a1.
  Lines call(std::uint32_t a0, std::uint32_t a1) {
    return machine.run(fmt::format("call {:X} {:X} {:X}", machine.routine(ROUTINE_ADD_PAIRS), a0, a1));
  }

  test_support::TempDir dir_;
  std::filesystem::path previous_;
  debug_test::Machine machine;
};

// Entries are addr:value[:width], with width 1 by default: 1234 stores only 34 as a byte, and
// BEEF5678 at width 2 stores 5678. A 0x prefix on the address is accepted.
TEST_F(PadFrameProbes, PokesEveryPadFrameAtTheirWidths) {
  set("CORVANE_GUEST_POKE", "80100000:1234,0x80100010:CAFEF00D:4,80100020:BEEF5678:2");
  ChannelLog log("");
  serve(1);
  EXPECT_EQ(machine.core.mem_r32(0x80100000), 0x34u) << "a byte, the value's lowest";
  EXPECT_EQ(machine.core.mem_r32(0x80100010), 0xCAFEF00Du);
  EXPECT_EQ(machine.core.mem_r32(0x80100020), 0x5678u);
  // Clearing the word and serving again shows the poke is repeated, yet the log keeps one line per
  // entry, not one per frame.
  machine.core.mem_w32(0x80100010, 0, psx::cpu::ExecutableWriteSource::kNative);
  serve(2);
  EXPECT_EQ(machine.core.mem_r32(0x80100010), 0xCAFEF00Du) << "again at every pad frame";
  EXPECT_EQ(log.take(), (Lines{"[poke] every frame: [80100000] = 1234 (1 byte(s))",
                               "[poke] every frame: [80100010] = CAFEF00D (4 byte(s))",
                               "[poke] every frame: [80100020] = BEEF5678 (2 byte(s))"}));
}

// Through the machine's own stores: code compiled over the poked word is
// dropped, so the guest runs the poked instruction.
TEST_F(PadFrameProbes, PokedCodeIsRecompiled) {
  const std::string before = call(7, 3)[0];
  // 7 + 3 = 0xA before the poke; afterwards the routine's first instruction is the subtract, so
  // the result is 7 - 3 = 4.
  EXPECT_EQ(before.substr(before.find("v0=")), "v0=0000000A v1=00000000") << before;
  set("CORVANE_GUEST_POKE", fmt::format("{:X}:00851023:4", machine.routine(ROUTINE_ADD_PAIRS)));  // subu v0, a0, a1
  serve(1);
  const std::string answer = call(7, 3)[0];
  EXPECT_EQ(answer.substr(answer.find("v0=")), "v0=00000004 v1=00000000") << answer;
}

TEST_F(PadFrameProbes, RefusesAMalformedPokeListWhole) {
  // A width of 3, a fourth field and a non-hex digit each make the whole list refused, so even the
  // valid first entry of the first text is not stored.
  for (const char* text : {"80100000:1,80100004:1:3", "80100000:1:1:1", "8010000G:1"}) {
    SCOPED_TRACE(text);
    // A fresh machine for each text, so memory left by one case cannot satisfy the next.
    debug_test::Machine fresh;
    set("CORVANE_GUEST_POKE", text);
    ChannelLog log("");
    fresh.game.padFrameProbes().service(fresh.game, 0);
    EXPECT_EQ(fresh.core.mem_r32(0x80100000), 0u);
    EXPECT_EQ(log.take(), Lines{fmt::format("[poke:error] CORVANE_GUEST_POKE={} REFUSED: expected "
                                            "<hexaddr>:<hexval>[:1|2|4] separated by commas; nothing is poked",
                                            text)});
  }
}

// The dump list need not be in order: frames 1 and 3 are both dumped within serve(4), which covers
// frames 0..3.
TEST_F(PadFrameProbes, ShootsAndDumpsAtTheirListedFrames) {
  set("CORVANE_PAD_SHOT_AT", "2");
  set("CORVANE_PAD_DUMP_AT", "3,1");
  // Set before the dumps, so the frame-3 RAM file must show it at offset 0x100.
  machine.core.ram[0x100] = 0xA5;
  ChannelLog log("");
  serve(4);
  EXPECT_EQ(test_support::entryNames("scratch/bin"),
            (std::vector<std::string>{"padram_1.bin", "padram_1.bin.spad", "padram_3.bin", "padram_3.bin.spad",
                                      "padscene_1.txt", "padscene_3.txt"}));
  EXPECT_EQ(test_support::entryNames("scratch/screenshots"), std::vector<std::string>{"padshot_2.ppm"});
  std::string error;
  const auto ram = Fs::readFile("scratch/bin/padram_3.bin", error);
  ASSERT_TRUE(ram) << error;
  ASSERT_EQ(ram->size(), Core::kRamBytes);
  EXPECT_EQ((*ram)[0x100], 0xA5);
  EXPECT_TRUE(test_support::readText("scratch/bin/padscene_1.txt").starts_with("[scene] f0 OT@0x80000000"));

  // The screenshot decodes: a binary PPM header and exactly its pixels.
  const auto shot = Fs::readFile("scratch/screenshots/padshot_2.ppm", error);
  ASSERT_TRUE(shot) << error;
  int width = 0;
  int height = 0;
  int header = 0;
  const std::string text(shot->begin(), shot->end());
  // %n is not counted in sscanf's return, so 2 means both sizes parsed. header gets the offset
  // where the pixel bytes begin, and the file must be that plus 3 bytes per pixel.
  ASSERT_EQ(std::sscanf(text.c_str(), "P6\n%d %d\n255\n%n", &width, &height, &header), 2);
  EXPECT_GT(width, 0);
  EXPECT_GT(height, 0);
  EXPECT_EQ(shot->size(), static_cast<std::size_t>(header) + 3u * width * height);
  const Lines lines = log.take();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[padrec] shot at replay-frame 2 -> scratch/screenshots/padshot_2.ppm"),
            lines.end())
      << fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace
