#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Core;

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

const char* sideEffectKindName(SideEffectKind kind);
const char* sideEffectPathName(SideEffectMode mode);

struct SideEffect {
  SideEffectKind kind = SideEffectKind::kDeviceRead;
  std::uint32_t address = 0;  // the device register, the service, or the SYSCALL's pc
  std::uint32_t width = 0;    // bytes, for device accesses
  std::uint32_t value = 0;    // the value read or written, or the function number
  bool operator==(const SideEffect&) const = default;
};

std::string describeSideEffect(const SideEffect& effect);

inline constexpr std::size_t kMaxSideEffectsPerCall = 1'048'576;

struct JournalBoundViolation {
  SideEffectMode mode = SideEffectMode::kOriginal;
  SideEffect offending;  // the first refused effect
  std::uint64_t journaled = 0;
  std::uint64_t refused = 0;
  bool stopped = false;

  std::string describe() const;
};

// Raised only while native code runs, never through recompiled code: inside
// a recompiler run the executor is asked to stop and raises it on return.
struct DiscardedRunTouchedDevice {};
struct JournalBoundExceeded {};

// The effects one call has beyond guest registers and memory: device
// accesses, host services, SYSCALLs and pending work. While installed in a
// machine those paths ask it whether to perform each effect.
//   original:  performed and recorded.
//   native:    a replay beside a recorded guest run; device reads are
//              answered from the record, nothing else reaches a device.
//   discarded: a sandboxed run to be rolled back; its first device access or
//              host-state-keeping service stops it.
class SideEffectJournal {
 public:
  // The innermost return addresses captured when a discarded run stopped.
  struct Callers {
    std::array<std::uint32_t, 6> returnAddresses{};
    std::uint32_t count = 0;
  };
  // 1: the service keeps host-side state that a rollback cannot undo.
  using HostState = bool;

  SideEffectJournal(SideEffectMode mode, std::span<const SideEffect> recorded);

  SideEffectMode mode() const { return mode_; }
  std::span<const SideEffect> effects() const { return effects_; }
  const std::optional<std::string>& unreplayable() const { return unreplayable_; }
  const std::optional<JournalBoundViolation>& boundViolation() const { return boundViolation_; }
  const std::optional<SideEffect>& discardStop() const { return discardStop_; }
  const Callers& discardStopCallers() const { return discardStopCallers_; }

  void recordDeviceRead(std::uint32_t address, std::uint32_t width, std::uint32_t value);
  std::optional<std::uint32_t> replayDeviceRead(std::uint32_t address, std::uint32_t width);
  bool admitDeviceWrite(std::uint32_t address, std::uint32_t width, std::uint32_t value);
  bool admitHostService(SideEffectKind kind, std::uint32_t address, std::uint32_t function, HostState hostState);
  bool admitSyscall(std::uint32_t function, std::uint32_t pc);
  bool admitPendingWork();
  // A change of host-side state that no snapshot holds (host packets and the
  // like): a native replay must not apply it a second time, so it is refused
  // there and the call cannot be compared.
  bool admitHostState(std::string_view what);
  bool withholdsGuestTime() const { return mode_ != SideEffectMode::kOriginal; }
  // Host services a discarded run skips and goes on; fatal on other modes.
  void withhold(std::span<const std::uint32_t> addresses);
  void markUnreplayable(std::string text);

  void stopDiscardedRun(const SideEffect& effect);
  // Called by the executor after each recompiler run.
  void stopDeferredDiscardedRun();

  // Installs a journal in a machine for its lifetime; scopes nest.
  class Scope {
   public:
    Scope(Core& core, SideEffectJournal& journal);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Core& core_;
    SideEffectJournal* previous_;
  };

  // Wraps every recompiler run: while one is open nothing may be raised.
  class TranslatedExecutionScope {
   public:
    explicit TranslatedExecutionScope(Core& core);
    ~TranslatedExecutionScope();
    TranslatedExecutionScope(const TranslatedExecutionScope&) = delete;
    TranslatedExecutionScope& operator=(const TranslatedExecutionScope&) = delete;

   private:
    SideEffectJournal* journal_;
  };

 private:
  // Appends within the bound; answers whether the effect was logged.
  bool append(const SideEffect& effect);
  void keepReason(const SideEffect& effect);

  SideEffectMode mode_;
  std::span<const SideEffect> recorded_;
  std::vector<SideEffect> effects_;
  std::optional<std::string> unreplayable_;
  std::vector<std::uint32_t> withheldServices_;
  std::optional<JournalBoundViolation> boundViolation_;
  std::uint32_t translatedDepth_ = 0;
  Core* core_ = nullptr;
  bool stopRequested_ = false;
  std::optional<SideEffect> discardStop_;
  Callers discardStopCallers_;
};

}  // namespace psx::cpu
