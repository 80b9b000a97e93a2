#pragma once
#include <cstdint>
#include <memory>

namespace psx::render {
class RenderDevice;
}

namespace render_test {

// How long the tests that are not about the fence budget let one fence take:
// a software GPU on a machine busy with builds and other test programs can
// need many times the product's few seconds for one submission.
inline constexpr std::uint64_t kLoadedMachineFenceBudgetMs = 60'000;

// The one render device a GPU test program's tests share, brought up on
// first use with the loaded machine's fence budget. A test that leaves it
// latched fails with the fault's detail, and the tests after it get a freshly
// brought-up device: one fault cannot fail every test that follows.
class SharedDevice {
 public:
  SharedDevice();
  ~SharedDevice();
  SharedDevice(const SharedDevice&) = delete;
  SharedDevice& operator=(const SharedDevice&) = delete;

  void bringUp();
  void reset();
  psx::render::RenderDevice& device();

 private:
  class LatchCheck;

  std::unique_ptr<psx::render::RenderDevice> device_;
};

}  // namespace render_test
