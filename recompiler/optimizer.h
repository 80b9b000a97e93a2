#pragma once
#include <cstdint>

struct mrec_state;
struct mrec_block;

// Rewrites a new block's opcode list and sets the flags that steer the
// interpreter and the compiler. Returns 0, or the value of the pass that
// stopped the chain (1 for a recognised memory-clearing routine).
int mrec_optimize(mrec_state* state, mrec_block* block);
// Marks the local backward branches that close loops which only wait; run
// at compile time, once the access classes are known.
void mrec_detect_idle(mrec_block* block);

// The passes of mrec_optimize, in their order. Each works on one block's
// list and returns 0 unless it stops the chain.
namespace mrec {

int mrec_remove_div_by_zero_check_sequence(mrec_state* state, mrec_block* block);
int mrec_replace_memset(mrec_state* state, mrec_block* block);
int mrec_detect_impossible_branches(mrec_state* state, mrec_block* block);
int mrec_handle_load_delays(mrec_state* state, mrec_block* block);
int mrec_swap_load_delays(mrec_state* state, mrec_block* block);
int mrec_transform_branches(mrec_state* state, mrec_block* block);
int mrec_local_branches(mrec_state* state, mrec_block* block);
// mrec_transform_ops (transform.h) and mrec_switch_delay_slots
// (delay_slots.h) come here.
int mrec_flag_io(mrec_state* state, mrec_block* block);
int mrec_flag_mults_divs(mrec_state* state, mrec_block* block);
int mrec_early_unload(mrec_state* state, mrec_block* block);
int mrec_test_preload_pc(mrec_state* state, mrec_block* block);

}  // namespace mrec
