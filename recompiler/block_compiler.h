#pragma once

struct mrec_state;
struct mrec_block;
struct mrec_cstate;

// The compiler's working state, one per machine (emitter.h holds its
// layout); null when memory fails.
mrec_cstate* mrec_cstate_init(mrec_state* state);
void mrec_free_cstate(mrec_cstate* cstate);

// Gives a block code; 0, or a negative error number with the block's old
// code kept.
int mrec_compile_block(mrec_cstate* cstate, mrec_block* block);
