#pragma once

struct mrec_state;
struct mrec_block;

// Rewrites a new block's opcode list and sets the flags that steer the
// interpreter and the compiler. Returns 0, or the value of the pass that
// stopped the chain.
int mrec_optimize(mrec_state* state, mrec_block* block);
