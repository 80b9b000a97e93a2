#pragma once
#include <cstdint>

// The motion decoder (MDEC): a procedural core over one plain state block,
// the bound one. It takes commands and run-length coded coefficients through
// the data port or DMA channel 0, dequantises each 8x8 block, runs the IDCT
// with the matrix the guest uploaded, converts to 4-, 8-, 15- or 24-bit
// pixels and offers them through the data port or DMA channel 1. Timing is a
// clock budget: decoding completes as soon as input, clocks and output space
// allow. Saved as the state section "MDEC". Emulation thread only: the bound
// block is process-wide.

struct MDEC_State;
struct StateBuffer;

// The raster position of each zig-zag index: the order in which run-length
// codes and the quantisation tables list a block's coefficients.
inline constexpr std::uint8_t kMdecZigZag[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// A zeroed block (not powered); the caller owns it.
MDEC_State* MDEC_NewState();
// Frees the block; a bound block is unbound first.
void MDEC_FreeState(MDEC_State* state);
// Null binds the process-wide default block; answers the bound block.
MDEC_State* MDEC_BindState(MDEC_State* state);
MDEC_State* MDEC_CurState();

// Power-on state of the bound block: everything zero.
void MDEC_Power();

// The two ports, told apart by address bit 2: 0x1F801820 takes data and
// gives output words, 0x1F801824 takes control and gives the status. A
// data word comes with a whole clock budget, so a command starts as it is
// written and a CPU-fed decode runs without DMA; reading an output word
// lets a waiting block refill the FIFO. The time stamp is not used (callers
// pass 0).
void MDEC_Write(std::int32_t timestamp, std::uint32_t address, std::uint32_t value);
std::uint32_t MDEC_Read(std::int32_t timestamp, std::uint32_t address);

// DMA channel 0: whether a word would be taken now, and one word.
bool MDEC_DMACanWrite();
void MDEC_DMAWrite(std::uint32_t word);
// DMA channel 1: whether output is ready (a full FIFO, or the words the
// decoder has put out before it needs more input), and the next word with
// its placement: the reader stores it `offset` words from where its address
// points (then advances by one word). The offsets turn the four luminance
// blocks of a 15- or 24-bit macroblock into the rows of one 16x16 picture;
// they reach 42 words back and forth, so a reader must bound them to its
// transfer.
bool MDEC_DMACanRead();
std::uint32_t MDEC_DMARead(std::int32_t* offset);

// Runs the command loop with that many more clocks (0 or more; 0 only
// resumes it).
void MDEC_Run(std::int32_t clocks);

// Saves (load 0) or loads the section "MDEC". A load that is malformed or
// holds values no running core could leave changes nothing and answers 0; a
// good load brings the FIFO positions and the pixel count into range.
int MDEC_StateAction(StateBuffer* stream, int load);
