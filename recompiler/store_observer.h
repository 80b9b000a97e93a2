#pragma once

struct mrec_state;
struct mrec_block;

// Whether a block holds an observed store that its code could not observe
// exactly; such a block is not run.
bool mrec_observed_block_unsupported(mrec_state* state, mrec_block* block);
