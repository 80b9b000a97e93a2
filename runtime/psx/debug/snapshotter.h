#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Core;

namespace psx::debug {

// Raw dumps of guest main RAM and the scratchpad: on SIGUSR1, every N frames
// and at listed frames, at most CORVANE_SNAP_MAX per run. Each goes straight
// from guest memory to its file, so a large quota costs disk, not memory. The
// knobs are read at the first tick.
class Snapshotter {
 public:
  void tick(Core& core, std::uint32_t frame);
  // Main RAM to path and the scratchpad to path + ".spad", each whole or not
  // at all; a failure is logged on "snap".
  static bool writeRam(Core& core, const std::string& path);

  std::uint32_t written() const { return written_; }

 private:
  void configure();
  void capture(Core& core, std::uint32_t frame, const char* reason);

  bool configured_ = false;
  std::vector<std::uint32_t> frames_;
  std::uint32_t every_ = 0;
  std::uint32_t max_ = 0;
  std::uint32_t written_ = 0;
};

}  // namespace psx::debug
