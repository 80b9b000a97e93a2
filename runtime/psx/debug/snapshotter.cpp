#include "runtime/psx/debug/snapshotter.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/platform/fs.h"

namespace psx::debug {

bool Snapshotter::writeRam(Core& core, const std::string& path) {
  std::string error;
  if (!Fs::writeFile(path, core.ram.data(), core.ram.size(), error) ||
      !Fs::writeFile(path + ".spad", core.scratchpad.data(), core.scratchpad.size(), error)) {
    quorin::error("snap", "{}", error);
    return false;
  }
  quorin::info("snap", "guest RAM -> {} (+ .spad)", path);
  return true;
}

}  // namespace psx::debug
