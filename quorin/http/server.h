#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "quorin/http/message.h"

// A small HTTP/1.1 server: one request per connection, bounded head and body
// sizes, a bounded number of connections served at once, and one deadline
// (5 seconds unless asked otherwise) for each request to arrive whole. It
// listens only on the interface its scope names.
namespace quorin::http {

enum class Scope : std::uint32_t {
  kLoopback = 0,      // 127.0.0.1
  kLocalNetwork = 1,  // every IPv4 interface
};

struct ServerOptions {
  std::uint16_t port = 0;  // 0 lets the system choose
  Scope scope = Scope::kLoopback;
  std::uint64_t headerLimit = 16384;  // the head with its blank line; at least 16
  std::uint64_t bodyLimit = 1048576;
  std::uint64_t clientLimit = 8;  // at least 1
  std::int32_t backlog = 8;       // at least 1
  // From its acceptance a connection has this long to send its whole head
  // and body, however it spreads them out; also the time-out of each send.
  std::chrono::milliseconds requestTimeout{5000};
};

// Runs on the connection's thread, several at once: it must be safe to call
// concurrently.
using Handler = std::function<Response(const Request&)>;

namespace detail {
struct ServerState;
void set_close_on_exec(std::int64_t socket);
}  // namespace detail

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // True when listening, also when it already was.
  bool start();
  // Waits until every connection has finished; the server can start again.
  void stop();
  // 0 while stopped.
  std::uint16_t port() const;
  bool running() const;

 private:
  // Shared with the accept thread and every connection thread, so it
  // outlives the server while they still run.
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace quorin::http
