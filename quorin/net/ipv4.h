#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// IPv4 addresses and "host:port" endpoints; no IPv6.
namespace quorin::net {

struct Endpoint {
  std::uint32_t address = 0;  // host order: the first dotted part is the top byte
  std::uint16_t port = 0;
};

// Four dotted decimal parts of one to three digits, each at most 255.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string format_ipv4(std::uint32_t address);
// "host:port" with the port 1 to 65535; a host that is no dotted address is
// looked up through the system resolver.
std::optional<Endpoint> resolve_endpoint(std::string_view text);
// Loopback, link-local, carrier-grade NAT and the RFC 1918 ranges.
bool private_ipv4(std::uint32_t address);

}  // namespace quorin::net
