#pragma once
#include <cstdint>

#include "recompiler/regcache.h"

struct mrec_block;

// The guest words a label of the block keeps in host registers, from the
// straight stretch of records after it: the words that stretch reads before
// writing them, the most used first, and in a loop (local branches of the
// block go back to the label) then the words it writes first; at most one
// per kept pool entry, and only as many as leave every record of the
// stretch the registers it needs.
mrec_kept_regs mrec_label_kept_regs(const mrec_block* block, std::uint16_t label);
