#pragma once
#include <cstdint>

// One machine's geometry coprocessor registers. The layout is shared with the
// machine's GTE binding, which holds the block by value.
struct GTE_PrecisionRecord {
  float x;
  float y;
  float z;
  float step;
  std::uint32_t tag;
};

struct GTE_State {
  std::uint32_t dr[32];  // data registers, as stored (16-bit ones keep their written upper bits)
  std::uint32_t cr[32];  // control registers
  std::uint32_t flags;   // FLAG of the command in progress
  std::uint32_t* crBank;  // this block's control registers, set on every bind
  std::uint32_t* drBank;  // this block's data registers, set on every bind
  // Float screen positions beside SXY0..SXY2, moved with the integer FIFO.
  GTE_PrecisionRecord precision[3];
};
