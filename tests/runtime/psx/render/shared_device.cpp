#include "tests/runtime/psx/render/shared_device.h"

#include <gtest/gtest.h>

#include "quorin/log.h"
#include "runtime/psx/render/render_device.h"

namespace render_test {

// Listeners hear a test's end before the result printer does, so a failure
// added here is still the test's own.
class SharedDevice::LatchCheck : public testing::EmptyTestEventListener {
 public:
  explicit LatchCheck(SharedDevice& shared) : shared_(shared) {}

  void OnTestEnd(const testing::TestInfo& test) override {
    if (!shared_.device_ || !shared_.device_->faultLatched()) return;
    ADD_FAILURE() << "the shared render device latched a fault: " << shared_.device_->faultDetail()
                  << "; the tests after this one get a fresh device";
    quorin::warn("render", "{}.{} left the shared device latched; bringing up a fresh one", test.test_suite_name(),
                 test.name());
    shared_.reset();
    shared_.bringUp();
  }

 private:
  SharedDevice& shared_;
};

SharedDevice::SharedDevice() {
  // The listener list owns the listener; it outlives every test.
  testing::UnitTest::GetInstance()->listeners().Append(new LatchCheck(*this));
}

SharedDevice::~SharedDevice() = default;

void SharedDevice::bringUp() {
  device_ = std::make_unique<psx::render::RenderDevice>();
  device_->setFenceBudgetMs(kLoadedMachineFenceBudgetMs);
  device_->bringUp();
}

void SharedDevice::reset() { device_.reset(); }

psx::render::RenderDevice& SharedDevice::device() { return *device_; }

}  // namespace render_test
