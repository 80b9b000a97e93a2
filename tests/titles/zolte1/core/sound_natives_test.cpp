/*
 * Drives the sound natives one call at a time on a natives_test Machine, over an SPU register
 * block placed in RAM so every register write can be read back. installSound registers the
 * library, object-sound and positional natives and seeds the block pointer and shift word. The
 * tests that follow lay out the guest words each native reads, call it with seeded registers, and
 * check three things: the changed registers, the memory words, and any calls made to routines that
 * recorders stand in for. The slot tests share one engine layout from layEngine: sound record 3,
 * an object at a chosen distance, and 24 sound slots of 28 bytes.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/core/natives_machine.h"
#include "titles/zolte1/core/sound/native_mobile_sound.h"
#include "titles/zolte1/core/sound/native_sound_position.h"
#include "titles/zolte1/core/sound/native_spu_library.h"

namespace {

using natives_test::Machine;
using test_support::peek16;
using test_support::peek32;
using test_support::peek8;
using test_support::poke16;
using test_support::poke32;
using test_support::poke8;

// MIPS register numbers, used as indexes into gpr and in the expected register lists.
constexpr unsigned kAt = 1;
constexpr unsigned kV0 = 2;
constexpr unsigned kV1 = 3;
constexpr unsigned kA0 = 4;

// A synthetic SPU register block in RAM, so that every write can be read back.
constexpr std::uint32_t kR = 0x80090000;
// In the cases below, pitches come out divided by four. For example, 0x1005 becomes 0x401 with
// this word at 2.
constexpr std::uint32_t kShiftWord = 0x8007357C;

// Guest addresses of the routines the natives replace. The tests call them through these
// addresses.
constexpr std::uint32_t kWriteRegister = 0x8005C540;
constexpr std::uint32_t kVoicePitch = 0x8005C588;
constexpr std::uint32_t kStateControl = 0x8005C6C8;
constexpr std::uint32_t kIrqCallback = 0x8005C788;
constexpr std::uint32_t kVoiceAttr = 0x8005C7AC;
constexpr std::uint32_t kKeyBits = 0x8005C7D4;
constexpr std::uint32_t kKeyStatus = 0x8005C9D0;
constexpr std::uint32_t kTransferMode = 0x8005CB7C;
constexpr std::uint32_t kCommonAttr = 0x8005CC58;
constexpr std::uint32_t kPositional = 0x80056C84;
constexpr std::uint32_t kStopSounds = 0x800562A4;
constexpr std::uint32_t kAssignSlot = 0x80055A78;
constexpr std::uint32_t kPlaySound = 0x8003851C;

// Guest routines that the natives call on. Tests put recorders here to capture the arguments and
// set the return value.
constexpr std::uint32_t kIrqSetter = 0x8005DE28;
constexpr std::uint32_t kAttrWriter = 0x8005CFEC;
constexpr std::uint32_t kSoundAllowed = 0x80056DC4;
constexpr std::uint32_t kAngleOf = 0x80016AB4;

constexpr std::uint32_t kSlots = 0x80075F30;
// Address of sound slot i, e.g. slot(2) is kSlots + 56.
constexpr std::uint32_t slot(std::uint32_t i) { return kSlots + 28 * i; }

using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Registers = std::vector<std::pair<unsigned, std::uint32_t>>;

// Each test calls this on a fresh Machine before laying its own words, because the natives read
// the block pointer and shift word on every call.
void installSound(Machine& m) {
  zolte1::native::registerSpuLibraryOverrides(m.core);
  zolte1::native::registerMobileSoundOverrides(m.core);
  zolte1::native::registerSoundPositionOverrides(m.core);
  poke32(m.core, 0x80073554, kR);
  poke32(m.core, kShiftWord, 2);
}

void pokeAll(Machine& m, const Writes& words) {
  for (const auto& [address, value] : words) poke32(m.core, address, value);
}

// Lists each expected word that differs, one line each, so an empty string means every word
// matched.
std::string unexpectedWords(Machine& m, const Writes& words) {
  std::string out;
  for (const auto& [address, value] : words) {
    const std::uint32_t got = peek32(m.core, address);
    if (got != value) out += fmt::format("0x{:08X}: expected 0x{:08X}, got 0x{:08X}\n", address, value, got);
  }
  return out;
}

// Keeps only the captured log lines tagged "[zolte1", so tests can count the title's own warnings.
std::string seededWarnings(const test_support::LogCapture& log) {
  std::string out;
  for (const std::string& line : log.bodies()) {
    if (line.find("[zolte1") != std::string::npos) out += line + "\n";
  }
  return out;
}

struct LeafCase {
  const char* name;
  std::uint32_t address;
  std::vector<std::uint32_t> arguments;
  Writes before;
  // changedRegisters reports any register outside this list that changed, and any listed register
  // whose value differs.
  Registers registers;  // every register the native may change, with its value
  Writes after;
};

// Each library leaf leaves its results, the named scratch registers and
// nothing else; the words it writes hold the register values it computed.
TEST(SpuLibraryNatives, LeaveTheirResultsAndNoOtherRegister) {
  // Rounding words used by the two negative-voice pitch cases. The "without rounding" case leaves
  // them at zero.
  const Writes rounding = {{0x80073578, 1}, {0x80073580, 16}, {0x80073584, 15}};
  // In the register write, the register index doubled gives the byte offset into the block: 0xC0
  // lands at kR + 0x180 and 0xC1 at kR + 0x182. The "as given" write stores the value's low
  // halfword, 0x2345.
  const LeafCase cases[] = {
      {"register write, shifted", kWriteRegister, {0xC0, 0x12345, 1}, {{kR + 0x180, 0xFFFFFFFF}},
       {{kV0, kR + 0x180}, {kV1, 0x8D1}}, {{kR + 0x180, 0xFFFF08D1}}},
      {"register write, as given", kWriteRegister, {0xC1, 0x12345, 0}, {{kR + 0x180, 0xFFFFFFFF}},
       {{kV0, kR + 0x182}, {kV1, kR}}, {{kR + 0x180, 0x2345FFFF}}},
      {"pitch for -1: shifted and rounded up, nothing written", kVoicePitch, {0xFFFFFFFF, 0x11005}, rounding,
       {{kV0, 0x404}}, {}},
      {"pitch for -2: rounded, nothing written", kVoicePitch, {0xFFFFFFFE, 0x11005}, rounding, {{kV0, 0x11010}}, {}},
      {"pitch on a step stays", kVoicePitch, {3, 0x1000}, rounding, {{kV0, 0x1000}, {kV1, kR + 6}},
       {{kR + 4, 0x04000000}}},
      {"pitch without rounding", kVoicePitch, {3, 0x1005}, {}, {{kV0, 0x1005}, {kV1, kR + 6}},
       {{kR + 4, 0x04010000}}},
      {"state control word", kStateControl, {}, {{0x80073568, 0x80090400}, {0x80090400, 0xFFFFFFFF}},
       {{kA0, 0x80090400}, {kV0, 0xF0FFFFFF}, {kV1, 0x20000000}}, {{0x80090400, 0xF0FFFFFF}}},
      {"key status without a voice", kKeyStatus, {0xFF000000}, {}, {{kV0, 0xFFFFFFFF}, {kV1, 24}}, {}},
      {"key status: keyed on and sounding", kKeyStatus, {0xC}, {{0x800730EC, 0x4}, {kR + 44, 0x100}},
       {{kV0, 1}, {kV1, 4}}, {}},
      {"key status: keyed on and silent", kKeyStatus, {0xC}, {{0x800730EC, 0x4}}, {{kV0, 3}, {kV1, 4}}, {}},
      {"key status: sounding after key off", kKeyStatus, {0xC}, {{0x800730EC, 0x8}, {kR + 44, 0x100}},
       {{kV0, 2}, {kV1, 0}}, {}},
      {"key status: quiet", kKeyStatus, {0xC}, {{0x800730EC, 0x8}}, {{kV0, 0}, {kV1, 0}}, {}},
      {"transfer mode 1", kTransferMode, {1}, {}, {{kAt, 0x80070000}, {kV0, 1}},
       {{0x800730F0, 1}, {0x80073570, 1}}},
      {"transfer mode 0", kTransferMode, {0}, {{0x80073570, 1}}, {{kAt, 0x80070000}, {kV0, 0}},
       {{0x800730F0, 0}, {0x80073570, 0}}},
  };
  for (const LeafCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    installSound(m);
    pokeAll(m, c.before);
    // callSeeded fills the registers with seed values before the call and returns them, so
    // changedRegisters can tell which ones the native touched.
    const Machine::Registers before = m.callSeeded(c.address, c.arguments);
    EXPECT_EQ(m.changedRegisters(before, c.registers), "");
    EXPECT_EQ(unexpectedWords(m, c.after), "");
  }
}

// Nonzero here makes key changes wait in the pending halfwords instead of reaching the key
// registers.
constexpr std::uint32_t kDeferred = 0x8007354C;
constexpr std::uint32_t kMirror = 0x800730EC;
constexpr std::uint32_t kDeferredMirror = 0x80073114;
constexpr std::uint32_t kPendingFlags = 0x80073118;
constexpr std::uint32_t kPendingOn = 0x800777A8;
constexpr std::uint32_t kPendingOff = 0x800777AC;

// Immediate changes reach the key registers and the mirror; deferred ones
// wait in the pending halfwords and cancel the opposite change pending for
// the same voices.
TEST(SpuKeyBits, KeysAtOnceOrDefersTheChange) {
  // Only the low 24 bits of the mask count: 0xFF010002 writes 0x010002 to the key-on register and
  // ORs it into the mirror, 1 | 0x010002 = 0x010003. A deferred key on clears its voices from the
  // pending-off word, 0x00010003 & ~0x010001 = 2, and ORs them into the deferred mirror and the
  // flags.
  const LeafCase cases[] = {
      {"key on at once", kKeyBits, {1, 0xFF010002}, {{kMirror, 1}},
       {{kV0, 0x010003}, {kV1, kR}}, {{kR + 0x188, 0x00010002}, {kMirror, 0x010003}}},
      {"key off at once", kKeyBits, {0, 1}, {{kMirror, 0x010003}},
       {{kV0, 0x010002}, {kV1, 0xFFFFFFFE}}, {{kR + 0x18C, 1}, {kMirror, 0x010002}}},
      {"neither on nor off", kKeyBits, {2, 1}, {{kMirror, 7}}, {{kV0, 1}}, {{kMirror, 7}, {kR + 0x188, 0}}},
      {"deferred key on cancels a pending key off", kKeyBits, {1, 0x010001},
       {{kDeferred, 1}, {kPendingOff, 0x00010003}, {kDeferredMirror, 0x100}, {kPendingFlags, 0x10}},
       {{kV0, 0}, {kV1, 0xFFFFFFFE}},
       {{kPendingOn, 0x00010001}, {kPendingOff, 0x00000002}, {kDeferredMirror, 0x010101}, {kPendingFlags, 0x11},
        {kR + 0x188, 0}, {kMirror, 0}}},
      {"deferred key on beside other pending voices", kKeyBits, {1, 0x010001},
       {{kDeferred, 1}, {kPendingOff, 0x00020004}}, {{kV0, 0}},
       {{kPendingOn, 0x00010001}, {kPendingOff, 0x00020004}, {kDeferredMirror, 0x010001}, {kPendingFlags, 1}}},
      {"deferred key off cancels a pending key on", kKeyBits, {0, 4},
       {{kDeferred, 1}, {kPendingOn, 0x00000005}, {kDeferredMirror, 7}},
       {{kV0, 0}, {kV1, kPendingOn}},
       {{kPendingOff, 0x00000004}, {kPendingOn, 0x00000001}, {kDeferredMirror, 3}, {kPendingFlags, 1}}},
      {"deferred key off of a high voice", kKeyBits, {0, 0x020000},
       {{kDeferred, 1}, {kPendingOn, 0x00030000}},
       {{kV0, 0}, {kV1, 0xFFFFFFFD}},
       {{kPendingOff, 0x00020000}, {kPendingOn, 0}, {kPendingFlags, 1}}},
  };
  for (const LeafCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    installSound(m);
    pokeAll(m, c.before);
    const Machine::Registers before = m.callSeeded(c.address, c.arguments);
    EXPECT_EQ(m.changedRegisters(before, c.registers), "");
    EXPECT_EQ(unexpectedWords(m, c.after), "");
  }
}

// The native reads these guest jump tables instead of running them. The second table starts 32
// bytes after the first.
constexpr std::uint32_t kJumpTables = 0x8001157C;
constexpr std::uint32_t kCaseCode = 0x80011700;
constexpr std::uint32_t kAttrRecord = 0x80090200;

// Volume mode 3 of both switches jumps to a case that loads 0x8000; the
// other modes' entries lead to code that is no jump.
void placeVolumeSwitches(Machine& m) {
  // Every entry first points at kCaseCode + 16, which holds no jump. The native treats that as a
  // mode with no bits.
  for (std::uint32_t i = 0; i < 16; ++i) poke32(m.core, kJumpTables + 4 * i, kCaseCode + 16);
  poke32(m.core, kJumpTables + 4 * 3, kCaseCode);
  poke32(m.core, kJumpTables + 32 + 4 * 3, kCaseCode);
  // A MIPS j encodes its target's word address in the low 26 bits. The following ori sits in the
  // delay slot and is where the native finds the 0x8000 mode bits.
  poke32(m.core, kCaseCode, 0x08000000 | ((0x80011800 >> 2) & 0x3FFFFFF));  // j
  poke32(m.core, kCaseCode + 4, 0x34028000);                                  // ori v0, zero, 0x8000
}

// The record holds the mask at +0, the left and right volumes as halfwords at +4, and the right
// mode above the left at +8. The register word 0xBEEFBEEF shows which halves the native writes.
void layCommonAttr(Machine& m, std::uint32_t mask, std::uint32_t leftMode, std::uint32_t rightMode) {
  pokeAll(m, {{kAttrRecord, mask},
              {kAttrRecord + 4, 0x81230200},
              {kAttrRecord + 8, (rightMode << 16) | leftMode},
              {kAttrRecord + 16, 0x22221111},
              {kAttrRecord + 20, 1},
              {kAttrRecord + 24, 0},
              {kAttrRecord + 28, 0x44443333},
              {kAttrRecord + 32, 0},
              {kAttrRecord + 36, 5},
              {kR + 0x180, 0xBEEFBEEF},
              {kR + 0x1A8, 0x00010000}});
}

TEST(SpuCommonAttr, AppliesEveryStepForAnEmptyMaskAndOnlyTheMaskedOnesOtherwise) {
  struct Case {
    const char* name;
    std::uint32_t mask;
    std::uint32_t leftMode, rightMode;
    Registers registers;
    Writes after;
  };
  // In the first case, left volume 0x0200 is clamped to 0x7F and gets mode 3's 0x8000, giving
  // 0x807F. Right volume 0x8123 keeps its low 15 bits, 0x0123. In the second, 0x8123 is negative,
  // so mode 3 over a clamp to 0 gives 0x8000 on the right, while the left keeps 0x0200.
  const Case cases[] = {
      // Left: mode 3's bits over the volume clamped to 127; right: a mode
      // with no jump keeps the volume's low 15 bits.
      {"everything", 0, 3, 1, {{kV0, kR}, {kV1, 0x6}},
       {{kR + 0x180, 0x0123807F}, {kR + 0x1B0, 0x22221111}, {kR + 0x1B4, 0x44443333}, {kR + 0x1A8, 0x00060000}}},
      {"right mode through the second switch, a negative volume clamped to 0", 0, 0, 3, {{kV0, kR}, {kV1, 0x6}},
       {{kR + 0x180, 0x80000200}}},
      {"main left without its mode", 0x41, 3, 3, {{kV0, 0}, {kV1, kR}},
       {{kR + 0x180, 0xBEEF0200}, {kR + 0x1B0, 0x00001111}, {kR + 0x1A8, 0x00010000}}},
      {"only the external mix", 0x2000, 3, 3, {{kV0, kR}, {kV1, 0x3}},
       {{kR + 0x180, 0xBEEFBEEF}, {kR + 0x1A8, 0x00030000}}},
      {"main left skipped leaves its mode bit", 0x4, 3, 3, {{kV0, 0}}, {{kR + 0x180, 0xBEEFBEEF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    installSound(m);
    placeVolumeSwitches(m);
    layCommonAttr(m, c.mask, c.leftMode, c.rightMode);
    const Machine::Registers before = m.callSeeded(kCommonAttr, {kAttrRecord});
    EXPECT_EQ(m.changedRegisters(before, c.registers), "");
    EXPECT_EQ(unexpectedWords(m, c.after), "");
  }
}

// A switch entry that leads outside guest memory is the game's data gone
// wrong: the volume is pushed as for a mode without bits, with one warning.
TEST(SpuCommonAttr, TakesAJumpOutsideGuestMemoryAsNoMatch) {
  Machine m;
  installSound(m);
  placeVolumeSwitches(m);
  layCommonAttr(m, 0x5, 5, 0);
  // Entry 5 of the first table now points outside guest memory. Left mode 5 sends the native
  // through it.
  poke32(m.core, kJumpTables + 4 * 5, 0x80800000);
  test_support::LogCapture log;
  // Two calls, yet only one warning is expected. The warning appears once, not on every call.
  m.callSeeded(kCommonAttr, {kAttrRecord});
  m.callSeeded(kCommonAttr, {kAttrRecord});
  // The left volume is pushed unchanged, 0x0200, as for a mode with no bits.
  EXPECT_EQ(peek16(m.core, kR + 0x180), 0x0200);
  EXPECT_EQ(m.core.gpr[kV0], 0u);
  const std::string warnings = seededWarnings(log);
  EXPECT_NE(warnings.find("0x80800000"), std::string::npos) << warnings;
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
}

// The library calls that hand on to the library's own routines.
TEST(SpuLibraryNatives, PassTheirCallsOn) {
  Machine m;
  installSound(m);
  // Recorders answer 0x77 and 0x66, so the return values can be traced back to the routines that
  // were called.
  m.placeRecorder(kIrqSetter, 0x77);
  m.placeRecorder(kAttrWriter, 0x66);
  const Machine::Registers before = m.callSeeded(kIrqCallback, {0x80012345});
  EXPECT_EQ(m.core.gpr[kV0], 0x77u);
  const auto irq = m.calls(kIrqSetter);
  ASSERT_EQ(irq.size(), 1u);
  // The callback is handed on with 4 as the first argument, in a 24-byte stack frame.
  EXPECT_EQ(irq[0].a0, 4u);
  EXPECT_EQ(irq[0].a1, 0x80012345u);
  EXPECT_EQ(irq[0].sp, test_support::kCallStack - 24);
  // ra is saved eight bytes below the caller's stack. Afterwards the stack pointer and s0 come
  // back unchanged.
  EXPECT_EQ(peek32(m.core, test_support::kCallStack - 8), test_support::kCallReturn) << "ra in its frame slot";
  EXPECT_EQ(m.core.gpr[29], test_support::kCallStack);
  EXPECT_EQ(m.core.gpr[16], before[16]);

  m.callSeeded(kVoiceAttr, {0x80090500});
  const auto attr = m.calls(kAttrWriter);
  ASSERT_EQ(attr.size(), 1u);
  // The voice attribute record is handed on with fixed arguments 0, 23 and 0 after it.
  EXPECT_EQ((std::vector<std::uint32_t>{attr[0].a0, attr[0].a1, attr[0].a2, attr[0].a3}),
            (std::vector<std::uint32_t>{0x80090500, 0, 23, 0}));
  EXPECT_EQ(m.core.gpr[kV0], 0x66u);
}

constexpr std::uint32_t kVolumeOut = 0x80090300;
// When this word is nonzero, both stereo halves get their average.
constexpr std::uint32_t kMono = 0x80076240;

// Arguments are the output word, distance, pan and range. The base volume pair sits in the
// caller's fifth-argument stack slot, 16 bytes above the stack pointer.
TEST(PositionalStereoVolume, PansAttenuatesAndClamps) {
  struct Case {
    const char* name;
    std::uint32_t distance, pan, range, base;
    bool mono;
    Registers registers;
    std::uint32_t out;
  };
  // At 128 of range 256 both halves are halved, 0x1000/0x2000 becoming 0x0800/0x1000. In the mono
  // case, 0x0800 and 0x3000 average to 0x1C00 on both sides. With range 0 the output keeps
  // 0xBEEFBEEF and only v1 changes.
  const Case cases[] = {
      {"no range: nothing but v1", 5, 0x40, 0, 0x10002000, false, {{kV1, 0x40}}, 0xBEEFBEEF},
      {"right of the listener, near", 0, 64, 256, 0x10002000, false, {{kV0, 0}, {kV1, 0x3000}}, 0x08003000},
      {"ahead, half way out", 128, 0, 256, 0x10002000, false, {{kV0, 0}, {kV1, 0x1000}}, 0x08001000},
      {"too loud on the right", 0, 192, 256, 0x40007000, false, {{kV0, 0}, {kV1, 0x3800}}, 0x3FFF3800},
      {"wrapped to negative on the left", 0, 64, 256, 0x10007000, false, {{kV0, 0}, {kV1, 0xFFFFA800}},
       0x08000000},
      {"mono", 0, 64, 256, 0x10002000, true, {{kV0, 0x1C00}, {kV1, 0x3000}}, 0x1C001C00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    installSound(m);
    poke32(m.core, kVolumeOut, 0xBEEFBEEF);
    poke32(m.core, test_support::kCallStack + 16, c.base);
    poke32(m.core, kMono, c.mono ? 1 : 0);
    const Machine::Registers before = m.callSeeded(kPositional, {kVolumeOut, c.distance, c.pan, c.range});
    EXPECT_EQ(m.changedRegisters(before, c.registers), "");
    EXPECT_EQ(peek32(m.core, kVolumeOut), c.out);
  }
}

constexpr std::uint32_t kStopped = 0x8007623C;

// which = 1 stops each slot of the owner, slots 0, 2 and 3, giving 0b1101. which = 2 stops only
// the owner's slots whose last word is nonzero, slots 0 and 3, giving 0b1001. Slot 1 has another
// owner and is never touched.
TEST(StopMobileSounds, StopsTheOwnersSoundsOrOnlyThoseWithASecondWord) {
  constexpr std::uint32_t kOwner = 0x80092000;
  constexpr std::uint32_t kByte0 = 0x80092100;
  constexpr std::uint32_t kByte3 = 0x80092104;
  for (const std::uint32_t which : {1u, 2u}) {
    SCOPED_TRACE(which);
    Machine m;
    installSound(m);
    const std::uint32_t owners[] = {kOwner, 0x80092058, kOwner, kOwner};
    const std::uint32_t flags[] = {0x101, 0x101, 0x001, 0x180};
    const std::uint32_t bytes[] = {kByte0, 0, 0, kByte3};
    for (std::uint32_t i = 0; i < 4; ++i) {
      poke32(m.core, slot(i), owners[i]);
      poke16(m.core, slot(i) + 14, static_cast<std::uint16_t>(flags[i]));
      poke8(m.core, slot(i) + 13, 9);
      poke32(m.core, slot(i) + 20, 0x1234);
      poke32(m.core, slot(i) + 24, bytes[i]);
    }
    poke8(m.core, kByte0, 0);
    poke8(m.core, kByte3, 3);
    // The stopped word's existing bit 0x100000 stays set. Bits for the stopped slots are ORed in.
    poke32(m.core, kStopped, 0x100000);
    const Machine::Registers before = m.callSeeded(kStopSounds, {kOwner, which});
    const std::uint32_t stopped = which == 1 ? 0b1101 : 0b1001;
    EXPECT_EQ(m.changedRegisters(before, {{kV0, 0x100000 | stopped}, {kV1, kStopped}}), "");
    EXPECT_EQ(peek32(m.core, kStopped), 0x100000 | stopped);
    for (std::uint32_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const bool stop = (stopped >> i) & 1;
      EXPECT_EQ(peek32(m.core, slot(i)), stop ? 0 : owners[i]);
      // A stopped slot loses its owner and both pointer words, and its flags become 64 and its
      // byte at +13 becomes 255.
      EXPECT_EQ(peek16(m.core, slot(i) + 14), stop ? 64 : flags[i]);
      EXPECT_EQ(peek8(m.core, slot(i) + 13), stop ? 255 : 9);
      EXPECT_EQ(peek32(m.core, slot(i) + 20), stop ? 0 : 0x1234u);
      EXPECT_EQ(peek32(m.core, slot(i) + 24), stop ? 0 : bytes[i]);
    }
    // Both slots that point at these bytes are stopped for both values of which, so each byte ends
    // at 127.
    EXPECT_EQ(peek8(m.core, kByte0), 127);
    EXPECT_EQ(peek8(m.core, kByte3), 127);
  }
}

// The engine's words and one object near the listener.
constexpr std::uint32_t kSounds = 0x80091000;
constexpr std::uint32_t kObject = 0x80092000;
constexpr std::uint32_t kListener = 0x80076DF8;
constexpr std::uint32_t kStarted = 0x80076238;
constexpr std::uint32_t kOneShot = 0x800761DC;
constexpr std::uint32_t kRand = 0x8006272C;
constexpr std::uint32_t kSeed = 0x80075AC0;

// Defaults for one 20-byte sound record. laySound places the fields at +0, +4, +10, +12, +14 and
// +16.
struct SoundRecord {
  std::uint32_t sample = 0x1234;
  std::uint32_t second = 0x55;
  std::uint16_t pitch = 0x1000;
  std::uint16_t range = 0;
  std::int16_t scale = 0;
  std::uint32_t mode = 0;
};

void laySound(Machine& m, std::uint32_t index, const SoundRecord& r) {
  const std::uint32_t at = kSounds + 20 * index;
  poke32(m.core, at, r.sample);
  poke32(m.core, at + 4, r.second);
  poke16(m.core, at + 10, r.pitch);
  poke16(m.core, at + 12, r.range);
  poke16(m.core, at + 14, static_cast<std::uint16_t>(r.scale));
  poke32(m.core, at + 16, r.mode);
}

// An engine with sound 3, the object `dx` units along x from the listener,
// slots 0 to `busy` - 1 taken, and the guest's check answering `allowed`.
void layEngine(Machine& m, std::int32_t dx, std::uint32_t busy, std::uint32_t allowed = 0) {
  installSound(m);
  m.placeTables();
  m.placeRecorder(kSoundAllowed, allowed);
  m.placeRecorder(kAngleOf, 0x40);
  m.placeRecorder(kAttrWriter, 0);
  poke32(m.core, 0x800761D0, kSounds);
  laySound(m, 3, {});
  poke32(m.core, kObject + 12, static_cast<std::uint32_t>(dx));
  poke32(m.core, kListener, 0);
  poke16(m.core, 0x80076E20, 0x400);
  poke32(m.core, 0x8007622C, 0x800);
  // This byte is 28 × 256 bytes past the slots' +12 field.
  poke8(m.core, 0x80075F3C + 28 * 256, 200);
  for (std::uint32_t i = 0; i < 24; ++i) poke16(m.core, slot(i) + 14, i < busy ? 1 : 0);
}

TEST(AssignActiveSoundSlot, StartsAPositionalSoundInTheFirstFreeSlot) {
  Machine m;
  layEngine(m, 160, 1);
  poke16(m.core, slot(0) + 14, 0x40);  // stopping is still in use
  // Slots 0 and 1 are busy because their flags are nonzero, so slot 2 is the first free one.
  poke16(m.core, slot(1) + 14, 0x80);
  const std::uint32_t slotByte = kObject + 84;
  const Machine::Registers before = m.callSeeded(kAssignSlot, {3, kObject, 8, slotByte});
  const std::uint32_t sp0 = test_support::kCallStack;
  const std::uint32_t s = slot(2);

  EXPECT_EQ(peek32(m.core, s), kObject);
  // 0x109 holds the requested flags 8, bit 1 and the 0x100 mark that a slot byte was given.
  EXPECT_EQ(peek16(m.core, s + 14), 0x109);
  EXPECT_EQ(peek8(m.core, s + 13), 3);
  EXPECT_EQ(peek32(m.core, s + 8), 0x1000u);
  EXPECT_EQ(peek32(m.core, s + 16), 0x3CCC3CCCu);
  EXPECT_EQ(peek32(m.core, s + 4), 0u) << "positional sounds keep no volume copy";
  EXPECT_EQ(peek32(m.core, s + 24), slotByte);
  // The slot byte receives the slot index 2, and the started word gets that slot's bit, 1 << 2 =
  // 4.
  EXPECT_EQ(peek8(m.core, slotByte), 2);
  EXPECT_EQ(peek32(m.core, kStarted), 4u);
  // The voice attributes: voice 2, sample and pitch of the record, and the
  // volume 0x3CCC attenuated over 160 of 16,384 units (2/256), then halved
  // by the master factor.
  EXPECT_EQ(peek32(m.core, sp0 - 120), 4u);
  EXPECT_EQ(peek32(m.core, sp0 - 116), 0x10093u);
  EXPECT_EQ(peek32(m.core, sp0 - 112), 0x1E291E29u);
  EXPECT_EQ(peek16(m.core, sp0 - 100), 0x1000);
  EXPECT_EQ(peek32(m.core, sp0 - 92), 0x1234u);
  EXPECT_EQ(peek32(m.core, sp0 - 88), 0x55u);
  EXPECT_EQ(peek32(m.core, sp0 - 128), 0x3CCC3CCCu) << "the base volume passed on the stack";

  const auto allowed = m.calls(kSoundAllowed);
  ASSERT_EQ(allowed.size(), 1u);
  EXPECT_EQ((std::vector<std::uint32_t>{allowed[0].a0, allowed[0].a1, allowed[0].a2, allowed[0].a3, allowed[0].ra,
                                        allowed[0].sp}),
            (std::vector<std::uint32_t>{kObject, 3, 8, slotByte, 0x80055B08, sp0 - 144}));
  const auto angle = m.calls(kAngleOf);
  ASSERT_EQ(angle.size(), 1u);
  EXPECT_EQ((std::vector<std::uint32_t>{angle[0].a0, angle[0].a1, angle[0].a2, angle[0].a3, angle[0].ra}),
            (std::vector<std::uint32_t>{0xFFFFFF60, 0, 0, 0, 0x800560C8}));
  const auto attr = m.calls(kAttrWriter);
  ASSERT_EQ(attr.size(), 1u);
  EXPECT_EQ(attr[0].a0, sp0 - 120);

  EXPECT_EQ(m.core.gpr[kV0], 0u);
  EXPECT_EQ(m.core.gpr[kV1], kSounds);
  EXPECT_EQ(m.core.hi, 0u);
  // lo keeps the last master multiply: 0x3C53 by the master factor 0x800 read from 0x8007622C.
  EXPECT_EQ(m.core.lo, 0x3C53u * 0x800) << "the right volume's master product";
  for (const unsigned r : {16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 30u}) EXPECT_EQ(m.core.gpr[r], before[r]);
  EXPECT_EQ(m.core.gpr[29], sp0);
  EXPECT_EQ(m.core.gpr[31], test_support::kCallReturn);
}

TEST(AssignActiveSoundSlot, RefusesOrStartsNothing) {
  struct Case {
    const char* name;
    std::int32_t dx;
    std::uint32_t busy;
    std::uint32_t flags;
    std::uint32_t allowed;  // what the guest's check answers
    std::uint8_t reach;
    std::uint32_t v0, v1;
    std::uint8_t slotByte;
    std::uint32_t allowedRa;
  };
  // Beyond reach, both registers and the slot byte take 127 without a check. A refused check
  // leaves the slot byte at 0xAA. Flags 8 and 4 reach the check from different return addresses.
  // With every slot busy, no check is called at all.
  const Case cases[] = {
      {"beyond the object's reach", 4096, 0, 8, 0, 2, 127, 2, 127, 0x80055B08},
      {"beyond the default reach", 20000, 0, 8, 0, 0, 127, 0, 127, 0x80055B08},
      {"refused by the range check", 0, 0, 8, 2, 0, 0, 2, 0xAA, 0x80055B08},
      {"refused by the plain check", 0, 0, 4, 2, 0, 0, 2, 0xAA, 0x80055AE8},
      {"every slot busy, the last compared no lower", 0, 24, 0, 0, 0, 0, 0, 0xAA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layEngine(m, c.dx, c.busy, c.allowed);
    // Every slot gets the same byte at +12, 10.
    for (std::uint32_t i = 0; i < 24; ++i) poke8(m.core, slot(i) + 12, 10);
    poke8(m.core, kObject + 85, c.reach);
    poke8(m.core, kObject + 84, 0xAA);
    const auto slotsBefore = test_support::peekWords(m.core, kSlots, 24 * 7);
    m.callSeeded(kAssignSlot, {3, kObject, c.flags, kObject + 84});
    EXPECT_EQ(m.core.gpr[kV0], c.v0);
    EXPECT_EQ(m.core.gpr[kV1], c.v1);
    EXPECT_EQ(peek8(m.core, kObject + 84), c.slotByte);
    // All 24 slots are compared word by word. No refusal may change a slot.
    EXPECT_EQ(test_support::peekWords(m.core, kSlots, 24 * 7), slotsBefore);
    EXPECT_TRUE(m.calls(kAttrWriter).empty());
    const auto allowed = m.calls(kSoundAllowed);
    ASSERT_EQ(allowed.size(), c.allowedRa != 0 ? 1u : 0u);
    if (c.allowedRa != 0) {
      EXPECT_EQ(allowed[0].ra, c.allowedRa);
    }
  }
}

// With every slot busy nothing starts. v1 reports 1 only when the bytes at +12 fall from slot to
// slot (30 − i), and 0 when they are all equal.
TEST(AssignActiveSoundSlot, AnswersWhetherTheLastBusySlotRanksLower) {
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    Machine m;
    layEngine(m, 0, 24);
    for (std::uint32_t i = 0; i < 24; ++i) poke8(m.core, slot(i) + 12, descending ? 30 - i : 10);
    m.callSeeded(kAssignSlot, {3, kObject, 0, 0});
    EXPECT_EQ(m.core.gpr[kV0], 0u);
    EXPECT_EQ(m.core.gpr[kV1], descending ? 1u : 0u);
  }
}

// The volume modes 4 and 16 keep a copy of the pair; a one-shot override
// gives the pair and is used up.
TEST(AssignActiveSoundSlot, SetsTheVolumeByItsMode) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    bool oneShot;
    std::uint32_t volume, copy, attribute;
  };
  // The one-shot bit in 0x81 swaps in the pair at 0x800761E8 and is cleared back to 0x80. The
  // attribute passed on is the volume scaled by the master factor 0x800, e.g. 0x20002000 becomes
  // 0x10001000.
  const Case cases[] = {
      {"plain", 0x4, false, 0x20002000, 0x20002000, 0x10001000},
      {"plain with the override", 0x4, true, 0x01110111, 0x02220111, 0x01110088},
      {"mode 16", 0x10, false, 0x20002000, 0x20002000, 0x10001000},
      {"no volume mode", 0x0, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    layEngine(m, 0, 0);
    poke32(m.core, kOneShot, c.oneShot ? 0x81 : 0x80);
    poke32(m.core, 0x800761E8, 0x02220111);
    m.callSeeded(kAssignSlot, {3, kObject, c.flags, 0});
    EXPECT_EQ(peek32(m.core, slot(0) + 16), c.volume);
    EXPECT_EQ(peek32(m.core, slot(0) + 4), c.copy);
    EXPECT_EQ(peek32(m.core, test_support::kCallStack - 112), c.attribute);
    EXPECT_EQ(peek32(m.core, kOneShot), 0x80u);
    EXPECT_EQ(peek32(m.core, slot(0) + 24), 0u);
    // With no slot byte argument the 0x100 mark is absent and the slot's last word stays 0. At dx
    // 0 the angle routine is never called.
    EXPECT_EQ(peek16(m.core, slot(0) + 14), c.flags | 1) << "no slot byte: no second-word mark";
    EXPECT_EQ(m.calls(kAngleOf).size(), 0u);
  }
}

// Pitch variation by the record's mode: a random step of the range below
// (mode 0 centres it), above or below the record's pitch.
TEST(AssignActiveSoundSlot, VariesThePitchByTheRandomRoutine) {
  struct Case {
    std::uint32_t mode;
    std::int32_t shift;  // expected pitch change in units of (random mod range) * scale
    std::int32_t base;   // and a fixed offset
    bool draws;
  };
  // Mode 0 subtracts (5 >> 1) × 3 = 6 to centre the variation, mode 2 goes below the record's
  // pitch, and mode 3 makes no draw.
  const Case cases[] = {{0, 1, -(5 >> 1) * 3, true}, {1, 1, 0, true}, {2, -1, 0, true}, {3, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Machine m;
    layEngine(m, 0, 0);
    laySound(m, 3, {.pitch = 0x1000, .range = 5, .scale = 3, .mode = c.mode});
    poke32(m.core, kSeed, 0x1234);
    // The random routine's next answer, from the same seed.
    test_support::callGuest(m.core, kRand);
    const auto random = static_cast<std::int32_t>(m.core.gpr[kV0]);
    poke32(m.core, kSeed, 0x1234);
    m.callSeeded(kAssignSlot, {3, kObject, 0, 0});
    // The pitch change is (random % 5) × 3, using C++ remainder, which keeps the sign of the draw.
    const std::int32_t remainder = random % 5;
    const auto pitch = static_cast<std::uint16_t>(0x1000 + c.base + c.shift * remainder * 3);
    EXPECT_EQ(peek16(m.core, test_support::kCallStack - 100), pitch);
    EXPECT_EQ(peek32(m.core, slot(0) + 8), 0x1000u) << "the slot keeps the record's pitch";
    if (!c.draws) {
      EXPECT_EQ(peek32(m.core, kSeed), 0x1234u) << "no random draw";
    } else {
      EXPECT_NE(peek32(m.core, kSeed), 0x1234u);
    }
  }
}

TEST(AssignActiveSoundSlot, TakesTheOneShotSlotValue) {
  Machine m;
  layEngine(m, 0, 0);
  // Bit 1 of the one-shot word makes the slot's pitch word take the halfword at 0x800761F4. That
  // bit is then cleared, 6 to 4. The voice still gets the record's pitch 0x1000.
  poke32(m.core, kOneShot, 0x6);
  poke16(m.core, 0x800761F4, 0x0777);
  m.callSeeded(kAssignSlot, {3, kObject, 0, 0});
  EXPECT_EQ(peek32(m.core, slot(0) + 8), 0x777u);
  EXPECT_EQ(peek32(m.core, kOneShot), 0x4u);
  EXPECT_EQ(peek16(m.core, test_support::kCallStack - 100), 0x1000);
}

constexpr std::uint32_t kClassTable = 0x80076378;
constexpr std::uint32_t kClassSounds = 0x80093000;

TEST(PlayMobileSound, StopsTheObjectsSoundsAndStartsTheClasssSound) {
  Machine m;
  layEngine(m, 0, 0, 2);
  // The class index at object +54 selects table entry 3, 12 bytes in, which points at the class's
  // sound list.
  poke16(m.core, kObject + 54, 3);
  poke32(m.core, kClassTable + 12, kClassSounds);
  poke8(m.core, kClassSounds + 6, 5);
  poke32(m.core, slot(7), kObject);
  poke16(m.core, slot(7) + 14, 1);
  m.callSeeded(kPlaySound, {kObject, 2, 0});
  // With a slot byte argument of 0, the object's running sound in slot 7 is stopped first (flags
  // 64). The check is then called with flags 8 and the object's own byte at +84.
  EXPECT_EQ(peek16(m.core, slot(7) + 14), 64) << "the object's sound stopped first";
  const auto allowed = m.calls(kSoundAllowed);
  ASSERT_EQ(allowed.size(), 1u);
  EXPECT_EQ((std::vector<std::uint32_t>{allowed[0].a0, allowed[0].a1, allowed[0].a2, allowed[0].a3}),
            (std::vector<std::uint32_t>{kObject, 5, 8, kObject + 84}));
  EXPECT_EQ(m.core.gpr[kV0], 0u);
  EXPECT_EQ(m.core.gpr[kV1], 2u);

  // With a slot byte given, the object's other sounds play on.
  poke16(m.core, slot(7) + 14, 1);
  poke32(m.core, slot(7), kObject);
  // With a slot byte given, slot 7 keeps playing, and that byte's address is what goes to the
  // check.
  m.callSeeded(kPlaySound, {kObject, 2, 0x80092100});
  EXPECT_EQ(peek16(m.core, slot(7) + 14), 1);
  ASSERT_EQ(m.calls(kSoundAllowed).size(), 2u);
  EXPECT_EQ(m.calls(kSoundAllowed)[1].a3, 0x80092100u);
}

TEST(PlayMobileSound, SkipsAClassWhoseSoundListIsOutsideGuestMemory) {
  Machine m;
  layEngine(m, 0, 0);
  poke16(m.core, kObject + 54, 3);
  // A sound-list pointer outside guest memory makes the native skip the class. It calls no check
  // and logs one warning naming play_mobile_sound.
  poke32(m.core, kClassTable + 12, 0x80800000);
  test_support::LogCapture log;
  m.callSeeded(kPlaySound, {kObject, 2, 0x80092100});
  EXPECT_TRUE(m.calls(kSoundAllowed).empty());
  EXPECT_NE(seededWarnings(log).find("play_mobile_sound"), std::string::npos);
}

}  // namespace
