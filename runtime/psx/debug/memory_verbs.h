#pragma once
#include "runtime/psx/debug/debug_commands.h"

// The verbs that read and change the machine itself: guest memory, a guest
// call, the registers, the store watch, the executor's counters and a RAM
// dump.
namespace psx::debug::verbs {

using Call = DebugCommands::Call;

void readBytes(const Call& call);
void readWords(const Call& call);
template <unsigned kBytes>
void writeMemory(const Call& call);
void callGuest(const Call& call);
void registers(const Call& call);
void watch(const Call& call);
void unwatch(const Call& call);
void watchHits(const Call& call);
void guestLedger(const Call& call);
void dumpRam(const Call& call);

extern template void writeMemory<1>(const Call&);
extern template void writeMemory<2>(const Call&);
extern template void writeMemory<4>(const Call&);

}  // namespace psx::debug::verbs
