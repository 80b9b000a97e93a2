/*
 * Writes the blob-shadow scene into guest RAM. placeObjects sets the camera's position, the two
 * shadow texture words and an empty near list. Each list call then fills the next near-list entry
 * and its object record and advances the cursor, so calls follow placeObjects in the order the
 * entries should appear.
 */
#include "tests/titles/zolte1/render/mobile_shadow_scene.h"

#include "runtime/psx/core/core.h"
#include "tests/support/native_harness.h"
#include "tests/titles/zolte1/render/effects_scene.h"
#include "titles/zolte1/render/near_list.h"

namespace mobile_shadow_test {

namespace {

using test_support::peek32;
using test_support::poke32;
namespace near_list = zolte1::actors::near_list;

}  // namespace

void placeObjects(Core& core) {
  // Position words are four times view units, so the camera's y of 4 * kAcross places it kAcross
  // across.
  test_support::pokeWords(core, effects_test::kCameraPosition, effects_test::Words{0, 4 * kAcross, 0});
  poke32(core, kTextureA, kA);
  poke32(core, kTextureB, kB);
  poke32(core, near_list::kCursorWord, near_list::kStart);
}

std::uint32_t list(Core& core, const Shadow& shadow) {
  const std::uint32_t entry = peek32(core, near_list::kCursorWord);
  // Each 8-byte near-list entry has its own 88-byte record: the entry 16 bytes past kStart gets
  // the record at kObjects + 176.
  const std::uint32_t record = kObjects + 88 * ((entry - near_list::kStart) / 8);
  poke32(core, record + 12, static_cast<std::uint32_t>(4 * shadow.depth));
  // The object's y is the camera's less 4 * across, so across 0 puts it level with the camera.
  poke32(core, record + 16, static_cast<std::uint32_t>(4 * (kAcross - shadow.across)));
  poke32(core, record + 28, shadow.word);
  test_support::poke8(core, record + 71, static_cast<std::uint8_t>(shadow.bias));
  // The entry pairs the record with the shadow's size, and the cursor moves 8 bytes to the next
  // free entry.
  test_support::pokeWords(core, entry, effects_test::Words{record, shadow.size});
  poke32(core, near_list::kCursorWord, entry + 8);
  return record;
}

}  // namespace mobile_shadow_test
