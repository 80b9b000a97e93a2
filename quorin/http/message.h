#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::net {
class ByteStream;
}  // namespace quorin::net

namespace quorin::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;
  std::string target;
  std::vector<Header> headers;  // in arrival order; names may repeat
  std::string body;

  // The target up to the first '?'.
  std::string_view path() const;
  // The target after the first '?'; empty without one.
  std::string_view query() const;
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string reason = "OK";
  std::string contentType;
  std::string body;
  std::string filePath;  // when set, the file's bytes are the body
  std::vector<Header> headers;
  // When set, only the status line and the extra headers are sent, and the
  // writer sends the rest over the connection.
  std::function<void(net::ByteStream&)> writer;

  static Response text(int status, std::string reason, std::string body);
  static Response json(int status, std::string reason, std::string body);
  static Response binary(int status, std::string reason, std::string contentType, std::string body);
  static Response file(int status, std::string reason, std::string contentType, std::string path);
};

namespace detail {
bool same_name(std::string_view a, std::string_view b);
}  // namespace detail

}  // namespace quorin::http
