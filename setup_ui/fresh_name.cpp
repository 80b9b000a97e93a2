#include "setup_ui/fresh_name.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <system_error>

namespace setup_ui {
namespace {

// No i, l, o, 0 or 1: names a player may read aloud or type back.
constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
constexpr std::size_t kNameCharacters = 8;
// A fresh random name colliding this often means something else is wrong.
constexpr int kNameAttempts = 16;

}  // namespace

std::optional<std::string> random_name(std::string& error) {
  std::array<std::uint32_t, 4> seed{};
  std::ifstream device("/dev/urandom", std::ios::binary);
  if (!device.read(reinterpret_cast<char*>(seed.data()), sizeof seed)) {
    error = "the system random device /dev/urandom could not be read";
    return std::nullopt;
  }
  std::seed_seq sequence(seed.begin(), seed.end());
  std::mt19937 generator(sequence);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string name(kNameCharacters, ' ');
  for (char& c : name) c = kAlphabet[pick(generator)];
  return name;
}

std::optional<std::filesystem::path> make_fresh_directory(const std::filesystem::path& parent,
                                                          std::string_view prefix, const NameSource& draw,
                                                          std::string& error) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::optional<std::string> name = draw(error);
    if (!name) return std::nullopt;
    const std::filesystem::path candidate = parent / (std::string(prefix) + *name);
    // A directory of that name answers false, anything else of that name
    // "file exists": both are taken.
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
    if (ec && ec != std::errc::file_exists) {
      error = ec.message();
      return std::nullopt;
    }
  }
  error = "no unused name was found";
  return std::nullopt;
}

}  // namespace setup_ui
