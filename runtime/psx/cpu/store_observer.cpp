/*
 * Watches up to eight chosen store instructions. configureStoreObserver reads the PC list from the
 * debug knobs and arms the executor's observer with logObservation as its callback, or disarms it
 * when the list is bad, empty or too long. recordObservation matches each observation to its entry
 * by pc, decodes the store's base register, source register and signed displacement from the
 * instruction word, and counts the before and after executions. reportStoreObserver then logs, for
 * each entry, its execution count and its first and last writes.
 */
#include "runtime/psx/cpu/store_observer.h"

#include <string>

#include "quorin/log.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/mrec_executor.h"

namespace psx::cpu {
namespace {

const quorin::Channel storeObserveLog{"store-observe"};

// Logs only a0, t0, t1, sp and ra (gpr 4, 8, 9, 29 and 31) and ignores the data pointer.
void logObservation(const StoreObservation& o, void*) {
  quorin::debug(storeObserveLog,
                "guest_pc=0x{:08X} phase={} cycle={} a0=0x{:08X} t0=0x{:08X} t1=0x{:08X} sp=0x{:08X} ra=0x{:08X}",
                o.pc, o.phase == StorePhase::kBefore ? "before" : "after", o.cycle, o.gpr[4], o.gpr[8], o.gpr[9],
                o.gpr[29], o.gpr[31]);
}

// Disarming is a configure call with an empty PC list, no callback and no data, and every refusal
// below ends with it.
void disarm(Core& core) { core.mrecExecutor().configureStoreObserver({}, nullptr, nullptr); }

}  // namespace

bool recordObservation(StoreObserverReport& report, StoreObservation& o) {
  ObservedStore* entry = nullptr;
  // The scan keeps the last matching entry if a pc appears twice. Count is also capped at the
  // array size, so a count above eight still reads only the eight entries.
  for (std::uint64_t i = 0; i < report.count && i < kMaxObservedStoreTargets; ++i) {
    if (report.entries[i].pc == o.pc) entry = &report.entries[i];
  }
  if (entry == nullptr) {
    ++report.unmatched;
    return false;
  }
  // Decodes the store's I-type fields: bits 21-25 hold the base register, bits 16-20 the stored
  // register, and the low 16 bits sign-extend to the displacement. Example: 0xAFBF0010 gives base
  // 29, source 31 and displacement 16.
  o.baseRegister = (o.instruction >> 21) & 31;
  o.sourceRegister = (o.instruction >> 16) & 31;
  o.displacement = static_cast<std::int16_t>(o.instruction & 0xFFFF);
  // The sum uses unsigned 32-bit arithmetic, so a negative displacement wraps: base 0x80010000
  // with displacement -4 gives 0x8000FFFC.
  o.address = o.gpr[o.baseRegister] + static_cast<std::uint32_t>(o.displacement);
  o.value = o.gpr[o.sourceRegister];
  o.decoded = true;
  // Both phases are decoded above, but only before-phase observations feed the write history;
  // after-phase ones are only counted.
  if (o.phase == StorePhase::kAfter) {
    ++entry->executionsAfter;
  } else {
    ++entry->executionsBefore;
    const ObservedWrite write{o.address, o.value, o.baseRegister, o.sourceRegister, o.displacement, true};
    // The first valid write becomes first. Each later write counts an address change when its
    // address differs from the current last.
    if (!entry->last.valid) {
      entry->first = write;
    } else if (entry->last.address != write.address) {
      ++entry->addressChanges;
    }
    entry->previous = entry->last;
    entry->last = write;
  }
  // Counts matched observations only; unmatched ones went to report.unmatched instead.
  ++report.observations;
  return true;
}

void configureStoreObserver(Core& core) {
  // An empty optional means the knob did not parse as a list of hex PCs; an empty list means there
  // is nothing to watch.
  const auto pcs = psx::config::store_observe_pcs();
  if (!pcs) {
    quorin::error("store-observe", "refusing CORVANE_STORE_OBSERVE: not a list of hex store PCs");
    disarm(core);
    return;
  }
  if (pcs->empty()) {
    disarm(core);
    return;
  }
  if (pcs->size() > kMaxObservedStoreTargets) {
    quorin::error("store-observe", "refusing CORVANE_STORE_OBSERVE: more than {} store PCs", kMaxObservedStoreTargets);
    disarm(core);
    return;
  }
  // Only kDone leaves the observer armed; any other status is logged as its number and then
  // disarmed.
  const StoreObserverStatus status = core.mrecExecutor().configureStoreObserver(*pcs, logObservation, nullptr);
  if (status != StoreObserverStatus::kDone) {
    quorin::error("store-observe", "could not arm the store observer (status {})", static_cast<int>(status));
    disarm(core);
    return;
  }
  quorin::info("store-observe", "watching {} store-instruction PC(s)", pcs->size());
  for (std::size_t i = 0; i < pcs->size(); ++i) quorin::info("store-observe", "  [{}] store PC 0x{:08X}", i, (*pcs)[i]);
}

void reportStoreObserver(const StoreObserverReport& report) {
  // Stays silent when the observer was never armed and watches nothing.
  if (!report.armed && report.count == 0) return;
  quorin::info("store-observe", "report: armed={} store_pcs={} jit_instructions={} fallback_instructions={} observations={}",
               report.armed ? "yes" : "no", report.count, report.translatedInstructions,
               report.interpretedInstructions, report.observations);
  for (std::uint64_t i = 0; i < report.count && i < kMaxObservedStoreTargets; ++i) {
    const ObservedStore& entry = report.entries[i];
    // Only executionsBefore decides "never executed", so an entry with only after-phase counts is
    // still reported as never executed.
    if (entry.executionsBefore == 0) {
      quorin::info("store-observe", "  [{}] store PC 0x{:08X} never executed in {} JIT instruction(s)", i, entry.pc,
                   report.translatedInstructions);
      continue;
    }
    quorin::info("store-observe", "  [{}] store PC 0x{:08X} executed {} time(s)", i, entry.pc, entry.executionsBefore);
    if (entry.last.valid) {
      const std::string moves =
          entry.addressChanges > 0 ? fmt::format("; {} further address change(s)", entry.addressChanges) : "";
      quorin::info("store-observe", "      last write: address=0x{:08X} value=0x{:08X} (base $r{}, disp {:+d}, from $r{}){}",
                   entry.last.address, entry.last.value, entry.last.baseRegister, entry.last.displacement,
                   entry.last.sourceRegister, moves);
    }
    // The second line appears only when the store's first and last addresses differ.
    if (entry.first.valid && entry.first.address != entry.last.address) {
      quorin::info("store-observe", "      first write: address=0x{:08X} value=0x{:08X} (the store moved)",
                   entry.first.address, entry.first.value);
    }
  }
}

}  // namespace psx::cpu
