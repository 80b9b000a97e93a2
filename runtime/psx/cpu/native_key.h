#pragma once
#include <cstdint>
#include <string_view>

#include "runtime/psx/cpu/image_catalog.h"

class Core;

namespace psx::cpu {

// A native override's place: the code image it replaces code of, and the
// guest address as given (an uncached alias is another key).
struct NativeKey {
  ImageIdentity image;
  std::uint32_t address = 0;
  bool operator==(const NativeKey&) const = default;
};

// Whether v0 and v1 belong to what the override must leave as the guest
// routine would.
enum class NativeReturn : std::uint8_t { Value = 0, Void = 1 };

using NativeFunction = void (*)(Core& core);

struct NativeRegistration {
  NativeKey key;
  std::string_view name;
  NativeFunction function = nullptr;
  NativeReturn nativeReturn = NativeReturn::Value;
};

}  // namespace psx::cpu
