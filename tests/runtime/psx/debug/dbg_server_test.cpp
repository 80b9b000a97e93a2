/*
 * Tests the debug server's HTTP endpoint over real loopback sockets, and its command runner called
 * directly. The Endpoint fixture puts 0x11 at 0x80100000, points CORVANE_DEBUG_SERVER at the
 * process's port and starts the machine's server; post() sends one raw request and serves it, and
 * each case compares status line and body. Cases cover which requests are served or refused,
 * client-error statuses, escaping, step counts, quit words, help, the client limit and the
 * listening address. The DbgServer tests call runCommand and honourPause without sockets, holdEnds
 * running each hold on a helper thread under a timeout.
 */
#include "runtime/psx/debug/dbg_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "quorin/net/tcp_stream.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/debug/debug_channel.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/host/quit_scope.h"
#include "runtime/psx/input/host_input.h"
#include "tests/runtime/psx/debug/debug_machine.h"
#include "tests/runtime/psx/debug/endpoint_client.h"

namespace {

using namespace std::chrono_literals;
using debug_test::Machine;
using quorin::net::TcpStream;

using debug_test::Answer;
using debug_test::exchange;
using debug_test::kLoopback;
using debug_test::rawRequest;
using debug_test::Request;

// The endpoint of the process, owned by the machine's server, with the test
// thread as the game thread serving between the client's bytes.
class Endpoint : public testing::Test {
 protected:
  // The byte 0x11 at 0x80100000 is what the read cases echo and what every refused store must
  // leave in place. The knob is set before start(), whose result depends on it: port 0 makes
  // start() return false in the last test.
  Endpoint() : port_(debug_test::processPort()) {
    machine_.core.mem_w32(0x80100000, 0x11, psx::cpu::ExecutableWriteSource::kNative);
    EXPECT_TRUE(psx::config::set_runtime("CORVANE_DEBUG_SERVER", std::to_string(port_)));
    EXPECT_TRUE(machine_.game.dbgServer().start());
  }
  // Clears the knob so later tests in the process do not see this port.
  ~Endpoint() override { psx::config::clear_runtime("CORVANE_DEBUG_SERVER"); }

  // rawRequest turns the request into bytes addressed to port_; serveExchange is given the machine
  // so the reply is served while the client waits.
  Answer post(const Request& request) { return debug_test::serveExchange(machine_, port_, rawRequest(request, port_)); }

  Machine machine_;
  std::uint16_t port_;
};

const std::string kNotFound = "POST one command line to /command\n";

TEST_F(Endpoint, ServesOnlyPlainTextPostsFromLoopbackClients) {
  // DebugChannel::process() is one per process, so its port must be the one this fixture set.
  ASSERT_EQ(DebugChannel::process().port(), port_) << "the server starts once per process";
  const std::string host = fmt::format("Host: 127.0.0.1:{}", port_);
  struct Case {
    Request request;
    Answer answer;
  };
  const Case cases[] = {
      {{.body = "r 80100000 2"}, {"HTTP/1.1 200 OK", "80100000: 11 00\n"}},
      {{.target = "/command?x=1", .body = "rw 80100000 1\r\n"}, {"HTTP/1.1 200 OK", "80100000: 00000011\n"}},
      {{.body = "frame"}, {"HTTP/1.1 200 OK", "frame=0 interp=0 total=0 paused=0 disp=(0,0)\n"}},
      {{.body = "\r\n\r\n"}, {"HTTP/1.1 200 OK", ""}},
      {{.body = " quit"}, {"HTTP/1.1 400 Bad Request", "?  quit  (try 'help')\n"}},
      {{.body = "QUIT"}, {"HTTP/1.1 400 Bad Request", "? QUIT  (try 'help')\n"}},
      {{.body = "w8 80100000 99\nregs"}, {"HTTP/1.1 400 Bad Request", "one command line per request\n"}},
      {{.body = "regs\r\nw8 80100000 99\r\n"}, {"HTTP/1.1 400 Bad Request", "one command line per request\n"}},
      {{.body = "r 80100000 1", .headers = {"Content-Type: text/plain; charset=utf-8"}},
       {"HTTP/1.1 200 OK", "80100000: 11\n"}},
      {{.method = "GET", .body = ""}, {"HTTP/1.1 404 Not Found", kNotFound}},
      {{.target = "/command/", .body = "regs"}, {"HTTP/1.1 404 Not Found", kNotFound}},
      {{.target = "/commands", .body = "regs"}, {"HTTP/1.1 404 Not Found", kNotFound}},
      {{.body = "w8 80100000 99", .headers = {"Origin: http://page.example"}},
       {"HTTP/1.1 403 Forbidden", "cross-origin requests are refused\n"}},
      {{.body = "w8 80100000 99", .headers = {"Origin: null"}},
       {"HTTP/1.1 403 Forbidden", "cross-origin requests are refused\n"}},
      {{.body = "w8 80100000 99", .headers = {fmt::format("Host: rebound.example:{}", port_)}},
       {"HTTP/1.1 403 Forbidden", "only 127.0.0.1 with the endpoint's port is served\n"}},
      {{.body = "w8 80100000 99", .headers = {fmt::format("Host: localhost:{}", port_)}},
       {"HTTP/1.1 403 Forbidden", "only 127.0.0.1 with the endpoint's port is served\n"}},
      {{.body = "w8 80100000 99", .headers = {fmt::format("Host: 127.0.0.1:{}", port_ + 1)}},
       {"HTTP/1.1 403 Forbidden", "only 127.0.0.1 with the endpoint's port is served\n"}},
      {{.body = "w8 80100000 99", .headers = {host, "Content-Type: application/x-www-form-urlencoded"}},
       {"HTTP/1.1 415 Unsupported Media Type",
        "send the line as text/plain (curl: -H 'Content-Type: text/plain')\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawRequest(c.request, port_));
    EXPECT_EQ(post(c.request), c.answer);
  }
  // Every refused case tried to store 99 here and the first case read 11, so the byte shows none
  // of them wrote.
  EXPECT_EQ(machine_.core.mem_r8(0x80100000), 0x11) << "no refused request wrote";
  EXPECT_FALSE(machine_.game.dbgServer().quitRequested.load());
}

TEST_F(Endpoint, RefusedVerbKeepsItsTextUnderAConflictStatus) {
  // With routing on and no panel focused, a machine verb is turned down with 409 and its own text.
  machine_.game.dbgServer().routesToFocus = true;
  const Answer answer = post({.body = "regs"});
  machine_.game.dbgServer().routesToFocus = false;
  EXPECT_EQ(answer, (Answer{"HTTP/1.1 409 Conflict", "focused panel not booted; 'regs' has no machine to read yet\n"}));
}

// A script learns from the status that its line did nothing: arguments the
// verb does not take are a bad request, a verb that cannot do it now a
// conflict, each with the verb's own text.
TEST_F(Endpoint, TurnedDownLinesAnswerWithAClientErrorStatus) {
  struct Case {
    std::string line;
    Answer answer;
  };
  // Missing arguments give the verb's usage under 400; an address or name the verb cannot use
  // gives 409; the final valid read shows the server still answers after the refusals.
  const Case cases[] = {
      {"r", {"HTTP/1.1 400 Bad Request", "usage: r <hex> [n]\n"}},
      {"w32 80100000", {"HTTP/1.1 400 Bad Request", "usage: w32 <hex-address> <hex-value>\n"}},
      {"state load", {"HTTP/1.1 400 Bad Request", "usage: state save <name> | state load <name>\n"}},
      {"r 1F000000 2", {"HTTP/1.1 409 Conflict", "[r] refused: 1F000000+2 is not guest RAM or scratchpad\n"}},
      {"w8 00900000 99",
       {"HTTP/1.1 409 Conflict", "[w8] refused: 00900000+1 does not lie wholly in RAM and reaches no device\n"}},
      {"w32 1F000000 1",
       {"HTTP/1.1 409 Conflict", "[w32] refused: 1F000000+4 does not lie wholly in RAM and reaches no device\n"}},
      {"w32 1F801072 1",
       {"HTTP/1.1 409 Conflict",
        "[w32] refused: 1F801072+4 is unaligned, and no device register answers an unaligned store\n"}},
      {"state load ../up",
       {"HTTP/1.1 409 Conflict",
        "state load REFUSED: '../up' is not a file name: give letters, digits, '-', '.' and '_' only, no path; it "
        "goes to scratch/states/\n"}},
      {"r 80100000 1", {"HTTP/1.1 200 OK", "80100000: 11\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(post({.body = c.line}), c.answer);
  }
}

// A store the bus drops is no store made: it is refused in words every
// time, also once the machine's one report of a stray guest access is
// spent, when the bus itself says nothing more but on a debug channel. The
// stores the bus takes are answered as made.
TEST_F(Endpoint, RefusesEveryStoreTheBusDrops) {
  Core& core = machine_.core;
  const std::string hole = "does not lie wholly in RAM and reaches no device\n";
  const std::string unaligned = "is unaligned, and no device register answers an unaligned store\n";
  struct Case {
    std::string line;
    Answer answer;
  };
  const Case cases[] = {
      {"w32 1F801072 1", {"HTTP/1.1 409 Conflict", "[w32] refused: 1F801072+4 " + unaligned}},
      {"w16 BF801071 1", {"HTTP/1.1 409 Conflict", "[w16] refused: BF801071+2 " + unaligned}},
      {"w16 1F801072 1", {"HTTP/1.1 409 Conflict", "[w16] refused: 1F801072+2 " + hole}},
      {"w8 1F801811 1", {"HTTP/1.1 409 Conflict", "[w8] refused: 1F801811+1 " + hole}},
      {"w32 1F000000 1", {"HTTP/1.1 409 Conflict", "[w32] refused: 1F000000+4 " + hole}},
      {"w32 9FC00000 1", {"HTTP/1.1 409 Conflict", "[w32] refused: 9FC00000+4 " + hole}},
      {"w32 1F8003FE 1", {"HTTP/1.1 409 Conflict", "[w32] refused: 1F8003FE+4 " + hole}},
      {"w32 1F801074 9", {"HTTP/1.1 200 OK", "[1F801074] <- 00000009\n"}},
      {"w8 1F801103 1", {"HTTP/1.1 200 OK", "[1F801103] <- 01\n"}},  // a timer's word takes any lane
      {"w32 80100002 AABBCCDD", {"HTTP/1.1 200 OK", "[80100002] <- AABBCCDD\n"}},
  };
  // The cases run once with the machine's report flags clear and once with them set; the replies
  // must match both times and the flags must come out as they went in, so an endpoint store never
  // spends the guest's report.
  for (const bool spent : {false, true}) {
    core.unalignedReported = spent;
    core.unmappedReported = spent;
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, the machine's reports {}", c.line, spent ? "spent" : "kept"));
      EXPECT_EQ(post({.body = c.line}), c.answer);
    }
    EXPECT_EQ(core.unalignedReported, spent) << "the guest's one report of an unaligned access is the guest's";
    EXPECT_EQ(core.unmappedReported, spent);
  }
  // The store of 9 to 1F801074 reached game.iMask.
  EXPECT_EQ(machine_.game.iMask, 0x9u);
  // The unaligned RAM store of AABBCCDD at 80100002 puts bytes DD, CC, BB, AA at 80100002 to
  // 80100005, so the word at 80100000 reads 0xCCDD0011 with the 0x11 kept, and the halfword at
  // 80100004 reads 0xAABB.
  EXPECT_EQ(core.mem_r32(0x80100000), 0xCCDD0011u);
  EXPECT_EQ(core.mem_r16(0x80100004), 0xAABBu);
}

// Reply text is escaped as the log escapes it: a line break in a path or
// a name cannot forge a reply line, and control bytes or bytes that are no
// UTF-8 reach the client's terminal as escapes.
TEST_F(Endpoint, EscapesWhatARepliedValueHolds) {
  const std::string forged = "[80100000] <- 00000001";
  // The card path holds a line break followed by text shaped like a store reply.
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_CARD", "card.mcr\n" + forged));
  const Answer knobs = post({.body = "cvars"});
  psx::config::clear_runtime("CORVANE_CARD");
  EXPECT_EQ(knobs.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(knobs.body.find("\n" + forged + "\n"), std::string::npos) << knobs.body;
  // The line break comes back as a backslash and n, keeping the forged text inside the
  // CORVANE_CARD line.
  EXPECT_NE(knobs.body.find("\nCORVANE_CARD = card.mcr\\n" + forged + " [runtime]\n"), std::string::npos)
      << knobs.body;
  // The unknown verb is echoed with ESC and the lone 0x9B byte, which is not UTF-8 on its own, as
  // \x escapes, and its backslash doubled.
  EXPECT_EQ(post({.body = "\x1b[2J\x9b\\frob"}),
            (Answer{"HTTP/1.1 400 Bad Request", "? \\x1b[2J\\x9b\\\\frob  (try 'help')\n"}));
}

// A count step cannot take is a bad request that lets no field through,
// not a request for one field; a word that is no count at all still asks
// for one.
TEST_F(Endpoint, StepRefusesACountItCannotTake) {
  DbgServer& server = machine_.game.dbgServer();
  const std::string usage = "usage: step [n]\n";
  struct Case {
    std::string line;
    Answer answer;
    std::int32_t fields;  // let through; none when refused
  };
  // Signs, a zero written as -0, values past 32 bits, suffixes, fractions and a 0x prefix are all
  // refused; a non-number word and 0 both mean one field, and 4294967295 is accepted but let
  // through as the int32 maximum.
  const Case cases[] = {
      {"step -1", {"HTTP/1.1 400 Bad Request", usage}, 0},
      {"step -0", {"HTTP/1.1 400 Bad Request", usage}, 0},
      {"step +2", {"HTTP/1.1 400 Bad Request", usage}, 0},
      {"step 4294967296", {"HTTP/1.1 400 Bad Request", usage}, 0},
      {"step 99999999999999999999", {"HTTP/1.1 400 Bad Request", usage}, 0},
      {"step 5x", {"HTTP/1.1 400 Bad Request", usage}, 0},
      {"step 2.5", {"HTTP/1.1 400 Bad Request", usage}, 0},
      {"step 0x10", {"HTTP/1.1 400 Bad Request", usage}, 0},
      {"step x", {"HTTP/1.1 200 OK", "step +1 (frame 0)\n"}, 1},
      {"step 0", {"HTTP/1.1 200 OK", "step +1 (frame 0)\n"}, 1},
      {"step 7", {"HTTP/1.1 200 OK", "step +7 (frame 0)\n"}, 7},
      {"step 4294967295",
       {"HTTP/1.1 200 OK", "step +4294967295 (frame 0)\n"},
       std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case starts unpaused with no fields pending, so it sees only its own effect; paused
    // must be set exactly when fields are let through.
    server.paused = false;
    server.stepFrames = 0;
    EXPECT_EQ(post({.body = c.line}), c.answer);
    EXPECT_EQ(server.paused, c.fields > 0);
    EXPECT_EQ(server.stepFrames, c.fields);
  }
  server.paused = false;
  server.stepFrames = 0;
}

TEST_F(Endpoint, QuitWordsAreAnsweredWithoutTheGameThread) {
  // The words go through exchange, not post, so nothing serves on the game thread, yet each is
  // answered; a trailing CR LF or LF is trimmed first.
  for (const char* word : {"quit\r\n", "q", "exit\n"}) {
    SCOPED_TRACE(word);
    const std::string raw = rawRequest({.body = word}, port_);
    EXPECT_EQ(exchange(kLoopback, port_, raw), (Answer{"HTTP/1.1 200 OK", "quitting\n"}));
    // exchange(false) both checks that the flag was raised and lowers it for the next word.
    EXPECT_TRUE(machine_.game.dbgServer().quitRequested.exchange(false));
  }
}

TEST_F(Endpoint, HelpListsTheEndpointVerbsThenTheTable) {
  const Answer answer = post({.body = "help"});
  // The first help line is the pause verb, its name padded to 40 columns.
  const std::string first = fmt::format("  {:<40} {}\n", "pause", "freeze the game; the window holds the last frame");
  EXPECT_TRUE(answer.body.starts_with(first)) << answer.body;
  // Every reply line is counted, so adding or removing a verb in either list changes this total.
  EXPECT_EQ(std::count(answer.body.begin(), answer.body.end(), '\n'), 5 + 46);
}

TEST_F(Endpoint, TurnsAwayANinthClient) {
  std::vector<std::unique_ptr<TcpStream>> held;
  std::string error;
  // Each of the eight clients sends only a partial request line and stays open in held, so all
  // eight are still connected when the ninth is answered 503.
  for (int i = 0; i < 8; ++i) {
    held.push_back(TcpStream::connect({kLoopback, port_}, error));
    ASSERT_NE(held.back(), nullptr) << error;
    ASSERT_TRUE(held.back()->send_all("POST /command HTTP/1.1\r\n", error)) << error;
  }
  const std::string raw = rawRequest({.body = "regs"}, port_);
  EXPECT_EQ(exchange(kLoopback, port_, raw).status, "HTTP/1.1 503 Service Unavailable");
}

TEST_F(Endpoint, ListensOnLoopbackOnly) {
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(getifaddrs(&interfaces), 0);
  int tried = 0;
  for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const std::uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    if ((address >> 24) == 127) continue;
    ++tried;
    SCOPED_TRACE(i->ifa_name);
    std::string error;
    EXPECT_EQ(TcpStream::connect({address, port_}, error), nullptr);
  }
  // Freed before the skip, since GTEST_SKIP returns from the test.
  freeifaddrs(interfaces);
  if (tried == 0) GTEST_SKIP() << "this host has no address but loopback";
}

// Honours the pause once on a helper thread, so that a hold which should
// end but does not fails within seconds instead of blocking the suite; a
// quit then frees the thread.
testing::AssertionResult holdEnds(DbgServer& server, Core& core) {
  std::future<void> field = std::async(std::launch::async, [&] {
    server.honourPause(core);
    // The hold polls host input through SDL, which keeps an error buffer per
    // thread; a thread SDL did not make must hand its own back.
    SDL_CleanupTLS();
  });
  if (field.wait_for(5s) == std::future_status::ready) return testing::AssertionSuccess();
  // The quit flag's old value is kept so it can be restored once the thread is free.
  const bool quitting = server.quitRequested.exchange(true);
  // A future from std::async blocks in its destructor until the task ends, so a thread that
  // ignores even the quit would hang the suite; aborting ends the run instead.
  if (field.wait_for(5s) != std::future_status::ready) {
    std::fputs("FATAL: the paused field ignores even a quit\n", stderr);
    std::abort();
  }
  server.quitRequested = quitting;
  return testing::AssertionFailure() << "the field was still held after 5 s";
}

TEST(DbgServer, PauseAndStepDecideHowManyFieldsRun) {
  Machine m;
  DbgServer& server = m.game.dbgServer();
  // Any line starting with frob must come back as an unknown verb, every other line as answered.
  const auto run = [&](std::string_view line) {
    std::string reply;
    EXPECT_EQ(server.runCommand(m.core, line, reply),
              line.starts_with("frob") ? CommandOutcome::kUnknownVerb : CommandOutcome::kAnswered);
    return reply;
  };
  EXPECT_EQ(run("pause"), "paused at frame 0\n");
  EXPECT_EQ(run("frame"), "frame=0 interp=0 total=0 paused=1 disp=(0,0)\n");
  struct Case {
    std::string_view line;
    std::string reply;
    std::int32_t fields;
  };
  const Case cases[] = {{"step", "step +1 (frame 0)\n", 1}, {"step 0", "step +1 (frame 0)\n", 1},
                        {"step 1", "step +1 (frame 0)\n", 1}, {"step 5", "step +5 (frame 0)\n", 5},
                        {"step x", "step +1 (frame 0)\n", 1}};
  // Each step sets stepFrames to its count; that many holds each end, after which stepFrames is 0
  // and the server is still paused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run(c.line), c.reply);
    EXPECT_EQ(server.stepFrames, c.fields);
    for (std::int32_t field = 0; field < c.fields; ++field) ASSERT_TRUE(holdEnds(server, m.core)) << field;
    EXPECT_EQ(server.stepFrames, 0);
    EXPECT_TRUE(server.paused);
  }
  run("step 3");
  run("step 3");
  // Steps add up: two 'step 3' leave 6 fields pending.
  EXPECT_EQ(server.stepFrames, 6);
  run("pause");
  EXPECT_EQ(server.stepFrames, 0) << "pause cancels what is left";
  // With no fields pending the hold lasts until something ends it; here the server's quit flag
  // does, and it is lowered again afterwards.
  server.quitRequested = true;
  EXPECT_TRUE(holdEnds(server, m.core)) << "a quit ends the hold";
  server.quitRequested = false;
  // Closing the window while paused must not leave the game held forever.
  psx::host::QuitScope quit;
  // The host input sees the scope's requested flag, as a closed window would set it; the scope is
  // detached before it goes out of scope.
  m.game.hostInput().attachQuitScope(&quit);
  quit.requested = true;
  EXPECT_TRUE(holdEnds(server, m.core)) << "a closed window ends the hold";
  m.game.hostInput().attachQuitScope(nullptr);
  EXPECT_EQ(run("resume"), "resumed\n");
  EXPECT_FALSE(server.paused);
  EXPECT_EQ(run("frob 1"), "? frob 1  (try 'help')\n");
}

TEST(DbgServer, RoutesMachineVerbsToTheFocusedPanel) {
  Machine selector;
  Machine panel;
  // Only the panel's r1 holds 0xAB, so the reply shows which machine regs read.
  panel.core.gpr[1] = 0xAB;
  DbgServer& server = selector.game.dbgServer();
  server.routesToFocus = true;
  std::string reply;
  // Routing on with no focused panel refuses the machine verb rather than reading the selector.
  EXPECT_EQ(server.runCommand(selector.core, "regs", reply), CommandOutcome::kRefused);
  EXPECT_EQ(reply, "focused panel not booted; 'regs' has no machine to read yet\n");
  server.focused = &panel.core;
  reply.clear();
  server.runCommand(selector.core, "regs", reply);
  EXPECT_TRUE(reply.starts_with(" r0 =00000000 r1 =000000AB ")) << reply;
}

// The selector's own verbs ("pick") live in its menu, not in a panel's: they
// run on the selector's machine whether or not a panel has booted.
TEST(DbgServer, KeepsTheTitlesOwnVerbsOnItsOwnMachine) {
  Machine selector;
  Machine panel;
  selector.core.gpr[1] = 0x5E;
  panel.core.gpr[1] = 0xAB;
  selector.runtime.debugMenu().verb(psx::game::DebugVerb{
      .name = "pick",
      .handler = [](psx::game::DebugCall& call) { call.reply = fmt::format("picked on r1={:X}", call.core.gpr[1]); }});
  DbgServer& server = selector.game.dbgServer();
  server.routesToFocus = true;
  struct Case {
    Core* focused;
    std::string_view line;
    CommandOutcome outcome;
    std::string replyStart;
  };
  // pick reads the selector's r1 of 5E whether or not a panel is focused, while regs is refused
  // without one and reads the panel's 0xAB with one.
  const Case cases[] = {
      {nullptr, "pick", CommandOutcome::kAnswered, "picked on r1=5E\n"},
      {nullptr, "regs", CommandOutcome::kRefused, "focused panel not booted; 'regs' has no machine to read yet\n"},
      {&panel.core, "pick", CommandOutcome::kAnswered, "picked on r1=5E\n"},
      {&panel.core, "regs", CommandOutcome::kAnswered, " r0 =00000000 r1 =000000AB "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.focused == nullptr ? "no panel" : "panel", c.line));
    server.focused = c.focused;
    std::string reply;
    EXPECT_EQ(server.runCommand(selector.core, c.line, reply), c.outcome);
    EXPECT_TRUE(reply.starts_with(c.replyStart)) << reply;
  }
}

TEST(DbgServer, PortZeroStartsNothingAndClaimsNothing) {
  ASSERT_TRUE(psx::config::set_runtime("CORVANE_DEBUG_SERVER", "0"));
  DbgServer quiet;
  // With the knob at 0, start() returns false; another server can still claim the endpoint
  // afterwards, and quiet's own claim then fails.
  EXPECT_FALSE(quiet.start());
  DbgServer other;
  EXPECT_TRUE(other.claimEndpoint());
  EXPECT_FALSE(quiet.claimEndpoint());
  psx::config::clear_runtime("CORVANE_DEBUG_SERVER");
}

}  // namespace
