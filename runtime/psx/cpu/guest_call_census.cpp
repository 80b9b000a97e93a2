/*
 * Counts completed resumable guest calls per Core, logs each one that needed more than one host
 * turn, and at run end picks one of three summaries from the totals.
 */
#include "runtime/psx/cpu/guest_call_census.h"

#include <algorithm>

#include "quorin/log.h"

namespace psx::cpu {

void GuestCallCensus::recordCompleted(std::uint32_t entry, std::uint32_t returnAddress, std::uint32_t turns,
                                      std::uint64_t cycles) {
  ++completed_;
  // A call finished inside one turn only adds to completed_; turns of 1, 3 and 2 give completed 3,
  // resumed 2 and deepest 3.
  if (turns < 2) return;
  ++resumed_;
  resumedCycles_ += cycles;
  deepestTurns_ = std::max(deepestTurns_, turns);
  quorin::info("guest-call",
               "guest call 0x{:08X} to return address 0x{:08X} outlived one host turn: {} turn(s), {} guest cycles. "
               "Denominator so far: {} of {} completed guest call(s) needed a resume; deepest {} turn(s)",
               entry, returnAddress, turns, cycles, resumed_, completed_, deepestTurns_);
}

void GuestCallCensus::log(std::string_view heading) const {
  // The three cases are: nothing completed, none resumed, or some resumed, where completed_ minus
  // resumed_ is the count that finished inside one field.
  if (completed_ == 0) {
    quorin::info("guest-call", "run-end ({}): NO resumable guest call completed, so this run measured nothing",
                 heading);
  } else if (resumed_ == 0) {
    quorin::info("guest-call",
                 "run-end ({}): {} resumable guest call(s) completed, 0 needed a resume - every call returned inside "
                 "the one display field its host turn allows",
                 heading, completed_);
  } else {
    quorin::info("guest-call",
                 "run-end ({}): {} resumable guest call(s) completed, {} needed a resume (deepest {} host turn(s), {} "
                 "guest cycles over those calls); the other {} finished inside one field",
                 heading, completed_, resumed_, deepestTurns_, resumedCycles_, completed_ - resumed_);
  }
}

}  // namespace psx::cpu
