/*
 * Runs a small blocking HTTP/1.x server on one IPv4 socket. start binds and listens, then an
 * accept thread hands each connection to a detached thread that reads one request under a
 * deadline, calls the handler, writes the response and closes. Every thread holds a shared_ptr to
 * the same ServerState, whose mutex guards the set of open client sockets and the limit on them.
 * stop clears running, wakes and joins the accept thread, then shuts down every open client and
 * waits on connectionClosed until finishClient has removed them all.
 */
#include "quorin/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <fmt/core.h>

#include "quorin/log.h"
#include "quorin/net/tcp_stream.h"
#include "quorin/text.h"

namespace quorin::http {
namespace detail {

// Shared by Server, the accept thread and every client thread, so it lives until the last of them
// lets go; open and connectionClosed are used only under mutex.
struct ServerState {
  ServerOptions options;
  Handler handler;
  std::atomic<bool> running{false};
  // Kept as a number so stop can swap it for -1 atomically; -1 means there is no listener.
  std::atomic<std::int64_t> listener{-1};
  std::atomic<std::uint16_t> port{0};
  std::thread acceptThread;
  std::mutex mutex;
  std::condition_variable connectionClosed;
  std::unordered_set<int> open;
};

// Marks the socket close-on-exec so that processes started with exec do not inherit it; if F_GETFD
// fails, the flags are left alone.
void set_close_on_exec(std::int64_t socket) {
  const int fd = static_cast<int>(socket);
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace detail

namespace {

using detail::ServerState;

constexpr std::string_view kChannel = "http";
constexpr std::size_t kReceiveChunk = 2048;
constexpr std::size_t kFileChunk = 65536;
using Clock = std::chrono::steady_clock;

const char* scopeWord(Scope scope) { return scope == Scope::kLoopback ? "loopback" : "local-network"; }

// What a failed request is answered with.
struct Failure {
  int status = 400;
  const char* reason = "Bad Request";
  std::string message;
};

Failure badRequest(std::string message) { return {400, "Bad Request", std::move(message)}; }

bool sendAll(int fd, std::string_view bytes) {
  std::string ignored;
  return net::TcpStream::borrow(fd)->send_all(bytes, ignored);
}

enum class Sent : std::uint8_t { kAll, kFailed, kNoFile };

// A file that cannot be opened or measured is found before anything is
// written, so the client can still be told.
Sent sendResponse(int fd, const Response& response) {
  std::ifstream file;
  std::uint64_t length = response.body.size();
  if (!response.filePath.empty()) {
    file.open(response.filePath, std::ios::binary | std::ios::ate);
    if (!file) return Sent::kNoFile;
    const std::streamoff size = file.tellg();
    if (size < 0) return Sent::kNoFile;
    file.seekg(0);
    length = static_cast<std::uint64_t>(size);
  }

  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, response.reason);
  // With a writer, no Content-Type, Content-Length or Connection header is added, so the writer
  // decides how the rest is framed.
  if (!response.writer) {
    head += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n",
                        response.contentType, length);
  }
  for (const Header& header : response.headers) head += fmt::format("{}: {}\r\n", header.name, header.value);
  head += "\r\n";
  if (!sendAll(fd, head)) return Sent::kFailed;
  // The writer itself is run by serveClient once this returns.
  if (response.writer) return Sent::kAll;
  if (response.filePath.empty()) return sendAll(fd, response.body) ? Sent::kAll : Sent::kFailed;

  std::string chunk(kFileChunk, '\0');
  // A 150000-byte file goes out as 65536, 65536 and 18928 bytes. A file that shrank after being
  // measured fails the read and ends as kFailed after the head is already out.
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, kFileChunk));
    if (!file.read(chunk.data(), static_cast<std::streamsize>(want))) return Sent::kFailed;
    if (!sendAll(fd, std::string_view(chunk.data(), want))) return Sent::kFailed;
    length -= want;
  }
  return Sent::kAll;
}

void sendError(int fd, const Failure& failure) {
  sendResponse(fd, Response::text(failure.status, failure.reason, failure.message + "\n"));
}

// Appends one receive that arrives before the deadline; a failure says how
// the request is answered.
std::optional<Failure> readMore(int fd, std::string& buffer, Clock::time_point deadline) {
  const Failure timedOut{408, "Request Timeout", "request timed out"};
  char chunk[kReceiveChunk];
  for (;;) {
    // The deadline covers the whole request, not one read. Rounding up keeps 0.3 ms left from
    // becoming a zero poll timeout, and the cap fits poll's int argument.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timedOut;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return timedOut;
    // MSG_DONTWAIT keeps a spurious wakeup from blocking past the deadline; it shows up as EAGAIN
    // and loops. A poll error leaves errno from poll, so any non-EINTR error, and a zero-byte recv
    // from a closed peer, both end as a bad request.
    const ssize_t got = ready < 0 ? -1 : ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
      buffer.append(chunk, static_cast<std::size_t>(got));
      return std::nullopt;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return badRequest("request ended before it was complete");
  }
}

// Takes decimal digits only: "+5" and "5x" fail, and a value beyond 2^64-1 fails with
// result_out_of_range.
std::optional<std::uint64_t> contentLength(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length, 10);
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return length;
}

std::optional<Failure> parseRequestLine(std::string_view line, Request& request) {
  const std::size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos) return badRequest("malformed request line");
  const std::size_t secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) return badRequest("malformed request line");
  request.method = line.substr(0, firstSpace);
  // "GET /a?b=1 HTTP/1.1" gives method GET and target /a?b=1. A doubled space leaves an empty
  // target, which is rejected.
  request.target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  if (request.method.empty() || request.target.empty()) return badRequest("malformed request line");
  const std::string_view version = line.substr(secondSpace + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return Failure{505, "HTTP Version Not Supported", "only HTTP/1.0 and HTTP/1.1 are supported"};
  }
  return std::nullopt;
}

// Reads and checks one request; the failure is what the client is told.
std::optional<Failure> readRequest(int fd, const ServerOptions& options, Clock::time_point deadline,
                                   Request& request) {
  std::string buffer;
  buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(options.headerLimit, kReceiveChunk)));
  std::size_t headEnd = 0;
  for (;;) {
    headEnd = buffer.find("\r\n\r\n");
    if (headEnd != std::string::npos) break;
    if (buffer.size() > options.headerLimit) {
      return Failure{431, "Request Header Fields Too Large", "request headers are too large"};
    }
    if (auto failure = readMore(fd, buffer, deadline)) return failure;
  }
  const std::size_t headSize = headEnd + 4;
  // Each read adds up to 2048 bytes past the last check, so the buffer may hold a complete head
  // longer than headerLimit. This test measures the head itself, blank line included.
  if (headSize > options.headerLimit) {
    return Failure{431, "Request Header Fields Too Large", "request headers are too large"};
  }

  const std::string_view head(buffer.data(), headSize);
  const std::size_t lineEnd = head.find("\r\n");
  // The request line ends at the first CR LF. When no headers follow, that CR LF is at headEnd
  // itself, so the header loop starts past its bound and reads none.
  if (auto failure = parseRequestLine(head.substr(0, lineEnd), request)) return failure;

  // Header lines run up to the CR LF at headEnd; the blank line follows.
  for (std::size_t at = lineEnd + 2; at < headEnd + 2;) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end > headEnd) return badRequest("malformed request headers");
    const std::string_view line = head.substr(at, end - at);
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) return badRequest("malformed request header");
    // Names and values are trimmed. A line without a colon, or with nothing before it, fails the
    // whole request.
    const std::string_view name = text::trim(line.substr(0, colon));
    if (name.empty()) return badRequest("malformed request header");
    request.headers.push_back({std::string(name), std::string(text::trim(line.substr(colon + 1)))});
    at = end + 2;
  }

  // Every Content-Length is checked before any Transfer-Encoding, so a
  // broken length is a bad request whatever order the headers came in.
  std::optional<std::uint64_t> bodyLength;
  for (const Header& header : request.headers) {
    if (!detail::same_name(header.name, "Content-Length")) continue;
    const std::optional<std::uint64_t> length = contentLength(header.value);
    // Repeats must agree: "5" twice is accepted, but "5" and "6" is a bad request.
    if (!length || (bodyLength && *bodyLength != *length)) return badRequest("invalid Content-Length");
    bodyLength = length;
  }
  for (const Header& header : request.headers) {
    // A Transfer-Encoding header with an empty value is ignored.
    if (detail::same_name(header.name, "Transfer-Encoding") && !header.value.empty()) {
      return Failure{501, "Not Implemented", "Transfer-Encoding is not supported"};
    }
  }
  const std::uint64_t length = bodyLength.value_or(0);
  if (length > options.bodyLimit) return Failure{413, "Content Too Large", "request body is too large"};

  // Body bytes may already have arrived with the head; anything past length is dropped along with
  // the buffer.
  while (buffer.size() - headSize < length) {
    if (auto failure = readMore(fd, buffer, deadline)) return failure;
  }
  request.body = buffer.substr(headSize, static_cast<std::size_t>(length));
  return std::nullopt;
}

// Removing and closing under the mutex means stop never shuts down a number that was closed and
// handed to a new socket. The notify wakes stop's wait.
void finishClient(ServerState& state, int fd) {
  std::lock_guard lock(state.mutex);
  state.open.erase(fd);
  ::close(fd);
  state.connectionClosed.notify_all();
}

// A file response whose file is gone is answered with a status rather than
// a closed connection.
Failure unopenableFile(const std::string& path) {
  quorin::warn(kChannel, "the file of a response could not be opened: {}", path);
  std::error_code ec;
  // Nothing has been written yet when this runs, so either status can still be sent. An existence
  // check that itself fails counts as not found.
  if (!std::filesystem::exists(path, ec)) return {404, "Not Found", "file not found"};
  return {500, "Internal Server Error", "file could not be read"};
}

void serveClient(const std::shared_ptr<ServerState>& state, int fd, Clock::time_point deadline) {
  Request request;
  if (const std::optional<Failure> failure = readRequest(fd, state->options, deadline, request)) {
    sendError(fd, *failure);
    finishClient(*state, fd);
    return;
  }
  // The handler runs on this client's thread, so it may be called on several threads at once.
  Response response = state->handler(request);
  for (const Header& header : response.headers) {
    // A CR or LF in a header would split the header block, so the whole response is replaced by a
    // 500 instead.
    if (header.name.find_first_of("\r\n") != std::string::npos ||
        header.value.find_first_of("\r\n") != std::string::npos) {
      quorin::error(kChannel, "response header holds a line break: {}", header.name);
      response = Response::text(500, "Internal Server Error", "invalid response header\n");
      break;
    }
  }
  switch (sendResponse(fd, response)) {
    case Sent::kAll:
      // The writer gets the connection only after the head is out, and the socket is closed when
      // it returns.
      if (response.writer) response.writer(*net::TcpStream::borrow(fd));
      break;
    case Sent::kNoFile:
      sendError(fd, unopenableFile(response.filePath));
      break;
    case Sent::kFailed:
      quorin::warn(kChannel, "response could not be sent");
      break;
  }
  finishClient(*state, fd);
}

void acceptLoop(const std::shared_ptr<ServerState>& state) {
  // The send timeout matches requestTimeout, so 2.5 s becomes 2 s and 500000 µs. Reads are bounded
  // by the deadline, sends by this timeout.
  const auto sendMicroseconds = std::chrono::microseconds(state->options.requestTimeout).count();
  const timeval sendTimeout{static_cast<time_t>(sendMicroseconds / 1000000),
                            static_cast<suseconds_t>(sendMicroseconds % 1000000)};
  while (state->running.load()) {
    const std::int64_t listener = state->listener.load();
    if (listener < 0) break;
    // accept blocks until a client arrives or until stop shuts the listener down, which makes it
    // fail; running is then false and the loop ends.
    const int fd = ::accept(static_cast<int>(listener), nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (!state->running.load()) break;
      quorin::warn(kChannel, "accept failed (socket error {})", errno);
      continue;
    }
    const Clock::time_point deadline = Clock::now() + state->options.requestTimeout;
    detail::set_close_on_exec(fd);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    {
      std::lock_guard lock(state->mutex);
      // With clientLimit clients already open, or once stopping, the connection is answered with
      // 503 from this thread and closed.
      if (state->running.load() && state->open.size() < state->options.clientLimit) {
        state->open.insert(fd);
        std::thread([state, fd, deadline] { serveClient(state, fd, deadline); }).detach();
        continue;
      }
    }
    sendError(fd, {503, "Service Unavailable", "server is busy"});
    ::close(fd);
  }
}

}  // namespace

Server::Server(ServerOptions options, Handler handler) : state_(std::make_shared<ServerState>()) {
  state_->options = options;
  state_->handler = std::move(handler);
}

Server::~Server() { stop(); }

// Returns true at once if already running. A port of 0 lets the system choose, and getsockname
// reads back the port actually bound.
bool Server::start() {
  ServerState& state = *state_;
  if (state.running.load()) return true;
  const ServerOptions& options = state.options;
  if (!state.handler || options.headerLimit < 16 || options.clientLimit == 0 || options.backlog <= 0 ||
      options.requestTimeout.count() <= 0) {
    quorin::error(kChannel, "refusing invalid server options");
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    quorin::error(kChannel, "could not create listener (socket error {})", errno);
    return false;
  }
  detail::set_close_on_exec(fd);
  const int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(options.scope == Scope::kLoopback ? INADDR_LOOPBACK : INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, options.backlog) != 0) {
    quorin::error(kChannel, "could not bind {} listener on port {}: {}", scopeWord(options.scope), options.port,
                  std::strerror(errno));
    ::close(fd);
    return false;
  }
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    quorin::error(kChannel, "could not read bound listener address (socket error {})", errno);
    ::close(fd);
    return false;
  }

  // listener and port are stored before running turns true and before the accept thread starts, so
  // that thread never sees -1 while running.
  state.listener.store(fd);
  state.port.store(ntohs(address.sin_port));
  state.running.store(true);
  state.acceptThread = std::thread([shared = state_] { acceptLoop(shared); });
  quorin::info(kChannel, "{} server listening on {}{}", scopeWord(options.scope),
               options.scope == Scope::kLoopback ? "http://127.0.0.1:" : "all IPv4 interfaces:", state.port.load());
  return true;
}

void Server::stop() {
  ServerState& state = *state_;
  // exchange lets only one caller go on; a second stop, or one on a server that never started,
  // returns at once.
  if (!state.running.exchange(false)) return;
  const std::int64_t listener = state.listener.exchange(-1);
  // Shutting the listener down wakes the blocked accept; it is closed only
  // after the accept thread is gone, so its number cannot be reused under it.
  if (listener >= 0) ::shutdown(static_cast<int>(listener), SHUT_RDWR);
  if (state.acceptThread.joinable()) state.acceptThread.join();
  if (listener >= 0) ::close(static_cast<int>(listener));
  std::unique_lock lock(state.mutex);
  // Shutting down each client socket ends its blocked poll or recv, so each client thread reaches
  // finishClient and the wait can return.
  for (const int fd : state.open) ::shutdown(fd, SHUT_RDWR);
  state.connectionClosed.wait(lock, [&] { return state.open.empty(); });
  state.port.store(0);
}

std::uint16_t Server::port() const { return state_->port.load(); }

bool Server::running() const { return state_->running.load(); }

}  // namespace quorin::http
