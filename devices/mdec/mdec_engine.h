#pragma once
#include <cstdint>

#include "devices/mdec/mdec_state.h"

// What the core's files share below the ports; the tests reach the block
// steps through it too.

// The clocks one finished block costs.
inline constexpr std::int32_t kMdecBlockClocks = 512;

// Command word fields.
constexpr std::uint32_t MDEC_CommandNumber(std::uint32_t command) { return command >> 29; }
// 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit.
constexpr std::uint32_t MDEC_Depth(std::uint32_t command) { return (command >> 27) & 3; }
constexpr bool MDEC_SignedOutput(std::uint32_t command) { return (command >> 26) & 1; }
constexpr bool MDEC_SetsBit15(std::uint32_t command) { return (command >> 25) & 1; }

// Takes one run-length code for the block DecodeWB names; when it finishes
// the block, runs the IDCT, encodes a luminance block's pixels into the
// pixel buffer and moves DecodeWB on. Answers the clocks it costs.
std::int32_t MDEC_DecodeHalfword(MDEC_State& s, std::uint16_t code);

// The two one-dimensional passes of the inverse transform with a transposed
// matrix, into signed bytes.
void MDEC_Idct(const std::int16_t matrix[64], const std::int16_t coeff[64], std::int8_t out[8][8]);

// Encodes luminance block `block` (0 to 3) at the command's depth into the
// pixel buffer; answers its words.
std::uint32_t MDEC_EncodePixels(MDEC_State& s, unsigned block);
