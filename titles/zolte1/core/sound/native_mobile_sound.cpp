/*
 * Replaces the guest routine that plays a sound for an object. With no slot byte given, it first
 * stops every sound the object owns and uses the object's own byte at offset 84. It then takes the
 * object's class from offset 54, picks the sound's index from that class's list, and passes it to
 * the guest slot assignment with request 8, the range-checked positional case.
 */
#include "titles/zolte1/core/sound/native_mobile_sound.h"

#include <atomic>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

// One word per object class, pointing at that class's sound list.
constexpr std::uint32_t kClassTable = 0x80076378;
constexpr std::uint32_t kStopMobileSounds = 0x800562A4;
constexpr std::uint32_t kAssignActiveSoundSlot = 0x80055A78;

void play_mobile_sound(Core& core) {
  const std::uint32_t object = core.gpr[kA0];
  const std::uint32_t sound = core.gpr[kA1];
  std::uint32_t slotByte = core.gpr[kA2];
  // Argument 1 makes the stop routine clear every slot the object owns; if that call does not
  // return, nothing is played.
  if (slotByte == 0) {
    if (!callGuest(core, kStopMobileSounds, {object, 1}, "play_mobile_sound")) return;
    slotByte = object + 84;
  }
  const auto objectClass = static_cast<std::uint32_t>(loadSigned16(core, object + 54));
  const std::uint32_t list = core.mem_r32(kClassTable + 4 * objectClass);
  // A four-byte head, then one index byte per sound: sound 3 in a list at 0x80100000 reads its
  // byte at 0x80100007.
  const std::uint32_t entry = list + 4 + sound;
  // A list outside guest memory is logged once for the whole run and the sound is dropped.
  if (core.host_ptr({entry, 1}) == nullptr) {
    static std::atomic<bool> logged{false};
    guestDataFault(logged, "play_mobile_sound: class {} lists its sounds at 0x{:08X}, outside guest memory",
                   static_cast<std::int32_t>(objectClass), list);
    return;
  }
  const std::uint32_t index = core.mem_r8(entry);
  static_cast<void>(callGuest(core, kAssignActiveSoundSlot, {index, object, 8, slotByte}, "play_mobile_sound"));
}

}  // namespace

void registerMobileSoundOverrides(Core& core) { installNative(core, 0x8003851C, "play_mobile_sound", &play_mobile_sound); }

}  // namespace zolte1::native
