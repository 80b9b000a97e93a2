#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/core/core.h"

namespace psx::cpu {

enum class SideEffectKind : std::uint8_t {
  kDeviceRead = 0,
  kDeviceWrite = 1,
  kNestedOverride = 2,
  kPlatformService = 3,
  kBiosCall = 4,
  kPadWorkArea = 5,
  kSyscall = 6,
  kPendingWork = 7,
};

enum class SideEffectMode : std::uint8_t { kOriginal = 0, kNative = 1, kDiscarded = 2 };

struct SideEffect {
  SideEffectKind kind = SideEffectKind::kDeviceRead;
  std::uint32_t address = 0;
  std::uint32_t width = 0;
  std::uint32_t value = 0;
  bool operator==(const SideEffect&) const = default;
};

// The device accesses of one guest call. Stand-in: device reads replay the
// recorded reads of the same register in order, and only the original mode
// lets a device write, a host service or pending work through; the other
// modes withhold guest time. A discarded run is never stopped.
class SideEffectJournal {
 public:
  SideEffectJournal(SideEffectMode mode, std::span<const SideEffect> recorded) : mode_(mode), recorded_(recorded) {}

  SideEffectMode mode() const { return mode_; }
  std::span<const SideEffect> effects() const { return effects_; }

  std::optional<std::uint32_t> replayDeviceRead(std::uint32_t address, std::uint32_t width) {
    for (; replayed_ < recorded_.size(); ++replayed_) {
      const SideEffect& effect = recorded_[replayed_];
      if (effect.kind == SideEffectKind::kDeviceRead && effect.address == address && effect.width == width) {
        return recorded_[replayed_++].value;
      }
    }
    return std::nullopt;
  }
  void recordDeviceRead(std::uint32_t address, std::uint32_t width, std::uint32_t value) {
    effects_.push_back({SideEffectKind::kDeviceRead, address, width, value});
  }
  bool admitDeviceWrite(std::uint32_t address, std::uint32_t width, std::uint32_t value) {
    effects_.push_back({SideEffectKind::kDeviceWrite, address, width, value});
    return mode_ == SideEffectMode::kOriginal;
  }

  bool admitHostService(SideEffectKind kind, std::uint32_t address, std::uint32_t function, bool) {
    effects_.push_back({kind, address, 0, function});
    return mode_ == SideEffectMode::kOriginal;
  }
  bool admitSyscall(std::uint32_t selector, std::uint32_t pc) {
    effects_.push_back({SideEffectKind::kSyscall, pc, 0, selector});
    return mode_ == SideEffectMode::kOriginal;
  }
  bool admitPendingWork() {
    if (mode_ != SideEffectMode::kOriginal) return false;
    effects_.push_back({SideEffectKind::kPendingWork, 0, 0, 0});
    return true;
  }
  bool withholdsGuestTime() const { return mode_ != SideEffectMode::kOriginal; }
  void stopDeferredDiscardedRun() {}

  // Installs a journal in a machine for its lifetime; scopes nest.
  class Scope {
   public:
    Scope(Core& core, SideEffectJournal& journal) : core_(core), previous_(core.journal) { core.journal = &journal; }
    ~Scope() { core_.journal = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Core& core_;
    SideEffectJournal* previous_;
  };

  // Wraps every recompiler run; with no run ever stopped here it has
  // nothing to count.
  class TranslatedExecutionScope {
   public:
    explicit TranslatedExecutionScope(Core&) {}
  };

 private:
  SideEffectMode mode_;
  std::span<const SideEffect> recorded_;
  std::size_t replayed_ = 0;
  std::vector<SideEffect> effects_;
};

}  // namespace psx::cpu
