#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/native_override.h"
#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"
#include "titles/zolte1/core/camera/native_camera.h"
#include "titles/zolte1/core/sound/native_spu_library.h"

namespace {

// A guest routine that stops with a fault where it was entered.
void faults(Core& core) {
  psx::cpu::requestExecutionExit(core, {psx::cpu::ExecutionExitReason::kFault, core.pc, 0, "the callee faults"});
}

void placeFaultingCallee(Core& core, std::uint32_t callee) {
  if (psx::cpu::resolveHostDispatch(core, callee).override) psx::cpu::removeNativeOverride(core, callee);
  psx::cpu::installNativeOverride(core, callee, "faulting-callee", &faults, psx::cpu::NativeReturn::Value);
}

// A guest routine a native calls that does not return is that native's
// failure, not the host's: the native stops there with the registers its
// caller keeps as it found them, the execution running it ends with the
// guest's fault at the guest's pc, and the failure is logged once however
// often it comes back.
TEST(FailedGuestCall, EndsTheNativesExecutionWithTheGuestsFault) {
  struct Case {
    std::string native;
    std::uint32_t address;
    std::uint32_t callee;
    std::vector<std::uint32_t> arguments;
  };
  const Case cases[] = {
      {"init_new_game_state", 0x8001277C, 0x80012604, {}},
      {"random_in_range", 0x80037EA0, 0x8006272C, {1, 9}},
      {"copy_pad_to_destination_and_reset_source", 0x80053708, 0x80016958, {0x80100000, 0x80100100}},
      {"register_spu_irq_callback", 0x8005C788, 0x8005DE28, {0x80012345}},
      {"spu_set_voice_attr", 0x8005C7AC, 0x8005CFEC, {3}},
      {"mobile_ground_height", 0x80038340, 0x8004D5EC, {0x80100000}},
      // Its CD loader is a native too; the frame it lays out by hand is left.
      {"load_shared_models", 0x8005B7D8, 0x80016500, {}},
      {"set_light_color_slots", 0x80058BD8, 0x800176F0, {}},
      {"camera_spherical_preset_reset", 0x80034358, 0x80034198, {}},
  };
  constexpr unsigned kKept[] = {16, 17, 18, 19, 20, 21, 22, 23, 29, 30};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.native);
    natives_test::Machine m;
    zolte1::native::registerSpuLibraryOverrides(m.core);
    zolte1::native::registerCameraOverrides(m.core);
    placeFaultingCallee(m.core, c.callee);
    const test_support::LogCapture log;
    for (int call = 0; call < 2; ++call) {
      for (unsigned r = 1; r < 32; ++r) m.core.gpr[r] = 0x5EED0000 + r;
      const auto outcome = test_support::callGuest(m.core, c.address, c.arguments);
      EXPECT_EQ(outcome.result.reason, psx::cpu::ExecutionExitReason::kFault) << outcome.result.message;
      EXPECT_EQ(outcome.result.pc, c.callee) << "the guest's fault, where the guest stopped";
      for (const unsigned r : kKept) {
        const std::uint32_t entry = r == 29 ? test_support::kCallStack : 0x5EED0000 + r;
        EXPECT_EQ(m.core.gpr[r], entry) << "register " << r;
      }
    }
    std::size_t reports = 0;
    for (const std::string& line : log.bodies()) {
      if (line.rfind("[guest-call:error] " + c.native + ": its guest call exited as fault", 0) == 0) ++reports;
    }
    EXPECT_EQ(reports, 1u);
  }
}

}  // namespace
