/*
 * Tests the render device's fault latch. Either failDevice or latchFault latches the device off
 * and keeps the first cause and detail. Each failDevice call rewrites the gpu_fault marker in the
 * user data directory with its own location and detail, while latchFault alone writes no marker.
 * The fixture gives every test a fresh temporary user data directory, a log capture and its own
 * RenderDevice. Further cases cover the message shown to the player, reporting a marker left by an
 * earlier run, and removing that marker once this run presents without a fault.
 */
#include "runtime/psx/render/fault_latch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorin/user_data.h"
#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/render/render_log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using psx::render::FaultCause;
using psx::render::RenderDevice;

// Appended only to the error line of the first latch.
constexpr const char* kLatchedOff =
    "; the renderer is latched off for the rest of this process and no later capture is a picture of the game";

// Every test keeps the marker in a directory of its own.
class FaultLatch : public testing::Test {
 protected:
  // Members, device included, are constructed before this body runs. The destructor clears the
  // directory before the members are destroyed.
  FaultLatch() { quorin::platform::set_user_data_directory(userData.path()); }
  ~FaultLatch() override { quorin::platform::set_user_data_directory({}); }

  std::string marker() const { return test_support::readText(userData.file("gpu_fault")); }
  bool markerExists() const { return std::filesystem::exists(userData.file("gpu_fault")); }

  std::vector<std::string> renderLines() const { return render_test::renderLines(log); }

  test_support::TempDir userData;
  test_support::LogCapture log;
  RenderDevice device;
};

TEST_F(FaultLatch, FirstDeviceFailureLatchesAndTheMarkerNamesTheLast) {
  device.failDevice("show", "device lost");
  // The second failure leaves the latched detail alone but rewrites the marker, so "recorded" is
  // logged twice.
  device.failDevice("present build", "device lost again");

  EXPECT_TRUE(device.faultLatched());
  EXPECT_FALSE(device.enabled());
  EXPECT_EQ(device.faultCause(), FaultCause::kGpuFault);
  EXPECT_EQ(device.faultDetail(), "GPU fault at show: device lost");
  const std::string path = userData.file("gpu_fault");
  EXPECT_EQ(renderLines(), (std::vector<std::string>{
                               std::string("[render:error] GPU fault at show: device lost") + kLatchedOff,
                               "[render:error] GPU fault recorded in " + path,
                               "[render:error] GPU fault recorded in " + path,
                           }));
  EXPECT_EQ(marker(), "corvane GPU fault\nwhere: present build\ndetail: device lost again\n");
}

TEST_F(FaultLatch, DrawListCycleKeepsItsCauseWhenTheDeviceFailsLater) {
  // latchFault writes no marker, as the next line checks; only failDevice does.
  device.latchFault(FaultCause::kDrawListCycle, "ordering table walk", "the list at 0x80100000 loops");
  EXPECT_FALSE(markerExists());
  device.failDevice("show", "device lost");

  EXPECT_EQ(device.faultCause(), FaultCause::kDrawListCycle);
  EXPECT_EQ(device.faultDetail(), "draw-list cycle at ordering table walk: the list at 0x80100000 loops");
  EXPECT_EQ(marker(), "corvane GPU fault\nwhere: show\ndetail: device lost\n");
}

TEST_F(FaultLatch, WithoutAUserDataDirectoryTheFaultStillLatches) {
  // A regular file makes any directory below that path impossible to create.
  test_support::writeText(userData.file("file"), "not a directory");
  quorin::platform::set_user_data_directory(userData.file("file") + "/corvane");
  device.failDevice("show", "device lost");

  EXPECT_TRUE(device.faultLatched());
  const std::vector<std::string> lines = renderLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("[render:warn] cannot create " + userData.file("file") + "/corvane: ")) << lines[1];
  EXPECT_EQ(lines[2], "[render:warn] cannot record the GPU fault: no user data directory");
}

TEST_F(FaultLatch, NullCommandBuffersAreRefusedWithoutALatch) {
  // Null buffers return false and log nothing.
  EXPECT_FALSE(device.submit(nullptr, "show"));
  EXPECT_FALSE(device.submitAndWait(nullptr, "download"));
  EXPECT_FALSE(device.faultLatched());
  EXPECT_TRUE(renderLines().empty());
}

TEST_F(FaultLatch, TellsThePlayerTheCauseAndTheDetail) {
  struct Case {
    FaultCause cause;
    const char* title;
    std::string line;
  };
  const Case cases[] = {
      {FaultCause::kGpuFault, nullptr,
       "[render:error] corvane: The graphics device failed and the game cannot draw any more, so it will close. "
       "GPU fault at show: lost"},
      {FaultCause::kDrawListCycle, "Zolte",
       "[render:error] Zolte: The game asked to draw a list that never ends, which hangs a PlayStation, so it will "
       "close. draw-list cycle at show: lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RenderDevice faulted;
    faulted.setWindowTitle(c.title);
    faulted.latchFault(c.cause, "show", "lost");
    // Clears the lines the latch itself logged, so only the player report is compared.
    log.lines.clear();
    faulted.reportFaultToPlayer();
    EXPECT_EQ(renderLines(), std::vector<std::string>{c.line});
  }
}

TEST_F(FaultLatch, ReportsAnEarlierRunsMarkerCutTo511Bytes) {
  device.reportRecordedFault();
  EXPECT_TRUE(renderLines().empty()) << "a missing marker is silent";

  std::string text = "corvane GPU fault\nwhere: show\ndetail: ";
  // 600 bytes in all; the report shows the first 511 with newlines turned into spaces.
  text += std::string(600 - text.size(), 'x');
  test_support::writeText(userData.file("gpu_fault"), text);
  device.reportRecordedFault();

  std::string shown = text.substr(0, 511);
  for (char& c : shown) c = c == '\n' ? ' ' : c;
  EXPECT_EQ(renderLines(), std::vector<std::string>{"[render:warn] an earlier run recorded a GPU fault in " +
                                                    userData.file("gpu_fault") + ": " + shown +
                                                    "; the kernel log names the process it hit"});
  EXPECT_TRUE(markerExists()) << "reporting leaves the marker in place";
}

TEST_F(FaultLatch, ACleanPresentRemovesAnEarlierRunsMarkerOnce) {
  test_support::writeText(userData.file("gpu_fault"), "corvane GPU fault\nwhere: show\ndetail: lost\n");
  // A marker is removed only once reportRecordedFault has seen it.
  device.notePresented();
  EXPECT_TRUE(markerExists()) << "only a marker reported at start-up is removed";

  device.reportRecordedFault();
  log.lines.clear();
  device.notePresented();
  EXPECT_FALSE(markerExists());
  EXPECT_EQ(renderLines(), std::vector<std::string>{"[render] this run presents without a GPU fault: removed the "
                                                    "marker " +
                                                    userData.file("gpu_fault")});
  log.lines.clear();
  // The removal happens once, so a second present logs nothing.
  device.notePresented();
  EXPECT_TRUE(renderLines().empty());
}

TEST_F(FaultLatch, AFaultedRunKeepsTheMarker) {
  test_support::writeText(userData.file("gpu_fault"), "corvane GPU fault\nwhere: show\ndetail: lost\n");
  device.reportRecordedFault();
  // A fault latched after reporting keeps the marker on the next present.
  device.latchFault(FaultCause::kDrawListCycle, "ordering table walk", "loops");
  device.notePresented();
  EXPECT_TRUE(markerExists());
}

}  // namespace
