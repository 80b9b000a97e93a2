#pragma once
#include <cstdint>

#include "runtime/psx/core/guest_types.h"

class Core;

// The DMA controller: MADR, BCR and CHCR of channels 0 to 4 and 6, DPCR and
// DICR, each written whole (the bus widens a narrower store). A CHCR write
// with the start bit (and, on the ordering-table channel, the trigger bit)
// runs the whole transfer at once, except on the MDEC channels, which a pump
// moves along whenever the MDEC or its output can progress. A channel whose
// DPCR enable is clear holds its request until DPCR enables it. A completed
// channel whose interrupt is armed is recorded as owed; the BIOS's interrupt
// poll runs the guest's callback for it.
namespace psx::dma {

// The word ceiling of one channel 3 linked-list transfer, and its node ceiling.
inline constexpr std::uint32_t kChainWordCap = 65536;

constexpr std::uint32_t syncMode(std::uint32_t chcr) { return (chcr >> 9) & 3; }
// Sets the DPCR enables of the channels in the mask (bit n for channel n), as
// the console's software does before it uses them; a request waiting on one
// of them runs.
void enableChannels(Core& core, std::uint32_t channels);
// Words of a block transfer on channels 0, 1, 3 and 4: a BCR whose low half
// is 0 moves nothing.
std::uint32_t blockWords(std::uint32_t bcr);
// Channels whose completion raises a DMA interrupt.
std::uint32_t armedChannels(std::uint32_t dicr);
// DICR as the guest reads it: bit 31 is the master flag, never stored.
std::uint32_t dicrAsRead(std::uint32_t dicr);
// DICR after a guest store: the enables and bit 15 take the written bits,
// and flags written as 1 are acknowledged.
std::uint32_t storeDicr(std::uint32_t old, std::uint32_t value);
// Walks a channel 3 linked list from madr and answers its word total; end is
// where the list ended. A list that declares more than kChainWordCap words is
// refused whole: the answer is 0 and refused is set.
std::uint32_t chainWords(Core& core, std::uint32_t madr, std::uint32_t& end, bool& refused);

// Whether the address lies in the word of one of the controller's registers.
bool ownsRegister(std::uint32_t physical);
// A register access at any lane of its word, as the bus hands it over; false
// when no register of the controller is there. A read is shifted down to
// its lane; a write replaces the whole word (the bus widens narrower ones).
bool readRegister(Core& core, std::uint32_t address, std::uint32_t& value);
bool writeRegister(Core& core, const GuestStore& store);

}  // namespace psx::dma
