#include "runtime/psx/debug/debug_channel.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "quorin/http/server.h"
#include "quorin/log.h"
#include "runtime/psx/debug/dbg_server.h"

namespace {

constexpr std::string_view kPath = "/command";
constexpr std::string_view kNotFound = "POST one command line to /command\n";

bool isQuitWord(std::string_view line) { return line == "q" || line == "quit" || line == "exit"; }

// Plain text only: a form post or a JSON body is some other tool talking to
// the wrong port.
bool plainText(const quorin::http::Request& request) {
  const std::optional<std::string_view> type = request.header("Content-Type");
  if (!type) return true;
  std::string_view media = type->substr(0, type->find(';'));
  while (!media.empty() && media.front() == ' ') media.remove_prefix(1);
  while (!media.empty() && media.back() == ' ') media.remove_suffix(1);
  return quorin::http::detail::same_name(media, "text/plain");
}

// A script driving the endpoint learns from the status whether its line
// ran; the text stays what a person at the prompt would read.
quorin::http::Response responseTo(DebugChannel::Answer answer) {
  using quorin::http::Response;
  switch (answer.outcome) {
    case CommandOutcome::kAnswered:
      return Response::text(200, "OK", std::move(answer.text));
    case CommandOutcome::kUnknownVerb:
    case CommandOutcome::kBadArguments:
      return Response::text(400, "Bad Request", std::move(answer.text));
    case CommandOutcome::kRefused:
      return Response::text(409, "Conflict", std::move(answer.text));
    case CommandOutcome::kTimedOut:
      return Response::text(503, "Service Unavailable", std::move(answer.text));
  }
  quorin::error("dbgsrv", "FATAL: command outcome {} has no status", static_cast<int>(answer.outcome));
  std::abort();
}

}  // namespace

DebugChannel& DebugChannel::process() {
  static DebugChannel channel;
  return channel;
}

DebugChannel::DebugChannel() = default;

DebugChannel::~DebugChannel() {
  // Stopped outside the lock: a client thread still in submit needs it to
  // give up and finish.
  std::unique_ptr<quorin::http::Server> server;
  {
    std::lock_guard lock(mutex_);
    server = std::move(server_);
  }
  server.reset();
}

bool DebugChannel::claim(DbgServer* server) {
  std::lock_guard lock(mutex_);
  if (owner_ != nullptr && owner_ != server) return false;
  owner_ = server;
  return true;
}

void DebugChannel::release(DbgServer* server) {
  std::lock_guard lock(mutex_);
  if (owner_ == server) owner_ = nullptr;
}

bool DebugChannel::owns(const DbgServer* server) {
  std::lock_guard lock(mutex_);
  return owner_ == server;
}

DebugChannel::Answer DebugChannel::submit(std::string_view line, std::chrono::milliseconds wait) {
  const Answer timedOut{std::string(kTimedOut), CommandOutcome::kTimedOut};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(mutex_);
  const bool free = changed_.wait_until(lock, deadline, [this] {
    return !pending_ && !(replied_ && repliedSequence_ == sequence_);
  });
  if (!free) return timedOut;
  command_.assign(line);
  const std::uint64_t mine = ++sequence_;
  pending_ = true;
  replied_ = false;
  changed_.notify_all();
  const bool answered =
      changed_.wait_until(lock, deadline, [this, mine] { return replied_ && repliedSequence_ == mine; });
  if (answered) {
    replied_ = false;
    changed_.notify_all();
    return Answer{std::exchange(reply_, {}), outcome_};
  }
  // Withdrawn: the sequence moves on, so the answer, if the game thread is
  // still running the command, belongs to nobody and is dropped.
  if (sequence_ == mine) {
    pending_ = false;
    ++sequence_;
    replied_ = false;
  }
  changed_.notify_all();
  return timedOut;
}

std::optional<DebugChannel::Taken> DebugChannel::take() {
  std::lock_guard lock(mutex_);
  if (!pending_ || takenSequence_ == sequence_) return std::nullopt;
  takenSequence_ = sequence_;
  return Taken{command_, sequence_};
}

void DebugChannel::finish(std::uint64_t sequence, std::string reply, CommandOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    // A newer command handed over meanwhile stays pending for the next
    // turn; only the command this answers is done.
    if (sequence_ == sequence) {
      pending_ = false;
      reply_ = std::move(reply);
      outcome_ = outcome;
      repliedSequence_ = sequence;
      replied_ = true;
    }
  }
  changed_.notify_all();
}

bool DebugChannel::listen(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  if (server_ != nullptr) return server_->running();
  quorin::http::ServerOptions options;
  options.port = port;
  // The endpoint writes guest memory and runs guest code: never anything
  // but loopback, whatever asks.
  options.scope = quorin::http::Scope::kLoopback;
  options.headerLimit = 16384;
  options.bodyLimit = 1048576;
  options.clientLimit = 8;
  options.backlog = 8;
  server_ = std::make_unique<quorin::http::Server>(
      options, [this](const quorin::http::Request& request) { return handle(request); });
  if (server_->start()) {
    quorin::info("dbgsrv", "debug endpoint http://127.0.0.1:{}{} (CORVANE_DEBUG_SERVER)", server_->port(), kPath);
    return true;
  }
  quorin::error("dbgsrv", "could not listen on 127.0.0.1:{}", port);
  return false;
}

std::uint16_t DebugChannel::port() {
  std::lock_guard lock(mutex_);
  return server_ != nullptr ? server_->port() : 0;
}

quorin::http::Response DebugChannel::handle(const quorin::http::Request& request) {
  using quorin::http::Response;
  // A web page the developer happens to have open can reach loopback too:
  // a browser always names its origin, and a name that rebinds to
  // 127.0.0.1 still carries its own Host.
  if (request.header("Origin")) return Response::text(403, "Forbidden", "cross-origin requests are refused\n");
  if (const std::optional<std::string_view> host = request.header("Host");
      host && *host != fmt::format("127.0.0.1:{}", port())) {
    return Response::text(403, "Forbidden", "only 127.0.0.1 with the endpoint's port is served\n");
  }
  if (request.method != "POST" || request.path() != kPath) {
    return Response::text(404, "Not Found", std::string(kNotFound));
  }
  if (!plainText(request)) {
    return Response::text(415, "Unsupported Media Type",
                          "send the line as text/plain (curl: -H 'Content-Type: text/plain')\n");
  }
  std::string_view line = request.body;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return Response::text(200, "OK", "");
  // Words of a second line would be read as the first one's arguments.
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    return Response::text(400, "Bad Request", "one command line per request\n");
  }
  if (isQuitWord(line)) {
    {
      std::lock_guard lock(mutex_);
      if (owner_ != nullptr) owner_->quitRequested.exchange(true);
    }
    return Response::text(200, "OK", "quitting\n");
  }
  return responseTo(submit(line));
}
