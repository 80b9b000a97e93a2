#include "titles/zolte1/core/input/native_gamepad.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_frame.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kParity = 0x80075944;
constexpr std::uint32_t kCopyw = 0x80016958;
constexpr std::uint32_t kResetRecord = 0x800536A4;
constexpr std::uint32_t kPadRecordBytes = 164;

void copy_pad_to_destination_and_reset_source(Core& core) {
  constexpr std::string_view kLabel = "copy_pad_to_destination_and_reset_source";
  const std::uint32_t source = core.gpr[kA0];
  const std::uint32_t destination = core.gpr[kA1];
  const std::uint32_t parity = 1 - core.mem_r8(kParity);
  store8(core, kParity, parity);
  core.gpr[kV0] = parity;
  call(core, kCopyw, {destination, source, kPadRecordBytes}, kLabel);
  call(core, kResetRecord, {source}, kLabel);
}

}  // namespace

void registerGamepadOverrides(Core& core) {
  install(core, 0x80053708, "copy_pad_to_destination_and_reset_source", &copy_pad_to_destination_and_reset_source);
}

}  // namespace zolte1::native
