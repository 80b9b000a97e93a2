/*
 * Replaces the guest routine that copies a 164-byte pad record from a0 to a1 and then resets the
 * source. It first flips the parity byte, then calls the guest's copy and reset routines in that
 * order, and returns the new parity in v0.
 */
#include "titles/zolte1/core/input/native_gamepad.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kParity = 0x80075944;
constexpr std::uint32_t kCopyw = 0x80016958;
constexpr std::uint32_t kResetRecord = 0x800536A4;
constexpr std::uint32_t kPadRecordBytes = 164;

// Answers the new parity, also past the reset's own result.
void copy_pad_to_destination_and_reset_source(Core& core) {
  constexpr std::string_view kLabel = "copy_pad_to_destination_and_reset_source";
  const std::uint32_t source = core.gpr[kA0];
  const std::uint32_t destination = core.gpr[kA1];
  // Subtracting from 1 flips 0 and 1.
  const std::uint32_t parity = 1 - core.mem_r8(kParity);
  store8(core, kParity, parity);
  // v0 is set before the calls, so a failed call still leaves the parity there.
  core.gpr[kV0] = parity;
  if (!callGuest(core, kCopyw, {destination, source, kPadRecordBytes}, kLabel)) return;
  if (!callGuest(core, kResetRecord, {source}, kLabel)) return;
  core.gpr[kV0] = parity;
}

}  // namespace

void registerGamepadOverrides(Core& core) {
  installNative(core, 0x80053708, "copy_pad_to_destination_and_reset_source", &copy_pad_to_destination_and_reset_source);
}

}  // namespace zolte1::native
