/*
 * Decides what entering a guest address means and serves the host services that are not guest
 * code. NativeDispatcher holds the overrides keyed by image identity and address, their install
 * order, a suppression stack and a direct-mapped cache of per-pc answers. The cache is tagged with
 * an epoch that is a reference to core.catalogGeneration, so a catalog change or an install or
 * removal makes every slot stale at once. dispatchGuestHostService takes a fresh verdict, lets the
 * side-effect journal veto it, then runs the chosen handler through runLeaf, which returns to the
 * caller's ra or ends with a pending exit request.
 */
#include "runtime/psx/cpu/native_dispatcher.h"

#include <algorithm>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/host_call_path.h"
#include "runtime/psx/cpu/mrec_executor.h"
#include "runtime/psx/cpu/native_entry.h"
#include "runtime/psx/cpu/override_differential.h"
#include "runtime/psx/cpu/side_effect_journal.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/platform_hle.h"

namespace psx::cpu {
namespace {

// MIPS register numbers: 31 is ra, and 9 is t1, whose low byte selects the BIOS function.
constexpr unsigned kRa = 31;
constexpr unsigned kT1 = 9;

ExecutionResult fault(std::uint32_t pc, std::string message) {
  return {ExecutionExitReason::kFault, pc, 0, std::move(message)};
}

// A pending exit request ends the leaf with it; otherwise the routine returns
// to the guest's ra.
ExecutionResult completeHostLeaf(Core& core, std::uint32_t ra) {
  ExecutionControl& control = core.executionControl();
  if (control.pending()) {
    // Read before consume takes the request. A request with pc 0 names no resume address of its
    // own, so the leaf resumes at ra; otherwise the pc is left as the request set it.
    const bool resumesAtReturn = control.pending()->pc == 0;
    ExecutionResult request = *control.consume(ra, 0);
    if (resumesAtReturn) core.pc = ra;
    return request;
  }
  core.pc = ra;
  return {ExecutionExitReason::kGuestReturn, ra, 0, {}};
}

// Runs `serve` as a native routine entered at `entry`: the native-entry
// marker holds interrupts and pending work back meanwhile. `serve` answers a
// fault to end the leaf with instead of returning.
template <typename Serve>
ExecutionResult runLeaf(Core& core, std::uint32_t entry, Serve&& serve) {
  // ra is read before serve runs, so a routine that rewrites gpr[31] still returns to its caller.
  const std::uint32_t ra = core.gpr[kRa];
  // Runs to the end of this function, after completeHostLeaf has set pc. At top level pc stays at
  // ra; when nested in another native routine, the destructor puts back the pc held before entry.
  const NativeEntry native(core, entry, NativeEntry::Pc::kRestoreWhenNested);
  core.pc = entry;
  if (std::optional<ExecutionResult> refused = serve()) return std::move(*refused);
  return completeHostLeaf(core, ra);
}

}  // namespace

// Folds the high halves of id and generation into the low halves. The address is shifted by 2
// because word-aligned addresses have zero low bits, and generation is shifted by 1 so that equal
// id and generation do not cancel.
std::size_t NativeDispatcher::NativeKeyHash::operator()(const NativeKey& key) const {
  const std::uint64_t id = key.image.id;
  const std::uint64_t generation = key.image.generation;
  return static_cast<std::size_t>(id ^ (id >> 32) ^ (std::uint64_t{key.address} << 2) ^
                                  ((generation ^ (generation >> 32)) << 1));
}

NativeDispatcher::NativeDispatcher(Core& core)
    : core_(core), epoch_(core.catalogGeneration), cache_(kCacheSlots) {
  // epoch_ aliases the Core's catalog generation, so a catalog change stales the cache too.
  overrides_.max_load_factor(1.0f);
}

NativeDispatcher::~NativeDispatcher() = default;

bool NativeDispatcher::install(const NativeRegistration& registration) {
  const NativeKey& key = registration.key;
  // Incomplete registrations are refused: a zero image id or generation, a null function or an
  // empty name.
  if (key.image.id == 0 || key.image.generation == 0 || registration.function == nullptr ||
      registration.name.empty()) {
    quorin::error("native-dispatch", "refused incomplete native override registration");
    return false;
  }
  // A duplicate is refused, not replaced, so the first owner keeps the key.
  if (const Entry* present = find(key)) {
    quorin::error("native-dispatch", "refused duplicate override '{}' at image {}:{} address 0x{:08X}; owned by '{}'",
                  registration.name, key.image.id, key.image.generation, key.address, present->name);
    return false;
  }
  overrides_.emplace(key, Entry{std::string(registration.name), registration.function, registration.nativeReturn});
  installOrder_.push_back(key);
  // Bumping the epoch stales every cache slot, because fresh() compares epochs. The recompiler
  // then drops blocks over the entry word. For example, 0x80012340 masks to 0x00012340, giving the
  // range [0x12340, 0x12344).
  ++epoch_;
  const std::uint32_t physical = key.address & 0x1FFFFFFFu;
  core_.mrecExecutor().invalidate({physical, physical + 4}, ExecutableWriteSource::kNative);
  return true;
}

bool NativeDispatcher::remove(const NativeKey& key) {
  if (overrides_.erase(key) == 0) return false;
  // Keeps installOrder_ in step with overrides_.
  std::erase(installOrder_, key);
  ++epoch_;
  const std::uint32_t physical = key.address & 0x1FFFFFFFu;
  core_.mrecExecutor().invalidate({physical, physical + 4}, ExecutableWriteSource::kNative);
  return true;
}

// Linear scan of a stack; the same key may be pushed more than once.
bool NativeDispatcher::suppressed(const NativeKey& key) const {
  return std::find(suppression_.begin(), suppression_.end(), key) != suppression_.end();
}

const NativeDispatcher::Entry* NativeDispatcher::find(const NativeKey& key) const {
  const auto found = overrides_.find(key);
  return found != overrides_.end() ? &found->second : nullptr;
}

std::vector<NativeRegistration> NativeDispatcher::installed() const {
  std::vector<NativeRegistration> all;
  all.reserve(overrides_.size());
  for (const auto& [key, entry] : overrides_) all.push_back({key, entry.name, entry.function, entry.nativeReturn});
  // Orders by address, then image id. Generation is not compared, and std::sort is not stable, so
  // entries equal on both keys come out in unspecified order.
  std::sort(all.begin(), all.end(), [](const NativeRegistration& a, const NativeRegistration& b) {
    return a.key.address != b.key.address ? a.key.address < b.key.address : a.key.image.id < b.key.image.id;
  });
  return all;
}

void NativeDispatcher::pushSuppression(const NativeKey& key) {
  suppression_.push_back(key);
  // Only this address's answer changes, so one slot is emptied instead of bumping the epoch.
  emptySlot(key.address);
}

void NativeDispatcher::popSuppression() {
  // Expects a non-empty stack. The slot is emptied before pop_back because back() is still needed.
  emptySlot(suppression_.back().address);
  suppression_.pop_back();
}

DispatchKind NativeDispatcher::classifyUncached(std::uint32_t pc) {
  const DispatchKind kind = resolveHostDispatch(core_, pc).kind;
  // Pad work-area entries are stored as uncacheable, so fresh() rejects them and they are
  // classified anew on every entry.
  cache_[slotIndex(pc)] = {epoch_, pc, static_cast<std::uint8_t>(kind),
                           static_cast<std::uint8_t>(Hle::isPadWorkAreaEntry(pc) ? 1 : 0)};
  return kind;
}

std::optional<ExecutionResult> NativeDispatcher::invoke(const NativeKey& key) {
  const Entry* entry = find(key);
  if (entry == nullptr || suppressed(key)) return std::nullopt;
  const NativeFunction function = entry->function;
  // An attached differential may answer in place of the override; otherwise the override runs
  // directly.
  if (differential_) {
    if (auto shadowed = differential_->intercept(key, entry->name, function, entry->nativeReturn)) return shadowed;
  }
  return invokeNativeFunction(core_, key.address, function);
}

void NativeDispatcher::attachDifferential(std::unique_ptr<OverrideDifferential> differential) {
  differential_ = std::move(differential);
}

DispatchVerdict resolveHostDispatch(Core& core, std::uint32_t pc) {
  DispatchVerdict verdict;
  verdict.kind = DispatchKind::kHostService;
  const std::uint32_t physical = pc & 0x1FFFFFFFu;
  const ImageCatalog& catalog = core.imageCatalog();
  const std::optional<ImageIdentity> owner = catalog.resolve(pc);
  // Address 0 and addresses that no image owns are never checked for an override.
  if (physical != 0 && owner) {
    const NativeKey key{*owner, pc};
    if (core.nativeDispatcher().intercepts(key)) {
      verdict.override = key;
      return verdict;
    }
  }
  if (core.game != nullptr) {
    if (const NativeFunction handler = core.game->platform().lookup(pc)) {
      verdict.stockHandler = handler;
      return verdict;
    }
    if (physical == 0xA0 || physical == 0xB0 || physical == 0xC0) {
      // The vector letter comes from the physical address: 0xB0 gives 'A' + (0x10 / 0x10) = 'B'.
      verdict.biosVector = static_cast<char>('A' + (physical - 0xA0) / 0x10);
      return verdict;
    }
    if (const Hle::PadWorkAreaAction action = core.game->hle().padWorkAreaAction(pc);
        action != Hle::PadWorkAreaAction::kNone) {
      verdict.hasPadAction = true;
      verdict.padAction = static_cast<std::uint8_t>(action);
      return verdict;
    }
  }
  // Physical 0 with nothing matched stays a host service; otherwise the owner decides between
  // guest code and no image.
  if (physical == 0) return verdict;
  verdict.kind = owner ? DispatchKind::kGuestCode : DispatchKind::kNoImage;
  return verdict;
}

ExecutionResult dispatchGuestHostService(Core& core, std::uint32_t pc) {
  const DispatchVerdict verdict = resolveHostDispatch(core, pc);
  if (verdict.kind == DispatchKind::kNoImage) {
    quorin::error("native-dispatch",
                  "guest address 0x{:08X} resolves to zero or multiple active code images; image identity lookup: {}",
                  pc, core.imageCatalog().resolve(pc) ? "CLAIMED by an active image" : "claimed by none");
    return fault(pc, "ambiguous code-image identity");
  }
  if (verdict.kind == DispatchKind::kGuestCode) return fault(pc, "guest address has no host service");
  const std::uint32_t ra = core.gpr[kRa];
  const std::uint32_t function = core.gpr[kT1] & 0xFF;
  // A journal may refuse the service. The guest then returns to ra without the handler running.
  if (core.journal != nullptr) {
    SideEffectKind kind = SideEffectKind::kPlatformService;
    std::uint32_t selector = 0;
    bool hostState = verdict.hasPadAction;
    if (verdict.override) {
      kind = SideEffectKind::kNestedOverride;
    } else if (verdict.biosVector != 0) {
      kind = SideEffectKind::kBiosCall;
      selector = function;
      // For BIOS calls the Hle decides whether host state is kept, per vector and function.
      hostState = core.game->hle().biosCallKeepsHostState(verdict.biosVector, function);
    } else if (verdict.hasPadAction) {
      kind = SideEffectKind::kPadWorkArea;
    }
    if (!core.journal->admitHostService(kind, pc, selector, hostState)) {
      core.pc = ra;
      return {ExecutionExitReason::kGuestReturn, ra, 0, {}};
    }
  }
  if (verdict.override) {
    // invoke gives nothing only if the override was removed or suppressed after the verdict was
    // taken.
    const HostCallPath path(core, pc);
    if (std::optional<ExecutionResult> result = core.nativeDispatcher().invoke(*verdict.override)) return *result;
    return fault(pc, "native override disappeared during dispatch");
  }
  if (verdict.stockHandler != nullptr) {
    return runLeaf(core, pc, [&]() -> std::optional<ExecutionResult> {
      verdict.stockHandler(core);
      return std::nullopt;
    });
  }
  if (verdict.hasPadAction) {
    return runLeaf(core, pc, [&]() -> std::optional<ExecutionResult> {
      core.game->hle().applyPadWorkAreaAction(static_cast<Hle::PadWorkAreaAction>(verdict.padAction));
      return std::nullopt;
    });
  }
  if (verdict.biosVector != 0) {
    return runLeaf(core, pc, [&]() -> std::optional<ExecutionResult> {
      // A BIOS function the Hle does not implement ends the leaf with a fault rather than a
      // return.
      if (core.game->hle().dispatchBios(verdict.biosVector, function)) return std::nullopt;
      quorin::error("native-dispatch", "unimplemented BIOS {}0:0x{:02X}", verdict.biosVector, function);
      return fault(pc, "unimplemented BIOS service");
    });
  }
  // Only physical address 0 reaches this point, and it is served as an immediate return to ra.
  core.pc = ra;
  return {ExecutionExitReason::kGuestReturn, ra, 0, {}};
}

ExecutionResult invokeNativeFunction(Core& core, std::uint32_t entry, NativeFunction function) {
  // The leaf itself never faults; any exit request left pending comes back as the result.
  return runLeaf(core, entry, [&]() -> std::optional<ExecutionResult> {
    function(core);
    return std::nullopt;
  });
}

}  // namespace psx::cpu
