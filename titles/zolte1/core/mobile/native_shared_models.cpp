/*
 * Loads the shared model block and sets up its classes inside a 48-byte guest stack frame that
 * saves s0 to s3 and ra and holds 600. The block is read from the archive below the top of RAM.
 * Its models are then copied up under the reserve, and each header entry's model is set up and
 * filed in the class table. Finally the draw pools are reset.
 */
#include "titles/zolte1/core/mobile/native_shared_models.h"

#include <array>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace mobile;

constexpr std::uint32_t kRamTop = 0x80200000;
constexpr std::uint32_t kBlockLength = 0x8007A714;
constexpr std::uint32_t kBlockOffset = 0x8007A710;
constexpr std::uint32_t kReserve = 0x800755A4;
constexpr std::uint32_t kArchiveBase = 0x80076B90;
constexpr std::uint32_t kPoolTop = 0x800785FC;
constexpr std::uint32_t kCdLoader = 0x80016500;
constexpr std::uint32_t kCopyw = 0x80016958;
constexpr std::uint32_t kSetUpModel = 0x800133E0;
constexpr std::uint32_t kResetDrawPools = 0x8005B6F8;
constexpr std::uint32_t kLoadToken = 600;
constexpr std::uint32_t kMostHeaderEntries = 64;
constexpr std::uint32_t kFrame = 48;
constexpr std::string_view kLabel = "load_shared_models";

void load_shared_models(Core& core) {
  const std::uint32_t sp = core.gpr[kSp] - kFrame;
  core.gpr[kSp] = sp;
  constexpr std::array<unsigned, 5> kSaved = {kS0, kS1, kS2, kS3, kRa};
  for (std::uint32_t i = 0; i < kSaved.size(); ++i) store32(core, sp + 24 + 4 * i, core.gpr[kSaved[i]]);
  store32(core, sp + 16, kLoadToken);

  // The frame is left on every way out, a call that did not return included.
  const auto leave = [&] {
    for (std::uint32_t i = 0; i < kSaved.size(); ++i) core.gpr[kSaved[i]] = core.mem_r32(sp + 24 + 4 * i);
    core.gpr[kSp] = sp + kFrame;
  };

  const std::uint32_t length = core.mem_r32(kBlockLength);
  const std::uint32_t reserve = core.mem_r32(kReserve);
  // The block starts 2 * length below the reserve, so its end still lies length bytes under it.
  // For example, reserve 0x10000 and length 0x20000 put the block at 0x801B0000.
  const std::uint32_t load = kRamTop - (reserve + 2 * length);
  if (!callGuest(core, kCdLoader, {core.mem_r32(kArchiveBase), load, length, core.mem_r32(kBlockOffset)}, kLabel)) {
    return leave();
  }

  const std::uint32_t models = core.mem_r32(load);
  const std::uint32_t top = kRamTop - (reserve + models);
  store32(core, kPoolTop, top);
  if (!callGuest(core, kCopyw, {top, load + 2048, models}, kLabel)) return leave();

  for (std::uint32_t i = 0; i < kMostHeaderEntries; ++i) {
    const std::uint32_t entry = load + 4 + 8 * i;
    const std::uint32_t offset = core.mem_r32(entry);
    // Reads up to 64 eight-byte entries starting at load + 4. A zero offset ends the list early,
    // and each entry's second word indexes the class table.
    if (offset == 0) break;
    // Entry offsets count from the block start, and the block's first 2048 bytes are not copied.
    // Each offset is therefore rebased onto the pool top, re-read from guest memory, minus 2048.
    if (!callGuest(core, kSetUpModel, {offset + core.mem_r32(kPoolTop) - 2048}, kLabel)) return leave();
    store32(core, kClassTable + 4 * core.mem_r32(entry + 4), core.gpr[kV0]);
  }
  static_cast<void>(callGuest(core, kResetDrawPools, {0}, kLabel));
  leave();
}

}  // namespace

void registerSharedModelOverrides(Core& core) {
  installNative(core, 0x8005B7D8, "load_shared_models", &load_shared_models);
}

}  // namespace zolte1::native
