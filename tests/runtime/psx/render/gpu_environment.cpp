/*
 * Registers a gtest global environment that starts a virtual display and points user data at a
 * temporary directory. It then brings up one shared render device, keeping the render lines it
 * logs. Tests reach the device and those lines through sharedDevice and bringUpLines, and the
 * device is reset after every test has run.
 */
#include "tests/runtime/psx/render/gpu_environment.h"

#include <gtest/gtest.h>

#include "quorin/user_data.h"
#include "tests/runtime/psx/render/render_log.h"
#include "tests/runtime/psx/render/shared_device.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace render_test {
namespace {

class GpuEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    // A failed assertion here stops SetUp before the user data directory is set and the device is
    // brought up.
    ASSERT_TRUE(display_.start(error)) << "the GPU tests need a virtual display: " << error;
    quorin::platform::set_user_data_directory(userData_.path());
    test_support::LogCapture log;
    device_.bringUp();
    lines_ = renderLines(log);
  }
  void TearDown() override { device_.reset(); }

  psx::render::RenderDevice& device() { return device_.device(); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  test_support::VirtualDisplay display_;
  test_support::TempDir userData_;
  SharedDevice device_;
  std::vector<std::string> lines_;
};

// Registered during static initialisation, and gtest takes ownership of the environment.
GpuEnvironment* const environment =
    static_cast<GpuEnvironment*>(testing::AddGlobalTestEnvironment(new GpuEnvironment));

}  // namespace

psx::render::RenderDevice& sharedDevice() { return environment->device(); }
const std::vector<std::string>& bringUpLines() { return environment->lines(); }

}  // namespace render_test
