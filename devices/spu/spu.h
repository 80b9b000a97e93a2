#pragma once
#include <cstddef>
#include <cstdint>

// The console sound processor: a procedural core over one plain state block,
// the bound one. It decodes the 1 KiB register window, moves sound RAM
// through the transfer port, runs 24 ADPCM voices, the noise generator, the
// CD input with its capture, the half-rate reverb and the main volume, one
// 44,100 Hz stereo frame per 768 CPU ticks, and keeps the finished frames
// until they are rendered. Saved as the state section "SPU". Emulation
// thread only: the bound block is process-wide.

struct SPU_State;
struct StateBuffer;

// A zeroed block (not powered); the caller owns it.
SPU_State* SPU_NewState();
// Frees the block; a bound block is unbound first.
void SPU_FreeState(SPU_State* state);
// Null binds the process-wide default block.
void SPU_BindState(SPU_State* state);
SPU_State* SPU_CurState();

// Zeroes the whole bound block, output frames included.
void SPU_Init();
// Power-on values for the bound block: everything zero but the sample clock;
// frames waiting to be rendered stay.
void SPU_Power();
// The end of the core's life, the counterpart of SPU_Init.
void SPU_Kill();

// The whole sound RAM of the bound block as the console holds it,
// little-endian halfwords, out of or into a caller's buffer of
// kSpuRamBytes.
inline constexpr std::size_t kSpuRamBytes = 512 * 1024;
void SPU_PeekRAM(std::uint8_t* out);
void SPU_PokeRAM(const std::uint8_t* in);

// A register access in the window 0x1F801C00 to 0x1F801FFF: only the low 10
// bits of the address count. The time stamp is not used (callers pass 0).
void SPU_Write(std::int32_t timestamp, std::uint32_t address, std::uint16_t value);
std::uint16_t SPU_Read(std::int32_t timestamp, std::uint32_t address);
// One DMA word through the transfer port: the low halfword, then the high.
void SPU_WriteDMA(std::uint32_t word);
std::uint32_t SPU_ReadDMA();

// Advances the bound block by CPU ticks, one output frame per 768; answers
// the ticks left until the next frame (1 to 768).
std::int32_t SPU_UpdateFromCDC(std::int32_t ticks);
// Moves up to `maximum` finished frames (all of them when negative) into
// `destination` as interleaved left/right samples; the rest stay in order.
// Answers the frames moved.
std::int32_t SPU_Render(std::int16_t* destination, std::int32_t maximum);

// Saves (load 0) or loads the section "SPU". A load that is malformed or
// holds values no running core could leave changes nothing and answers 0; a
// good load brings every address and position into range and drives the
// interrupt line to the loaded latch.
int SPU_StateAction(StateBuffer* stream, int load);

// The core's two ways out, process-wide. The interrupt callback is called
// with line 9 and the new level; the CD input fills one (left, right) frame
// per output sample. Unset (or null), the line goes nowhere and the input is
// silent.
using SPU_IrqAssertFn = void (*)(int line, bool level);
using SPU_CdAudioSampleFn = void (*)(std::int32_t frame[2]);
void SPU_SetIrqAssert(SPU_IrqAssertFn irqAssert);
void SPU_SetCdAudioSource(SPU_CdAudioSampleFn source);
