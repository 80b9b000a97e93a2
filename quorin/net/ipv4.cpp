/*
 * Converts between dotted IPv4 text and 32-bit host-order addresses, turns "host:port" text into
 * an Endpoint through the system resolver when the host is a name, and tests addresses against a
 * fixed list of ranges.
 */
#include "quorin/net/ipv4.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>

#include <fmt/core.h>

namespace quorin::net {
namespace {

bool allDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Empty text is rejected, so "1..2.3" and a port-less "host:" fail.
  return !text.empty();
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == 3;
    // Parts 0 to 2 must end in a dot and part 3 must not: "1.2.3" and "1.2.3.4.5" both fail here.
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view digits = last ? text : text.substr(0, dot);
    // Three digits at most keeps from_chars within range; leading zeros pass, so "010" reads as
    // 10.
    if (digits.size() > 3 || !allDigits(digits)) return std::nullopt;
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
    if (!last) text.remove_prefix(dot + 1);
  }
  return address;
}

std::string format_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

std::optional<Endpoint> resolve_endpoint(std::string_view text) {
  // The last colon splits host from port; an empty host is rejected.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view portText = text.substr(colon + 1);
  if (portText.size() > 5 || !allDigits(portText)) return std::nullopt;
  unsigned port = 0;
  std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (port == 0 || port > 65535) return std::nullopt;

  const std::string_view host = text.substr(0, colon);
  if (const std::optional<std::uint32_t> address = parse_ipv4(host)) {
    return Endpoint{*address, static_cast<std::uint16_t>(port)};
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only AF_INET results are asked for; the first is used, converted to host order before the list
  // is freed.
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const Endpoint endpoint{ntohl(ipv4->sin_addr.s_addr), static_cast<std::uint16_t>(port)};
  freeaddrinfo(found);
  return endpoint;
}

bool private_ipv4(std::uint32_t address) {
  struct Range {
    std::uint32_t base;
    int prefix;
  };
  constexpr Range kRanges[] = {{0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},
                               {0xA9FE0000, 16}, {0xAC100000, 12}, {0xC0A80000, 16}};
  for (const Range& range : kRanges) {
    // A prefix of 12 gives a mask covering the top 12 bits, 0xFFF00000.
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - range.prefix);
    if ((address & mask) == range.base) return true;
  }
  return false;
}

}  // namespace quorin::net
