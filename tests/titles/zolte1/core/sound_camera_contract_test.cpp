/*
 * Compares four native groups, covering the SPU library, sound position, camera and camera input,
 * against the guest routines they replace. Each case uses a fresh bare title that loads the
 * compiled guest program, installs the natives, and pokes its own seed words. checkNativeContract
 * then runs the native and the guest routine from that same start and reports every difference as
 * fault text, so an empty string means they match. Each case supplies only a routine address, its
 * arguments and the words it needs.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "tests/support/bare_title.h"
#include "tests/support/native_contract.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/core/camera/native_camera.h"
#include "titles/zolte1/core/camera/native_camera_input.h"
#include "titles/zolte1/core/sound/native_sound_position.h"
#include "titles/zolte1/core/sound/native_spu_library.h"

namespace {

using test_support::poke32;

// A RAM block that stands in for the SPU registers. Its address is stored in the pointer word
// 0x80073554 in `spu` below.
constexpr std::uint32_t kR = 0x80090000;
// Sound slots are 28 bytes apart, 24 of them, starting here.
constexpr std::uint32_t kSlots = 0x80075F30;

// One contract run: the routine's address, its argument registers in order, and the
// address-and-word pairs poked before the run.
struct Case {
  const char* name;
  std::uint32_t address;
  std::vector<std::uint32_t> arguments;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
};

// The natives against the guest routines they replace (guest/
// sound_camera_routines.S, at the game's own addresses): from the same
// start both leave the same registers, memory and stack.
TEST(SoundAndCameraNativeContract, EachNativeLeavesWhatItsRoutineLeaves) {
  // Seeds shared by every SPU case: the register-block pointer, the shift and rounding words, the
  // key mirror, and a register word set to all ones so that partial writes show.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> spu = {
      {0x80073554, kR}, {0x8007357C, 3}, {0x80073578, 1}, {0x80073580, 8}, {0x80073584, 7},
      {0x800730EC, 0x000104}, {kR + 44, 0x100}, {kR + 0x180, 0xFFFFFFFF}, {0x80073568, 0x80090400},
      {0x80090400, 0x12345678}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;
  for (std::uint32_t i = 0; i < 24; ++i) {
    // Every third slot belongs to the owner 0x80092000 and the rest to 0x80092058, so
    // stop_mobile_sounds meets both matching and foreign slots.
    slots.push_back({kSlots + 28 * i, i % 3 == 0 ? 0x80092000 : 0x80092058});
    const std::uint32_t flags = i % 2 == 0 ? 0x101 : 0x001;
    // Even slots carry the 0x100 flag bit and odd ones do not, so the "second word" and "all"
    // cases select different slots.
    slots.push_back({kSlots + 28 * i + 12, flags << 16 | 9 << 8 | 10});  // priority, sound, flags
    slots.push_back({kSlots + 28 * i + 20, 0x1234});
    // Only slot 3 has a nonzero pointer in its last word.
    slots.push_back({kSlots + 28 * i + 24, i == 3 ? 0x80092100 : 0});
  }
  slots.push_back({0x8007623C, 0x80000000});
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> camera = {
      {0x80076EA8, 0x80094000}, {0x80076EA4, 0xA00}, {0x80094000, 0x900}, {0x80094004, 100},
      {0x80094008, 2000},       {0x80094014, 5},     {0x80076E28, 5},     {0x80076E54, 0x12345},
      {0x80076E58, 0x800},      {0x80076E5C, 0x100}, {0x80076E60, 0x300}, {0x80076E64, 0x900}};
  // Both vectors are taken by value, so each call returns a new list and the shared `spu` seeds
  // stay unchanged.
  const auto with = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> base,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // Several cases repeat one routine with arguments picked to reach each branch, for example both
  // signs of the pitch rounding and each key-bit mode.
  const Case cases[] = {
      {"spu_write_register_halfword shifted", 0x8005C540, {0xC0, 0x1FFFF, 1}, spu},
      {"spu_write_register_halfword as given", 0x8005C540, {0xC1, 0x1FFFF, 0}, spu},
      {"spu_set_voice_pitch rounded for -1", 0x8005C588, {0xFFFFFFFF, 0x1001}, spu},
      {"spu_set_voice_pitch rounded for -2", 0x8005C588, {0xFFFFFFFE, 0x1001}, spu},
      {"spu_set_voice_pitch written", 0x8005C588, {5, 0x1001}, spu},
      {"spu_set_voice_pitch on a step", 0x8005C588, {5, 0x1008}, spu},
      {"spu_force_state_control_word", 0x8005C6C8, {}, spu},
      {"register_spu_irq_callback", 0x8005C788, {0x80012345}, spu},
      {"spu_set_voice_attr", 0x8005C7AC, {0x80090500}, spu},
      {"set_spu_key_bit_position on at once", 0x8005C7D4, {1, 0xFF010002}, spu},
      {"set_spu_key_bit_position off at once", 0x8005C7D4, {0, 0x000104}, spu},
      {"set_spu_key_bit_position neither", 0x8005C7D4, {2, 1}, spu},
      {"set_spu_key_bit_position deferred on, cancelling", 0x8005C7D4, {1, 0x010001},
       with(spu, {{0x8007354C, 1}, {0x800777AC, 0x00010003}, {0x80073114, 0x100}, {0x80073118, 0x10}})},
      {"set_spu_key_bit_position deferred on beside others", 0x8005C7D4, {1, 0x010001},
       with(spu, {{0x8007354C, 1}, {0x800777AC, 0x00020004}})},
      {"set_spu_key_bit_position deferred off, cancelling", 0x8005C7D4, {0, 0x020004},
       with(spu, {{0x8007354C, 3}, {0x800777A8, 0x00030005}, {0x80073114, 0x7}})},
      {"set_spu_key_bit_position deferred off beside others", 0x8005C7D4, {0, 4},
       with(spu, {{0x8007354C, 1}, {0x800777A8, 0x00010001}})},
      {"spu_key_status without a voice", 0x8005C9D0, {0x01000000}, spu},
      {"spu_key_status keyed and sounding", 0x8005C9D0, {0x0C}, spu},
      {"spu_key_status keyed and silent", 0x8005C9D0, {0x0100}, spu},
      {"spu_key_status sounding only", 0x8005C9D0, {0x08}, with(spu, {{kR + 60, 1}})},
      {"spu_set_transfer_mode 1", 0x8005CB7C, {1}, {}},
      {"spu_set_transfer_mode 2", 0x8005CB7C, {2}, {}},
      {"stop_mobile_sounds all", 0x800562A4, {0x80092000, 1}, slots},
      {"stop_mobile_sounds with a second word", 0x800562A4, {0x80092000, 2}, slots},
      {"stop_mobile_sounds neither", 0x800562A4, {0x80092000, 3}, slots},
      {"camera_target_from_mode", 0x80034198, {}, camera},
      {"camera_rotation_from_sphere", 0x800342F8, {1, 2, 3}, camera},
      {"camera_shoulder_rotation_input right", 0x80035F58, {}, {{0x80077380, 3}}},
      {"camera_shoulder_rotation_input left", 0x80035F58, {}, {{0x80077380, 1}}},
      {"camera_shoulder_rotation_input none", 0x80035F58, {}, {{0x80075924, 9}}},
      {"camera_shoulder_rotation_input locked", 0x80035F58, {}, {{0x80078C4C, 0x1000}, {0x80077380, 1}}},
      {"camera_shoulder_rotation_input out of view", 0x80035F58, {}, {{0x80076E98, 1}, {0x80077380, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh title and core for each case, so no poked word or installed native carries over.
    test_support::BareTitle runtime;
    Game game{runtime};
    Core& core = *game.core;
    std::string error;
    ASSERT_TRUE(test_support::placeGuestProgram(core, std::string(GUEST_DIR) + "/zolte1_sound_camera_routines.exe",
                                                "sound_camera_routines", error))
        << error;
    // The natives go in after the guest program is placed, so they sit over the routines at the
    // same addresses.
    zolte1::native::registerSpuLibraryOverrides(core);
    zolte1::native::registerSoundPositionOverrides(core);
    zolte1::native::registerCameraOverrides(core);
    zolte1::native::registerCameraInputOverrides(core);
    for (const auto& [address, word] : c.words) poke32(core, address, word);
    const test_support::ContractReport report =
        test_support::checkNativeContract(core, {.address = c.address, .arguments = c.arguments});
    // An empty fault string means the native and the guest routine left the same registers, memory
    // and stack.
    EXPECT_EQ(report.faults, "");
  }
}

}  // namespace
