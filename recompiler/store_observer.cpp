#include "recompiler/store_observer.h"

#include <cstring>

#include "recompiler/block_cache.h"
#include "recompiler/state.h"

// Observation is compiled into the blocks that hold an observed store; until
// blocks are compiled nothing calls the observer back and no block is refused.
int mrec_set_store_observer(mrec_state* state, const std::uint32_t* pcs, std::uint32_t count,
                            mrec_store_observer callback, void* opaque) {
  if (!state) return -22;
  if (count != 0) {
    if (count > 8 || !pcs || !callback) return -22;
    if (state->running) return -16;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (pcs[i] & 3) return -22;
      for (std::uint32_t j = 0; j < i; ++j) {
        if (pcs[i] == pcs[j]) return -22;
      }
    }
  } else {
    if (pcs || callback || opaque) return -22;
    if (state->running) return -16;
  }
  mrec_invalidate_all(state);
  mrec_free_all_blocks(state->block_cache);
  state->store_observer = callback;
  state->store_observer_opaque = opaque;
  state->observed_pc_count = count;
  if (count) std::memcpy(state->observed_pcs, pcs, count * sizeof *pcs);
  return 0;
}

bool mrec_observed_block_unsupported(mrec_state*, mrec_block*) { return false; }
