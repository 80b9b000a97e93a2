/*
 * Copies twelve guest registers, numbers 16 to 23 and 28 to 31, into consecutive words from `area`
 * through the mapped-store write path.
 */
#include "game/render/guest_render_globals.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"

namespace zolte::guest_render_globals {

void spillBorrowedRegisters(Core& core, std::uint32_t area) {
  constexpr unsigned kBorrowed[] = {16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31};
  for (const unsigned reg : kBorrowed) {
    core.mem_w32(area, core.gpr[reg], psx::cpu::ExecutableWriteSource::kMappedStore);
    area += 4;
  }
}

}  // namespace zolte::guest_render_globals
