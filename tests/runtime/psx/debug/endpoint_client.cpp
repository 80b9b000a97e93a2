/*
 * Test client for the debug endpoint. rawRequest builds an HTTP/1.1 request, exchange sends it
 * over TCP and reads until the server closes, and serveExchange does that on a worker thread while
 * this thread pumps the machine's debug server. runVia sends one line through the endpoint or
 * through a Repl fed a scripted input, and turns the reply into lines. VerbTest runs each test in
 * a temporary working directory and restores the previous one afterward.
 */
#include "tests/runtime/psx/debug/endpoint_client.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "quorin/net/tcp_stream.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/debug/repl.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"

namespace debug_test {
namespace {

using namespace std::chrono_literals;
using quorin::net::ReadOutcome;
using quorin::net::TcpStream;

// Cuts at each line feed; a final one adds no empty line, so "a\nb\n" gives two lines, while an
// empty line inside the text is kept.
Lines splitLines(std::string_view text) {
  Lines lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

std::uint16_t processPort() {
  // Static, so the free port is found once and every endpoint test of the process reuses it.
  static const std::uint16_t port = test_support::freeLoopbackPort();
  EXPECT_NE(port, 0);
  return port;
}

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << answer.status << " / '" << answer.body << "'";
}

std::string rawRequest(const Request& request, std::uint16_t port) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\n", request.method, request.target);
  bool host = false;
  for (const std::string& header : request.headers) {
    text += header + "\r\n";
    host = host || header.starts_with("Host:");
  }
  if (!host) text += fmt::format("Host: 127.0.0.1:{}\r\n", port);
  // Connection: close makes the server close after answering, which is what ends exchange's read
  // loop.
  text += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n{}", request.body.size(), request.body);
  return text;
}

Answer exchange(std::uint32_t address, std::uint16_t port, const std::string& request) {
  std::string error;
  std::unique_ptr<TcpStream> stream = TcpStream::connect({address, port}, error);
  // Failures come back in the status with an empty body, so a failed expectation prints the
  // reason.
  if (stream == nullptr) return {"no connection: " + error, ""};
  if (!stream->send_all(request, error)) return {"not sent: " + error, ""};
  std::string raw;
  while (stream->read_some(raw) == ReadOutcome::kData) {
  }
  const std::size_t lineEnd = raw.find("\r\n");
  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (lineEnd == std::string::npos || headEnd == std::string::npos) return {"no answer: " + raw, ""};
  // The body is everything after the head; Content-Length is not checked.
  return {raw.substr(0, lineEnd), raw.substr(headEnd + 4)};
}

Answer serveExchange(Machine& machine, std::uint16_t port, const std::string& request) {
  auto client = std::async(std::launch::async, [port, request] { return exchange(kLoopback, port, request); });
  while (client.wait_for(1ms) != std::future_status::ready) machine.game.dbgServer().service(machine.core);
  return client.get();
}

std::string routeName(VerbRoute route) { return route == VerbRoute::kEndpoint ? "Endpoint" : "Prompt"; }

Lines runVia(Machine& machine, VerbRoute route, std::string_view line) {
  if (route == VerbRoute::kEndpoint) {
    const std::uint16_t port = processPort();
    // The port reaches start() through a runtime override, which is cleared right after so it does
    // not stay set for later code.
    EXPECT_TRUE(psx::config::set_runtime("CORVANE_DEBUG_SERVER", std::to_string(port)));
    EXPECT_TRUE(machine.game.dbgServer().start());
    psx::config::clear_runtime("CORVANE_DEBUG_SERVER");
    return splitLines(serveExchange(machine, port, rawRequest({.body = std::string(line)}, port)).body);
  }
  // The prompt logs its ready line, then each answer, on "repl".
  // A capture that leaves the enabled channels alone, which a verb may set.
  test_support::LogCapture log;
  // The line, then q; once both are read the reader answers false, ending input.
  const std::string script[] = {std::string(line), "q"};
  std::size_t next = 0;
  Repl repl;
  repl.read(machine.core, 0, [&](std::span<char> buffer) {
    if (next == std::size(script)) return false;
    std::snprintf(buffer.data(), buffer.size(), "%s\n", script[next++].c_str());
    return true;
  });
  Lines lines;
  for (const std::string& logged : log.bodies()) {
    if (logged.starts_with("[repl] ")) lines.push_back(logged.substr(7));
  }
  // The first logged line is the prompt's ready line, not an answer.
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// previous_ is read before the switch, and relative paths a verb writes then land in the temporary
// directory.
VerbTest::VerbTest() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir.path()); }

// The destructor body runs before members are destroyed, so the directory is left before dir
// removes it.
VerbTest::~VerbTest() { std::filesystem::current_path(previous_); }

void VerbTest::expectAnswers(const std::vector<std::pair<std::string, Lines>>& cases) {
  for (const auto& [line, answer] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line), answer);
  }
}

}  // namespace debug_test
