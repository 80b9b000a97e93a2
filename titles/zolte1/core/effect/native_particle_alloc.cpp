#include "titles/zolte1/core/effect/native_particle_alloc.h"

#include <atomic>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/present/replay_frame.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/native_state.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kParticleBase = 0x80075824;
constexpr std::uint32_t kFreeCursor = 0x80075738;
constexpr std::uint32_t kSlotBytes = 32;
constexpr std::uint32_t kSlots = 256;
constexpr std::uint32_t kArrayBytes = kSlots * kSlotBytes;
// Byte 1 of a slot: its type, 0xFF at the end of the used run, bit 7 free.
constexpr std::uint32_t kType = 1;
constexpr std::uint8_t kEndMarker = 0xFF;
constexpr std::uint32_t kRand = 0x8006272C;
constexpr std::uint32_t kRandReturn = 0x800535A0;

// A slot handed to a new particle must not pair with its old one across an
// in-between; the redraw of an in-between hands out nothing that lasts.
void reportAllocated(Core& core, std::uint32_t slot) {
  const psx::present::ReplayFrame* replay = core.runtime.replayFrame(core);
  if (replay != nullptr && replay->replayTime()) return;
  nativeState(core).particleLives.allocated(core, slot);
}

bool freeSlot(Core& core, std::uint32_t slot) { return (core.mem_r8(slot + kType) & 0x80) != 0; }

// The first free slot after `taken`, or the limit when none is left. The
// scan never passes the array: a cursor outside it is corrupt and reads as
// a full array.
std::uint32_t nextFree(Core& core, std::uint32_t base, std::uint32_t taken) {
  static std::atomic<bool> logged{false};
  const std::uint32_t limit = base + kArrayBytes;
  if (taken - base >= kArrayBytes || (taken - base) % kSlotBytes != 0) {
    guestDataFault(logged, "allocate_particle_slot: free cursor 0x{:08X} is no slot of the array at 0x{:08X}", taken,
                   base);
    return limit;
  }
  for (std::uint32_t slot = taken + kSlotBytes; slot < limit; slot += kSlotBytes) {
    if (freeSlot(core, slot)) return slot;
  }
  return limit;
}

// Takes the slot at the free cursor and moves the cursor to the next free
// one. A full array is the game's normal case under heavy effects: it then
// overwrites a random one of its slots.
void allocate_particle_slot(Core& core) {
  const std::uint32_t type = core.gpr[kA0];
  const std::uint32_t base = core.mem_r32(kParticleBase);
  const std::uint32_t cursor = core.mem_r32(kFreeCursor);
  const std::uint32_t limit = base + kArrayBytes;
  core.gpr[kV0] = cursor;
  core.gpr[kAt] = kFreeCursor;
  if (cursor != limit) {
    const std::uint8_t previous = core.mem_r8(cursor + kType);
    store8(core, cursor + kType, type);
    reportAllocated(core, cursor);
    std::uint32_t next = 0;
    if (previous == kEndMarker) {
      next = cursor + kSlotBytes;
      if (next != limit) store8(core, next + kType, kEndMarker);
    } else {
      next = nextFree(core, base, cursor);
    }
    core.gpr[kV1] = next;
    store32(core, kFreeCursor, next);
    return;
  }
  const std::uint32_t ra = core.gpr[kRa];
  const bool returned = callGuestFrom(core, kRandReturn - 8, kRand, {type, limit, type}, "allocate_particle_slot");
  core.gpr[kRa] = ra;
  if (!returned) return;
  const std::uint32_t back = (core.gpr[kV0] & 0xFF) * kSlotBytes + kSlotBytes;
  core.lo = back;
  core.hi = 0;
  const std::uint32_t slot = limit - back;
  store8(core, slot + kType, type);
  reportAllocated(core, slot);
  core.gpr[kV0] = slot;
  core.gpr[kV1] = kSlotBytes;
}

// Clears a group record for a new use: its three counters, its bounds and
// each of its four emitters.
void reset_particle_group(Core& core) {
  const std::uint32_t group = core.gpr[kA0];
  const std::uint32_t count = core.mem_r32(group + 12);
  store32(core, group, 0);
  store32(core, group + 4, 0);
  store32(core, group + 8, 0);
  store32(core, group + 20, 0x7F7F7F7F);
  store32(core, group + 24, 1);
  store32(core, group + 28, 1);
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t emitter = group + 24 * i;
    store32(core, emitter + 68, count);
    store32(core, emitter + 72, 0);
    store32(core, emitter + 76, 0);
    store32(core, emitter + 80, 0);
    store32(core, emitter + 88, 0x7F7F7F7F);
  }
  core.gpr[kV0] = 0;
  core.gpr[kV1] = group + 96;
}

}  // namespace

void registerParticleAllocOverrides(Core& core) {
  installNative(core, 0x80053570, "allocate_particle_slot", &allocate_particle_slot);
  installNative(core, 0x800536A4, "reset_particle_group", &reset_particle_group);
}

}  // namespace zolte1::native
