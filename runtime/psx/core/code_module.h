#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/psx/core/guest_types.h"

class Core;

namespace psx::cd {
struct StockReadLanding;
}
namespace psx::cpu {
struct ImageIdentity;
}

// Code the game loads from the disc at run time becomes a named image in the
// machine's catalog, so that native overrides keyed by image find it.
namespace psx::code_module {

struct Digest {
  // SHA-256 as 64 lower-case hexadecimal characters.
  std::string hex;
  // The digest's first eight bytes read big-endian.
  std::uint64_t key = 0;
};

Digest digest(std::span<const std::uint8_t> bytes);

// Activates the image "<module name> SHA-256 <hex>" over the range.
psx::cpu::ImageIdentity activate(Core& core, std::string_view moduleName, GuestAddressRange range,
                                 const Digest& digest);

// After a CD-ROM DMA transfer: activates the title's code-module window once
// a transfer lands wholly inside it.
void publishLanding(Core& core, GuestAddressRange landed);

// After a native CD read: publishes the landed bytes when they lie inside the
// window (or there is none). A landing that does not fit main RAM stops the
// guest run with a fault.
std::optional<Digest> publishStockReadLanding(Core& core, const psx::cd::StockReadLanding& landing,
                                              GuestAddressRange window);

}  // namespace psx::code_module
