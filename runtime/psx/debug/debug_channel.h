#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/psx/debug/command_outcome.h"

class DbgServer;
namespace quorin::http {
class Server;
struct Request;
struct Response;
}  // namespace quorin::http

// Hands command lines from the endpoint's HTTP threads to the game thread,
// one at a time, and the answer back. The HTTP threads never touch a
// machine. Every hand-over and withdrawal moves the sequence on, and an
// answer is kept only for the sequence it answers, so a client that gave up
// can never be answered with a newer command's reply, nor take it.
class DebugChannel {
 public:
  static constexpr std::chrono::milliseconds kReplyWait{4000};
  static constexpr std::string_view kTimedOut = "(debug server: command timed out; game frozen or busy)\n";

  // The one channel of the process, ended at exit.
  static DebugChannel& process();

  DebugChannel();
  ~DebugChannel();
  DebugChannel(const DebugChannel&) = delete;
  DebugChannel& operator=(const DebugChannel&) = delete;

  // Makes server the owner unless another one is; true when it now is.
  bool claim(DbgServer* server);
  // Clears the owner if it is server.
  void release(DbgServer* server);
  bool owns(const DbgServer* server);

  struct Answer {
    std::string text;
    CommandOutcome outcome = CommandOutcome::kAnswered;
  };
  // HTTP thread: the answer, or kTimedOut when none came within `wait`.
  Answer submit(std::string_view line, std::chrono::milliseconds wait = kReplyWait);

  // Game thread: the pending command not yet taken, with its sequence.
  struct Taken {
    std::string line;
    std::uint64_t sequence = 0;
  };
  std::optional<Taken> take();
  // Game thread: the answer to a taken command; dropped when its client
  // has withdrawn it.
  void finish(std::uint64_t sequence, std::string reply, CommandOutcome outcome);

  // Creates the server on 127.0.0.1 once per process (one that failed to
  // listen is not tried again); true when it listens.
  bool listen(std::uint16_t port);
  // 0 unless listening.
  std::uint16_t port();

  quorin::http::Response handle(const quorin::http::Request& request);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  DbgServer* owner_ = nullptr;
  std::unique_ptr<quorin::http::Server> server_;
  std::string command_;
  bool pending_ = false;
  std::uint64_t sequence_ = 0;
  // The game thread takes a command once, even if a verb runs fields that
  // serve again.
  std::uint64_t takenSequence_ = 0;
  std::string reply_;
  CommandOutcome outcome_ = CommandOutcome::kAnswered;
  bool replied_ = false;
  std::uint64_t repliedSequence_ = 0;
};
