/*
 * Exercises the title debug menu from the outside: it checks how command lines are parsed into
 * typed slots, refused or left alone, how verbs and readouts fall into sections, how the warp verb
 * walks a loaded tree of places, when the title's executable is named for analysis, and how the
 * sound test drives SPU voices. A fixture registers echo verbs whose handler prints each parsed
 * slot, and `run` feeds one `CommandArgs` line to `menu.run`, keeping the reply and whether the
 * menu claimed the line. Warp tests add a catalogue whose loader counts its calls and whose
 * availability check returns a settable message. Sound tests program two SPU voices by 16-bit
 * register writes, then advance whole display fields between menu commands and readout reads.
 */
#include "runtime/psx/game/title_debug_menu.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/psx/audio/spu_audio.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/title_identity.h"
#include "tests/runtime/psx/core/machine_fixture.h"

namespace {

using psx::game::DebugCall;
using psx::game::DebugNames;
using psx::game::DebugParam;
using psx::game::DebugVerb;
using psx::game::TitleDebugMenu;
using psx::game::WarpCatalogue;
using psx::game::WarpPlace;

// Index 2 is null and index 1 is the name "3". The cases below show that the index range is 0..4,
// counting the null entry, and that a numeral is taken as an index before any name is matched.
constexpr std::array<const char*, 5> kColours = {"red", "3", nullptr, "blue", "green"};
// Used by a `word` parameter, which matches names only: "mode 1 4" is refused rather than taken as
// index 1.
constexpr std::array<std::string_view, 2> kModes = {"fast", "slow"};

// Every handler echoes its slots, so a reply shows exactly what was parsed.
DebugVerb echo(std::string name, std::vector<DebugParam> params) {
  DebugVerb verb;
  verb.name = std::move(name);
  verb.params = std::move(params);
  // The cases show four slots even for verbs with fewer parameters, so absent ones print " -". For
  // example, "set 7" gives "ok: 7='7' - - -". The expected replies lack the trailing "\n\n", so
  // the menu trims them from what the handler writes.
  verb.handler = [](DebugCall& call) {
    call.reply = "ok:";
    for (const DebugCall::Slot& slot : call.slots) {
      call.reply += slot.present ? fmt::format(" {}='{}'", slot.value, slot.text) : std::string(" -");
    }
    call.reply += "\n\n";
  };
  return verb;
}

class TitleDebugMenuTest : public testing::Test {
 protected:
  // Each verb covers one parsing rule: set has a bounded integer and an optional hex mask, colour
  // has a named list, mode has an optional word before a required integer, say has free text after
  // an integer, plain takes no arguments, and guarded has a refusal check.
  TitleDebugMenuTest() {
    menu.verb(echo("set", {DebugParam::integer("level", -5, 40), DebugParam::hex("mask", 0, 0xFFFF).orAbsent()}));
    menu.verb(echo("colour", {DebugParam::named("colour", DebugNames::of(kColours))}));
    menu.verb(echo("mode", {DebugParam::word("mode", DebugNames::of(kModes)).orAbsent(),
                            DebugParam::integer("speed", 0, 9)}));
    menu.verb(echo("say", {DebugParam::integer("times", 1, 3), DebugParam::text("words")}));
    menu.verb(echo("plain", {}));
    DebugVerb guarded = echo("guarded", {});
    // A non-empty refusal stops the verb before its handler runs and becomes the reply "refused:
    // not now".
    guarded.refusal = [](Core&) { return std::string("not now"); };
    menu.verb(guarded);
  }

  // The reply starts as "untouched" so a test can tell a line the menu left alone from one it
  // answered. `ran` keeps run's return value.
  std::string run(std::string_view line) {
    std::string reply = "untouched";
    const psx::debug::CommandArgs args(line);
    ran = menu.run(machine.core, args, reply);
    return reply;
  }

  core_test::Machine machine;
  TitleDebugMenu menu;
  bool ran = false;
};

TEST_F(TitleDebugMenuTest, ParsesAndRefusesLines) {
  struct Case {
    std::string_view line;
    std::string_view reply;
  };
  // Worked limits: the mask is hex with or without 0x, so "10000" is 0x10000 = 65536, above
  // 0xFFFF. Sixteen f's still fit 64 bits and are "out of range", while seventeen overflow and are
  // "not one of" the range. Text takes the rest of the line with its outer whitespace trimmed and
  // its inner spaces and tab kept.
  const Case cases[] = {
      {"set 7", "ok: 7='7' - - -"},
      {"set -5 0x1f", "ok: -5='-5' 31='0x1f' - -"},
      {"set 3 FFFF", "ok: 3='3' 65535='FFFF' - -"},
      {"set", "usage: set <level> [mask]"},
      {"set 1 2 3", "usage: set <level> [mask]"},
      {"set 41", "refused: level 41 is out of range (-5..40)"},
      {"set seven", "refused: level 'seven' is not one of -5..40"},
      {"set 1 10000", "refused: mask 10000 is out of range (0x0..0xFFFF)"},
      {"set 1 0xfffffffffffffffff", "refused: mask '0xfffffffffffffffff' is not one of 0x0..0xFFFF"},
      {"set 1 0xffffffffffffffff", "refused: mask 0xffffffffffffffff is out of range (0x0..0xFFFF)"},
      // A number is an index even where the list holds that number as a name.
      {"colour 3", "ok: 3='3' - - -"},
      {"colour blue", "ok: 3='blue' - - -"},
      {"colour green", "ok: 4='green' - - -"},
      {"colour Blue", "refused: colour 'Blue' is not one of 0..4"},
      {"colour 5", "refused: colour 5 is out of range (0..4)"},
      {"colour -1", "refused: colour -1 is out of range (0..4)"},
      {"mode slow 4", "ok: 1='slow' 4='4' - -"},
      {"mode 1 4", "refused: mode '1' is not one of fast|slow"},
      // Parsing stops at the first missing word: the later required one is
      // never reached.
      {"mode", "ok: - - - -"},
      {"say 2 hello  there\tfriend \n", "ok: 2='2' 0='hello  there\tfriend' - -"},
      {"say 2", "usage: say <times> <words>"},
      {"plain", "ok: - - - -"},
      {"plain extra", "usage: plain"},
      {"guarded", "refused: not now"},
  };
  // Every line here names a verb, so the menu claims it even when the reply is a usage or refusal
  // message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), c.reply);
    EXPECT_TRUE(ran);
  }
}

// Only a first word that exactly matches a verb name, with the same case and not as a prefix or
// extension, is claimed. Anything else, the empty line included, leaves the reply as it was and
// returns false.
TEST_F(TitleDebugMenuTest, LeavesUnknownCommandsToTheCaller) {
  for (std::string_view line : {"", "Set 1", "sets 1", "unknown"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line), "untouched");
    EXPECT_FALSE(ran);
  }
}

TEST_F(TitleDebugMenuTest, NamesExactlyTheVerbsItRuns) {
  // Added with `add` rather than `verb`, yet still named below as the menu's own.
  menu.add(echo("hidden", {}));
  menu.warp(WarpCatalogue{});
  struct Case {
    std::string_view name;
    bool own;
  };
  // "regs" is not registered here, and "set 7" is a whole line rather than a name, so both are
  // false.
  const Case cases[] = {{"set", true},   {"guarded", true}, {"hidden", true}, {"warp", true},
                        {"Set", false},  {"se", false},     {"sets", false},  {"", false},
                        {"regs", false}, {"set 7", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(menu.namesOwnVerb(c.name), c.own);
  }
}

// Verbs and readouts are indexed in their own lists. Here `add` puts "hidden" at verb index 1 but
// in no section. Each `section` call opens a new section even when the name repeats, which gives
// three sections: Debug, Camera, Camera.
TEST_F(TitleDebugMenuTest, GroupsVerbsAndReadoutsInSections) {
  TitleDebugMenu model;
  model.verb(echo("a", {}));
  // Registered before any `section` call, so it falls in the default section "Debug".
  model.readout("frame", [](Core&) { return std::string("1"); });
  EXPECT_EQ(model.add(echo("hidden", {})), 1u);
  model.section("Camera");
  model.verb(echo("b", {}));
  model.section("Camera");
  model.readout("zoom", [](Core&) { return std::string("2"); });
  ASSERT_EQ(model.sections().size(), 3u);
  EXPECT_EQ(model.sections()[0].name, "Debug");
  EXPECT_EQ(model.sections()[0].verbs, (std::vector<std::size_t>{0}));
  EXPECT_EQ(model.sections()[0].readouts, (std::vector<std::size_t>{0}));
  EXPECT_EQ(model.sections()[1].verbs, (std::vector<std::size_t>{2}));
  EXPECT_EQ(model.sections()[2].readouts, (std::vector<std::size_t>{1}));
}

// Four is the number of slots each call carries, so a fifth parameter is fatal at registration.
TEST(TitleDebugMenuDeathTest, RefusesAVerbWithMoreThanFourParameters) {
  TitleDebugMenu model;
  DebugVerb verb;
  verb.name = "wide";
  verb.params.assign(5, DebugParam::integer("n", 0, 1));
  EXPECT_DEATH(model.verb(verb), "verb wide declares 5 parameters; at most 4");
}

// The arrive callback holds the raw `arrived` pointer, so that vector must outlive every place
// built here.
WarpPlace arrival(std::string name, std::vector<std::string>* arrived) {
  WarpPlace place;
  place.name = name;
  place.arrive = [arrived, name](Core&) {
    arrived->push_back(name);
    return "ok: at " + name;
  };
  return place;
}

// The tree has Alpha (start, plus Cave holding Pool), Beta (start), and three leaf worlds. Only
// two depth labels are given, and the third depth is reported as "place" in the replies below.
class WarpPathTest : public TitleDebugMenuTest {
 protected:
  WarpPathTest() {
    WarpCatalogue catalogue;
    catalogue.labels = {"world", "level"};
    catalogue.places = [this](Core&) {
      ++loads;
      // An empty result stands for "not loaded yet". The menu asks the loader again next time
      // instead of keeping it.
      if (!loaded) return std::vector<WarpPlace>{};
      WarpPlace cave{"Cave", {arrival("Pool", &arrived)}, {}};
      WarpPlace alpha{"Alpha", {arrival("start", &arrived), cave}, {}};
      WarpPlace beta{"Beta", {arrival("start", &arrived)}, {}};
      return std::vector<WarpPlace>{alpha, beta, arrival("Gamma", &arrived), arrival("Delta", &arrived),
                                    arrival("Epsilon", &arrived)};
    };
    // A non-empty message refuses an arrival and becomes its reply.
    catalogue.available = [this](Core&) { return blocked; };
    menu.warp(catalogue);
  }

  bool loaded = true;
  int loads = 0;
  std::string blocked;
  std::vector<std::string> arrived;
};

TEST_F(WarpPathTest, WalksListsAndArrives) {
  const std::string whole =
      "places:\n  0 Alpha\n    0 start\n    1 Cave\n      0 Pool\n  1 Beta\n    0 start\n"
      "  2 Gamma\n  3 Delta\n  4 Epsilon";
  struct Case {
    std::string_view line;
    std::string reply;
  };
  // Segments match by index or by name, with case ignored, whitespace trimmed and quotes removed.
  // A trailing slash is ignored. "?" lists the subtree it reaches and drops anything after it. A
  // path that stops at a branch is refused with that branch's children, and a segment past a leaf
  // finds an empty list.
  const Case cases[] = {
      {"warp", whole},
      {"warp ?", whole},
      {"warp 0/?", "Alpha:\n  0 start\n  1 Cave\n    0 Pool"},
      {"warp 0/?/7", "Alpha:\n  0 start\n  1 Cave\n    0 Pool"},
      {"warp ALPHA/0", "ok: at start"},
      {"warp  ' Alpha / 0 '", "ok: at start"},
      {"warp \"beta\"/start", "ok: at start"},
      {"warp 1/0/", "ok: at start"},
      {"warp 0/1", "refused: Alpha/Cave is not an arrival; pick its place, one of: 0 Pool"},
      {"warp 0", "refused: Alpha is not an arrival; pick its level, one of: 0 start | 1 Cave"},
      {"warp 7", "refused: no world '7'; one of: 0 Alpha | 1 Beta | 2 Gamma | 3 Delta | 4 Epsilon"},
      {"warp -1", "refused: no world '-1'; one of: 0 Alpha | 1 Beta | 2 Gamma | 3 Delta | 4 Epsilon"},
      {"warp Alph", "refused: no world 'Alph'; one of: 0 Alpha | 1 Beta | 2 Gamma | 3 Delta | 4 Epsilon"},
      {"warp 0/2", "refused: no level '2' in Alpha; one of: 0 start | 1 Cave"},
      {"warp 0/1/0/0", "refused: no place '0' in Alpha/Cave/Pool; one of: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), c.reply);
  }
  // Four arrivals came from the ALPHA/0, quoted Alpha, "beta"/start and 1/0/ lines. Every refused
  // or listing line arrived nowhere.
  EXPECT_EQ(arrived, (std::vector<std::string>{"start", "start", "start", "start"}));
  EXPECT_EQ(loads, 1) << "the tree is loaded once and kept";
}

// Listing a subtree skips the availability check, so only the arrival at Gamma is refused.
TEST_F(WarpPathTest, AsksTheAvailabilityCheckOnlyOnArrival) {
  blocked = "the game is saving";
  EXPECT_EQ(run("warp 2"), "refused: the game is saving");
  EXPECT_EQ(run("warp 0/?"), "Alpha:\n  0 start\n  1 Cave\n    0 Pool");
  EXPECT_TRUE(arrived.empty());
}

// The loader runs once for "warp" and once for `warpPlaces`, both while empty. It runs a third
// time once it has places, which makes `loads` 3.
TEST_F(WarpPathTest, AsksAgainWhileTheLoaderFindsNothing) {
  loaded = false;
  EXPECT_EQ(run("warp"), "refused: the warp places are not loaded yet");
  EXPECT_TRUE(menu.warpPlaces(machine.core).empty());
  loaded = true;
  EXPECT_EQ(run("warp 3"), "ok: at Delta");
  EXPECT_EQ(loads, 3);
  ASSERT_EQ(menu.verbs().back().name, "warp");
  EXPECT_EQ(TitleDebugMenu::usage(menu.verbs().back()), "warp [path]");
  // The warp verb is registered unlisted, at the end of the verb list.
  EXPECT_FALSE(menu.verbs().back().listed);
}

// The image is named only when all three hold: an identity is set, the executable path is not
// empty, and the call is allowed. Its name comes from the identity's slug and its path from the
// game's executable path.
TEST_F(TitleDebugMenuTest, NamesTheTitlesExecutableForTheAnalysisTool) {
  const psx::host::TitleIdentity identity{.slug = "zolte3"};
  struct Case {
    bool identity;
    std::string path;
    bool allowed;
    bool named;
  };
  const Case cases[] = {
      {true, "/discs/KDRX_303.33", true, true},
      {true, "/discs/KDRX_303.33", false, false},
      {false, "/discs/KDRX_303.33", true, false},
      {true, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("identity {} path '{}' allowed {}", c.identity, c.path, c.allowed));
    machine.game.title = c.identity ? &identity : nullptr;
    machine.game.executablePath = c.path;
    const auto image = menu.decompImage(machine.core, "ignored", c.allowed);
    ASSERT_EQ(image.has_value(), c.named);
    if (image) {
      EXPECT_EQ(image->name, "zolte3");
      EXPECT_EQ(image->path, c.path);
    }
  }
  // Clears the pointer to the local identity so the fixture's machine does not keep it past this
  // test.
  machine.game.title = nullptr;
}

TEST_F(TitleDebugMenuTest, SaysSoWhenTheCatalogueHasNoPlaces) {
  // A catalogue with a label but no loader or availability check gives no places, and warp says
  // so.
  menu.warp(WarpCatalogue{{"world"}, {}, {}});
  EXPECT_EQ(run("warp 0"), "refused: there are no warp places");
  EXPECT_TRUE(menu.warpPlaces(machine.core).empty());
}

// Voices 3 and 20 set up, but not keyed on, to loop one ADPCM block of a loud
// square wave, as a game leaves a voice after its sound.
class SoundTestMenu : public testing::Test {
 protected:
  // Base of the SPU registers in the core's address space. Every `write` offset is relative to it.
  static constexpr std::uint32_t kSpu = 0x1F801C00;
  static constexpr std::uint32_t kBlock = 0x1000;  // bytes of sound RAM

  SoundTestMenu() {
    // `soundTest` must come first so that the sections test finds exactly one section.
    menu.soundTest();
    audio.output().setClaimed(false);
    audio.init();
    // Shift and filter 0; loop start, end and repeat; then 28 nibbles.
    const std::uint16_t block[8] = {0x0700, 0x7777, 0x7777, 0x7777, 0x9977, 0x9999, 0x9999, 0x9999};
    // Sound RAM addresses go in eight-byte units, so the 0x1000-byte block is written as 0x200.
    // The same value is the voices' start address below.
    write(0x1A6, kBlock / 8);
    for (const std::uint16_t halfword : block) write(0x1A8, halfword);
    write(0x1AA, 0xC000);
    write(0x180, 0x3FFF);
    write(0x182, 0x3FFF);
    // Powered voices start in their attack, as a game's start-up finds them:
    // it keys them all off first.
    write(0x18C, 0xFFFF);
    write(0x18E, 0x00FF);
    // Each voice gets equal left and right volume, a pitch, the block's start address, and an
    // envelope setting. The voices are never keyed on here, so they stay silent until a `voiceon`.
    for (const std::uint32_t voice : {3u, 20u}) {
      const std::pair<std::uint32_t, std::uint16_t> registers[] = {
          {0x0, 0x3FFF}, {0x2, 0x3FFF}, {0x4, 0x1000}, {0x6, kBlock / 8}, {0x8, 0x000F}, {0xA, 0x0000}};
      for (const auto& [offset, value] : registers) write(voice * 16 + offset, value);
    }
    field();
  }

  void write(std::uint32_t offset, std::uint16_t value) {
    // A 16-bit store through the core's memory map, so it reaches the bound SPU as a guest write
    // would.
    machine.core.mem_w16(kSpu + offset, value, psx::cpu::ExecutableWriteSource::kNative);
  }
  // One display field of SPU time, rendered.
  void field() {
    audio.frame();
    core_test::jumpClock(machine.game, 566'204);
  }
  std::string run(std::string_view line) {
    std::string reply = "untouched";
    const psx::debug::CommandArgs args(line);
    // Every sound test line names one of the section's verbs, so an unclaimed line is a failure.
    EXPECT_TRUE(menu.run(machine.core, args, reply)) << line;
    return reply;
  }
  // Reads through the menu's own readout list, so a missing name fails the test and yields an
  // empty string.
  std::string read(std::string_view name) {
    for (const psx::game::DebugReadout& readout : menu.readouts()) {
      if (readout.name == name) return readout.read(machine.core);
    }
    ADD_FAILURE() << "no readout " << name;
    return {};
  }
  // Formats the audio's figures as the expected text of the "Last field" readout.
  std::string mix() const {
    return fmt::format("{} frames, {} nonzero samples, peak {}", audio.rendered(), audio.nonzero(), audio.peak());
  }

  core_test::Machine machine;
  // Declared after `machine` so it binds to that machine's audio once the machine exists.
  SpuAudio& audio = machine.game.spuAudio();
  TitleDebugMenu menu;
};

TEST_F(SoundTestMenu, IsASectionOfItsOwn) {
  ASSERT_EQ(menu.sections().size(), 1u);
  const TitleDebugMenu::Section& section = menu.sections()[0];
  EXPECT_EQ(section.name, "Sound Test");
  std::vector<std::string> verbs;
  for (const std::size_t i : section.verbs) {
    // Sound test verbs are listed, unlike the warp verb.
    EXPECT_TRUE(menu.verbs()[i].listed);
    verbs.push_back(TitleDebugMenu::usage(menu.verbs()[i]));
  }
  EXPECT_EQ(verbs, (std::vector<std::string>{"voiceon <voice>", "voicesoff"}));
  std::vector<std::string> readouts;
  for (const std::size_t i : section.readouts) readouts.push_back(menu.readouts()[i].name);
  EXPECT_EQ(readouts, (std::vector<std::string>{"Sounding voices", "Last field", "CD audio"}));
}

// Two fields after keying on give both voices time to sound. `voicesoff` only starts the release,
// so the loop waits up to 30 fields for the readout to report none.
TEST_F(SoundTestMenu, KeysVoicesOnAndOff) {
  EXPECT_EQ(read("Sounding voices"), "none");
  EXPECT_EQ(audio.nonzero(), 0u);
  EXPECT_EQ(read("Last field"), mix());
  EXPECT_EQ(run("voiceon 3"), "ok: voice 3 keyed on");
  EXPECT_EQ(run("voiceon 20"), "ok: voice 20 keyed on");
  field();
  field();
  EXPECT_EQ(read("Sounding voices"), "2 of 24: 3 20");
  EXPECT_GT(audio.nonzero(), 0u);
  EXPECT_GT(audio.peak(), 0x1000u);
  EXPECT_EQ(read("Last field"), mix());

  EXPECT_EQ(run("voicesoff"), "ok: every voice keyed off");
  int fields = 0;
  for (; fields < 30 && read("Sounding voices") != "none"; ++fields) field();
  EXPECT_EQ(read("Sounding voices"), "none") << "released within " << fields << " fields";
  // The field the release ended in, then one of silence.
  field();
  field();
  EXPECT_EQ(audio.nonzero(), 0u);
  // Voices run 0..23, so 24 is refused by the parameter's range.
  EXPECT_EQ(run("voiceon 24"), "refused: voice 24 is out of range (0..23)");
}

TEST_F(SoundTestMenu, ShowsTheCdAudioStream) {
  EXPECT_EQ(read("CD audio"), "idle");
  machine.game.xa().play(1, 1000, 1100, false);
  // The readout reports the start LBA passed to `play`. No sector has been decoded yet because no
  // field ran.
  EXPECT_EQ(read("CD audio"), "LBA 1000, 37800 Hz, 0 sector(s) decoded");
  machine.game.xa().stop();
  EXPECT_EQ(read("CD audio"), "idle");
}

TEST_F(SoundTestMenu, RefusesWhileAnotherMachinesSpuIsBound) {
  {
    // Constructing a second machine binds its SPU in place of this one's, so commands refuse and
    // the readout says "not running" until that machine goes out of scope.
    core_test::Machine other;  // binds its own SPU, as a running machine does
    EXPECT_EQ(run("voiceon 3"), "refused: this machine's SPU is not running");
    EXPECT_EQ(run("voicesoff"), "refused: this machine's SPU is not running");
    EXPECT_EQ(read("Sounding voices"), "not running");
  }
  // Binds this machine's SPU again and renders a field; no voice was keyed on, so none sound.
  machine.game.spu().bind();
  field();
  EXPECT_EQ(read("Sounding voices"), "none") << "nothing keyed on here";
}

}  // namespace
