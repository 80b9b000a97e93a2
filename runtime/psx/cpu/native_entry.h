#pragma once
#include <cstdint>

#include "runtime/psx/core/core.h"

namespace psx::cpu {

// Sets the Core's native-execution markers (interrupts and pending work wait
// while they are set) for its lifetime, then puts them and the pc back: always,
// or only when it was nested in another native routine.
class NativeEntry {
 public:
  enum class Pc : std::uint8_t { kRestoreWhenNested, kRestore };

  NativeEntry(Core& core, std::uint32_t entry, Pc pc)
      : core_(core), pc_(core.pc), entry_(core.nativeEntry), site_(core.placingSite),
        restorePc_(pc == Pc::kRestore || core.nativeEntry != 0) {
    core.nativeEntry = entry;
    core.placingSite = entry;
  }
  ~NativeEntry() {
    core_.nativeEntry = entry_;
    core_.placingSite = site_;
    if (restorePc_) core_.pc = pc_;
  }
  NativeEntry(const NativeEntry&) = delete;
  NativeEntry& operator=(const NativeEntry&) = delete;

 private:
  Core& core_;
  std::uint32_t pc_;
  std::uint32_t entry_;
  std::uint32_t site_;
  bool restorePc_;
};

}  // namespace psx::cpu
