#pragma once
#include <string>

// Pad recording, replay and resume files.
namespace psx::config {

std::string pad_record_path();
std::string pad_replay_path();
std::string pad_resume_path();

}  // namespace psx::config
