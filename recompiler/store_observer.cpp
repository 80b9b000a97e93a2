#include "recompiler/store_observer.h"

// Nothing can arm the observer yet, so no block is ever refused.
bool mrec_observed_block_unsupported(mrec_state*, mrec_block*) { return false; }
