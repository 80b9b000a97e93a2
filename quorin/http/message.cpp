/*
 * Implements the Request accessors and the Response factories. path and query split the target at
 * its first '?', header scans in arrival order with same_name, and text, json and file all build
 * through binary.
 */
#include "quorin/http/message.h"

namespace quorin::http {
namespace detail {

// Folds only A to Z, so non-ASCII bytes must match exactly; names of different lengths fail at
// once.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace detail

// With no '?', find gives npos and substr keeps the whole target; "/a?b" gives "/a".
std::string_view Request::path() const { return std::string_view(target).substr(0, target.find('?')); }

std::string_view Request::query() const {
  const std::size_t mark = target.find('?');
  return mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (detail::same_name(h.name, name)) return h.value;
  }
  return std::nullopt;
}

Response Response::text(int status, std::string reason, std::string body) {
  return binary(status, std::move(reason), "text/plain; charset=utf-8", std::move(body));
}

Response Response::json(int status, std::string reason, std::string body) {
  return binary(status, std::move(reason), "application/json", std::move(body));
}

Response Response::binary(int status, std::string reason, std::string contentType, std::string body) {
  Response response;
  response.status = status;
  response.reason = std::move(reason);
  response.contentType = std::move(contentType);
  response.body = std::move(body);
  return response;
}

Response Response::file(int status, std::string reason, std::string contentType, std::string path) {
  // The body stays empty; sendResponse measures the file and takes the length from it at send
  // time.
  Response response = binary(status, std::move(reason), std::move(contentType), {});
  response.filePath = std::move(path);
  return response;
}

}  // namespace quorin::http
