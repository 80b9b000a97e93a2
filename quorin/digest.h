#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// SHA-256 and SHA-512 (FIPS 180-4) of byte spans and whole files.
namespace quorin::content {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha512Digest sha512(std::span<const std::uint8_t> bytes);
std::string sha256_hex(const Sha256Digest& digest);
std::string sha512_hex(const Sha512Digest& digest);

// Read in 64 KiB pieces; error is emptied on success.
std::optional<Sha256Digest> sha256_file(const std::string& path, std::string& error);
std::optional<Sha512Digest> sha512_file(const std::string& path, std::string& error);

}  // namespace quorin::content
