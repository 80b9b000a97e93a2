/*
 * Parses the words of the player-input verbs and hands them either to the game's console pad or to
 * the host input's injector, then relays the text that comes back. That text is sent as a refusal
 * when isInjectionRefusal says so, and as a plain reply otherwise. Pad verbs take the port from a
 * trailing "p2" through padWords and build a button bit with padButtonBit for Pad::injectButtons.
 * Window verbs look up the SDL window id on every call and pass it along with the parsed press
 * kind and hold. The game is reached through requireGame each time, and requested counts are
 * capped by kMaxPadTapFrames or kMaxInputTurns.
 */
#include "runtime/psx/debug/input_verbs.h"

#include <SDL3/SDL_video.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/input_injection.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/render/render_device.h"
#include "runtime/psx/render/render_window.h"

namespace psx::debug::verbs {
namespace {

using psx::input::InjectedPress;
using psx::input::InputInjection;
using psx::input::WindowXY;

// Frames a pad tap holds when no count is given or the count is zero.
constexpr int kDefaultPadTapFrames = 4;
constexpr int kDefaultInputTurns = 6;
// About a minute: a request's count would otherwise hold a tapped button or
// key for the rest of the run, or overflow the pad's signed count.
constexpr std::uint32_t kMaxPadTapFrames = 3600;
constexpr int kMaxInputTurns = 3600;

// The port a pad verb acts on, and how many of its words count: a last word
// "p2" picks port 2 and is no argument.
struct PadWords {
  // 1 (the second port) when the last word is "p2", else 0.
  unsigned port = 0;
  // Words that count, with the verb itself as word 0 and a trailing "p2" left out.
  std::size_t count = 0;
};

// Example: "tap cross 8 p2" has four words and gives {1, 3}; "tap p2" gives {1, 1}, so tap finds
// no button word and answers usage.
PadWords padWords(const CommandArgs& args) {
  if (args.count() >= 2 && args.word(args.count() - 1) == "p2") return {1, args.count() - 1};
  return {0, args.count()};
}

Pad& pad(const Call& call) { return call.core.requireGame().pad(); }
InputInjection& injection(const Call& call) { return call.core.requireGame().hostInput().injection(); }

// The id is taken from the render window at each call, not kept between calls.
psx::input::WindowId window(const Call& call) {
  return SDL_GetWindowID(call.core.requireGame().renderDevice.window().window());
}

// Word i as the input turns a tap holds, else the default.
int inputTurns(const CommandArgs& args, std::size_t i) {
  // A missing or non-integer word gives 6; "9000" is cut to 3600.
  return std::min(args.integer(i).value_or(kDefaultInputTurns), kMaxInputTurns);
}

// The kind and hold of a key, mouse button or gamepad button: word 2 names
// the kind (a tap when absent), word 3 the input turns a tap holds.
struct PressWords {
  InjectedPress press = InjectedPress::kTap;
  int frames = kDefaultInputTurns;
};

// An absent word 2 or "tap" keeps the tap. Any word other than down, up or tap gives nullopt, and
// the caller answers usage. Word 3 is read as the hold whatever the kind.
std::optional<PressWords> pressWords(const CommandArgs& args) {
  PressWords words;
  const std::string_view kind = args.word(2);
  if (kind == "down") {
    words.press = InjectedPress::kDown;
  } else if (kind == "up") {
    words.press = InjectedPress::kUp;
  } else if (!kind.empty() && kind != "tap") {
    return std::nullopt;
  }
  words.frames = inputTurns(args, 3);
  return words;
}

// What the injection answered: a refusal when it says so.
void answer(const Call& call, const std::string& reply) {
  if (psx::input::isInjectionRefusal(reply)) return call.refuse(reply);
  call.reply(reply);
}

// words.count below 2 means no button word before an optional "p2". A hold of 0 is passed, since
// press and release do not time out.
void padButton(const Call& call, InjectedPress press, std::string_view usage) {
  const PadWords words = padWords(call.args);
  if (words.count < 2) return call.usage(usage);
  answer(call, pad(call).injectButtons(padButtonBit(call.args.word(1)), press, 0, words.port));
}

}  // namespace

void press(const Call& call) { padButton(call, InjectedPress::kDown, "usage: press <button> [p2]"); }

void release(const Call& call) { padButton(call, InjectedPress::kUp, "usage: release <button> [p2]"); }

// The count is read only when a third counted word exists, so in "tap cross p2" the "p2" is never
// taken as a number. Example: "tap cross 0" or a non-numeric count holds 4 frames, and "tap cross
// 99999" holds 3600.
void tap(const Call& call) {
  const PadWords words = padWords(call.args);
  if (words.count < 2) return call.usage("usage: tap <button> [frames] [p2]");
  const std::uint32_t frames = words.count >= 3 ? call.args.number(2).value_or(0) : 0;
  const int held = frames == 0 ? kDefaultPadTapFrames : static_cast<int>(std::min(frames, kMaxPadTapFrames));
  answer(call, pad(call).injectButtons(padButtonBit(call.args.word(1)), InjectedPress::kTap, held, words.port));
}

// The hex word is active-low: a 0 bit is a pressed button. Example: 0xFFFE presses bit 0 (~mask =
// 0x0001, down) and releases every other bit (0xFFFE, up). The two answers are joined by "; ".
// Only the low 16 bits of the word are used.
void hold(const Call& call) {
  const std::optional<std::uint32_t> word = call.args.hex(1);
  if (!word) return call.usage("usage: hold <active-low-hex> [p2]");
  const unsigned port = padWords(call.args).port;
  const auto mask = static_cast<std::uint16_t>(*word);
  std::string reply;
  // All ones presses nothing, so only the release is injected; a mask of 0 likewise skips the
  // release.
  if (mask != 0xFFFF) reply = pad(call).injectButtons(static_cast<std::uint16_t>(~mask), InjectedPress::kDown, 0, port);
  if (mask != 0) {
    if (!reply.empty()) reply += "; ";
    reply += pad(call).injectButtons(mask, InjectedPress::kUp, 0, port);
  }
  answer(call, reply);
}

// With no words after the verb the status is a reply; with wrong words it is the usage answer.
void padRecording(const Call& call) {
  psx::input::PadRecordReplay& recording = pad(call).recordReplay();
  const std::uint64_t captured = recording.recording().totalFrames();
  if (call.args.word(1) != "save" || call.args.count() < 3) {
    const std::string status =
        fmt::format("padrec: {} frames captured; 'padrec save <name> [nframes]' cuts a replay", captured);
    return call.args.count() < 2 ? call.reply(status) : call.usage(status);
  }
  std::string error;
  const std::optional<std::string> path = DebugCommands::scratchFile("bin", call.args.word(2), error);
  if (!path) return call.refuse(fmt::format("padrec refused: {}", error));
  // Example with 1000 frames captured: "padrec save run 300" keeps 300, while 5000 or 0 keeps all
  // 1000. The raw count goes to saveRecording, and kept feeds only the reply.
  const std::uint64_t frames = call.args.number(3).value_or(0);
  const std::uint64_t kept = frames > 0 && frames < captured ? frames : captured;
  const std::string reply = fmt::format("padrec save -> {} ({} of {} frames)", *path, kept, captured);
  // The reply is built before saving, so a failure answers the same text with " FAILED" added.
  if (!recording.saveRecording(*path, frames)) return call.refuse(reply + " FAILED");
  call.reply(reply);
}

void key(const Call& call) {
  const std::optional<PressWords> words = pressWords(call.args);
  if (call.args.word(1).empty() || !words) return call.usage("usage: key <name|scancode> [down|up|tap] [frames]");
  answer(call, injection(call).key(window(call), call.args.word(1), words->press, words->frames));
}

// Everything from word 1 on goes to the injector as one unparsed string.
void text(const Call& call) { answer(call, injection(call).text(window(call), call.args.rest(1))); }

// The words "move" and "wheel" are matched before pressWords, so they are never taken for button
// names.
void mouse(const Call& call) {
  const std::string_view what = call.args.word(1);
  if (what == "move") {
    const std::optional<float> x = call.args.decimal(2);
    const std::optional<float> y = call.args.decimal(3);
    if (!x || !y) return call.usage("usage: mouse move <x> <y>");
    return answer(call, injection(call).mouseMove(window(call), WindowXY{*x, *y}));
  }
  if (what == "wheel") {
    const std::optional<float> dy = call.args.decimal(2);
    if (!dy) return call.usage("usage: mouse wheel <dy> [dx]");
    // The optional dx defaults to 0 and goes in the x field; dy goes in y.
    return answer(call, injection(call).mouseWheel(window(call), WindowXY{call.args.decimal(3).value_or(0.0f), *dy}));
  }
  const std::optional<PressWords> words = pressWords(call.args);
  if (what.empty() || !words) {
    return call.usage(
        "usage: mouse move <x> <y> | mouse <left|middle|right|x1|x2> [down|up|tap] [frames] | mouse wheel <dy> [dx]");
  }
  answer(call, injection(call).mouseButton(window(call), what, words->press, words->frames));
}

void gamepad(const Call& call) {
  const std::string_view what = call.args.word(1);
  // Word 2 is passed even when empty, and the injector's answer decides the outcome.
  if (what == "make") return answer(call, injection(call).gamepadMake(call.args.word(2)));
  if (what == "axis") {
    const std::optional<std::int32_t> value = call.args.integer(3);
    if (!value) return call.usage("usage: gamepad axis <name> <value>");
    return answer(call, injection(call).gamepadAxis(call.args.word(2), *value));
  }
  const std::optional<PressWords> words = pressWords(call.args);
  if (what.empty() || !words) {
    return call.usage(
        "usage: gamepad <button> [down|up|tap] [frames] | gamepad axis <name> <value> | gamepad make "
        "<xbox|playstation|nintendo|generic>");
  }
  answer(call, injection(call).gamepadButton(what, words->press, words->frames));
}

// All words are parsed up front, and the frame count matters only for down, up and tap. A missing
// finger or coordinate, or an unknown action, falls through to usage.
void touch(const Call& call) {
  const std::optional<std::int32_t> finger = call.args.integer(1);
  const std::string_view action = call.args.word(2);
  const std::optional<float> x = call.args.decimal(3);
  const std::optional<float> y = call.args.decimal(4);
  const int frames = inputTurns(call.args, 5);
  if (finger && x && y) {
    const WindowXY at{*x, *y};
    const auto touch = [&](InjectedPress press) {
      answer(call, injection(call).touch(window(call), *finger, press, at, frames));
    };
    if (action == "down") return touch(InjectedPress::kDown);
    if (action == "up") return touch(InjectedPress::kUp);
    if (action == "tap") return touch(InjectedPress::kTap);
    if (action == "move") return answer(call, injection(call).touchMove(window(call), *finger, at));
  }
  call.usage("usage: touch <finger> <down|move|up|tap> <x> <y> [frames]");
}

}  // namespace psx::debug::verbs
