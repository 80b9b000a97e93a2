#include "titles/zolte1/core/sound/native_sound_position.h"

#include <array>
#include <initializer_list>
#include <optional>

#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/cpu/guest_call.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

// The active sound slots and their fields.
constexpr std::uint32_t kSlots = 0x80075F30;
constexpr std::uint32_t kSlotSize = 28;
constexpr std::uint32_t kSlotCount = 24;
constexpr std::uint32_t kOwner = 0;
constexpr std::uint32_t kVolumeCopy = 4;
constexpr std::uint32_t kSlotValue = 8;
constexpr std::uint32_t kPriority = 12;
constexpr std::uint32_t kSound = 13;
constexpr std::uint32_t kFlags = 14;
constexpr std::uint32_t kVolume = 16;
constexpr std::uint32_t kClearedOnStop = 20;
constexpr std::uint32_t kSlotByte = 24;
constexpr std::uint32_t kInUse = 0xC1;
constexpr std::uint32_t kStopped = 64;
constexpr std::uint32_t kHasSecondWord = 0x100;
// An owner's slot byte once its sound is gone or out of hearing.
constexpr std::uint32_t kNoSlot = 127;

constexpr std::uint32_t kSoundTableWord = 0x800761D0;
constexpr std::uint32_t kOneShotWord = 0x800761DC;
constexpr std::uint32_t kOneShotLeft = 0x800761E8;
constexpr std::uint32_t kOneShotRight = 0x800761EA;
constexpr std::uint32_t kOneShotValue = 0x800761F4;
constexpr std::uint32_t kMasterVolumeWord = 0x8007622C;
constexpr std::uint32_t kStartedWord = 0x80076238;
constexpr std::uint32_t kStoppedWord = 0x8007623C;
constexpr std::uint32_t kMonoWord = 0x80076240;
constexpr std::uint32_t kListener = 0x80076DF8;
constexpr std::uint32_t kCameraYaw = 0x80076E20;

constexpr std::uint32_t kSoundAllowed = 0x80056DC4;
constexpr std::uint32_t kVsub = 0x8001778C;
constexpr std::uint32_t kVsra = 0x800176C8;
constexpr std::uint32_t kVeclen = 0x800171FC;
constexpr std::uint32_t kRand = 0x8006272C;
constexpr std::uint32_t kAngleOf = 0x80016AB4;
constexpr std::uint32_t kAngdiff8 = 0x80017908;
constexpr std::uint32_t kPositionalStereoVolume = 0x80056C84;
constexpr std::uint32_t kSetVoiceAttr = 0x8005C7AC;

constexpr std::uint32_t slot(std::uint32_t i) { return kSlots + kSlotSize * i; }

// Arguments are a0 output pair, a1 distance, a2 pan, a3 range, and a fifth stack word packing the
// base volumes, low half for side 0 and high half for side 1. A range of 0 writes nothing and
// returns with v1 holding the pan.
void positional_stereo_volume(Core& core) {
  const std::uint32_t out = core.gpr[kA0];
  const std::uint32_t distance = core.gpr[kA1];
  const std::uint32_t pan = core.gpr[kA2];
  const std::uint32_t range = core.gpr[kA3];
  core.gpr[kV1] = pan;
  if (range == 0) return;
  const std::uint32_t base = argument(core, 4);
  const std::uint32_t p = pan & 0xFF;
  // The first branch covers pan bytes 0 to 63 and 192 to 255. Pan 0 gives factors 128 and 128, pan
  // 32 gives 160 and 96, pan 64 gives 192 and 64, and pan 128 gives 128 and 128.
  const bool leftLouder = ((p - 64) & 0x80) != 0;
  const std::array<std::uint32_t, 2> factors = {leftLouder ? p ^ 0x80 : (0u - p) & 0xFF,
                                                leftLouder ? (128 - p) & 0xFF : p};
  // The share of the base lost to distance, in 256ths: distance 0x1000 at range 0x4000 gives 64.
  const std::uint32_t attenuation = divideUnsignedKeepingHiLo(core, distance * 256, range).quotient;
  std::array<std::int32_t, 2> sides{};
  for (std::uint32_t side = 0; side < 2; ++side) {
    const auto b = static_cast<std::uint32_t>(static_cast<std::int16_t>(base >> (16 * side)));
    // With attenuation 64, a base of 0x2000 becomes 0x1800; a factor of 128 then keeps 0x1800,
    // because the product is shifted right by 7.
    const auto v = static_cast<std::int16_t>(b - ((attenuation * b) >> 8));
    const std::uint32_t scaled = static_cast<std::uint32_t>(v * static_cast<std::int32_t>(factors[side])) >> 7;
    store16(core, out + 2 * side, scaled);
    sides[side] = static_cast<std::int16_t>(scaled);
  }
  // v1 keeps side 0's value from before the clamp.
  core.gpr[kV1] = static_cast<std::uint32_t>(sides[0]);
  for (std::uint32_t side = 0; side < 2; ++side) {
    // Each side is held to 0 through 0x3FFF, and memory is rewritten only where the clamp changed
    // the value.
    const std::int32_t clamped = sides[side] < 0 ? 0 : (sides[side] > 0x3FFF ? 0x3FFF : sides[side]);
    if (clamped != sides[side]) store16(core, out + 2 * side, static_cast<std::uint32_t>(clamped));
    sides[side] = clamped;
  }
  // With the mono word at 0 the two sides stay separate and v0 returns 0.
  if (core.mem_r32(kMonoWord) == 0) {
    core.gpr[kV0] = 0;
    return;
  }
  // Both sides get their average: 0x1800 and 0x0800 become 0x1000 each.
  const std::uint32_t mono = static_cast<std::uint32_t>((sides[0] + sides[1]) >> 1);
  store16(core, out, mono);
  store16(core, out + 2, mono);
  core.gpr[kV0] = mono;
  core.gpr[kV1] = static_cast<std::uint32_t>(sides[0]);
}

// a0 is the owner and a1 selects the slots: 1 stops every slot of the owner, 2 only those marked
// kHasSecondWord, and any other value stops none but still returns the mask.
void stop_mobile_sounds(Core& core) {
  const std::uint32_t owner = core.gpr[kA0];
  const std::uint32_t which = core.gpr[kA1];
  std::uint32_t stopped = 0;
  for (std::uint32_t i = 0; i < kSlotCount; ++i) {
    const std::uint32_t s = slot(i);
    if (core.mem_r32(s + kOwner) != owner) continue;
    if (which != 1 && !(which == 2 && (core.mem_r16(s + kFlags) & kHasSecondWord) != 0)) continue;
    const std::uint32_t slotByte = core.mem_r32(s + kSlotByte);
    // The owner's byte is set to kNoSlot so it no longer names this slot.
    if (slotByte != 0) store8(core, slotByte, kNoSlot);
    store32(core, s + kSlotByte, 0);
    store16(core, s + kFlags, kStopped);
    store32(core, s + kOwner, 0);
    store32(core, s + kClearedOnStop, 0);
    store8(core, s + kSound, 255);
    stopped |= 1u << i;
  }
  // Stopped bits gather in the guest word across calls; v0 returns the whole mask and v1 the
  // word's address.
  const std::uint32_t mask = core.mem_r32(kStoppedWord) | stopped;
  store32(core, kStoppedWord, mask);
  core.gpr[kV0] = mask;
  core.gpr[kV1] = kStoppedWord;
}

// The sub-calls of "assign_active_sound_slot", each from its own call site;
// false when it did not return.
bool callFrom(Core& core, std::uint32_t site, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments) {
  return callGuestFrom(core, site, entry, arguments, "assign_active_sound_slot");
}

// The candidate the slot search starts from lies past the 24 slots; its
// priority byte is whatever the guest keeps there.
constexpr std::uint32_t kFirstCandidate = 256;

// Returns the first slot with no kInUse bit set. Along the way it keeps the lowest priority seen,
// starting from the candidate's byte. When all 24 slots are taken, it takes none over: it leaves
// v0 0 and v1 1 only if the last slot compared lower, and the caller gives up.
std::optional<std::uint32_t> freeSlot(Core& core) {
  std::uint32_t candidatePriority = core.mem_r8(slot(kFirstCandidate) + kPriority);
  bool lastLower = false;
  for (std::uint32_t i = 0; i < kSlotCount; ++i) {
    if ((core.mem_r16(slot(i) + kFlags) & kInUse) == 0) return i;
    const std::uint32_t priority = core.mem_r8(slot(i) + kPriority);
    lastLower = priority < candidatePriority;
    if (lastLower) candidatePriority = priority;
  }
  core.gpr[kV0] = 0;
  core.gpr[kV1] = lastLower ? 1 : 0;
  return std::nullopt;
}

// a0 is the sound, a1 the owner, a2 the request and a3 the address of the owner's slot byte. The
// vectors, the attribute record and the stack argument for the stereo call all live at negative
// offsets from sp0 inside the 144-byte frame.
void assign_active_sound_slot(Core& core) {
  const std::uint32_t sound = core.gpr[kA0];
  const std::uint32_t owner = core.gpr[kA1];
  const std::uint32_t request = core.gpr[kA2];
  const std::uint32_t slotByte = core.gpr[kA3];
  // Without the range check the routine reads its distance and range from
  // the registers its caller left them in.
  std::uint32_t distance = core.gpr[30];
  std::uint32_t limit = core.gpr[22];
  GuestFrame frame(core, 144);
  const std::uint32_t sp0 = frame.at(144);
  // Set once any allowance check or rand call has run; when none has, a1 to a3 are filled in
  // before the voice call.
  bool called = false;
  // True when the routine ends here: the check refused, or did not return.
  const auto refused = [&](std::uint32_t site, std::uint32_t check) {
    if (!callFrom(core, site, kSoundAllowed, {owner, sound, check, slotByte})) return true;
    called = true;
    if (core.gpr[kV0] != 2) return false;
    core.gpr[kV0] = 0;
    core.gpr[kV1] = 2;
    return true;
  };

  // Request 8 checks the allowance, then measures the owner's position at offset 12 against the
  // listener, shifting it right by 4 before taking the length and multiplying by 16. Reach 4 gives
  // a limit of 4096, so a length of 300, or distance 4800, is out of hearing: the owner's byte and
  // v0 get 127, v1 gets the reach, and no slot is taken.
  if (request == 8) {
    if (refused(0x80055B00, 8)) return;
    const std::uint32_t offset = sp0 - 56;
    if (!callFrom(core, 0x80055B1C, kVsub, {offset, owner + 12, kListener}) ||
        !callFrom(core, 0x80055B28, kVsra, {offset, 4}) || !callFrom(core, 0x80055B34, kVeclen, {offset, 1})) {
      return;
    }
    distance = core.gpr[kV0] * 16;
    const std::uint32_t reach = core.mem_r8(owner + 85);
    limit = reach == 0 ? 0x4000 : reach * 1024;
    if (static_cast<std::int32_t>(limit) < static_cast<std::int32_t>(distance)) {
      if (slotByte != 0) store8(core, slotByte, kNoSlot);
      core.gpr[kV0] = kNoSlot;
      core.gpr[kV1] = reach;
      return;
    }
  }
  // Request 4 only asks the allowance check and measures no distance.
  if (request == 4 && refused(0x80055AE0, 4)) return;

  const std::optional<std::uint32_t> found = freeSlot(core);
  // No free slot leaves the registers freeSlot set and changes nothing else.
  if (!found) return;
  const std::uint32_t i = *found;
  const std::uint32_t s = slot(i);
  // Bit 0 marks the slot taken, and bits 2 to 4 of the request later pick the volume mode.
  const std::uint32_t flags = request | 1;
  store16(core, s + kFlags, flags);
  store32(core, s + kOwner, owner);
  store8(core, s + kSound, sound);
  // Twenty bytes per sound, so sound 3 sits 60 bytes into the table. The routine reads words at
  // offsets 0 and 4, the value and pitch at 10, a signed range at 12, a scale at 14 and the
  // variation at 16.
  const std::uint32_t record = core.mem_r32(kSoundTableWord) + 20 * sound;
  const std::uint32_t oneShot = core.mem_r32(kOneShotWord);
  std::uint32_t value = 0;
  // Bit 2 of the one-shot word replaces the record's value for this single call and is cleared as
  // it is used.
  if ((oneShot & 2) != 0) {
    store32(core, kOneShotWord, oneShot & ~2u);
    value = core.mem_r16(kOneShotValue);
  } else {
    value = core.mem_r16(record + 10);
  }
  store32(core, s + kSlotValue, value);

  // The voice attribute record the library takes, in this frame.
  const std::uint32_t attributes = sp0 - 120;
  const std::uint32_t attributeVolume = sp0 - 112;
  const std::uint32_t attributePitch = sp0 - 100;
  // The voice mask selects slot i alone: slot 5 gives 0x20.
  store32(core, attributes, 1u << i);
  store32(core, attributes + 4, 0x10093);
  store32(core, sp0 - 92, core.mem_r32(record));
  // The pitch always starts from the record, even when the one-shot value replaced the slot's
  // value.
  std::uint32_t pitch = core.mem_r16(record + 10);
  store16(core, attributePitch, pitch);

  const std::int32_t range = loadSigned16(core, record + 12);
  const std::uint32_t variation = core.mem_r32(record + 16);
  // Each variation calls rand from its own site. Variation 0 first lowers the pitch by half the
  // range times the scale. The remainder the divide leaves in hi, times the scale, is added, or
  // for variation 2 subtracted. For range 10, scale 4 and pitch 1000: 1000 minus 20 is 980, then
  // rand 37 gives remainder 7 and adds 28, ending at 1008.
  if (range != 0 && variation <= 2) {
    constexpr std::array<std::uint32_t, 3> kRandSites = {0x80055D3C, 0x80055DA4, 0x80055E0C};
    static_assert(allRamWords(kRandSites));
    const std::int32_t scale = loadSigned16(core, record + 14);
    if (variation == 0) {
      const std::int32_t lowest = (range >> 1) * scale;
      core.lo = static_cast<std::uint32_t>(lowest);
      core.hi = 0;
      pitch -= static_cast<std::uint32_t>(lowest);
    }
    if (!callFrom(core, kRandSites[variation], kRand, {record, static_cast<std::uint32_t>(range), pitch & 0xFFFF, 1})) {
      return;
    }
    called = true;
    psx::cpu::divide(core, {core.gpr[kV0], static_cast<std::uint32_t>(range)});
    leaveProduct(core, std::int64_t{static_cast<std::int32_t>(core.hi)} * std::int64_t{scale});
    pitch = variation == 2 ? pitch - core.lo : pitch + core.lo;
    store16(core, attributePitch, pitch);
  }
  store32(core, sp0 - 88, core.mem_r32(record + 4));

  // Modes 4, 8 and 16 start at 0x2000 per side, or 0x3CCC for mode 8. Bit 1 of the one-shot word
  // swaps in left and right for this call only. For modes other than 8, the slot's second volume
  // half repeats the left side, and the copy at kVolumeCopy is written.
  const std::uint32_t mode = flags & 0x1C;
  if (mode == 4 || mode == 8 || mode == 16) {
    const std::uint32_t overrides = core.mem_r32(kOneShotWord);
    std::uint32_t left = mode == 8 ? 0x3CCC : 0x2000;
    std::uint32_t right = left;
    std::uint32_t slotRight = left;
    if ((overrides & 1) != 0) {
      store32(core, kOneShotWord, overrides & ~1u);
      left = core.mem_r16(kOneShotLeft);
      right = core.mem_r16(kOneShotRight);
      slotRight = mode == 8 ? right : left;
    }
    store16(core, s + kVolume, left);
    store16(core, s + kVolume + 2, slotRight);
    store16(core, attributeVolume, left);
    store16(core, attributeVolume + 2, right);
    if (mode != 8) {
      store16(core, s + kVolumeCopy, left);
      store16(core, s + kVolumeCopy + 2, right);
    }
  }
  // Mode 8 turns the angle from the owner to the listener, taken against the camera yaw, into a
  // pan byte. positional_stereo_volume then rewrites the attribute volumes from the distance and
  // limit found earlier.
  if (mode == 8) {
    const std::uint32_t listenerX = core.mem_r32(kListener);
    const std::uint32_t listenerY = core.mem_r32(kListener + 4);
    if (!callFrom(core, 0x800560C0, kAngleOf,
                  {listenerX - core.mem_r32(owner + 12), listenerY - core.mem_r32(owner + 16), 0, listenerX})) {
      return;
    }
    const std::uint32_t direction = core.gpr[kV0] & 0xFF;
    const auto yaw = static_cast<std::uint32_t>(loadSigned16(core, kCameraYaw) >> 4);
    if (!callFrom(core, 0x800560D8, kAngdiff8, {yaw, direction})) return;
    const std::uint32_t pan = core.gpr[kV0] & 0xFF;
    // This stack word is the fifth argument, which positional_stereo_volume reads as the packed
    // base volumes.
    store32(core, sp0 - 128, core.mem_r32(s + kVolume));
    if (!callFrom(core, 0x800560FC, kPositionalStereoVolume, {attributeVolume, distance, pan, limit})) return;
  }

  // Each side is scaled by the master volume in 4096ths: 0x2000 at master 0x800 becomes 0x1000.
  const auto master = static_cast<std::int32_t>(core.mem_r32(kMasterVolumeWord));
  for (std::uint32_t side = 0; side < 2; ++side) {
    const std::uint32_t address = attributeVolume + 2 * side;
    leaveProduct(core, std::int64_t{loadSigned16(core, address)} * master);
    store16(core, address, core.lo >> 12);
  }

  // a1 to a3 are left holding range, pitch and 1, the same values the rand call takes.
  if (!called) {
    core.gpr[kA1] = static_cast<std::uint32_t>(range);
    core.gpr[kA2] = pitch & 0xFFFF;
    core.gpr[kA3] = 1;
  }
  if (!callFrom(core, 0x8005613C, kSetVoiceAttr, {attributes})) return;

  // The slot's bit joins the started mask, which v1 returns unless a slot byte is given.
  const std::uint32_t started = core.mem_r32(kStartedWord) | (1u << i);
  store32(core, kStartedWord, started);
  core.gpr[kV1] = started;
  // The slot keeps the byte's address so stop_mobile_sounds can reset it later. The owner's byte
  // gets the slot index. A nonzero second record word marks the slot kHasSecondWord, which stop
  // request 2 selects.
  store32(core, s + kSlotByte, slotByte);
  if (slotByte != 0) {
    store8(core, slotByte, i);
    core.gpr[kV1] = core.mem_r32(kSoundTableWord);
    if (core.mem_r32(record + 4) != 0) store16(core, s + kFlags, core.mem_r16(s + kFlags) | kHasSecondWord);
  }
  core.gpr[kV0] = 0;
}

}  // namespace

// The stereo routine is both installed here and called by the slot assignment from its own call
// site.
void registerSoundPositionOverrides(Core& core) {
  installNative(core, kPositionalStereoVolume, "positional_stereo_volume", &positional_stereo_volume);
  installNative(core, 0x800562A4, "stop_mobile_sounds", &stop_mobile_sounds);
  installNative(core, 0x80055A78, "assign_active_sound_slot", &assign_active_sound_slot);
}

}  // namespace zolte1::native
