/*
 * Drives the debug endpoint's input verbs through the VerbTest fixture and checks both the answer
 * lines and what the verbs reach. Pad verbs (press, release, tap, hold) are checked on the port-1
 * mask one pad field at a time, and host verbs (text, key, mouse) on SDL's event queue. padrec is
 * checked through the replay files it saves. The tests are parameterized and instantiated through
 * INSTANTIATE_VERB_ROUTES.
 */
#include <SDL3/SDL_events.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/psx/input/pad.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/psx/input/pad_recording.h"
#include "tests/support/temp_dir.h"
#include "tests/runtime/psx/debug/endpoint_client.h"

namespace {

using debug_test::Lines;
using debug_test::VerbTest;
using psx::input::kPadCross;
using psx::input::kPadReleased;
using psx::input::kPadSelect;

class InputVerbs : public VerbTest {
 protected:
  // The port-1 mask the title reads after one more pad field.
  std::uint16_t field() {
    // Each call services one more pad field, so calls have effects: a tap counts down and padrec
    // captures one frame per call.
    Pad& pad = machine.game.pad();
    pad.serviceFrame();
    return pad.portOneMask();
  }

  // The texts typed into SDL's queue, left in place.
  static std::vector<std::string> queuedTexts() {
    // Peeks at up to 16 text events; SDL_PEEKEVENT leaves the queue unchanged for later checks.
    SDL_Event events[16];
    const int count = SDL_PeepEvents(events, 16, SDL_PEEKEVENT, SDL_EVENT_TEXT_INPUT, SDL_EVENT_TEXT_INPUT);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.emplace_back(events[i].text.text);
    return texts;
  }
};

// The pad mask is active low: a pressed button clears its bit and a released one leaves it set.
// Pressing only the given buttons is therefore the complement of their bits.
constexpr std::uint16_t pressed(std::uint16_t buttons) { return static_cast<std::uint16_t>(~buttons); }

TEST_P(InputVerbs, PressAndReleaseReachThePad) {
  expectAnswers({
      {"press", {"usage: press <button> [p2]"}},
      {"press p2", {"usage: press <button> [p2]"}},
      {"press x p2", {"pad: this title reads 1 controller port(s); port 2 was not pressed"}},
      {"press frob", {"pad: no button named"}},
      {"press x", {"gamepad a down"}},
  });
  // Two fields in a row still read the press, so press lasts until release rather than a single
  // field.
  EXPECT_EQ(field(), pressed(kPadCross));
  EXPECT_EQ(field(), pressed(kPadCross)) << "a press holds until released";
  EXPECT_EQ(run("release x"), (Lines{"gamepad a up"}));
  EXPECT_EQ(field(), kPadReleased);
}

TEST_P(InputVerbs, TapHoldsForTheAskedPadFrames) {
  struct Case {
    std::string line;
    int frames;
  };
  // No frame count and 0 both give the default of 4 fields, and a huge count is capped at 3600.
  const Case cases[] = {{"tap x", 4}, {"tap x 0", 4}, {"tap x 2", 2}, {"tap x 4000000000", 3600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), (Lines{fmt::format("gamepad a tap for {} pad frame(s)", c.frames)}));
    int held = 0;
    while (held < 4000 && field() == pressed(kPadCross)) ++held;
    EXPECT_EQ(held, c.frames);
  }
  EXPECT_EQ(run("tap"), (Lines{"usage: tap <button> [frames] [p2]"}));
}

TEST_P(InputVerbs, HoldSetsTheWholeActiveLowMask) {
  EXPECT_EQ(run("hold"), (Lines{"usage: hold <active-low-hex> [p2]"}));
  EXPECT_EQ(run("hold zz"), (Lines{"usage: hold <active-low-hex> [p2]"}));
  // 0x0000 presses every button and kPadReleased presses none: the two ends that must print no up
  // word and no down word respectively.
  for (const std::uint16_t mask : {std::uint16_t{0x0000}, pressed(kPadSelect), std::uint16_t{0xBFFF}, kPadReleased}) {
    SCOPED_TRACE(mask);
    // The mask is sent as uppercase hex without a prefix and is held as the whole port mask.
    const Lines answer = run(fmt::format("hold {:X}", mask));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].find(" down") != std::string::npos, mask != kPadReleased) << answer[0];
    EXPECT_EQ(answer[0].find(" up") != std::string::npos, mask != 0) << answer[0];
    EXPECT_EQ(field(), mask);
  }
}

TEST_P(InputVerbs, TextReachesTheHostQueueAsTyped) {
  // Flushing text events before and after keeps other tests' events out of the count and this
  // test's event out of theirs.
  SDL_FlushEvent(SDL_EVENT_TEXT_INPUT);
  EXPECT_EQ(run("text héllo  wörld"), (Lines{"text \"héllo  wörld\""}));
  EXPECT_EQ(run("text"), (Lines{"text: nothing to type"}));
  // The double space is kept as typed, and the empty text verb queues nothing, so only one event
  // is found.
  EXPECT_EQ(queuedTexts(), std::vector<std::string>{"héllo  wörld"});
  SDL_FlushEvent(SDL_EVENT_TEXT_INPUT);
}

TEST_P(InputVerbs, KeysAndTheMouseReachTheHostQueue) {
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  // A bare key tap lasts 6 input turns, and 99999 is capped at 3600 for keys and mouse buttons
  // alike.
  const Lines answers[] = {run("key A"), run("key B tap 99999"), run("mouse wheel 1"), run("mouse left tap 99999")};
  for (const Lines& answer : answers) ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answers[0][0].find("tap for 6 input turn(s)"), std::string::npos) << answers[0][0];
  EXPECT_NE(answers[1][0].find("tap for 3600 input turn(s)"), std::string::npos) << answers[1][0];
  EXPECT_NE(answers[3][0].find("tap for 3600 input turn(s)"), std::string::npos) << answers[3][0];
  SDL_Event events[8];
  // Two key-down events, one each for A and B. The wheel event carries dy 1 and dx 0, since no dx
  // was given.
  EXPECT_EQ(SDL_PeepEvents(events, 8, SDL_PEEKEVENT, SDL_EVENT_KEY_DOWN, SDL_EVENT_KEY_DOWN), 2);
  ASSERT_EQ(SDL_PeepEvents(events, 8, SDL_PEEKEVENT, SDL_EVENT_MOUSE_WHEEL, SDL_EVENT_MOUSE_WHEEL), 1);
  EXPECT_EQ(events[0].wheel.y, 1.0f);
  EXPECT_EQ(events[0].wheel.x, 0.0f);
  EXPECT_EQ(SDL_PeepEvents(events, 8, SDL_PEEKEVENT, SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_EVENT_MOUSE_BUTTON_DOWN), 1);
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
}

TEST_P(InputVerbs, MalformedWordsGetTheUsageLine) {
  const std::string mouseUsage =
      "usage: mouse move <x> <y> | mouse <left|middle|right|x1|x2> [down|up|tap] [frames] | mouse wheel <dy> [dx]";
  // Each malformed line gets the usage of the narrowest form it matched. mouse move and mouse
  // wheel name their own form, while an unknown mouse button or action gets the full mouse usage.
  expectAnswers({
      {"key", {"usage: key <name|scancode> [down|up|tap] [frames]"}},
      {"key A hold", {"usage: key <name|scancode> [down|up|tap] [frames]"}},
      {"mouse move 10", {"usage: mouse move <x> <y>"}},
      {"mouse wheel", {"usage: mouse wheel <dy> [dx]"}},
      {"mouse", {mouseUsage}},
      {"mouse left sideways", {mouseUsage}},
      {"gamepad axis leftx", {"usage: gamepad axis <name> <value>"}},
      {"touch 0 move 10", {"usage: touch <finger> <down|move|up|tap> <x> <y> [frames]"}},
      {"touch 0 press 10 20", {"usage: touch <finger> <down|move|up|tap> <x> <y> [frames]"}},
  });
}

TEST_P(InputVerbs, PadRecordingIsSavedByNameUnderScratch) {
  // Three fields are serviced first, so the recording holds three captured frames.
  for (int i = 0; i < 3; ++i) field();
  // A count of 0 saves every frame, and a count above the captured number is cut to it. A name
  // with a path part is refused.
  expectAnswers({
      {"padrec", {"padrec: 3 frames captured; 'padrec save <name> [nframes]' cuts a replay"}},
      {"padrec save cut.pad 2", {"padrec save -> scratch/bin/cut.pad (2 of 3 frames)"}},
      {"padrec save all.pad 0", {"padrec save -> scratch/bin/all.pad (3 of 3 frames)"}},
      {"padrec save more.pad 9", {"padrec save -> scratch/bin/more.pad (3 of 3 frames)"}},
      {"padrec save ../session.pad", {"padrec refused: '../session.pad' is not a file name: give letters, digits, '-', "
                                      "'.' and '_' only, no path; it goes to scratch/bin/"}},
  });
  for (const auto& [name, frames] : {std::pair{"cut.pad", 2u}, std::pair{"all.pad", 3u}, std::pair{"more.pad", 3u}}) {
    SCOPED_TRACE(name);
    // The saved files are read back relative to the working directory and decoded, to check that
    // their frame counts match the answers.
    const std::string bytes = test_support::readText(std::string("scratch/bin/") + name);
    const psx::input::DecodedPadRecording decoded = psx::input::PadRecording::decode(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_TRUE(decoded.recording) << decoded.error;
    EXPECT_EQ(decoded.recording->totalFrames(), frames);
  }
}

INSTANTIATE_VERB_ROUTES(InputVerbs);

}  // namespace
