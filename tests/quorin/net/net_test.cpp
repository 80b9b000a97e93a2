/*
 * Tests the IPv4 helpers and the TcpStream wrapper: parsing and formatting dotted addresses,
 * resolving host:port text, classifying private ranges, and describing read outcomes. TcpStream is
 * exercised by connecting, sending, borrowing an accepted socket and reading until close. A
 * raw-socket Listener gives each stream test a loopback port the system chooses, so tests never
 * depend on a fixed free port.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "quorin/net/ipv4.h"
#include "quorin/net/tcp_stream.h"

namespace {

using quorin::net::Endpoint;
using quorin::net::ReadOutcome;
using quorin::net::TcpStream;

TEST(Ipv4, ParsesOnlyFourDottedDecimalParts) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> address;
  };
  // Exactly four decimal parts from 0 to 255, each at most three digits long. Leading zeros within
  // three digits stay decimal, so 010 reads as 10. Signs, spaces, empty parts and a trailing dot
  // are refused.
  const Case cases[] = {
      {"127.0.0.1", 0x7F000001},      {"010.000.000.001", 0x0A000001}, {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},                 {"1.2.3", std::nullopt},          {"1.2.3.4.", std::nullopt},
      {"1.2.3.256", std::nullopt},    {"1.2.3.0001", std::nullopt},     {"1..3.4", std::nullopt},
      {" 1.2.3.4", std::nullopt},     {"1.2.3.+4", std::nullopt},       {"1.2.3.4.5", std::nullopt},
      {"", std::nullopt},             {"a.b.c.d", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quorin::net::parse_ipv4(c.text), c.address);
  }
  // Formatting drops the leading zeros again.
  EXPECT_EQ(quorin::net::format_ipv4(*quorin::net::parse_ipv4("010.000.000.001")), "10.0.0.1");
}

TEST(Ipv4, ResolvesHostAndPortEndpoints) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> address;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:5959", 0x7F000001, 5959}, {"10.1.2.3:65535", 0x0A010203, 65535},
      {"localhost:80", 0x7F000001, 80},     {"127.0.0.1:0", std::nullopt, 0},
      {":5959", std::nullopt, 0},           {"127.0.0.1:", std::nullopt, 0},
      {"127.0.0.1", std::nullopt, 0},       {"127.0.0.1:65536", std::nullopt, 0},
      {"127.0.0.1:80x", std::nullopt, 0},   {"127.0.0.1:+80", std::nullopt, 0},
      {"no-such-host.invalid:80", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Endpoint> endpoint = quorin::net::resolve_endpoint(c.text);
    ASSERT_EQ(endpoint.has_value(), c.address.has_value());
    if (endpoint) {
      EXPECT_EQ(endpoint->address, *c.address);
      EXPECT_EQ(endpoint->port, c.port);
    }
  }
}

TEST(Ipv4, KnowsThePrivateRanges) {
  struct Case {
    std::string text;
    bool isPrivate;
  };
  const Case cases[] = {
      {"192.168.1.20", true},   {"8.8.8.8", false},      {"10.255.0.1", true},     {"11.0.0.1", false},
      {"100.64.0.1", true},     {"100.128.0.1", false},  {"127.8.8.8", true},      {"169.254.3.4", true},
      {"172.16.0.1", true},     {"172.31.255.255", true}, {"172.32.0.1", false},   {"192.169.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(quorin::net::private_ipv4(*quorin::net::parse_ipv4(c.text)), c.isPrivate);
  }
}

TEST(ReadOutcome, DescribesItself) {
  // Timed-out and failed outcomes have fixed texts and ignore the detail; closed returns the
  // detail it is given.
  EXPECT_EQ(quorin::net::describe(ReadOutcome::kTimedOut, "x"), "timed out");
  EXPECT_EQ(quorin::net::describe(ReadOutcome::kClosed, "peer hung up"), "peer hung up");
  EXPECT_EQ(quorin::net::describe(ReadOutcome::kFailed, "x"), "receive failed");
}

// A one-connection loopback listener on a port of the system's choosing.
class Listener {
 public:
  // Binding port 0 lets the system choose a free port, which getsockname reads back. A backlog of
  // 1 covers the single connection each test makes.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    // The port comes back in network byte order.
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  int accept() { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TcpStream, SendsAndReadsUntilThePeerCloses) {
  Listener listener;
  std::string error;
  std::unique_ptr<TcpStream> client = TcpStream::connect({0x7F000001, listener.port()}, error);
  ASSERT_NE(client, nullptr) << error;
  const int server = listener.accept();
  ASSERT_GE(server, 0);
  {
    // borrow wraps the accepted descriptor without owning it. Leaving this scope must not close
    // the socket, as the close and read below show.
    std::unique_ptr<TcpStream> borrowed = TcpStream::borrow(server);
    EXPECT_EQ(borrowed->native(), server);
    ASSERT_TRUE(borrowed->send_all("hello", error));
    // An empty send succeeds.
    EXPECT_TRUE(borrowed->send_all("", error));
  }
  // Reads may deliver the five bytes in pieces, so the loop below reads until all have arrived.
  std::string received;
  while (received.size() < 5) ASSERT_EQ(client->read_some(received), ReadOutcome::kData);
  EXPECT_EQ(received, "hello");
  // The borrowed stream left the socket open; closing it ends the stream.
  ::close(server);
  EXPECT_EQ(client->read_some(received), ReadOutcome::kClosed);
}

TEST(TcpStream, ReportsARefusedConnection) {
  std::uint16_t port = 0;
  {
    // The listener is closed as this block ends, so nothing listens on its port and the connect is
    // refused.
    Listener listener;
    port = listener.port();
  }
  std::string error;
  EXPECT_EQ(TcpStream::connect({0x7F000001, port}, error), nullptr);
  // The error names the address in dotted form, followed by the port.
  EXPECT_EQ(error, "cannot connect to 127.0.0.1:" + std::to_string(port));
}

}  // namespace
