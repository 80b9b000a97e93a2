/*
 * Runs a title's draw code in a sandbox that restores the machine afterwards. The constructor
 * snapshots registers, coprocessor-0, the GTE, the writer latch and the BIOS interrupt flag into
 * Saved, installs a discarding side-effect journal, arms the store rollback and opens a
 * host-packet scope, and the destructor undoes them. Every run, dispatch and resume goes through
 * call. Call loads a0 to a3, runs under a one-second budget, and turns an unreturned exit or a
 * journal stop into a refusal filed with the owner journal.
 */
#include "runtime/psx/present/guest_redraw.h"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "runtime/psx/cpu/side_effect_journal.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/present/gte_guard.h"
#include "runtime/psx/present/owner_finding.h"
#include "runtime/psx/present/owner_journal.h"
#include "runtime/psx/present/record_entry.h"

namespace psx::present {

namespace {
// One second of guest time, in cycles and in host dispatches: a redraw that
// needs more is taken for a runaway and cut.
constexpr psx::cpu::ExecutionBudget kRedrawBudget{33'868'800, 33'868'800};
constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;
// MIPS register numbers: arguments go to a0 to a3, which are registers 4 to 7; 29 is the stack
// pointer and 31 the return address.
constexpr unsigned kA0 = 4;
constexpr unsigned kSp = 29;
constexpr unsigned kRa = 31;
constexpr std::size_t kMaxArguments = 4;
constexpr std::string_view kRedraw = "redraw";

// Files a replay-refused finding with the routine and where it stopped, either a pc or a device
// access's address; without a game there is no journal to file it in.
void recordRefusal(Core& core, std::uint32_t entry, std::uint32_t at) {
  if (core.game == nullptr) return;
  OwnerFinding finding;
  finding.reason = OwnerReason::kReplayRefused;
  finding.entry = entry;
  finding.samplePacket = at;
  core.game->ownerJournal().record(core, finding, false);
}
}  // namespace

// What the sandbox puts back, in the order it was taken; members end in
// reverse, so the journal is uninstalled before the GTE is written back.
struct GuestRedraw::Saved {
  // Saved is built before the rollback is armed, so the snapshot holds the state from before any
  // sandbox store.
  explicit Saved(Core& core)
      : gte(core.gte()),
        gpr(core.gpr),
        hi(core.hi),
        lo(core.lo),
        pc(core.pc),
        cop0(core.cop0),
        latch(core.guestWriterLatch()),
        journal(psx::cpu::SideEffectMode::kDiscarded, {}),
        journalScope(core, journal) {
    // Stays empty without a game, and the destructor then leaves the flag alone.
    if (core.game != nullptr) interruptsEnabled = core.game->hle().interruptsEnabled;
  }

  GteGuard gte;
  std::array<std::uint32_t, 32> gpr;
  std::uint32_t hi;
  std::uint32_t lo;
  std::uint32_t pc;
  std::array<std::uint32_t, 16> cop0;
  std::optional<std::uint32_t> interruptsEnabled;
  psx::cpu::GuestWriterLatch latch;
  psx::cpu::SideEffectJournal journal;
  psx::cpu::SideEffectJournal::Scope journalScope;
  psx::gpu::HostPackets::Scope packets;
};

// Arming comes after the snapshot and before any run, so every store from here on is subject to
// rollBack in the destructor.
GuestRedraw::GuestRedraw(Core& core) : core_(core), saved_(std::make_unique<Saved>(core)) {
  core.writeRollback.arm();
  saved_->packets = core.hostPackets().open();
}

// Packets close and stores roll back before the registers return; resetting saved_ last ends the
// journal scope and then writes the GTE back, following the members' reverse order.
GuestRedraw::~GuestRedraw() {
  core_.hostPackets().close(saved_->packets);
  core_.writeRollback.rollBack();
  core_.gpr = saved_->gpr;
  core_.cop0 = saved_->cop0;
  if (saved_->interruptsEnabled) core_.game->hle().interruptsEnabled = *saved_->interruptsEnabled;
  core_.hi = saved_->hi;
  core_.lo = saved_->lo;
  core_.pc = saved_->pc;
  core_.guestWriterLatch() = saved_->latch;
  saved_.reset();
}

void GuestRedraw::keep(std::uint32_t address, std::uint32_t size) { core_.keepStores({address, size}); }

// Without an armed rollback there is nothing to change; otherwise the newest rollback run's
// kept-range count is zeroed.
void GuestRedraw::keepNothing() {
  if (!core_.writeRollback.armed()) return;
  core_.writeRollback.runs.back().keepsRanges = 0;
}

// Every callee is checked before any is withheld, so a bad list aborts before the journal changes.
void GuestRedraw::applied(std::span<const std::uint32_t> callees) {
  for (const std::uint32_t callee : callees) {
    if (core_.nativeDispatcher().classify(callee) != psx::cpu::DispatchKind::kHostService) {
      quorin::error(kRedraw, "applied callee 0x{:08X} is guest code, not a host service", callee);
      std::abort();
    }
  }
  saved_->journal.withhold(callees);
}

void GuestRedraw::writeWord(std::uint32_t address, std::uint32_t value) { core_.mem_w32(address, value, kStore); }
void GuestRedraw::writeHalf(std::uint32_t address, std::uint16_t value) { core_.mem_w16(address, value, kStore); }
void GuestRedraw::writeByte(std::uint32_t address, std::uint8_t value) { core_.mem_w8(address, value, kStore); }

// Only the packed screen word reaches memory; x, y, depth, step and tag keep full precision in the
// vertex places, under the current native entry.
void GuestRedraw::writeVertex(std::uint32_t address, const psx::gte::ProjectedVertex& vertex) {
  core_.mem_w32(address, vertex.screen, kStore);
  core_.vertexPlaces().note(address, vertex.screen,
                            {vertex.x, vertex.y, vertex.depth, vertex.step, vertex.tag, core_.nativeEntry});
}

// Writes three consecutive words: source, then destination, then size. Each packs y into the high
// half and x, masked, into the low half, so x = -2 and y = 3 give 0x0003FFFE. Each place adds the
// sub-pixel offsets to x and y, with depth, step and tag left at zero.
void GuestRedraw::writeCopy(std::uint32_t address, const VramCopy& copy) {
  const struct {
    std::int32_t x, y;
    float subX, subY;
  } words[] = {{copy.sourceX, copy.sourceY, copy.sourceSubPixelX, copy.sourceSubPixelY},
               {copy.destinationX, copy.destinationY, copy.destinationSubPixelX, copy.destinationSubPixelY},
               {copy.width, copy.height, copy.sizeSubPixelX, copy.sizeSubPixelY}};
  for (const auto& word : words) {
    const std::uint32_t value =
        static_cast<std::uint32_t>(word.y) << 16 | (static_cast<std::uint32_t>(word.x) & 0xFFFF);
    core_.mem_w32(address, value, kStore);
    core_.vertexPlaces().note(address, value,
                              {static_cast<float>(word.x) + word.subX, static_cast<float>(word.y) + word.subY, 0, 0,
                               0, core_.nativeEntry});
    address += 4;
  }
}

bool GuestRedraw::run(std::uint32_t entry, std::span<const std::uint32_t> arguments) {
  return call(entry, arguments, Call::kRoutine, 0, 0);
}

bool GuestRedraw::dispatch(std::uint32_t entry, std::span<const std::uint32_t> arguments) {
  return call(entry, arguments, Call::kDispatch, 0, 0);
}

// The first leg runs from entry to the first skip's stop, or to stop when there are no skips. Each
// skip then runs its callback and resumes until the next skip's stop, and the last leg ends at
// stop. The first failing leg ends the loop. Skips {A, 0} and {B, R} run entry to A, then from the
// ra held at A to B, then from R to stop.
bool GuestRedraw::dispatchTo(std::uint32_t entry, std::uint32_t stop, std::span<const std::uint32_t> arguments,
                             std::span<const Skip> skips) {
  // Resumed legs leave mid-function with sp and ra moved, so both are put back, even after a
  // failure.
  const std::uint32_t sp = core_.gpr[kSp];
  const std::uint32_t ra = core_.gpr[kRa];
  bool ran = call(entry, arguments, Call::kResume, skips.empty() ? stop : skips.front().stop, entry);
  for (std::size_t i = 0; i < skips.size() && ran; ++i) {
    const Skip& skip = skips[i];
    const std::uint32_t resume = skip.resume != 0 ? skip.resume : core_.gpr[kRa];
    if (skip.callback) skip.callback();
    const std::uint32_t legStop = i + 1 < skips.size() ? skips[i + 1].stop : stop;
    // Later legs pass no arguments, so a0 to a3 keep what the guest left in them.
    ran = call(entry, {}, Call::kResume, legStop, resume);
  }
  core_.gpr[kSp] = sp;
  core_.gpr[kRa] = ra;
  return ran;
}

bool GuestRedraw::resumeTo(std::uint32_t entry, std::uint32_t resume, std::uint32_t stop) {
  const std::uint32_t sp = core_.gpr[kSp];
  const std::uint32_t ra = core_.gpr[kRa];
  const bool ran = call(entry, {}, Call::kResume, stop, resume);
  core_.gpr[kSp] = sp;
  core_.gpr[kRa] = ra;
  return ran;
}

bool GuestRedraw::call(std::uint32_t entry, std::span<const std::uint32_t> arguments, Call kind, std::uint32_t stop,
                       std::uint32_t resume) {
  if (arguments.size() > kMaxArguments) {
    quorin::error(kRedraw, "FATAL: the redraw of 0x{:08X} was given {} arguments; a0 to a3 hold four", entry,
                  arguments.size());
    std::abort();
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) core_.gpr[kA0 + i] = arguments[i];

  psx::cpu::SideEffectJournal& journal = saved_->journal;
  std::optional<psx::cpu::ExecutionResult> result;
  {
    // The budget guard lasts only for the run itself and ends before the result is examined.
    const psx::cpu::ExecutionControl::Unsuspendable pinned(core_.executionControl(), kRedrawBudget);
    // The journal raises this out of the run at the first device access; the
    // run's own scopes have put the machine's call state back by the time it
    // lands here.
    try {
      switch (kind) {
        case Call::kRoutine:
          result = psx::cpu::callOriginal(core_, entry, kRedrawBudget);
          break;
        case Call::kDispatch:
          result = psx::cpu::dispatchGuest(core_, entry, kRedrawBudget, "redraw");
          break;
        case Call::kResume:
          result = psx::cpu::resumeGuestToReturn(core_, {entry, stop}, resume != 0 ? resume : entry, kRedrawBudget);
          break;
      }
    } catch (const psx::cpu::DiscardedRunTouchedDevice&) {
      // No result means the journal raised the run out at a device access; its discard stop,
      // checked below, then refuses the redraw.
      result.reset();
    }
  }

  // An exit other than a return refuses the redraw at the pc where the run ended.
  if (result && !result->returned()) {
    quorin::warn(kRedraw, "the redraw of 0x{:08X} stopped: {} at 0x{:08X}", entry,
                 psx::cpu::executionExitName(result->reason), result->pc);
    recordRefusal(core_, entry, result->pc);
    return false;
  }
  // A discard stop refuses the redraw at the side effect's address, and the log lists the recorded
  // callers' return addresses.
  if (const std::optional<psx::cpu::SideEffect>& reached = journal.discardStop()) {
    const psx::cpu::SideEffectJournal::Callers& callers = journal.discardStopCallers();
    std::string returns;
    for (std::uint32_t i = 0; i < callers.count; ++i) returns += fmt::format(" 0x{:08X}", callers.returnAddresses[i]);
    quorin::warn(kRedraw, "the redraw of 0x{:08X} reached {} (stopped at pc 0x{:08X}, ra 0x{:08X}; returns{})", entry,
                 psx::cpu::describeSideEffect(*reached), core_.pc, core_.gpr[kRa], returns);
    recordRefusal(core_, entry, reached->address);
    return false;
  }
  return true;
}

}  // namespace psx::present
