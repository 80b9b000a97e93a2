#pragma once
#include <cstdint>
#include <string_view>

class Core;

// The first title's two object list routines, replaced natively by one
// body: each turns a list of object records into the object draw list the
// emitters draw, with the near list and the objects' visibility bytes.
// Culling uses the presented (possibly widened) slope; the visibility byte
// keeps the game's own 4:3 test.
namespace zolte1::actors {

struct ListPass {
  std::uint32_t pc = 0;
  std::string_view name;
  std::uint32_t objects = 0;  // the list of object record addresses, ended by 0
  bool continueNear = false;  // continue the near list where the previous pass left it
  bool limit = false;         // stop once the draw list is full
  bool copyReflection = false;
};

extern const ListPass kPrimaryListPass;
extern const ListPass kSecondaryListPass;

namespace list_memory {
inline constexpr std::uint32_t kDrawList = 0x800712F4;
// The draw list's room: 54 records of 56 bytes and the terminator; the
// secondary object list follows at 0x80071EF4.
inline constexpr std::uint32_t kDrawRecords = 54;
// What the routines answer in v0.
inline constexpr std::uint32_t kResult = 0x80075EF8;
}  // namespace list_memory

void registerListOverrides(Core& core);
void buildList(Core& core, const ListPass& pass);

}  // namespace zolte1::actors
