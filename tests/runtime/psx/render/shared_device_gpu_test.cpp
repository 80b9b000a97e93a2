// The device the GPU tests share: a fault one test leaves latched fails that
// test alone.
#include "tests/runtime/psx/render/shared_device.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/child_process.h"

namespace {

using psx::render::RenderDevice;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The two rehearsal tests run only in the child below: the first leaves
// the shared device latched on purpose.
TEST(SharedDeviceGpu, DISABLED_LeavesTheDeviceLatched) {
  render_test::sharedDevice().latchFault(psx::render::FaultCause::kGpuFault, "rehearsal", "a fault left behind");
}

TEST(SharedDeviceGpu, DISABLED_DrawsAfterALatchedTest) {
  RenderDevice& device = render_test::sharedDevice();
  EXPECT_FALSE(device.faultLatched());
  EXPECT_TRUE(device.submitAndWait(device.acquire(), "after the latched test"));
}

TEST(SharedDeviceGpu, ALatchedTestFailsAloneAndTheNextGetsAFreshDevice) {
  const test_support::ChildResult result = test_support::runChild(
      {.program = "/proc/self/exe",
       .args = {"--gtest_also_run_disabled_tests", "--gtest_filter=SharedDeviceGpu.DISABLED_*"},
       .timeout_seconds = 240});
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 1) << result.out;
  EXPECT_TRUE(has(result.out, "the shared render device latched a fault: GPU fault at rehearsal: a fault left behind"))
      << result.out;
  EXPECT_TRUE(has(result.out, "[  FAILED  ] SharedDeviceGpu.DISABLED_LeavesTheDeviceLatched")) << result.out;
  EXPECT_TRUE(has(result.out, "[       OK ] SharedDeviceGpu.DISABLED_DrawsAfterALatchedTest")) << result.out;
}

}  // namespace
