#pragma once
#include <cstdint>

#include "recompiler/mrec.h"

struct mrec_state;
struct mrec_block;

// Whether a block holds an observed store that its code could not observe
// exactly; such a block is not run.
bool mrec_observed_block_unsupported(mrec_state* state, mrec_block* block);

// Calls the observer with the register file and the current cycle count.
// Compiled code calls it directly; it never throws.
void mrec_notify_store_observer(mrec_state* state, std::uint32_t pc, mrec_store_observer_phase phase) noexcept;
