#pragma once
#include <cstdint>

// One machine's motion decoder.

inline constexpr std::uint32_t kMdecFifoWords = 32;
// The most pixel words one block makes (24-bit: 8 rows of 8 three-byte pixels).
inline constexpr std::uint32_t kMdecPixelWords = 48;
inline constexpr std::uint16_t kMdecNoWords = 0xFFFF;

struct MDEC_FIFO {
  std::uint32_t data[kMdecFifoWords];
  std::uint32_t read_pos;
  std::uint32_t write_pos;
  std::uint32_t in_count;
};

// Where the command loop resumes: each is one of its waits.
enum MDEC_Phase : std::uint32_t {
  kMdecAwaitCommand = 0,
  kMdecAwaitCommandClock = 1,
  kMdecAwaitDecodeWord = 2,
  kMdecAwaitDecodeClocks = 3,
  kMdecAwaitOutputSpace = 4,
  kMdecAwaitQuantWord = 5,
  kMdecAwaitIdctWord = 6,
  kMdecPhaseCount = 7,
};

struct MDEC_State {
  std::int32_t ClockCounter;
  std::uint32_t MDRPhase;  // MDEC_Phase
  MDEC_FIFO InFIFO;
  MDEC_FIFO OutFIFO;
  std::int8_t block_y[8][8];  // the last luminance block
  std::int8_t block_cb[8][8];
  std::int8_t block_cr[8][8];
  std::uint32_t Control;  // bit 30 DMA input, bit 29 DMA output
  std::uint32_t Command;
  bool InCommand;
  std::uint8_t QMatrix[2][64];  // luminance, chrominance; in zig-zag order
  std::uint32_t QMIndex;
  std::int16_t IDCTMatrix[64];  // transposed
  std::uint32_t IDCTMIndex;
  std::uint8_t QScale;
  std::int16_t Coeff[64];  // raster order
  std::uint32_t CoeffIndex;  // next zig-zag position
  std::uint32_t DecodeWB;  // 0 Cr, 1 Cb, 2 to 5 the luminance blocks
  struct {
    std::uint32_t pix32[kMdecPixelWords];
  } PixelBuffer;
  std::uint32_t PixelBufferReadOffset;
  std::uint32_t PixelBufferCount32;
  std::uint16_t InCounter;  // data words still to come, minus one
  std::uint8_t RAMOffsetY;  // DMA output placement
  std::uint8_t RAMOffsetCounter;
  std::uint8_t RAMOffsetWWS;
};
