#pragma once
#include <array>
#include <cstdint>

// The console's 512-entry Gaussian interpolation table, index 0 first.
extern const std::array<std::int16_t, 512> SPU_GaussTable;

// The same table arranged by phase: row i weighs the samples at read
// position +0 to +3 for the phase i/256, (g[255 - i], g[511 - i],
// g[256 + i], g[i]).
using SPU_FirRow = std::array<std::int16_t, 4>;
extern const std::array<SPU_FirRow, 256> FIR_Table;
