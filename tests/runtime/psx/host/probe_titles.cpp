#include "tests/runtime/psx/host/probe_titles.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

namespace host_test {
namespace {

constexpr const char* kDiscVariables[] = {"PROBE_DISC_1", "PROBE_DISC_2", "PROBE_DISC_3"};

}  // namespace

std::vector<std::unique_ptr<catalog_test::SyntheticTitle>> probeTitles(std::size_t count, const std::string& guest) {
  std::vector<std::uint8_t> program;
  if (!guest.empty()) {
    std::ifstream in(guest, std::ios::binary);
    program.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::unique_ptr<catalog_test::SyntheticTitle>> titles;
  for (std::size_t i = 1; i <= count && i <= std::size(kDiscVariables); ++i) {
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
