#pragma once
#include <cstdint>

class Core;

// The SPU as the machine sees it: the 1 KiB register window from 0x1F801C00,
// DMA channel 4 and the field clock, all on the bound SpuDevice. Every access
// first runs the core up to the CPU's tick, so the guest sees the SPU at the
// right moment without clocking it per instruction.
namespace psx::audio::spu {

// SPU_Init then SPU_Power on the current block; once at title boot.
void init();
void write(std::uint32_t address, std::uint16_t value);
std::uint16_t read(std::uint32_t address);
void dmaWrite(const std::uint32_t* words, std::uint32_t count);
// Fills all count words; answers count.
std::uint32_t dmaRead(std::uint32_t* words, std::uint32_t count);

// The field's SPU time starts at `startTick` and lasts `fieldLength` CPU ticks.
void beginField(std::uint64_t startTick, std::int32_t fieldLength);
// Runs the rest of the field; answers the overshoot carried into the next.
std::int32_t finishField(std::int32_t fieldLength);
// SPU_Render: up to `maximumFrames` interleaved stereo frames; answers frames.
std::int32_t render(std::int16_t* buffer, std::int32_t maximumFrames);

// Bit 9 of the machine's SPU line word follows `level`; a rising edge raises
// the SPU interrupt.
void raiseIrq(Core& machine, bool level);

}  // namespace psx::audio::spu
