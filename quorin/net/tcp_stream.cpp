/*
 * Wraps a TCP socket as a ByteStream: connect() opens an owned socket with 5-second time-outs,
 * borrow() wraps one it must not close, and send_all() and read_some() loop over send and recv,
 * mapping outcomes to ReadOutcome values that describe() turns into text.
 */
#include "quorin/net/tcp_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

namespace quorin::net {
namespace {

constexpr timeval kTimeout{5, 0};

}  // namespace

std::unique_ptr<TcpStream> TcpStream::connect(const Endpoint& endpoint, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    error = "cannot create a socket";
    return nullptr;
  }
  // Wrapped at once with ownership, so each failure return below closes the socket through the
  // destructor.
  std::unique_ptr<TcpStream> stream(new TcpStream(fd, true));
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  // A stalled recv then fails with EAGAIN or EWOULDBLOCK after 5 seconds, which read_some()
  // reports as kTimedOut.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kTimeout, sizeof kTimeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kTimeout, sizeof kTimeout);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(endpoint.port);
  peer.sin_addr.s_addr = htonl(endpoint.address);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    error = fmt::format("cannot connect to {}:{}", format_ipv4(endpoint.address), endpoint.port);
    return nullptr;
  }
  return stream;
}

std::unique_ptr<TcpStream> TcpStream::borrow(std::int64_t socket) {
  return std::unique_ptr<TcpStream>(new TcpStream(socket, false));
}

TcpStream::~TcpStream() {
  if (owns_ && socket_ != -1) ::close(static_cast<int>(socket_));
}

bool TcpStream::send_all(std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; short sends
    // loop over the rest and EINTR retries.
    const ssize_t sent = ::send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A zero-byte send counts as failure, so the loop cannot spin.
    if (sent <= 0) {
      error = "send failed";
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

ReadOutcome TcpStream::read_some(std::string& buffer) {
  // One recv of up to 4096 bytes per call; a zero return means the peer closed.
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(socket_), chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return ReadOutcome::kData;
    }
    if (got == 0) return ReadOutcome::kClosed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? ReadOutcome::kTimedOut : ReadOutcome::kFailed;
  }
}

std::string describe(ReadOutcome outcome, std::string_view closedText) {
  switch (outcome) {
    case ReadOutcome::kTimedOut:
      return "timed out";
    case ReadOutcome::kClosed:
      return std::string(closedText);
    default:
      return "receive failed";
  }
}

}  // namespace quorin::net
