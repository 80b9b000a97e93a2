#include "recompiler/optimizer.h"

// No pass yet: every record keeps its word and starts without flags, which
// the interpreter runs as the console would.
int mrec_optimize(mrec_state*, mrec_block*) { return 0; }
