#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Scheduled captures: snapshots, shots, dumps, WAV capture, the memory census.
// A frame list that does not parse is reported and schedules nothing.
namespace psx::config {

struct SnapshotSchedule {
  std::vector<std::uint32_t> frames;
  std::uint32_t interval = 0;  // 0: no periodic snapshots
  std::uint32_t maxCount = 0;
};

SnapshotSchedule snapshot_schedule();
// 0 or less: from the first presentation fence.
std::int64_t present_dump_first_fence();
std::vector<std::uint32_t> present_shot_frames();
std::string gpu_dump_dir();
std::vector<std::uint32_t> gpu_shot_frames();
// -1: no scene dump.
std::int64_t gpu_scene_dump_frame();
std::string wav_capture_path();
bool memory_census();
std::string memory_census_path();

}  // namespace psx::config
