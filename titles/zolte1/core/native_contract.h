#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/native_key.h"

class Core;

// What every native override of the first title keeps to, so that the guest
// code after a call cannot tell it from the routine it replaces: results in
// v0 and v1, the routine's own leftovers in the temporaries, s0-s7, fp, sp
// and ra as at entry, stores booked as the guest's own, and guest sub-calls
// made from the machine state the routine has at its call instruction.
namespace zolte1 {

// The source of every store a native makes: booked, rolled back in a redraw
// sandbox and reported to code invalidation like a guest store.
inline constexpr psx::cpu::ExecutableWriteSource kMappedStore = psx::cpu::ExecutableWriteSource::kMappedStore;

// Installs a native at its guest routine's entry with v0 and v1 part of what
// it must leave; a refused installation stops the process.
void installNative(Core& core, std::uint32_t address, std::string_view name, psx::cpu::NativeFunction function);

// The argument at `index` of the O32 call: a0-a3, then the stack words from
// sp+16 on; read before a GuestFrame lowers sp.
std::uint32_t argument(Core& core, unsigned index);

// Runs the routine at `entry` (guest code, or the native installed there) to
// its return, with the arguments in a0 onward and one host turn's budget.
// False when it did not return: the calling native's failure, logged once
// under the label, whose guest stop ends the execution running the native;
// the native then stops where it is.
[[nodiscard]] bool callGuest(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments,
                             std::string_view label);
// The same from the guest's call instruction at `callSite`: ra holds its
// return address (callSite + 8) during the call, as callees that record
// their caller expect. ra is left so; the routine's frame puts it back.
[[nodiscard]] bool callGuestFrom(Core& core, std::uint32_t callSite, std::uint32_t entry,
                                 std::initializer_list<std::uint32_t> arguments, std::string_view label);

// The guest routine's stack frame for the length of a native: sp lowered by
// the frame size while it lives; on leaving, sp, fp, ra and s0-s7 are back
// as they were at entry, from host copies.
class GuestFrame {
 public:
  GuestFrame(Core& core, std::uint32_t size);
  ~GuestFrame();
  GuestFrame(const GuestFrame&) = delete;
  GuestFrame& operator=(const GuestFrame&) = delete;

  // The guest address of a word of the frame.
  std::uint32_t at(std::uint32_t offset) const { return sp_ + offset; }
  // Stores a register's entry value in the routine's own save slot, at the
  // point where the guest routine writes that slot.
  void storeSaved(unsigned reg, std::uint32_t offset);

 private:
  static constexpr std::array<unsigned, 11> kKept = {16, 17, 18, 19, 20, 21, 22, 23, 29, 30, 31};

  Core& core_;
  std::uint32_t sp_ = 0;
  std::array<std::uint32_t, kKept.size()> entry_{};
};

}  // namespace zolte1
