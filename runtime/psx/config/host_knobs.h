#pragma once
#include <cstdint>
#include <string>

// Run shape: what the product host, its run budget and the audio output read.
namespace psx::config {

bool no_audio();
bool show_window();
// 0 or less leaves the number of steps to the run budget.
std::int64_t native_frames();
// Empty: the working directory.
std::string asset_dir();
std::string picker_titles();

}  // namespace psx::config
