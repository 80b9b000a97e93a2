/*
 * Runs one guest function across as many host turns as it needs. begin checks the entry and primes
 * ra with the return address. advance runs one turn: the first runs the entry or the override's
 * original, and later ones resume from the saved pc. Whenever a turn suspends, advance snapshots
 * the 32 general registers, HI, LO and pc, and restores them before the next turn. callToReturn
 * and the free functions drive advance in a loop, while save and load persist the whole state,
 * snapshot included.
 */
#include "runtime/psx/cpu/resumable_guest_call.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call_census.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/platform/blob.h"

namespace psx::cpu {
namespace {

const quorin::Channel guestCallLog{"guest-call"};

// Size tag of the saved register block, 35 words of 4 bytes; load refuses any other tag.
constexpr std::uint32_t kRegisterBlockBytes = 140;
// Turn cap for callOriginalResumingToExit, which otherwise keeps looping while turns run out of
// budget.
constexpr std::uint32_t kCallOriginalTurnCap = 65;

}  // namespace

void ResumableGuestCall::begin(Core& core, std::string owner, GuestCallSite site, std::uint32_t turnCap) {
  // One object holds one call at a time, since beginning another would overwrite the pending
  // call's saved registers and resume pc.
  if (active_) {
    quorin::error("guest-call", "{} began a second call at 0x{:08X} while 0x{:08X} is still suspended at 0x{:08X}",
                  owner, site.entry, site_.entry, resumePc_);
    std::abort();
  }
  if (!core.imageCatalog().resolve(site.entry)) {
    quorin::error("guest-call",
                  "{}: guest entry 0x{:08X} is in NO loaded code image, so it is not a guest address at all: it is a "
                  "value this owner passed through unexamined. Refused here, where the owner can still be named, "
                  "rather than at the dispatcher",
                  owner, site.entry);
    std::abort();
  }
  core_ = &core;
  owner_ = std::move(owner);
  site_ = site;
  turnCap_ = turnCap;
  resumePc_ = site.entry;
  turns_ = 0;
  cycles_ = 0;
  active_ = true;
  // With ra set, the guest's own return jumps to site.returnAddress.
  core.gpr[31] = site.returnAddress;
}

CallStep ResumableGuestCall::advance(std::optional<NativeKey> key, std::optional<ExecutionBudget> budget) {
  CallStep step;
  // CallStep starts as kFailed, so this return and every later one that sets no status reports
  // failure.
  if (core_ == nullptr || !active_) {
    step.message = "resumed a guest call that is not pending";
    return step;
  }
  Core& core = *core_;
  // A cap of 0 means no cap. With the default of 8, the ninth advance fails without running any
  // guest code.
  if (turnCap_ != 0 && turns_ >= turnCap_) {
    step.pc = resumePc_;
    step.turns = turns_;
    step.cycles = cycles_;
    step.message = "the call reached its turn cap";
    return step;
  }
  // Between turns the core may have run other code, and setSuspendedRegister may have edited the
  // block, so the snapshot is put back first. The first turn runs on the registers that begin
  // left.
  if (turns_ > 0) {
    std::copy(saved_.begin(), saved_.begin() + 32, core.gpr.begin());
    core.hi = saved_[32];
    core.lo = saved_[33];
    core.pc = saved_[34];
  }
  const ExecutionBudget turnBudget = budget ? *budget : ExecutionBudget::currentTurn(core);
  ExecutionResult turn;
  if (turns_ == 0) {
    turn = key ? callOriginal(core, *key, turnBudget) : dispatchGuest(core, site_.entry, turnBudget, owner_);
  } else {
    turn = key ? resumeOriginal(core, *key, resumePc_, site_.returnAddress, turnBudget)
               : resumeGuestToReturn(core, site_, resumePc_, turnBudget);
  }
  cycles_ += turn.cycles;
  ++turns_;
  step.pc = turn.pc;
  step.turns = turns_;
  step.cycles = cycles_;
  step.exitReason = turn.reason;
  switch (turn.reason) {
    case ExecutionExitReason::kBudgetExhausted:
      // A turn that ran out of budget without executing anything would make no progress when
      // resumed, so it fails instead of suspending.
      if (turn.cycles == 0) {
        step.message = "the guest call exhausted a host turn having consumed no guest cycles";
        return step;
      }
      [[fallthrough]];
    case ExecutionExitReason::kFrameBoundary:
    case ExecutionExitReason::kCooperativeYield:
      step.status = CallStatus::kSuspended;
      quorin::debug(guestCallLog, "{} suspended after turn {} at pc=0x{:08X} ra=0x{:08X}", owner_, turns_, turn.pc,
                    core.gpr[31]);
      resumePc_ = turn.pc;
      // The snapshot is taken after the turn, so it holds the registers exactly where the guest
      // stopped.
      std::copy(core.gpr.begin(), core.gpr.end(), saved_.begin());
      saved_[32] = core.hi;
      saved_[33] = core.lo;
      saved_[34] = core.pc;
      return step;
    case ExecutionExitReason::kGuestReturn:
      step.status = CallStatus::kCompleted;
      active_ = false;
      // Clearing active_ lets the object begin another call.
      core.guestCallCensus().recordCompleted(site_.entry, site_.returnAddress, turns_, cycles_);
      step.v0 = core.gpr[2];
      return step;
    default:
      step.message = fmt::format("the guest call exited as {}: {}", executionExitName(turn.reason), turn.message);
      return step;
  }
}

std::uint32_t ResumableGuestCall::callToReturn(std::optional<NativeKey> key) {
  for (;;) {
    const CallStep step = advance(key);
    if (step.status == CallStatus::kSuspended) continue;
    if (step.status == CallStatus::kCompleted) return step.v0;
    quorin::error("guest-call",
                  "{}: guest call 0x{:08X} to return address 0x{:08X} refused after {} host turn(s) and {} cycles, "
                  "stopped at 0x{:08X}: {}",
                  owner_, site_.entry, site_.returnAddress, step.turns, step.cycles, step.pc, step.message);
    std::abort();
  }
}

void ResumableGuestCall::requireSuspended(unsigned index) const {
  // Only general registers can be read or patched, and only after a turn has suspended; before the
  // first turn no snapshot has been taken.
  if (index < 32 && active_ && turns_ > 0) return;
  quorin::error("guest-call", "{}: no suspended turn holds register {}", owner_, index);
  std::abort();
}

std::uint32_t ResumableGuestCall::suspendedRegister(unsigned index) const {
  requireSuspended(index);
  return saved_[index];
}

void ResumableGuestCall::setSuspendedRegister(unsigned index, std::uint32_t value) {
  requireSuspended(index);
  saved_[index] = value;
}

void ResumableGuestCall::save(psx::platform::BlobWriter& writer) const {
  // Layout: owner length and bytes, entry, return address, resume pc, turn cap, turns, 64-bit
  // cycles, the block size tag, the 35 register words, then the active flag as one byte. The core
  // pointer is not written; load takes it as a parameter.
  writer.u32(static_cast<std::uint32_t>(owner_.size()));
  writer.bytes({reinterpret_cast<const std::uint8_t*>(owner_.data()), owner_.size()});
  writer.u32(site_.entry);
  writer.u32(site_.returnAddress);
  writer.u32(resumePc_);
  writer.u32(turnCap_);
  writer.u32(turns_);
  writer.u64(cycles_);
  writer.u32(kRegisterBlockBytes);
  for (const std::uint32_t value : saved_) writer.u32(value);
  writer.u8(active_ ? 1 : 0);
}

bool ResumableGuestCall::load(Core& core, psx::platform::BlobReader& reader, std::string& error) {
  // Fields decode into a fresh object, which replaces *this only on success.
  ResumableGuestCall loaded;
  bool decoded = true;
  // A length past what remains is refused before anything is allocated.
  const std::uint32_t ownerLength = reader.u32();
  if (ownerLength > reader.remaining()) {
    decoded = false;
  } else {
    loaded.owner_.resize(ownerLength);
    reader.bytes({reinterpret_cast<std::uint8_t*>(loaded.owner_.data()), ownerLength});
    loaded.site_.entry = reader.u32();
    loaded.site_.returnAddress = reader.u32();
    loaded.resumePc_ = reader.u32();
    loaded.turnCap_ = reader.u32();
    loaded.turns_ = reader.u32();
    loaded.cycles_ = reader.u64();
    // The tag must be exactly 140, and 140 bytes must remain, before the block is read.
    decoded = reader.u32() == kRegisterBlockBytes && reader.remaining() >= kRegisterBlockBytes;
    if (decoded) {
      for (std::uint32_t& value : loaded.saved_) value = reader.u32();
      const std::uint8_t active = reader.u8();
      // Any byte other than 0 or 1 counts as undecodable rather than as true.
      decoded = active <= 1;
      loaded.active_ = active == 1;
    }
  }
  // reader.ok() is checked as well, so a failed read in any field after the length check still
  // refuses the section.
  if (!decoded || !reader.ok()) {
    error = fmt::format("the guest call section is {} bytes and did not decode ({} consumed)", reader.size(),
                        reader.position());
    return false;
  }
  loaded.core_ = &core;
  *this = std::move(loaded);
  return true;
}

std::uint32_t callGuestToReturnResuming(Core& core, std::string owner, std::uint32_t entry,
                                        std::uint32_t returnAddress, std::optional<NativeKey> key,
                                        std::uint32_t turnCap) {
  ResumableGuestCall call;
  call.begin(core, std::move(owner), {entry, returnAddress}, turnCap);
  return call.callToReturn(key);
}

std::uint32_t callOriginalResumingToReturn(Core& core, std::string owner, std::uint32_t address,
                                           std::uint32_t returnAddress, std::uint32_t turnCap) {
  // The key needs the image identity, so an address in no image cannot be called as an original.
  const std::optional<ImageIdentity> image = core.imageCatalog().resolve(address);
  if (!image) {
    quorin::error("guest-call",
                  "{}: the original guest body at 0x{:08X} is in NO loaded code image, so there is no key to suppress "
                  "and no identity to attribute it to",
                  owner, address);
    std::abort();
  }
  return callGuestToReturnResuming(core, std::move(owner), address, returnAddress, NativeKey{*image, address},
                                   turnCap);
}

ExecutionResult callOriginalResumingToExit(Core& core, std::string owner, const NativeKey& key) {
  ResumableGuestCall call;
  // The core's current ra becomes the return address.
  call.begin(core, std::move(owner), {key.address, core.gpr[31]}, kCallOriginalTurnCap);
  CallStep step = call.advance(key);
  // Only budget exhaustion is resumed here. A frame boundary or yield ends the loop, and the call
  // object, local to this function, is dropped with its snapshot.
  while (step.status == CallStatus::kSuspended && step.exitReason == ExecutionExitReason::kBudgetExhausted) {
    step = call.advance(key);
  }
  // A turn-cap refusal leaves exitReason at its default, kBudgetExhausted, so it reaches the
  // caller as budget exhaustion carrying the cap message.
  const ExecutionExitReason reason =
      step.status == CallStatus::kCompleted ? ExecutionExitReason::kGuestReturn : step.exitReason;
  return {reason, step.pc, step.cycles, std::move(step.message)};
}

}  // namespace psx::cpu
