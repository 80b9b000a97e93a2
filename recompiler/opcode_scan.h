#pragma once
#include <cstdint>

#include "recompiler/opcode.h"

struct mrec_block;

// Searches over one block's opcode list that the optimizer passes share,
// and the two edits that keep its resume points right.
namespace mrec {

// The register masks of an instruction as the passes must see them: an
// SLL rd, rt, 0 with rd different from rt copies rt into rd, although the
// plain masks count it as doing nothing.
std::uint64_t effective_read_mask(std::uint32_t word);
std::uint64_t effective_write_mask(std::uint32_t word);
inline bool reads_reg(std::uint32_t word, int reg) { return (effective_read_mask(word) >> reg) & 1; }
inline bool writes_reg(std::uint32_t word, int reg) { return (effective_write_mask(word) >> reg) & 1; }

// A word that is no instruction: running it raises the reserved-instruction
// exception, so no pass may delete or move it.
bool is_undefined(std::uint32_t word);
// BEQ, BNE, BLEZ, BGTZ and every REGIMM word.
bool is_conditional_branch(std::uint32_t word);
// An instruction after which the caller may look at the registers: SYSCALL,
// BREAK, a COP0 write to Status or Cause, a coprocessor word other than
// COP0's (whose exception hands every register to the guest's handler while
// the coprocessor is off), or no instruction at all.
bool ends_execution(std::uint32_t word);
// Index of the record a branch at `index` goes to (index + 1 + offset, one
// less when its delay slot was moved in front of it).
int branch_target_index(const opcode& branch, unsigned index);

// The first record from `index` on that reads `reg`, or -1 when the search
// meets a resume point, leaves the straight line (after a delay slot, or
// past a branch whose slot was moved), an exit, or a write of `reg`.
int find_next_reader(const opcode* list, unsigned count, unsigned index, int reg);
// The last record before `index` that writes `reg`, or -1 when a resume
// point, a branch, an exit, a reader of `reg` or a writer in a delay slot
// comes first.
int find_prev_writer(const opcode* list, unsigned count, unsigned index, int reg);
// Whether `reg` is written after record `index` before anything can read it.
bool reg_is_dead(const opcode* list, unsigned count, unsigned index, int reg);
// Whether an instruction in [first, end) other than a NOP reads or writes `reg`.
bool reg_is_read_or_written(const opcode* list, unsigned first, unsigned end, int reg);

// Deletes a branch that is never taken. Its delay slot becomes an ordinary
// instruction; a resume point on the branch stays one. A branch stays whose
// delay slot may raise the coprocessor-unusable exception, which names the
// branch.
void nullify_branch(mrec_block* block, unsigned index);
// Sets SYNC on exactly the targets of local branches and on the records
// after the delay slots of interpreted branches.
void mrec_reset_syncs(mrec_block* block);

}  // namespace mrec
