/*
 * Runs the console sound library's routines natively, each installed at its guest entry address.
 * Every routine takes its arguments from guest registers a0 to a2, works on the library's words
 * and on the SPU register block, whose base is itself read from a guest word, and leaves its
 * results in v0 and v1; a few also set a0 or at. Key changes go straight to the key-on and key-off
 * registers. While bit 0 of the deferred-keys word is set, they wait instead in pending halfwords,
 * where an opposite change cancels them. Either way a mirror word tracks the keyed-on voices.
 */
#include "titles/zolte1/core/sound/native_spu_library.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_types.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

// The library's words.
constexpr std::uint32_t kRegisterBlockWord = 0x80073554;
constexpr std::uint32_t kShiftWord = 0x8007357C;
constexpr std::uint32_t kRoundingWord = 0x80073578;
constexpr std::uint32_t kRoundingStepWord = 0x80073580;
constexpr std::uint32_t kRoundingMaskWord = 0x80073584;
constexpr std::uint32_t kStateControlPointer = 0x80073568;
constexpr std::uint32_t kDeferredKeysWord = 0x8007354C;
constexpr std::uint32_t kKeyedOnMirror = 0x800730EC;
constexpr std::uint32_t kDeferredMirror = 0x80073114;
constexpr std::uint32_t kPendingFlags = 0x80073118;
constexpr std::uint32_t kPendingKeyOn = 0x800777A8;   // halfwords: voices 0-15, then 16-23
constexpr std::uint32_t kPendingKeyOff = 0x800777AC;  // the same
constexpr std::uint32_t kTransferModeWord = 0x800730F0;
constexpr std::uint32_t kTransferModeIsOneWord = 0x80073570;

// SPU registers, as offsets from the register block.
constexpr std::uint32_t kKeyOn = 0x188;
constexpr std::uint32_t kKeyOff = 0x18C;
constexpr std::uint32_t kControl = 0x1AA;

constexpr std::uint32_t kIrqCallbackSetter = 0x8005DE28;
constexpr std::uint32_t kVoiceAttrWriter = 0x8005CFEC;

// The base is read again on every call, so it follows any change the guest makes to that word.
std::uint32_t registerBlock(Core& core) { return core.mem_r32(kRegisterBlockWord); }
// Only the low five bits count, so a shift word of 33 shifts by 1.
std::uint32_t shiftCount(Core& core) { return core.mem_r32(kShiftWord) & 31; }

void spu_write_register_halfword(Core& core) {
  const std::uint32_t r = registerBlock(core);
  // a0 indexes halfwords: a0 = 0xC4 addresses base + 0x188, the key-on register.
  const std::uint32_t address = r + 2 * core.gpr[kA0];
  const bool shifted = core.gpr[kA2] != 0;
  // With a2 non-zero the value is cut to 16 bits and shifted; a1 = 0x1234 with a shift of 2 gives
  // 0x048D.
  const std::uint32_t value = shifted ? (core.gpr[kA1] & 0xFFFF) >> shiftCount(core) : core.gpr[kA1];
  store16(core, address, value);
  core.gpr[kV0] = address;
  core.gpr[kV1] = shifted ? value : r;
}

// a0 = 0xFFFFFFFF returns only the shifted pitch in v0. a0 = 0xFFFFFFFE returns the rounded pitch
// without writing. Any other index writes the shifted pitch to base + 2 * index.
void spu_set_voice_pitch(Core& core) {
  const std::uint32_t index = core.gpr[kA0];
  std::uint32_t p = core.gpr[kA1];
  const std::uint32_t step = core.mem_r32(kRoundingStepWord);
  // Rounding needs the rounding word set, a non-zero step (so there is no division by zero) and a
  // pitch that is not already a multiple of the step. Only the remainder of the division is used.
  if (core.mem_r32(kRoundingWord) != 0 && step != 0 && divideUnsignedKeepingHiLo(core, p, step).remainder != 0) {
    // Step 0x100 with mask 0xFF turns p = 0x1234 into 0x1334 & ~0xFF = 0x1300.
    p = (p + step) & ~core.mem_r32(kRoundingMaskWord);
  }
  const std::uint32_t s = (p & 0xFFFF) >> shiftCount(core);
  if (index == 0xFFFFFFFF) {
    core.gpr[kV0] = s;
    return;
  }
  core.gpr[kV0] = p;
  if (index == 0xFFFFFFFE) return;
  const std::uint32_t address = registerBlock(core) + 2 * index;
  store16(core, address, s);
  core.gpr[kV1] = address;
}

void spu_force_state_control_word(Core& core) {
  const std::uint32_t address = core.mem_r32(kStateControlPointer);
  // The mask clears bits 24 to 27 and bit 29, so adding 0x20000000 only sets bit 29 and never
  // carries.
  const std::uint32_t word = (core.mem_r32(address) & 0xD0FFFFFF) + 0x20000000;
  store32(core, address, word);
  core.gpr[kA0] = address;
  core.gpr[kV0] = word;
  core.gpr[kV1] = 0x20000000;
}

void register_spu_irq_callback(Core& core) {
  const std::uint32_t callback = core.gpr[kA0];
  // A 24-byte guest frame with ra saved at offset 16 is laid out before the guest call.
  GuestFrame frame(core, 24);
  frame.storeSaved(kRa, 16);
  // The setter is called with 4 and the callback; its result is dropped.
  static_cast<void>(callGuest(core, kIrqCallbackSetter, {4, callback}, "register_spu_irq_callback"));
}

void spu_set_voice_attr(Core& core) {
  static_cast<void>(callGuest(core, kVoiceAttrWriter, {core.gpr[kA0], 0, 23, 0}, "spu_set_voice_attr"));
}

// Clears the bits of `mask` in a pending halfword when it holds any of them.
void dropPending(Core& core, std::uint32_t address, std::uint32_t mask) {
  const std::uint32_t pending = core.mem_r16(address);
  // The halfword is written only when it actually changes.
  if ((pending & mask) != 0) store16(core, address, pending & ~mask);
}

// a0 = 1 keys voices on and a0 = 0 keys them off. Any larger a0 returns 1 and writes nothing.
void set_spu_key_bit_position(Core& core) {
  const std::uint32_t on = core.gpr[kA0];
  if (on > 1) {
    core.gpr[kV0] = 1;
    return;
  }
  // For a1 = 0x30001 the low halfword is 0x0001 and the high one 0x0003, that is voices 0, 16 and
  // 17.
  const std::uint32_t m = core.gpr[kA1] & 0xFFFFFF;
  const std::uint32_t low = m & 0xFFFF;
  const std::uint32_t high = m >> 16;
  if ((core.mem_r32(kDeferredKeysWord) & 1) == 0) {
    const std::uint32_t r = registerBlock(core);
    const std::uint32_t keys = r + (on == 1 ? kKeyOn : kKeyOff);
    const std::uint32_t mirror = core.mem_r32(kKeyedOnMirror);
    if (on == 1) {
      // Key-on adds the voices to the mirror and key-off removes them. In both branches v0 holds
      // the new mirror that is stored back below.
      core.gpr[kV0] = mirror | m;
      core.gpr[kV1] = r;
      store16(core, keys, low);
      store16(core, keys + 2, high);
    } else {
      store16(core, keys, low);
      store16(core, keys + 2, high);
      core.gpr[kV1] = ~m;
      core.gpr[kV0] = mirror & ~m;
    }
    store32(core, kKeyedOnMirror, core.gpr[kV0]);
    return;
  }
  // Deferred: the change waits in the pending halfwords, and cancels the
  // opposite change still pending for the same voices.
  const std::uint32_t pending = on == 1 ? kPendingKeyOn : kPendingKeyOff;
  // dropPending reads a single halfword, so it covers only voices 0 to 15; the lines after it deal
  // with voices 16 to 23.
  const std::uint32_t opposite = on == 1 ? kPendingKeyOff : kPendingKeyOn;
  store16(core, pending, low);
  store16(core, pending + 2, high);
  store32(core, kPendingFlags, core.mem_r32(kPendingFlags) | 1);
  const std::uint32_t mirror = core.mem_r32(kDeferredMirror);
  store32(core, kDeferredMirror, on == 1 ? mirror | m : mirror & ~m);
  if (on == 0) core.gpr[kV1] = kPendingKeyOn;
  dropPending(core, opposite, m);
  // When the opposite high halfword shares any voice with `high`, it is zeroed as a whole. Either
  // way v0 ends at 0.
  core.gpr[kV0] = core.mem_r16(opposite + 2) & high;
  if (core.gpr[kV0] != 0) {
    core.gpr[kV1] = ~high;
    core.gpr[kV0] = 0;
    store16(core, opposite + 2, 0);
  }
}

// Only the lowest voice set in a0's 24 bits is reported. An empty mask returns v0 = 0xFFFFFFFF and
// v1 = 24.
void spu_key_status(Core& core) {
  const std::uint32_t voices = core.gpr[kA0] & 0xFFFFFF;
  if (voices == 0) {
    core.gpr[kV0] = 0xFFFFFFFF;
    core.gpr[kV1] = 24;
    return;
  }
  // ctz is defined here because voices is non-zero.
  const auto n = static_cast<std::uint32_t>(__builtin_ctz(voices));
  const std::uint32_t keyed = core.mem_r32(kKeyedOnMirror) & (1u << n);
  // Each voice has a 16-byte register group: a0 = 0x30 gives n = 4, which reads base + 0x4C.
  const bool sounding = core.mem_r16(registerBlock(core) + 16 * n + 12) != 0;
  core.gpr[kV1] = keyed;
  // v0 is 1 for keyed and sounding, 3 for keyed and silent, 2 for not keyed but sounding, and 0
  // for neither.
  core.gpr[kV0] = keyed != 0 ? (sounding ? 1 : 3) : (sounding ? 2 : 0);
}

void spu_set_transfer_mode(Core& core) {
  const std::uint32_t mode = core.gpr[kA0];
  const std::uint32_t isOne = mode == 1 ? 1 : 0;
  store32(core, kTransferModeWord, mode);
  store32(core, kTransferModeIsOneWord, isOne);
  core.gpr[kAt] = 0x80070000;
  core.gpr[kV0] = isOne;
}

// The record offsets of one volume's mode and level halfwords, the SPU register they go to, and
// the jump table of the mode switch.
struct VolumeFacts {
  std::uint32_t modeOffset;
  std::uint32_t volumeOffset;
  std::uint32_t spuRegister;
  std::uint32_t jumpTable;  // the library's own switch over the mode
};
constexpr VolumeFacts kFirstVolume{8, 4, 0x180, 0x8001157C};
constexpr VolumeFacts kSecondVolume{10, 6, 0x182, 0x8001159C};

// The volume modes' bits are not in a table of their own: each case of the
// library's switch over the mode loads them as an immediate right after its
// jump, so they are read from there.
std::uint32_t pushVolume(Core& core, std::uint32_t record, std::uint32_t r, const VolumeFacts& facts,
                         bool modeUsed) {
  static std::atomic<bool> logged{false};
  const std::uint32_t mode = core.mem_r16(record + facts.modeOffset);
  const std::uint32_t volume = core.mem_r16(record + facts.volumeOffset);
  std::uint32_t value = volume & 0x7FFF;
  // A mode is used only when its mask bit applies and the mode is 0 to 7, the table's eight
  // entries.
  if (modeUsed && mode <= 7) {
    const std::uint32_t code = core.mem_r32(facts.jumpTable + 4 * mode);
    // An entry outside guest memory is reported once, and the plain level is written.
    if (core.host_ptr({code, 8}) == nullptr) {
      guestDataFault(logged, "spu_set_common_attr: volume mode {} jumps to 0x{:08X}, outside guest memory", mode,
                     code);
    } else if ((core.mem_r32(code) >> 26) == 2 && (core.mem_r32(code + 4) & 0xFFFF) != 0) {
      // The level is read as signed and clamped: 80 stays 80, -5 becomes 0 and 300 becomes 127.
      // The mode's bits are then ORed on.
      const std::int32_t level = std::clamp<std::int32_t>(static_cast<std::int16_t>(volume), 0, 127);
      value = static_cast<std::uint32_t>(level) | (core.mem_r32(code + 4) & 0xFFFF);
    }
  }
  store16(core, r + facts.spuRegister, value);
  return value;
}

// The record's halfword `offset` to the SPU register `spuRegister`.
struct VolumeStep {
  std::uint32_t bit;
  std::uint32_t offset;
  std::uint32_t spuRegister;
};
// Each set bit copies a record halfword unchanged to its register.
constexpr std::array<VolumeStep, 4> kVolumeSteps = {{
    {0x40, 16, 0x1B0},
    {0x80, 18, 0x1B2},
    {0x400, 28, 0x1B4},
    {0x800, 30, 0x1B6},
}};

// The record's word `offset`, non-zero or not, to control bit `controlBit`.
struct ControlStep {
  std::uint32_t bit;
  std::uint32_t offset;
  std::uint32_t controlBit;
};
// Each set bit sets the control bit when the record word is non-zero, and clears it otherwise.
constexpr std::array<ControlStep, 4> kControlSteps = {{
    {0x100, 20, 0x4},
    {0x200, 24, 0x1},
    {0x1000, 32, 0x8},
    {0x2000, 36, 0x2},
}};

// A mask of 0 applies every attribute. The steps run in a fixed order: the two volumes, four plain
// halfwords, then four control bits. v0 and v1 end with the values of the last step.
void spu_set_common_attr(Core& core) {
  const std::uint32_t record = core.gpr[kA0];
  const std::uint32_t mask = core.mem_r32(record);
  const std::uint32_t r = registerBlock(core);
  const auto applies = [mask](std::uint32_t bit) { return mask == 0 || (mask & bit) != 0; };
  const auto pushed = [&](std::uint32_t value) {
    core.gpr[kV0] = value;
    core.gpr[kV1] = r;
  };

  if (applies(0x1)) {
    pushed(pushVolume(core, record, r, kFirstVolume, applies(0x4)));
  } else {
    // A skipped first volume leaves v0 = mask & 4.
    core.gpr[kV0] = mask & 0x4;
  }
  if (applies(0x2)) {
    pushed(pushVolume(core, record, r, kSecondVolume, applies(0x8)));
  } else {
    core.gpr[kV0] = 0;
  }
  for (const VolumeStep& step : kVolumeSteps) {
    if (!applies(step.bit)) {
      core.gpr[kV0] = 0;
      continue;
    }
    const std::uint32_t value = core.mem_r16(record + step.offset);
    store16(core, r + step.spuRegister, value);
    pushed(value);
  }
  for (const ControlStep& step : kControlSteps) {
    if (!applies(step.bit)) {
      core.gpr[kV0] = 0;
      continue;
    }
    // The control register is read again in every step, so bits set by earlier steps survive.
    const std::uint32_t control = core.mem_r16(r + kControl);
    const std::uint32_t next =
        core.mem_r32(record + step.offset) != 0 ? control | step.controlBit : control & ~step.controlBit;
    store16(core, r + kControl, next);
    core.gpr[kV0] = r;
    core.gpr[kV1] = next;
  }
}

}  // namespace

// Any group can also be installed on its own through its function below.
void registerSpuLibraryOverrides(Core& core) {
  registerAudioKeyStateOverrides(core);
  registerSpuRegisterOverrides(core);
  registerSpuVoicePitchOverrides(core);
  registerSpuStateOverrides(core);
  registerSpuCallbackOverrides(core);
  registerSpuVoiceAttributeOverrides(core);
  registerSpuKeyStatusOverrides(core);
  registerSpuTransferModeOverrides(core);
  registerSpuCommonAttrOverrides(core);
}

void registerAudioKeyStateOverrides(Core& core) {
  installNative(core, 0x8005C7D4, "set_spu_key_bit_position", &set_spu_key_bit_position);
}
void registerSpuRegisterOverrides(Core& core) {
  installNative(core, 0x8005C540, "spu_write_register_halfword", &spu_write_register_halfword);
}
void registerSpuVoicePitchOverrides(Core& core) {
  installNative(core, 0x8005C588, "spu_set_voice_pitch", &spu_set_voice_pitch);
}
void registerSpuStateOverrides(Core& core) {
  installNative(core, 0x8005C6C8, "spu_force_state_control_word", &spu_force_state_control_word);
}
void registerSpuCallbackOverrides(Core& core) {
  installNative(core, 0x8005C788, "register_spu_irq_callback", &register_spu_irq_callback);
}
void registerSpuVoiceAttributeOverrides(Core& core) {
  installNative(core, 0x8005C7AC, "spu_set_voice_attr", &spu_set_voice_attr);
}
void registerSpuKeyStatusOverrides(Core& core) {
  installNative(core, 0x8005C9D0, "spu_key_status", &spu_key_status);
}
void registerSpuTransferModeOverrides(Core& core) {
  installNative(core, 0x8005CB7C, "spu_set_transfer_mode", &spu_set_transfer_mode);
}
void registerSpuCommonAttrOverrides(Core& core) {
  installNative(core, 0x8005CC58, "spu_set_common_attr", &spu_set_common_attr);
}

}  // namespace zolte1::native
