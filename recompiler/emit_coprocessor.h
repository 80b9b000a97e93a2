#pragma once
#include <cstdint>

struct mrec_cstate;
struct mrec_block;

// Geometry-coprocessor data-register moves by the register rules, between
// COP2 data register `cop2_reg` and the guest word `gpr` of the machine state
// (a general register, or load_temp for LWC2 and SWC2).
void rec_cp2_do_mfc2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, std::uint32_t cop2_reg,
                     int out_reg);
void rec_cp2_do_mtc2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, std::uint32_t cop2_reg,
                     int in_reg);
