#pragma once
#include <cstdint>

#include "recompiler/regcache.h"

struct mrec_block;

// The guest words a label of the block keeps in host registers. A label
// inside a loop (local branches from at or after it go back to a head at
// or before it) keeps what the innermost such loop keeps, ranked over the
// whole loop: the words it reads before writing them, the most used first,
// then the words it writes first. Any other label ranks the straight
// stretch of records after it by the words that stretch reads before
// writing them. At most one word per pool entry, and only as many as leave
// every record ranked the registers it needs. A word the loop writes
// before it reads it, or reads through its low half alone (addresses,
// stored values, equality tests, sums), is kept loose: in whatever form its
// value has.
mrec_kept_regs mrec_label_kept_regs(const mrec_block* block, std::uint16_t label);
// Whether a forward local branch to the label may put the label's kept words
// in place itself and land past the label's loads: not where the label's
// record may be compiled as a delay slot, whose label keeps nothing.
bool mrec_forward_keeps(const mrec_block* block, std::uint32_t label);
