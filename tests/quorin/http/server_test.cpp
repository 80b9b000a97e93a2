/*
 * Drives the loopback HTTP server end to end over real TCP connections. Each test starts a Server
 * through the HttpServerTest fixture, sends raw request bytes with TcpStream, and reads until the
 * connection ends. It then splits the reply into status line, header block and body. The default
 * handler echoes the parsed method, path, query, body and content type, so every reply shows how
 * the request was read. A CapturedLog installed before the server starts keeps each logged line
 * without its time stamp, so tests can also check what the server logged about a request.
 */
#include "quorin/http/server.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "quorin/log.h"
#include "quorin/net/tcp_stream.h"
#include "tests/support/temp_dir.h"

namespace {

using quorin::http::Request;
using quorin::http::Response;
using quorin::http::Server;
using quorin::http::ServerOptions;
using quorin::net::ReadOutcome;
using quorin::net::TcpStream;

constexpr std::uint32_t kLoopback = 0x7F000001;

// The lines the server logs while the test runs.
class CapturedLog {
 public:
  // The sink may be called from server threads as well as the test thread, so every append happens
  // under mutex_.
  CapturedLog() {
    quorin::set_sink([this](quorin::Level, std::string_view line) {
      std::lock_guard lock(mutex_);
      // Lines begin with a bracketed stamp followed by "] [", so two characters past that match is
      // the channel's opening bracket: "[stamp] [http] x" is kept as "[http] x". A line without
      // the pattern is kept whole.
      const std::size_t stamp = line.find("] [");
      lines_.emplace_back(stamp == std::string_view::npos ? line : line.substr(stamp + 2));
    });
  }
  // Installing an empty sink removes the lambda that captured this, so no line logged after
  // destruction reaches the destroyed object.
  ~CapturedLog() { quorin::set_sink({}); }
  // Returns a copy taken under the lock, so the caller can inspect it while server threads keep
  // logging.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A reply cut at its first CRLF and at the blank line that ends the head.
struct Reply {
  std::string statusLine;
  std::string head;  // the header lines after the status line
  std::string body;
};

// Reads until read_some reports anything but data, so it waits for the server to close, time out
// or fail. A reply lacking either the status line's CRLF or the blank line becomes a status line
// quoting the raw bytes, so a failed status check shows what arrived.
Reply readReply(TcpStream& stream) {
  std::string raw;
  while (stream.read_some(raw) == ReadOutcome::kData) {
  }
  Reply reply;
  const std::size_t lineEnd = raw.find("\r\n");
  const std::size_t headEnd = raw.find("\r\n\r\n");
  if (lineEnd == std::string::npos || headEnd == std::string::npos) {
    reply.statusLine = "<no reply: " + raw + ">";
    return reply;
  }
  reply.statusLine = raw.substr(0, lineEnd);
  // The head keeps the CRLF of its last header but not the blank line: for "S\r\nA: 1\r\n\r\nB",
  // lineEnd is 1 and headEnd is 7, so substr(3, 6) gives "A: 1\r\n". With no headers, lineEnd
  // equals headEnd and the head is empty.
  reply.head = raw.substr(lineEnd + 2, headEnd + 2 - (lineEnd + 2));
  reply.body = raw.substr(headEnd + 4);
  return reply;
}

// A failed connect is recorded as a non-fatal test failure carrying the error text, and null is
// returned.
std::unique_ptr<TcpStream> connectTo(std::uint16_t port) {
  std::string error;
  std::unique_ptr<TcpStream> stream = TcpStream::connect({kLoopback, port}, error);
  EXPECT_NE(stream, nullptr) << error;
  return stream;
}

// The client's own receive time-out matches the server's; a client that
// waits for the server's time-out must outwait it.
void waitLongerThanTheServer(TcpStream& stream) {
  // Ten seconds is far beyond the 200 ms and 1 s server deadlines below, so the client's read
  // blocks until the server's 408 arrives.
  const timeval patience{10, 0};
  setsockopt(static_cast<int>(stream.native()), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
}

// Sends without half-closing, so the request must be complete for the server to answer before its
// deadline. Without a connection it returns an empty Reply, whose empty status line fails the
// caller's check.
Reply exchange(std::uint16_t port, std::string_view request) {
  std::unique_ptr<TcpStream> stream = connectTo(port);
  if (!stream) return {};
  std::string error;
  EXPECT_TRUE(stream->send_all(request, error)) << error;
  return readReply(*stream);
}

// Echoes what it was asked, so a test sees how the request was parsed.
Response echo(const Request& request) {
  // For "POST /command?x=1" carrying body "regs" and a text/plain content type, this yields "POST
  // /command [x=1] body=[regs] type=[text/plain]". A missing content-type header prints as empty
  // brackets.
  return Response::text(200, "OK",
                        fmt::format("{} {} [{}] body=[{}] type=[{}]", request.method, request.path(), request.query(),
                                    request.body, request.header("content-type").value_or("")));
}

class HttpServerTest : public testing::Test {
 protected:
  // Replaces any earlier server. A port of 0 is what a stopped or unbound server reports, so it is
  // checked after start.
  void startServer(ServerOptions options, quorin::http::Handler handler = echo) {
    server_ = std::make_unique<Server>(options, std::move(handler));
    ASSERT_TRUE(server_->start());
    ASSERT_NE(server_->port(), 0);
  }
  std::uint16_t port() const { return server_->port(); }

  // Declared before server_, so it is built first and destroyed last. The sink is therefore in
  // place for the listening line and stays until the server is gone.
  CapturedLog log_;
  std::unique_ptr<Server> server_;
};

TEST_F(HttpServerTest, ServesTheHandlersResponse) {
  startServer({});
  // The Content-Type value carries extra spaces on both sides, and the echo shows them trimmed.
  const Reply reply = exchange(port(), "POST /command?x=1 HTTP/1.1\r\nHost: here\r\nContent-Type:  text/plain \r\n"
                                       "Content-Length: 4\r\n\r\nregs");
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  const std::string body = "POST /command [x=1] body=[regs] type=[text/plain]";
  // The exact header block fixes the set and order of headers for a text response. Content-Length
  // is the echo body's size, and no-store and close are always added.
  EXPECT_EQ(reply.head, fmt::format("Content-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
                                    "Cache-Control: no-store\r\nConnection: close\r\n",
                                    body.size()));
  EXPECT_EQ(reply.body, body);
  const std::string listening = fmt::format("[http] loopback server listening on http://127.0.0.1:{}", port());
  // The first captured line is the listening notice with its stamp removed.
  EXPECT_EQ(log_.lines().front(), listening);
}

TEST_F(HttpServerTest, AnswersMalformedRequestsWithFixedStatusLines) {
  struct Case {
    std::string what;
    std::string request;
    std::string statusLine;
    std::string body;
  };
  // Each malformed request is paired with the fixed status line and body it must draw. The
  // differing spellings in "lengths disagree" show that header names match without regard to case.
  // The value 2^64 shows an overflowing length is refused rather than wrapped. The chunked case
  // with a broken length shows that Content-Length is checked before Transfer-Encoding is refused.
  const Case cases[] = {
      {"HTTP/2", "GET / HTTP/2\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported",
       "only HTTP/1.0 and HTTP/1.1 are supported\n"},
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request", "malformed request line\n"},
      {"no method", " / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "malformed request line\n"},
      {"no target", "GET  HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "malformed request line\n"},
      {"blank head", "\r\n\r\n", "HTTP/1.1 400 Bad Request", "malformed request line\n"},
      {"header without colon", "GET / HTTP/1.1\r\nHost here\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "malformed request header\n"},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", "HTTP/1.1 400 Bad Request",
       "invalid Content-Length\n"},
      {"empty length", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "invalid Content-Length\n"},
      {"length beyond 64 bits", "POST / HTTP/1.1\r\ncontent-length: 18446744073709551616\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "invalid Content-Length\n"},
      {"lengths disagree", "POST / HTTP/1.1\r\nContent-Length: 5\r\nCONTENT-LENGTH: 6\r\n\r\nhello!",
       "HTTP/1.1 400 Bad Request", "invalid Content-Length\n"},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 Not Implemented",
       "Transfer-Encoding is not supported\n"},
      {"chunked before a broken length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "invalid Content-Length\n"},
      {"empty header name", "GET / HTTP/1.1\r\n: odd\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "malformed request header\n"},
      {"blank header name", "GET / HTTP/1.1\r\n \t: odd\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "malformed request header\n"},
      {"ended early", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhel", "HTTP/1.1 400 Bad Request",
       "request ended before it was complete\n"},
      {"ended in the head", "GET / HTTP/1.1\r\nHost:", "HTTP/1.1 400 Bad Request",
       "request ended before it was complete\n"},
  };
  // One server answers every case, each on its own connection.
  startServer({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TcpStream> stream = connectTo(port());
    std::string error;
    ASSERT_TRUE(stream->send_all(c.request, error));
    // Half-closing tells the server no more bytes come.
    ::shutdown(static_cast<int>(stream->native()), SHUT_WR);
    // Without the half-close, the two cases that end early would be answered only at the server's
    // deadline, with 408 as in TimesOutABodyShorterThanAnnounced.
    const Reply reply = readReply(*stream);
    EXPECT_EQ(reply.statusLine, c.statusLine);
    // Every error reply is plain text, whatever its status.
    EXPECT_NE(reply.head.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(HttpServerTest, AcceptsWhatTheRulesAllow) {
  struct Case {
    std::string what;
    std::string request;
    std::string body;
  };
  // Leading zeros and a trailing space are allowed in Content-Length. Repeated lengths may be
  // spelled differently if their values agree. Bytes past the announced length are left out of the
  // body, and an empty Transfer-Encoding counts as absent.
  const Case cases[] = {
      {"leading zeros", "POST /a HTTP/1.1\r\nContent-Length: 007\r\n\r\nabcdefg", "POST /a [] body=[abcdefg] type=[]"},
      {"trimmed length", "POST /a HTTP/1.1\r\nContent-Length: 7 \r\n\r\nabcdefg", "POST /a [] body=[abcdefg] type=[]"},
      {"agreeing lengths", "POST /a HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 03\r\n\r\nabc",
       "POST /a [] body=[abc] type=[]"},
      {"extra bytes ignored", "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcdef", "POST /a [] body=[ab] type=[]"},
      {"HTTP/1.0", "GET /b?q HTTP/1.0\r\n\r\n", "GET /b [q] body=[] type=[]"},
      {"empty transfer encoding", "GET /c HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", "GET /c [] body=[] type=[]"},
  };
  startServer({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // exchange does not half-close, so each case carries its complete body; in the extra-bytes
    // case the echoed body holds only the two announced bytes.
    const Reply reply = exchange(port(), c.request);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(HttpServerTest, BoundsTheHeadAndTheBody) {
  // The 64-byte header limit counts the whole head, blank line included; the body limit is 10
  // bytes.
  startServer({.headerLimit = 64, .bodyLimit = 10});
  const std::string requestLine = "GET / HTTP/1.1\r\n";
  auto headOf = [&](std::size_t size) {
    // One header padded so the head, blank line included, is `size` bytes.
    const std::size_t fixed = requestLine.size() + std::string("X: \r\n\r\n").size();
    // The request line is 16 bytes and the fixed header parts 7, so headOf(64) pads with 41
    // letters and headOf(65) with 42.
    return requestLine + "X: " + std::string(size - fixed, 'a') + "\r\n\r\n";
  };
  // Guards the arithmetic, so the 200 and 431 checks sit exactly at the limit and one byte past
  // it.
  ASSERT_EQ(headOf(64).size(), 64u);
  EXPECT_EQ(exchange(port(), headOf(64)).statusLine, "HTTP/1.1 200 OK");
  const Reply tooLong = exchange(port(), headOf(65));
  EXPECT_EQ(tooLong.statusLine, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(tooLong.body, "request headers are too large\n");
  // A head with no line break at all is refused as too large once it passes 64 bytes, without a
  // blank line ever arriving.
  EXPECT_EQ(exchange(port(), std::string(100, 'G')).statusLine, "HTTP/1.1 431 Request Header Fields Too Large");

  const Reply atLimit = exchange(port(), "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789");
  EXPECT_EQ(atLimit.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(atLimit.body, "POST / [] body=[0123456789] type=[]");
  // No body is sent and the connection stays open, so the 413 must come from the announced length
  // in the head alone.
  const Reply overLimit = exchange(port(), "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n");
  EXPECT_EQ(overLimit.statusLine, "HTTP/1.1 413 Content Too Large");
  EXPECT_EQ(overLimit.body, "request body is too large\n");
}

// A short server deadline for the time-out tests; the idle test allows 20 ms of slack below it for
// timer rounding.
constexpr std::chrono::milliseconds kShortTimeout{200};

TEST_F(HttpServerTest, TimesOutAClientThatSendsNothing) {
  startServer({.requestTimeout = kShortTimeout});
  std::unique_ptr<TcpStream> idle = connectTo(port());
  waitLongerThanTheServer(*idle);
  const auto started = std::chrono::steady_clock::now();
  const Reply reply = readReply(*idle);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(reply.body, "request timed out\n");
  // The 408 must not come early: the elapsed time must be at least the deadline less the slack.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kShortTimeout - std::chrono::milliseconds(20));
}

TEST_F(HttpServerTest, TimesOutABodyShorterThanAnnounced) {
  startServer({.requestTimeout = kShortTimeout});
  std::unique_ptr<TcpStream> stream = connectTo(port());
  waitLongerThanTheServer(*stream);
  std::string error;
  // Only five of the nine announced body bytes are sent and the connection stays open, so only the
  // deadline can end the wait.
  ASSERT_TRUE(stream->send_all("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nshort", error));
  const Reply reply = readReply(*stream);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(reply.body, "request timed out\n");
}

// Clients that trickle a header line now and then cannot hold every slot:
// the deadline covers the whole request, not each receive.
TEST_F(HttpServerTest, SlowClientsLoseTheirSlotsAtTheDeadline) {
  // Longer than the other time-out tests: the fresh request below must be
  // answered within one deadline even on a loaded machine.
  constexpr std::chrono::milliseconds kDeadline{1000};
  // Two slots, both taken by the slow clients below.
  startServer({.clientLimit = 2, .requestTimeout = kDeadline});
  std::vector<std::unique_ptr<TcpStream>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(connectTo(port()));
    waitLongerThanTheServer(*slow.back());
    std::string error;
    // A request line with no blank line after it, so each head stays unfinished.
    ASSERT_TRUE(slow.back()->send_all("GET / HTTP/1.1\r\n", error));
  }
  // A header is sent every 250 ms for 1.5 s. Every receive falls well inside the 1 s deadline, so
  // only a deadline on the whole request frees the slots before the loop ends.
  const auto until = std::chrono::steady_clock::now() + kDeadline * 3 / 2;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kDeadline / 4);
    for (const std::unique_ptr<TcpStream>& stream : slow) {
      std::string ignored;
      // Send errors are ignored because the server may already have answered and closed.
      stream->send_all("X-Slow: 1\r\n", ignored);
    }
  }
  // Both slots must be free by now. If the deadline restarted on each receive, this request would
  // be turned away as beyond the limit.
  EXPECT_EQ(exchange(port(), "GET /fresh HTTP/1.1\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
  for (const std::unique_ptr<TcpStream>& stream : slow) {
    // The 408 was written when each deadline passed and waits unread in the socket.
    EXPECT_EQ(readReply(*stream).statusLine, "HTTP/1.1 408 Request Timeout");
  }
}

TEST_F(HttpServerTest, TurnsAwayTheClientBeyondTheLimit) {
  // Eight connections that send nothing fill every slot.
  startServer({.clientLimit = 8});
  std::vector<std::unique_ptr<TcpStream>> waiting;
  for (int i = 0; i < 8; ++i) waiting.push_back(connectTo(port()));
  // The ninth client is answered at once with 503 and closed without sending a request; its
  // temporary stream is destroyed at the end of the statement.
  const Reply ninth = readReply(*connectTo(port()));
  EXPECT_EQ(ninth.statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(ninth.body, "server is busy\n");

  // Stopping ends the waiting connections at once, not after their time-out.
  const auto started = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST_F(HttpServerTest, ServesClientsConcurrently) {
  // inside counts handler calls in progress, and most keeps the highest count seen.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  startServer({.clientLimit = 4}, [&](const Request& request) {
    const int now = ++inside;
    int seen = most.load();
    // compare_exchange_weak reloads seen when it fails, so the loop ends once most already holds a
    // value at least as large as now, and concurrent handlers never lower it.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Holding each call for 100 ms makes the four requests overlap whenever the server handles
    // them on separate threads.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --inside;
    return echo(request);
  });
  std::vector<std::thread> clients;
  std::vector<std::string> statuses(4);
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, i] { statuses[i] = exchange(port(), "GET / HTTP/1.1\r\n\r\n").statusLine; });
  }
  for (std::thread& client : clients) client.join();
  for (const std::string& status : statuses) EXPECT_EQ(status, "HTTP/1.1 200 OK");
  // More than one handler running at once proves concurrency. All four at once is not required,
  // since client threads may start staggered.
  EXPECT_GT(most.load(), 1);
}

TEST_F(HttpServerTest, StopsAndStartsAgain) {
  startServer({});
  EXPECT_TRUE(server_->running());
  // Starting a server that is already running reports success.
  EXPECT_TRUE(server_->start());
  server_->stop();
  EXPECT_FALSE(server_->running());
  // A stopped server reports port 0, and a second stop is accepted.
  EXPECT_EQ(server_->port(), 0);
  server_->stop();
  ASSERT_TRUE(server_->start());
  EXPECT_NE(server_->port(), 0);
  EXPECT_EQ(exchange(port(), "GET /again HTTP/1.1\r\n\r\n").body, "GET /again [] body=[] type=[]");
}

TEST_F(HttpServerTest, ListensOnLoopbackOnly) {
  startServer({});
  // Every listening IPv4 socket of the machine, as "address:port" in hex.
  std::ifstream table("/proc/net/tcp");
  ASSERT_TRUE(table) << "no /proc/net/tcp";
  // /proc/net/tcp prints the local port as four upper-case hex digits after a colon; port 8080
  // appears as ":1F90".
  const std::string wanted = fmt::format(":{:04X}", port());
  std::vector<std::string> addresses;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The fourth field is the socket state, and 0A marks a listening socket. Only entries whose
    // local part ends in this server's port are kept.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) addresses.push_back(local);
  }
  EXPECT_EQ(addresses, std::vector<std::string>{"0100007F" + wanted});
}

TEST_F(HttpServerTest, SendsFilesAndStreamedBodies) {
  test_support::TempDir dir;
  // 70000 bytes cycling a to z, so a dropped, repeated or reordered piece breaks the comparison.
  std::string content(70000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  test_support::writeText(dir.file("big.txt"), content);
  startServer({}, [&](const Request& request) {
    if (request.path() == "/file") return Response::file(200, "OK", "text/plain", dir.file("big.txt"));
    if (request.path() == "/missing") return Response::file(200, "OK", "text/plain", dir.file("none.txt"));
    Response response;
    response.headers = {{"X-Kind", "stream"}};
    // The writer sends the body itself. The expected head holds only the handler's header, with no
    // Content-Length, so the body is read until the connection closes.
    response.writer = [](quorin::net::ByteStream& stream) {
      std::string error;
      stream.send_all("streamed\n", error);
    };
    return response;
  });
  const Reply file = exchange(port(), "GET /file HTTP/1.1\r\n\r\n");
  EXPECT_EQ(file.statusLine, "HTTP/1.1 200 OK");
  EXPECT_NE(file.head.find("Content-Length: 70000\r\n"), std::string::npos);
  EXPECT_EQ(file.body, content);

  const Reply missing = exchange(port(), "GET /missing HTTP/1.1\r\n\r\n");
  // A file response whose path is missing becomes a 404 with a text body, although the handler
  // asked for 200.
  EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(missing.body, "file not found\n");

  const Reply streamed = exchange(port(), "GET /stream HTTP/1.1\r\n\r\n");
  EXPECT_EQ(streamed.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(streamed.head, "X-Kind: stream\r\n");
  EXPECT_EQ(streamed.body, "streamed\n");

  // The log is read only after stopping, so a warning written as a request finishes is already
  // recorded.
  server_->stop();
  const std::vector<std::string> lines = log_.lines();
  // Exactly one warning, naming the path, for the one missing-file request.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[http:warn] the file of a response could not be opened: " + dir.file("none.txt")),
            1);
}

TEST_F(HttpServerTest, RefusesAResponseHeaderWithALineBreak) {
  startServer({}, [](const Request&) {
    Response response = Response::text(200, "OK", "fine\n");
    // Written as given, the second value would add a header line of its own.
    response.headers = {{"X-Good", "yes"}, {"X-Bad", "one\r\nSet-Cookie: injected"}};
    return response;
  });
  const Reply reply = exchange(port(), "GET / HTTP/1.1\r\n\r\n");
  // The whole response becomes a 500 whose head carries no part of the bad value.
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(reply.head.find("Set-Cookie"), std::string::npos);
  EXPECT_EQ(reply.body, "invalid response header\n");
  server_->stop();
  const std::vector<std::string> lines = log_.lines();
  // The log names the offending header but not its value.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[http:error] response header holds a line break: X-Bad"), 1);
}

TEST(HttpServer, RefusesInvalidOptionsAndATakenPort) {
  CapturedLog log;
  // A header limit of 15 is refused, as are zero clients, a zero backlog and a zero time-out.
  const ServerOptions invalid[] = {
      {.headerLimit = 15}, {.clientLimit = 0}, {.backlog = 0}, {.requestTimeout = std::chrono::milliseconds(0)}};
  for (const ServerOptions& options : invalid) {
    Server server(options, echo);
    EXPECT_FALSE(server.start());
    EXPECT_FALSE(server.running());
  }
  Server noHandler({}, {});
  EXPECT_FALSE(noHandler.start());
  const std::vector<std::string> refusals = log.lines();
  // Four invalid option sets plus the missing handler make five refusals.
  EXPECT_EQ(std::count(refusals.begin(), refusals.end(), "[http:error] refusing invalid server options"), 5);

  // A body limit of 0 is valid options, as the final exchange shows.
  Server first({.bodyLimit = 0}, echo);
  ASSERT_TRUE(first.start());
  // Asking for the port the first server holds makes the bind fail with the system's error text.
  Server second({.port = first.port()}, echo);
  EXPECT_FALSE(second.start());
  // A server that failed to start reports port 0, as a stopped one does.
  EXPECT_EQ(second.port(), 0);
  EXPECT_EQ(log.lines().back(),
            fmt::format("[http:error] could not bind loopback listener on port {}: Address already in use",
                        first.port()));
  // A body limit of 0 still serves requests without a body.
  EXPECT_EQ(exchange(first.port(), "GET / HTTP/1.1\r\n\r\n").statusLine, "HTTP/1.1 200 OK");
}

}  // namespace
