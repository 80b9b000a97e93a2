#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The debug endpoint, the store observer and the run-end reports.
namespace psx::config {

// 0 when the server is off; 5959 for the knob value 1.
std::uint16_t debug_server_port();
// Nothing when any item is not hexadecimal; empty text gives an empty list.
std::optional<std::vector<std::uint32_t>> store_observe_pcs();
std::string ramdump_path();
std::string load_state_path();
std::string bug_report_dir();
std::string function_reach_report_path();
std::string owners_dir();

}  // namespace psx::config
