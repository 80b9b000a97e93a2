/*
 * Two native handlers over the dynamic object records. build_mobile_render_queues walks the record
 * array to its end marker and files each in-use record into one of three zero-ended queues by its
 * state word's top byte. It drops records whose visibility entry is 0.
 * update_mobile_animation_sounds advances each listed object's animation timer and frame, and
 * collects sound and object pairs at kQueueF, the address where queue F starts. It then plays them
 * through a guest routine, keeping its cursor and end in guest memory.
 */
#include "titles/zolte1/core/mobile/native_mobile_lists.h"

#include <array>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace mobile;

// Holds the address of the first record; the array runs upward in kRecordBytes steps to the end
// marker.
constexpr std::uint32_t kFirstRecord = 0x80075828;
constexpr std::uint32_t kQueueA = 0x80071EF4;
constexpr std::uint32_t kShadedQueue = 0x800720F4;
constexpr std::uint32_t kQueueF = 0x8006FCF4;
// One byte per visibility index; 0 keeps records with that index out of the queues.
constexpr std::uint32_t kVisibilityTable = 0x800771C8;

constexpr std::uint32_t kScratch = 0x1F800000;
// Cursor and end of the sound pairs, ra saved across the guest calls, and the current pair's
// object.
constexpr std::uint32_t kEventCursor = 0x80077DD8;
constexpr std::uint32_t kEventEnd = 0x80077DDC;
constexpr std::uint32_t kSavedRa = 0x80077DE0;
constexpr std::uint32_t kEventObject = 0x80077DE4;
constexpr std::uint32_t kSoundEvent = 0x80055A78;

void build_mobile_render_queues(Core& core) {
  static std::atomic<bool> logged{false};
  std::uint32_t a = kQueueA;
  std::uint32_t e = kShadedQueue;
  std::uint32_t f = kQueueF;
  std::uint32_t record = core.mem_r32(kFirstRecord);
  for (std::uint32_t n = 0;; ++n, record += kRecordBytes) {
    if (n == kMostRecords) {
      guestDataFault(logged, "build_mobile_render_queues: no end marker after 0x{:08X}", core.mem_r32(kFirstRecord));
      break;
    }
    const std::uint32_t w = core.mem_r32(record + kState);
    const std::uint32_t state = w & 0xFF;
    if (state == kStateEnd) break;
    if ((state & 0x80) != 0) continue;
    // The top byte picks the queue: 0 goes to the shaded queue, bit 7 set to queue A, anything
    // else to queue F. 0x80050000 is state 0, visibility 5, queue A.
    std::uint32_t& cursor = (w >> 24) == 0 ? e : static_cast<std::int32_t>(w) < 0 ? a : f;
    store32(core, cursor, record);
    cursor += 4;
    const std::uint32_t visibility = (w >> 16) & 0xFF;
    // Index 0xFF skips the table. Otherwise a 0 entry clears the record's hidden byte and takes it
    // back off the queue.
    if (visibility != 0xFF && core.mem_r8(kVisibilityTable + visibility) == 0) {
      store8(core, record + kHidden, 0);
      cursor -= 4;
    }
  }
  // Each queue ends with a 0 word at its cursor.
  store32(core, f, 0);
  store32(core, a, 0);
  store32(core, e, 0);
  core.gpr[kV0] = f;
  core.gpr[kV1] = a;
}

std::uint32_t animationRecord(Core& core, std::uint32_t object, std::uint32_t animation) {
  const std::uint32_t header = core.mem_r32(kClassTable + 4 * core.mem_r16(object + kClass));
  return core.mem_r32(header + kClassAnimations + 4 * animation);
}

// Byte names of the object's animation words while they are worked on in
// the scratchpad: bytes 64-67, then 60-63.
enum Scratch : unsigned { kS0Fraction, kS1Speed, kS2Flags, kS3, kS4Animation, kS5Next, kS6Frame, kS7NextFrame };

void update_mobile_animation_sounds(Core& core) {
  static std::atomic<bool> listLogged{false};
  static std::atomic<bool> eventsLogged{false};
  // a0 is a zero-ended list of object addresses and a1 a shift for the speed. A negative a1 also
  // changes how the flags byte is kept.
  const std::uint32_t list = core.gpr[kA0];
  const auto shift = static_cast<std::int32_t>(core.gpr[kA1]);
  // An empty list returns at once with v0 untouched.
  if (core.mem_r32(list) == 0) return;
  std::uint32_t events = kQueueF;
  std::uint32_t kept = core.gpr[kV0];
  for (std::uint32_t n = 0;; ++n) {
    if (n == kMostRecords) {
      guestDataFault(listLogged, "update_mobile_animation_sounds: list 0x{:08X} has no end", list);
      break;
    }
    const std::uint32_t object = core.mem_r32(list + 4 * n);
    if (object == 0) break;
    const std::uint32_t low = core.mem_r32(object + kFraction);
    const std::uint32_t high = core.mem_r32(object + kAnimation);
    // The eight animation bytes are mirrored into the scratchpad and worked on locally.
    store32(core, kScratch, low);
    store32(core, kScratch + 4, high);
    std::array<std::uint8_t, 8> s{};
    for (unsigned i = 0; i < 4; ++i) {
      s[i] = static_cast<std::uint8_t>(low >> (8 * i));
      s[4 + i] = static_cast<std::uint8_t>(high >> (8 * i));
    }
    // Speed 40, a1 of 1 and fraction 50 give t = 70, so the frame advances and the fraction
    // becomes 6.
    const std::uint32_t t = (std::uint32_t{s[kS1Speed]} >> (static_cast<std::uint32_t>(shift) & 31)) + s[kS0Fraction];
    const auto writeBack = [&] {
      const std::uint32_t newLow = s[0] | s[1] << 8 | s[2] << 16 | std::uint32_t{s[3]} << 24;
      const std::uint32_t newHigh = s[4] | s[5] << 8 | s[6] << 16 | std::uint32_t{s[7]} << 24;
      store32(core, kScratch, newLow);
      store32(core, kScratch + 4, newHigh);
      store32(core, object + kFraction, newLow);
      store32(core, object + kAnimation, newHigh);
      return newHigh;
    };
    // Below 64 only the fraction moves; a non-negative shift also clears the flags byte.
    if (t < 64) {
      if (shift >= 0) s[kS2Flags] = 0;
      s[kS0Fraction] = static_cast<std::uint8_t>(t);
      kept = writeBack();
      continue;
    }
    const std::uint8_t frame = s[kS7NextFrame];
    std::uint32_t record = 0;
    // Same animation: step to the next frame, wrapping to 0 after the last with flags set to 3.
    if (s[kS4Animation] == s[kS5Next]) {
      std::uint8_t flags = 0;
      // With a negative shift and flags already set, 4 is added. If the 2 bit was set, the object
      // is left unwritten and v0 gets the flags sign-extended.
      if (shift < 0 && s[kS2Flags] != 0) {
        flags = s[kS2Flags] | 4;
        if ((s[kS2Flags] & 2) != 0) {
          kept = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(flags)));
          continue;
        }
      }
      s[kS0Fraction] = static_cast<std::uint8_t>(t & 63);
      s[kS6Frame] = frame;
      record = animationRecord(core, object, s[kS5Next]);
      s[kS2Flags] = flags | 1;
      if (frame + 1u < core.mem_r16(record + kAnimationFrames)) {
        s[kS7NextFrame] = static_cast<std::uint8_t>(frame + 1);
      } else {
        s[kS7NextFrame] = 0;
        s[kS2Flags] = flags | 3;
      }
    } else {
      // A new animation starts at fraction 0 with its own speed; a speed of 0 holds the next frame
      // on the current one.
      s[kS0Fraction] = 0;
      s[kS4Animation] = s[kS5Next];
      s[kS6Frame] = frame;
      record = animationRecord(core, object, s[kS5Next]);
      s[kS7NextFrame] = static_cast<std::uint8_t>(frame + 1);
      s[kS2Flags] = 1;
      s[kS1Speed] = core.mem_r8(record + kAnimationSpeed);
      if (s[kS1Speed] == 0) s[kS7NextFrame] = frame;
    }
    writeBack();
    // The object word of the next pair is written every time, but the pair is kept only when the
    // frame has a sound event.
    store32(core, events + 4, object);
    // One signed event byte per frame, 8 bytes apart; a negative value means no sound. The sound
    // id comes from the class's sound table at that index.
    const std::int32_t event = loadSigned8(core, record + kAnimationSoundEvents + 8 * frame);
    kept = events;
    if (event >= 0) {
      const std::uint32_t header = core.mem_r32(kClassTable + 4 * core.mem_r16(object + kClass));
      store32(core, events, core.mem_r8(header + kClassSounds + static_cast<std::uint32_t>(event)));
      events += 8;
    }
  }
  core.gpr[kV0] = kept;
  if (events == kQueueF) return;

  store32(core, kEventCursor, kQueueF);
  store32(core, kEventEnd, events);
  // ra is kept in guest memory across the guest calls and restored after them.
  store32(core, kSavedRa, core.gpr[kRa]);
  // The sound routine may move the cursor or the end, so the pass follows
  // the guest words rather than its own count.
  for (std::uint32_t n = 0;; ++n) {
    if (n == kMostRecords) {
      guestDataFault(eventsLogged, "update_mobile_animation_sounds: sound events never reach their end");
      break;
    }
    // A pair is read before the end is checked, which holds because at least one pair was queued.
    const std::uint32_t pair = core.mem_r32(kEventCursor);
    const std::uint32_t sound = core.mem_r32(pair);
    const std::uint32_t object = core.mem_r32(pair + 4);
    store32(core, kEventCursor, pair + 8);
    store32(core, kEventObject, object);
    // A failed guest call ends the pass.
    if (!callGuest(core, kSoundEvent, {sound, object, 8, object + 84}, "mobile_sound_event")) break;
    if (core.mem_r32(kEventCursor) == core.mem_r32(kEventEnd)) break;
  }
  core.gpr[kRa] = core.mem_r32(kSavedRa);
}

}  // namespace

void registerMobileListOverrides(Core& core) {
  installNative(core, 0x800521C0, "build_mobile_render_queues", &build_mobile_render_queues);
  installNative(core, 0x800522C0, "update_mobile_animation_sounds", &update_mobile_animation_sounds);
}

}  // namespace zolte1::native
