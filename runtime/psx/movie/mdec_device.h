#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "devices/mdec/mdec.h"
#include "runtime/psx/platform/veruro_device_instance.h"

// Where the MDEC's DMA output lands: a buffer that holds the whole transfer,
// and how many words were read into it so far.
struct MdecOutput {
  std::span<std::uint32_t> words;
  std::size_t read = 0;
};

// Where a word read with the core's placement offset lands in a transfer that
// has read `read` words before it: none when that is before the transfer's
// first word or at `limit` or beyond. Offsets reach back into the macroblock
// being delivered, which a transfer started mid-way does not hold.
std::optional<std::size_t> mdecPlacement(std::size_t read, std::int32_t offset, std::size_t limit);

// A machine's MDEC: its own block of the MDEC core, and block transfers for
// the machine's DMA channels 0 and 1 and the host movie decoder. Each
// transfer binds the block first.
class MdecDevice
    : public psx::platform::VeruroDeviceInstance<MDEC_State, MDEC_NewState, MDEC_FreeState, MDEC_BindState,
                                                 MDEC_Power> {
 public:
  // Feeds words while the MDEC takes them, giving it clocks when it waits for
  // them; stops when output waiting to be read holds it back. Answers the
  // words taken.
  std::uint32_t dmaIn(const std::uint32_t* words, std::uint32_t count);
  // Reads up to `count` words as 32-word blocks become ready, giving the MDEC
  // clocks when none is; each word goes where its placement puts it, and one
  // placed outside the buffer is dropped. Answers the words read.
  std::uint32_t dmaOut(MdecOutput& out, std::uint32_t count);
  // Reads what is left in the output FIFO, up to `count` words, placed the
  // same way, without clocks. Answers the words read.
  std::uint32_t dmaOutRest(MdecOutput& out, std::uint32_t count);
};
