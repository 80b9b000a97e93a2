/*
 * Writes the object-list scene into guest RAM through the harness's pokes. placeScene sets the
 * camera, the class's two model slots and an empty near list. placeObject fills one 88-byte object
 * record from an ObjectSetup, and placeList writes count alike records plus a zero-ended list of
 * their addresses. recordCount reads back how many records a list build left in the draw list.
 */
#include "tests/titles/zolte1/render/list_scene.h"

#include "runtime/psx/core/core.h"
#include "tests/support/native_harness.h"
#include "titles/zolte1/render/list_build.h"
#include "titles/zolte1/render/near_list.h"

namespace title1_list_test {
namespace {

using test_support::poke16;
using test_support::poke32;
using test_support::poke8;
namespace near_list = zolte1::actors::near_list;

constexpr std::uint32_t kCameraPosition = 0x80076DF8;
constexpr std::uint32_t kCameraRotation = 0x80076DD0;
constexpr std::uint32_t kModelTable = 0x80076378;

}  // namespace

void placeScene(Core& core) {
  for (std::uint32_t i = 0; i < 3; ++i) poke32(core, kCameraPosition + 4 * i, 0);
  // The rotation's nine 16-bit entries are packed two to a word, so 0x1000 (1.0 in 4.12 fixed
  // point) in words 0, 2 and 4 lands on the diagonal.
  const std::uint32_t identity[] = {0x1000, 0, 0x1000, 0, 0x1000};
  test_support::pokeWords(core, kCameraRotation, identity);
  poke32(core, kModelTable, kModelSet);
  // Slot 0 of the class is the word 56 bytes into the model set, and slot 1 the word at 60.
  poke32(core, kModelSet + 56, kModelA);
  poke32(core, kModelSet + 60, kModelB);
  // Byte 7 of a model holds its radius and byte 11 its depth shift: 3 for model A and 5 for model
  // B.
  poke8(core, kModelA + 7, kRadius);
  poke8(core, kModelA + 11, 3);
  poke8(core, kModelB + 11, 5);
  // Frame entries are 8 bytes from byte 36, so frame 2's byte 6 is at 36 + 16 + 6 = 58.
  poke8(core, kModelA + 36 + 8 * 2 + 6, 0x21);  // frame 2's shadow byte
  poke32(core, near_list::kCursorWord, near_list::kStart);
}

void placeObject(Core& core, std::uint32_t object, const ObjectSetup& s) {
  // Positions are stored at four times view units, with across and up negated: depth 1000 writes
  // 4000, and across 3 writes -12.
  poke32(core, object + 12, static_cast<std::uint32_t>(s.depth * 4));
  poke32(core, object + 16, static_cast<std::uint32_t>(-s.across * 4));
  poke32(core, object + 20, static_cast<std::uint32_t>(-s.up * 4));
  // The shadow flag is bit 31 of word 28; the word's other bits are written as 0.
  poke32(core, object + 28, s.castsShadow ? 0x80000000u : 0);
  poke16(core, object + 54, 0);
  poke32(core, object + 60, s.animation);
  poke8(core, object + 64, s.tween);
  poke32(core, object + 68, s.angle);
  poke8(core, object + 75, 0x45);  // LOD distance 5 x 256
  poke32(core, object + 76, s.reflection);
  poke16(core, object + 80, s.distance);
  poke8(core, object + 87, s.scale);
}

void placeList(Core& core, std::uint32_t list, std::uint32_t count, const ObjectSetup& s) {
  for (std::uint32_t i = 0; i < count; ++i) {
    placeObject(core, objectAt(i), s);
    poke32(core, list + 4 * i, objectAt(i));
  }
  // The zero word after the last address ends the list, so a count of 0 writes only this
  // terminator.
  poke32(core, list + 4 * count, 0);
}

std::uint32_t recordCount(Core& core) {
  // The count stops at the first record whose first word is 0, or at 100, so a draw list without a
  // zero word still ends.
  std::uint32_t n = 0;
  while (n < 100 && test_support::peek32(core, zolte1::actors::list_memory::kDrawList + kRecordBytes * n) != 0) ++n;
  return n;
}

}  // namespace title1_list_test
