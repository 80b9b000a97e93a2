/*
 * Builds up to three synthetic catalog titles for the probe, each named from its number and tied
 * to its own disc variable. The guest string is split on commas into program paths; each title
 * runs the program read from its path, or becomes a pattern title seeded with its number when no
 * bytes are read.
 */
#include "tests/runtime/psx/host/probe_titles.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace host_test {
namespace {

constexpr const char* kDiscVariables[] = {"PROBE_DISC_1", "PROBE_DISC_2", "PROBE_DISC_3"};

std::vector<std::uint8_t> readProgram(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::vector<std::unique_ptr<catalog_test::SyntheticTitle>> probeTitles(std::size_t count, const std::string& guest) {
  std::vector<std::string> paths;
  // A trailing comma yields a last, empty path, and an empty guest yields no paths at all.
  for (std::size_t from = 0; !guest.empty() && from <= guest.size();) {
    const std::size_t comma = std::min(guest.find(',', from), guest.size());
    paths.push_back(guest.substr(from, comma - from));
    from = comma + 1;
  }
  std::vector<std::unique_ptr<catalog_test::SyntheticTitle>> titles;
  for (std::size_t i = 1; i <= count && i <= std::size(kDiscVariables); ++i) {
    const std::vector<std::uint8_t> program =
        paths.empty() ? std::vector<std::uint8_t>{} : readProgram(paths[std::min(i, paths.size()) - 1]);
    catalog_test::TitleNames names;
    names.serial = fmt::format("SYNT_00{}.0{}", i, i);
    names.displayTitle = fmt::format("Synthetic {}", i);
    names.slug = fmt::format("synthetic{}", i);
    names.discFileName = names.serial;
    names.discEnvVar = kDiscVariables[i - 1];
    if (program.empty()) {
      titles.push_back(std::make_unique<catalog_test::SyntheticTitle>(names, true, static_cast<std::uint32_t>(i)));
    } else {
      titles.push_back(std::make_unique<catalog_test::SyntheticTitle>(names, program));
    }
  }
  return titles;
}

}  // namespace host_test
