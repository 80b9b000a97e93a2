#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/cpu/native_key.h"

class Core;

namespace psx::cpu {

class OverrideDifferential;

enum class DispatchKind : std::uint8_t { kGuestCode = 0, kHostService = 1, kNoImage = 2 };

// What entering one guest address means.
struct DispatchVerdict {
  DispatchKind kind = DispatchKind::kNoImage;
  std::optional<NativeKey> override;
  NativeFunction stockHandler = nullptr;
  bool hasPadAction = false;
  std::uint8_t padAction = 0;
  char biosVector = 0;  // 'A', 'B' or 'C'
};

// The native overrides of one Core, keyed by the code image and address they
// replace, and the per-address decision between guest code and host service
// that the executor asks at every block entry.
class NativeDispatcher {
 public:
  struct Entry {
    std::string name;
    NativeFunction function = nullptr;
    NativeReturn nativeReturn = NativeReturn::Value;
  };
  struct NativeKeyHash {
    std::size_t operator()(const NativeKey& key) const;
  };

  explicit NativeDispatcher(Core& core);
  ~NativeDispatcher();
  NativeDispatcher(const NativeDispatcher&) = delete;
  NativeDispatcher& operator=(const NativeDispatcher&) = delete;

  bool install(const NativeRegistration& registration);
  bool remove(const NativeKey& key);
  bool isInstalled(const NativeKey& key) const { return overrides_.contains(key); }
  // The installed overrides in the order they were installed.
  const std::vector<NativeKey>& installOrder() const { return installOrder_; }
  bool suppressed(const NativeKey& key) const;
  bool intercepts(const NativeKey& key) const { return isInstalled(key) && !suppressed(key); }
  const Entry* find(const NativeKey& key) const;
  // Every installed override, by address; the names stay valid while the
  // override does.
  std::vector<NativeRegistration> installed() const;

  // An override is switched off while its guest original runs.
  void pushSuppression(const NativeKey& key);
  void popSuppression();

  // One slot comparison when the cached answer is fresh.
  DispatchKind classify(std::uint32_t pc) {
    const Slot& slot = cache_[slotIndex(pc)];
    if (fresh(slot, pc)) return static_cast<DispatchKind>(slot.kind);
    return classifyUncached(pc);
  }
  // The cached answer alone: false when it is not fresh.
  bool knownGuestCode(std::uint32_t pc) const {
    const Slot& slot = cache_[slotIndex(pc)];
    return fresh(slot, pc) && static_cast<DispatchKind>(slot.kind) == DispatchKind::kGuestCode;
  }
  DispatchKind classifyUncached(std::uint32_t pc);

  // Runs an installed, unsuppressed override as a guest leaf; nothing when
  // there is none.
  std::optional<ExecutionResult> invoke(const NativeKey& key);
  void attachDifferential(std::unique_ptr<OverrideDifferential> differential);
  OverrideDifferential* differential() const { return differential_.get(); }

 private:
  static constexpr std::size_t kCacheSlots = 16384;
  struct Slot {
    DispatchEpoch epoch = 0;  // 0: empty
    std::uint32_t pc = 0;
    std::uint8_t kind = 0;
    std::uint8_t uncacheable = 0;
  };
  static std::size_t slotIndex(std::uint32_t pc) { return (pc >> 2) & (kCacheSlots - 1); }
  bool fresh(const Slot& slot, std::uint32_t pc) const {
    return slot.epoch == epoch_ && slot.pc == pc && slot.uncacheable == 0;
  }
  void emptySlot(std::uint32_t pc) { cache_[slotIndex(pc)] = Slot{}; }

  Core& core_;
  DispatchEpoch& epoch_;
  std::unordered_map<NativeKey, Entry, NativeKeyHash> overrides_;
  std::vector<NativeKey> installOrder_;
  std::vector<NativeKey> suppression_;
  std::vector<Slot> cache_;
  std::unique_ptr<OverrideDifferential> differential_;
};

// Classifies pc without the cache: an override of the newest image holding
// it, then (with a Game) a stock-library binding, a BIOS vector or a pad
// work-area entry, then address 0; else guest code when an image holds it.
DispatchVerdict resolveHostDispatch(Core& core, std::uint32_t pc);
// Serves the host service at pc as a guest leaf returning to ra.
ExecutionResult dispatchGuestHostService(Core& core, std::uint32_t pc);
// Runs a native function as a guest leaf entered at `entry`.
ExecutionResult invokeNativeFunction(Core& core, std::uint32_t entry, NativeFunction function);

}  // namespace psx::cpu
