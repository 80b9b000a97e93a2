/*
 * Runs one machine's debug command lines. runCommand answers the server's own verbs (pause, step,
 * play, frame, help) and hands every other line to DebugCommands, aimed at the focused panel's
 * machine or this one. service takes at most one pending line from the process channel and returns
 * the reply and outcome with that line's sequence. honourPause keeps the game in idleFrame turns
 * while paused, which poll input, repaint and serve commands, and lets step counts through one
 * field at a time.
 */
#include "runtime/psx/debug/dbg_server.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "quorin/text.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/debug/debug_channel.h"
#include "runtime/psx/debug/debug_commands.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/platform/watchdog.h"
#include "runtime/psx/present/display_presenter.h"

namespace {

constexpr auto kIdleTurn = std::chrono::milliseconds(15);
constexpr std::string_view kStepUsage = "usage: step [n]";

constexpr psx::debug::VerbUsage kServerVerbs[] = {
    {"pause", "freeze the game; the window holds the last frame"},
    {"step [n]", "advance n frames, then freeze again (default 1)"},
    {"play | resume", "unfreeze"},
    {"frame", "present counters, pause state and display origin"},
    {"quit | q | exit", "end the run"},
};

}  // namespace

// The channel clears its owner only if it is this server, so a server that never claimed leaves
// the endpoint alone.
DbgServer::~DbgServer() { DebugChannel::process().release(this); }

bool DbgServer::claimEndpoint() { return DebugChannel::process().claim(this); }

bool DbgServer::start() {
  const std::uint16_t port = psx::config::debug_server_port();
  // A port of 0 means no server is asked for.
  if (port == 0) return false;
  DebugChannel& channel = DebugChannel::process();
  if (!channel.claim(this)) return false;
  return channel.listen(port);
}

CommandOutcome DbgServer::runCommand(Core& core, std::string_view line, std::string& reply) {
  // Escaped as the log escapes what the prompt answers: a line break in a
  // name, a path or guest bytes cannot start a reply line of its own.
  const psx::debug::Reply replyLine = [&reply](std::string_view text) {
    reply.append(quorin::text::printable(text));
    reply.push_back('\n');
  };
  const auto answer = [&replyLine](std::string_view text) {
    replyLine(text);
    return CommandOutcome::kAnswered;
  };
  const psx::debug::CommandArgs args(line);
  const std::string_view verb = args.word(0);
  Game& game = core.requireGame();
  // Read before the verbs so that pause and step can report the frame they act at.
  const std::uint32_t built = game.displayPresenter().builtCount();
  if (verb == "pause") {
    paused = true;
    // Pausing drops any steps still owed, so no queued field slips through after the pause.
    stepFrames = 0;
    return answer(fmt::format("paused at frame {}", built));
  }
  if (verb == "frame") {
    const std::uint32_t between = game.displayPresenter().builtInBetweenCount();
    const psx::gpu::DisplayArea area = core.gpu().displayArea();
    return answer(fmt::format("frame={} interp={} total={} paused={} disp=({},{})", built, between,
                              std::uint64_t{built} + between, paused ? 1 : 0, area.x, area.y));
  }
  if (verb == "help") {
    psx::debug::DebugCommands::help(core, kServerVerbs, replyLine);
    return CommandOutcome::kAnswered;
  }
  if (verb == "play" || verb == "resume") {
    paused = false;
    stepFrames = 0;
    return answer("resumed");
  }
  if (verb == "step") {
    const std::optional<std::uint32_t> asked = args.number(1);
    // A count it cannot take is no request for one field.
    if (!asked && args.numberLike(1)) {
      replyLine(kStepUsage);
      return CommandOutcome::kBadArguments;
    }
    // A missing count and a count of 0 both step one field; "step 5" steps five.
    const std::uint32_t n = std::max<std::uint32_t>(asked.value_or(1), 1);
    paused = true;
    // Steps add to those not yet used and stop at the int32 maximum: with 3 owed, "step 2" leaves
    // 5.
    stepFrames = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{stepFrames} + n, std::numeric_limits<std::int32_t>::max()));
    return answer(fmt::format("step +{} (frame {})", n, built));
  }
  Core* target = &core;
  // Only machine-reaching verbs are rerouted; the rest keep running on this core.
  if (routesToFocus && psx::debug::DebugCommands::reachesMachine(core, verb)) {
    if (focused == nullptr) {
      replyLine(fmt::format("focused panel not booted; '{}' has no machine to read yet", verb));
      return CommandOutcome::kRefused;
    }
    target = focused;
  }
  const CommandOutcome outcome = psx::debug::DebugCommands::run(*target, args, replyLine);
  // The echo is added after whatever run already wrote for the line.
  if (outcome == CommandOutcome::kUnknownVerb) replyLine(fmt::format("? {}  (try 'help')", line));
  return outcome;
}

void DbgServer::service(Core& core) {
  DebugChannel& channel = DebugChannel::process();
  if (!channel.owns(this)) return;
  // take answers nothing when no line is pending or this sequence was already taken, so a service
  // call nested inside a running verb does not run it again.
  std::optional<DebugChannel::Taken> taken = channel.take();
  if (!taken) return;
  std::string reply;
  const CommandOutcome outcome = runCommand(core, taken->line, reply);
  // The reply goes back with the sequence taken; the channel drops it if the client has withdrawn
  // that line.
  channel.finish(taken->sequence, std::move(reply), outcome);
}

bool DbgServer::quitAsked(Game& game) const {
  return quitRequested.load() || game.hostInput().quitRequested() || psx::platform::Watchdog::interrupted();
}

void DbgServer::honourPause(Core& core) {
  if (!paused) return;
  // The watchdog stays suspended for the whole hold and is resumed however the loop ends.
  psx::platform::Watchdog::suspend();
  Game& game = core.requireGame();
  while (paused && !quitAsked(game)) {
    // Each owed step ends the hold for one field; paused stays set, so the next field boundary
    // holds again. After "step 3", three fields pass and the fourth is held.
    if (stepFrames > 0) {
      --stepFrames;
      break;
    }
    idleFrame(core);
  }
  psx::platform::Watchdog::resume();
}

void DbgServer::idleFrame(Core& core) {
  Game& game = core.requireGame();
  // Host input is polled here so that a closed window reaches quitAsked while held.
  game.pad().pollHostInput();
  game.displayPresenter().repaint();
  // Commands are served while held, so play, step or quit can end the hold.
  service(core);
  std::this_thread::sleep_for(kIdleTurn);
}
