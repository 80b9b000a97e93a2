#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "quorin/net/ipv4.h"

namespace quorin::net {

enum class ReadOutcome : std::uint8_t { kData = 0, kClosed = 1, kTimedOut = 2, kFailed = 3 };

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual bool send_all(std::string_view bytes, std::string& error) = 0;
  // Appends what one receive brought.
  virtual ReadOutcome read_some(std::string& buffer) = 0;
};

// A TCP connection with 5-second send and receive time-outs.
class TcpStream final : public ByteStream {
 public:
  static std::unique_ptr<TcpStream> connect(const Endpoint& endpoint, std::string& error);
  // A stream over a socket someone else closes.
  static std::unique_ptr<TcpStream> borrow(std::int64_t socket);
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  std::int64_t native() const { return socket_; }
  bool send_all(std::string_view bytes, std::string& error) override;
  ReadOutcome read_some(std::string& buffer) override;

 private:
  TcpStream(std::int64_t socket, bool owns) : socket_(socket), owns_(owns) {}

  std::int64_t socket_ = -1;
  bool owns_ = false;
};

// "timed out", the caller's text for a closed stream, else "receive failed".
std::string describe(ReadOutcome outcome, std::string_view closedText);

}  // namespace quorin::net
