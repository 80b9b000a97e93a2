#pragma once
#include <cstdint>

struct mrec_state;
struct mrec_block;

// Interprets a block's records from pc to the block's end or a jump out;
// returns the pc to resume at. Instructions count as interpreted ones while
// a fallback is active.
std::uint32_t mrec_emulate_block(mrec_state* state, mrec_block* block, std::uint32_t pc);
// Runs the instruction at pc while `reg` still waits for the value in
// `load_temp`, then commits it (the load-delay hazard at a block end). A
// jump or branch there decides on the old value and runs its delay slot,
// and a jump in that slot, as a block runs them.
std::uint32_t mrec_handle_load_delay(mrec_state* state, mrec_block* block, std::uint32_t pc, std::uint32_t reg);
bool is_branch_taken(const std::uint32_t* gpr, std::uint32_t word);
