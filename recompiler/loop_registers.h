#pragma once
#include <cstdint>

#include "recompiler/regcache.h"

struct mrec_block;

// The guest words a loop keeps in host registers across its head: for the
// record at `label`, when local branches of the block go back to it, the
// words the loop (from the label to the last such branch and its delay
// slot) reads or writes most, at most one per kept pool entry, the most
// used first; none for any other record.
mrec_kept_regs mrec_loop_kept_regs(const mrec_block* block, std::uint16_t label);
