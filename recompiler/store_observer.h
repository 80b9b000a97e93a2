#pragma once
#include <cstdint>

#include "recompiler/mrec.h"

struct mrec_state;
struct mrec_block;
struct mrec_cstate;

// Whether a block holds an observed store that its code could not observe
// exactly; such a block is not run.
bool mrec_observed_block_unsupported(mrec_state* state, mrec_block* block);

// Calls the observer with the register file and the current cycle count.
// Compiled code calls it directly; it never throws.
void mrec_notify_store_observer(mrec_state* state, std::uint32_t pc, mrec_store_observer_phase phase) noexcept;

// Emits one notification for record `index` of the block being compiled:
// the cycles so far (for the after-call, the record's own too) are taken
// from the counter, the cached registers are written back and forgotten,
// the count is published and the observer called.
void mrec_rec_observed_store(mrec_cstate* cstate, const mrec_block* block, std::uint32_t index,
                             mrec_store_observer_phase phase);
