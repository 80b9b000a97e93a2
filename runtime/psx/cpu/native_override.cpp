/*
 * Installs and removes native overrides, each keyed by the code image that owns its guest address
 * at the moment of the call. tryInstallNativeOverride refuses a null function, an address off a
 * word boundary, or an address no active image owns, and logs the reason for each. Otherwise it
 * hands the registration to the core's native dispatcher. installNativeOverride aborts the process
 * on any refusal, and removal resolves the owner again and asks the dispatcher to drop that key.
 */
#include "runtime/psx/cpu/native_override.h"

#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_dispatcher.h"

namespace psx::cpu {

std::optional<NativeKey> tryInstallNativeOverride(Core& core, std::uint32_t address, std::string_view name,
                                                  NativeFunction function, NativeReturn nativeReturn) {
  if (function == nullptr) {
    quorin::error("native-dispatch", "cannot install '{}' at 0x{:08X}: it has no native implementation", name, address);
    return std::nullopt;
  }
  // Blocks are entered on word boundaries only: an override elsewhere
  // would never run, which only a mistyped address can mean.
  if ((address & 3) != 0) {
    quorin::error("native-dispatch", "cannot install '{}' at 0x{:08X}: a routine starts on a word boundary", name,
                  address);
    return std::nullopt;
  }
  // The key carries the owner's image identity, so the same address under another image or
  // generation is a different key.
  const std::optional<ImageIdentity> owner = core.imageCatalog().resolve(address);
  if (!owner) {
    quorin::error("native-dispatch",
                  "cannot install '{}' at 0x{:08X}: no active image owns that address, so it cannot be attributed to "
                  "whichever module happens to be resident",
                  name, address);
    return std::nullopt;
  }
  const NativeKey key{*owner, address};
  // A refusal by the dispatcher returns nothing, with no log line written here.
  if (!core.nativeDispatcher().install({key, name, function, nativeReturn})) return std::nullopt;
  return key;
}

NativeKey installNativeOverride(Core& core, std::uint32_t address, std::string_view name, NativeFunction function,
                                NativeReturn nativeReturn) {
  const std::optional<NativeKey> key = tryInstallNativeOverride(core, address, name, function, nativeReturn);
  if (!key) std::abort();
  return *key;
}

bool removeNativeOverride(Core& core, std::uint32_t address) {
  // The owner is resolved as of now, so once another image owns the address this builds a
  // different key than the one installed, and only an override under that image can be removed.
  const std::optional<ImageIdentity> owner = core.imageCatalog().resolve(address);
  if (!owner) {
    quorin::error("native-dispatch",
                  "cannot remove the override at 0x{:08X}: no active image owns that address, so there is no key to "
                  "remove",
                  address);
    return false;
  }
  if (!core.nativeDispatcher().remove({*owner, address})) {
    quorin::error("native-dispatch", "cannot remove the override at 0x{:08X}: image {}:{} has no native owner there",
                  address, owner->id, owner->generation);
    return false;
  }
  return true;
}

}  // namespace psx::cpu
