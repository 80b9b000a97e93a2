#include "titles/zolte1/core/build_sites.h"

#include <cstdint>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_override.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_state.h"

namespace zolte1::actors {
namespace {

constexpr std::uint32_t kTextBuilder = 0x800181AC;
constexpr std::uint32_t kDigitBuilder = 0x80017FE4;
constexpr std::uint32_t kCursorBuilder = 0x80018534;

template <std::uint32_t Site>
void builder(Core& core) {
  DrawnRecords& records = nativeState(core).drawnRecords;
  const DrawnRecords::Builder outer = records.enterBuilder(core.gpr[guest::kRa]);
  // Left also when the builder did not finish in this host turn: its fills
  // so far keep their names, and the draw's later fills must not join them.
  psx::cpu::callOriginalOrPropagate(core, Site);
  records.leaveBuilder(outer);
}

}  // namespace

void registerBuildSites(Core& core) {
  constexpr auto kValue = psx::cpu::NativeReturn::Value;
  psx::cpu::installNativeOverride(core, kTextBuilder, "zolte1-text-builder", &builder<kTextBuilder>, kValue);
  psx::cpu::installNativeOverride(core, kDigitBuilder, "zolte1-digit-builder", &builder<kDigitBuilder>, kValue);
  psx::cpu::installNativeOverride(core, kCursorBuilder, "zolte1-cursor-builder", &builder<kCursorBuilder>, kValue);
}

}  // namespace zolte1::actors
