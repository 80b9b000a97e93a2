#pragma once
#include <cstdint>
#include <span>

#include "runtime/psx/cd/cd_controller.h"

class Core;

// How a native CD read reaches the guest the way the console would tell it:
// the landed bytes are announced to the title and the code catalogue, the
// read owes a data-ready completion at modelled drive time, and the
// interrupt poll hands a current data-ready to the guest's ready callback.
namespace psx::cd {

struct StockReadLanding;

// Nothing for an empty landing.
void announceStockReadLanding(Core& core, const StockReadLanding& landing);
// False, with an error, when the controller cannot owe another completion.
bool raiseStockReadCompletion(Core& core, std::int32_t firstLba, std::uint32_t count, std::uint8_t mode,
                              ReadTiming timing);
// 1 nothing handed over (none current, or declined and counted), 2 the
// callback ran, 3 it did not return: its result is the pending exit.
int deliverReadyCompletion(Core& core, std::uint32_t slot, std::uint8_t argument);
// Takes the current response off the controller as the guest's handler
// would, its unread bytes into `out`; answers its type, 0 for none.
std::uint8_t acknowledgeCurrentCdResponse(Core& core, std::span<std::uint8_t> out);
// Whether the CD-ROM interrupt is pending and enabled with a data-ready
// current: what a ready callback is owed.
bool readyCompletionOwed(Core& core);
// Unmasks the CD-ROM interrupt in I_MASK; answers whether it was masked,
// false when it was already armed and nothing changed.
bool armCdInterrupt(Core& core);

}  // namespace psx::cd
