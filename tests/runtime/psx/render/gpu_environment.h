#pragma once
#include <string>
#include <vector>

namespace psx::render {
class RenderDevice;
}

// The GPU test program's shared state: a virtual display, a user-data
// directory of its own (the fault marker never reaches the real one) and one
// shared render device brought up with a hidden window.
namespace render_test {

psx::render::RenderDevice& sharedDevice();
// The render channel's lines of the shared device's bring-up, without time stamps.
const std::vector<std::string>& bringUpLines();

}  // namespace render_test
