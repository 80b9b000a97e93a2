/*
 * Builds, once for the whole test binary, the state the menu GPU tests share: a virtual display, a
 * user data directory and an asset directory. The asset directory holds copies of the source
 * tree's menu.rml and menu.rcss. The runtime overrides are set before the shared render device is
 * brought up. sharedDevice and settingsPath both read this one registered environment.
 */
#include "tests/runtime/ui/menu_gpu_environment.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quorin/user_data.h"
#include "runtime/psx/config/runtime_override.h"
#include "tests/runtime/psx/render/shared_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_display.h"

namespace menu_test {
namespace {

class MenuGpuEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(display_.start(error)) << "the menu GPU tests need a virtual display: " << error;
    quorin::platform::set_user_data_directory(userData_.path());
    const std::filesystem::path rml = std::filesystem::path(assets_.path()) / "assets/rml";
    std::filesystem::create_directories(rml);
    for (const char* name : {"menu.rml", "menu.rcss"}) {
      std::filesystem::copy_file(std::filesystem::path(ZOLTE_MENU_SOURCE) / name, rml / name);
    }
    // The settings path is only named here; the file need not exist yet.
    settings_ = userData_.file("settings.ini");
    psx::config::set_runtime("CORVANE_ASSET_DIR", assets_.path());
    psx::config::set_runtime("CORVANE_SETTINGS", settings_);
    psx::config::set_runtime("CORVANE_PRESENT_SINK", "640x480");
    device_.bringUp();
  }
  // Resets the device in TearDown, before the members, the display among them, are destroyed with
  // the environment.
  void TearDown() override { device_.reset(); }

  psx::render::RenderDevice& device() { return device_.device(); }
  const std::string& settings() const { return settings_; }

 private:
  test_support::VirtualDisplay display_;
  test_support::TempDir userData_;
  test_support::TempDir assets_;
  std::string settings_;
  render_test::SharedDevice device_;
};

// Registering during static initialisation makes SetUp run before any test; gtest owns the object,
// and the pointer is kept so the accessors below reach it.
MenuGpuEnvironment* const environment =
    static_cast<MenuGpuEnvironment*>(testing::AddGlobalTestEnvironment(new MenuGpuEnvironment));

}  // namespace

psx::render::RenderDevice& sharedDevice() { return environment->device(); }
const std::string& settingsPath() { return environment->settings(); }

}  // namespace menu_test
