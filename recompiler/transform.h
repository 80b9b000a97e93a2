#pragma once

struct mrec_state;
struct mrec_block;

namespace mrec {

// Rewrites instruction words into cheaper equivalent words or meta
// instructions, using what constant propagation knows at each record.
// The number of records never changes: a word made superfluous becomes a
// NOP.
int mrec_transform_ops(mrec_state* state, mrec_block* block);

}  // namespace mrec
