#include "runtime/psx/render/render_state.h"

#include "quorin/log.h"
#include "quorin/user_data.h"

namespace psx::render {

void RenderState::buildDisplay(const psx::gpu::VramRect& rect, ScanoutWindow scanout) {
  ++builds_;
  quorin::debug("present", "buildDisplay {},{} {}x{} rows={} from={}", rect.x, rect.y, rect.width, rect.height,
                scanout.rows, scanout.firstRow);
}

bool RenderState::shot(const std::string& path) {
  std::string error;
  if (quorin::platform::write_file_atomically(path, {}, error)) return true;
  quorin::error("gpu_shot", "nothing captured for {}: {}", path, error);
  return false;
}

}  // namespace psx::render
