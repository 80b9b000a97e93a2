/*
 * Turns guest code that lands in RAM into catalog images named by their SHA-256. digest hashes
 * bytes into a hex name and a 64-bit key, and activate registers "<module> SHA-256 <hex>" over a
 * range with that key. Two publishers decide when a landing counts. publishLanding, after a DMA
 * transfer, activates the whole code-module window once a transfer lands wholly inside it.
 * publishStockReadLanding, after a native read, checks the landing against RAM and the window,
 * then activates just the landed bytes.
 */
#include "runtime/psx/core/code_module.h"

#include <fmt/format.h>

#include "quorin/digest.h"
#include "quorin/log.h"
#include "runtime/psx/cd/stock_read_landing.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/game/game_runtime.h"

namespace psx::code_module {
namespace {

const quorin::Channel cdLog{"cd"};

constexpr const char* kLandingOutsideRam = "the landed range is empty or does not fit guest main RAM";

// The range must lie inside RAM. Both callers check this before calling.
Digest digestOfRam(Core& core, GuestAddressRange range) {
  return digest({core.ram.data() + range.begin, range.end - range.begin});
}

}  // namespace

Digest digest(std::span<const std::uint8_t> bytes) {
  const quorin::content::Sha256Digest sum = quorin::content::sha256(bytes);
  std::uint64_t key = 0;
  // The first eight hash bytes are folded big-endian: bytes 01 02 ... 08 give the key
  // 0x0102030405060708.
  for (std::size_t i = 0; i < 8; ++i) key = key << 8 | sum[i];
  return {quorin::content::sha256_hex(sum), key};
}

psx::cpu::ImageIdentity activate(Core& core, std::string_view moduleName, GuestAddressRange range,
                                 const Digest& digest) {
  return core.imageCatalog().activate(fmt::format("{} SHA-256 {}", moduleName, digest.hex), range, digest.key);
}

void publishLanding(Core& core, GuestAddressRange landed) {
  const GuestAddressRange window = core.runtime.guestCodeModuleWindow();
  // An empty landing or an empty window activates nothing.
  if (landed.begin >= landed.end || window.begin >= window.end) return;
  // A transfer that straddles the window is ignored: a landing at 0x1000..0x3000 does nothing for
  // a window at 0x2000..0x8000.
  if (landed.begin < window.begin || landed.end > window.end) return;
  // A window beyond main RAM has no bytes to digest.
  if (window.end > Core::kRamBytes) return;
  // When the catalog already resolves the window, nothing is hashed or activated again.
  if (core.imageCatalog().resolve(window)) return;
  // The digest covers the whole window, not just the landed bytes.
  const psx::cpu::ImageIdentity image = activate(core, "guest-code-module", window, digestOfRam(core, window));
  quorin::info("code-module",
               "activated guest code module 0x{:08X}..0x{:08X} (image {} generation {}) after a CD transfer landed at "
               "0x{:08X}",
               window.begin | Core::kKseg0, window.end | Core::kKseg0, image.id, image.generation,
               landed.begin | Core::kKseg0);
}

std::optional<Digest> publishStockReadLanding(Core& core, const psx::cd::StockReadLanding& landing,
                                              GuestAddressRange window) {
  // Masking folds segment addresses to physical: 0x80010000 becomes 0x00010000.
  const std::uint32_t begin = landing.address & 0x1FFFFFFFu;
  const std::uint32_t bytes = landing.bytes;
  // The subtraction avoids overflow in begin + bytes. A landing at begin 0x1FF000 with 0x2000
  // bytes is refused, since only 0x1000 bytes of RAM remain.
  if (begin >= Core::kRamBytes || bytes == 0 || Core::kRamBytes - begin < bytes) {
    psx::cpu::requestExecutionExit(core, {psx::cpu::ExecutionExitReason::kFault, core.pc, 0,
                                          std::string("stock CdRead landing refused: ") + kLandingOutsideRam});
    quorin::error("cd", "stock CdRead landing of {} byte(s) at 0x{:08X} from LBA {} was NOT published as an image: {}",
                  bytes, landing.address, landing.lba, kLandingOutsideRam);
    return std::nullopt;
  }
  const GuestAddressRange landed{begin, begin + bytes};
  const bool inWindow = window.begin <= landed.begin && landed.end <= window.end;
  // With no window, every landing that fits RAM is published. With a window, one outside it or
  // straddling its edge gives nothing, without a fault.
  if (window.begin < window.end && !inWindow) return std::nullopt;
  Digest published = digestOfRam(core, landed);
  const psx::cpu::ImageIdentity image = activate(core, "CD read", landed, published);
  quorin::debug(cdLog, "stock CdRead of {} sector(s) from LBA {} published as image {} generation {}: "
                       "0x{:08X}..0x{:08X}, SHA-256 {}",
                landing.sectors, landing.lba, image.id, image.generation, landing.address, landing.address + bytes,
                published.hex);
  return published;
}

}  // namespace psx::code_module
