#pragma once
#include <cstdint>
#include <source_location>

#include "recompiler/codegen/jit.h"
#include "recompiler/regcache.h"

struct mrec_state;
struct mrec_block;

// Turns a block's optimized opcode list into code, record by record. The
// block compiler drives it; the instruction families live in emit_*.cpp.

// Capacity of the jumps inside a block and of the labels they land on. The
// branches of a block that could need more are compiled as block ends.
inline constexpr std::uint32_t kMrecMaxLocalBranches = 512;
inline constexpr std::uint32_t kMrecMaxTargets = 512;

struct mrec_local_branch {
  codegen::Node* branch;
  std::uint32_t target;  // record index it lands on
  bool kept;             // arrives with the label's kept words in place
  mrec_kept_regs landing;  // those words, as the branch placed them
};

struct mrec_branch_target {
  codegen::Node* label;  // entered with every guest word in memory
  codegen::Node* body;   // entered with the kept words in place
  std::uint32_t offset;  // record index of the SYNC record
  mrec_kept_regs kept;
};

struct mrec_cstate {
  mrec_state* state;
  mrec_local_branch local_branches[kMrecMaxLocalBranches];
  mrec_branch_target targets[kMrecMaxTargets];
  std::uint16_t movi_hi[32];  // upper halves of LUIs with MOVI, per register
  std::uint32_t nb_local_branches;
  std::uint32_t nb_targets;
  // Cycles of the code emitted since the cycle register was last decreased;
  // wraps below zero while a branch pays for itself in advance.
  std::uint32_t cycles;
  // Instructions emitted since jit_instructions was last bumped. Only code
  // outside the block sees the counter, so records that neither call into C
  // nor leave the block have theirs added up and bumped at once, before the
  // next record that can be seen from outside, a label or a block end. So
  // do accesses that call out only on some of their paths: those publish the
  // count around their calls.
  std::uint32_t pending_instructions;
  // Plain loads counted ahead the same way: a load counts itself here when
  // compiled and takes the count back in memory on every path that did not
  // read plain memory, so the plain path adds nothing.
  std::uint32_t pending_plain_loads;
  regcache* reg_cache;
  // The guest words the last label keeps: the optimizer's unload, discard
  // and clean actions, planned for straight-line code, pass them by.
  std::uint64_t kept_mask;
  bool no_load_delay;  // the record must not use the delayed load write
  bool in_delay_slot;  // the record is a delay slot compiled inside its branch
  // Compiled code since the last label has found the geometry coprocessor
  // usable.
  bool geometry_checked;
  // The guest registers the block's entry found outside the call mask
  // (mrec_emit_turn_entry_check): its turns need not test them again.
  std::uint32_t entry_unmasked;
};

// The code-generator state of the block being compiled.
codegen::JitState& mrec_jit(const mrec_block* block);
// Guest address of the record's slot in the block.
std::uint32_t mrec_record_pc(const mrec_block* block, std::uint16_t index);
// Names a family member's code in listings, with a source note.
void mrec_name_record(const mrec_block* block, const char* name,
                      std::source_location at = std::source_location::current());

void mrec_rec_opcode(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// Records whose code neither calls into C nor leaves the block: plain
// register arithmetic, shifts, multiplies and divides, moves.
bool mrec_record_stays_in_block(std::uint32_t word);
// Counts one executed instruction (jit_instructions) without compiling one,
// bumping the counter at once.
void mrec_emit_count_instruction(mrec_cstate* cstate, codegen::JitState& jit);
// Adds the counts kept back at once: before a jump that leaves the code
// compiled in order.
void mrec_emit_count_pending(mrec_cstate* cstate, codegen::JitState& jit);
// Publishes the counts (instructions, plain loads) not yet added before a
// call out of compiled code, and takes them back after it: the callee sees
// exact counts while the code around the call keeps adding them up.
void mrec_emit_count_out(mrec_cstate* cstate, codegen::JitState& jit);
void mrec_emit_count_back(mrec_cstate* cstate, codegen::JitState& jit);
// Whether the record's access has a path that neither calls out nor leaves
// the block (its calls, if any, publish the count themselves).
bool mrec_access_has_inline_path(const mrec_state* state, const mrec_block* block, std::uint16_t index);
// The label at a record index, null when there is none.
const mrec_branch_target* mrec_find_target(const mrec_cstate* cstate, std::uint32_t offset);
// The register action of a record's field naming guest word reg, none for a
// word the current label keeps.
std::uint32_t mrec_reg_action(const mrec_cstate* cstate, std::uint32_t flags, int shift, int reg);
// Applies the register actions (unload, discard, clean) of a record.
void mrec_do_early_unload(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);

// Ends the block at the record: next pc from guest register new_pc_reg, or
// the constant imm when new_pc_reg is -1; a non-zero link goes to link_reg.
void mrec_emit_end_of_block(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, int new_pc_reg,
                            std::uint32_t imm, int link_reg, std::uint32_t link, bool update_cycles);
// Raises exit_flags and gives up the cycles left, so the run ends at the
// next block end; scratch is a temporary the caller took.
void mrec_emit_stop_run(codegen::JitState& jit, codegen::Reg scratch, std::uint32_t exit_flags);
// Stops the run at guest address pc with the given exit flags. A record in
// a jump's delay slot pays for the jump too.
void rec_exit_early(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index, std::uint32_t exit_flags,
                    std::uint32_t pc);
// The coprocessor-unusable exception for a record that needs a coprocessor,
// taken when Status does not enable it (LWC0 and SWC0 always take it).
void mrec_emit_coprocessor_check(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// Leaves compiled code so that the interpreter runs the record.
void mrec_emit_jump_to_interpreter(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// Ends a block whose last record falls through, at the word after it.
void mrec_emit_block_tail(mrec_cstate* cstate, const mrec_block* block);
// At the block's entry, before any branch back lands: where a loop of the
// block turns past the boundary, whether the track's call register is one
// the block writes, tested once for every turn of this entry.
void mrec_emit_turn_entry_check(mrec_cstate* cstate, const mrec_block* block);

// The callbacks compiled code reaches through the RW wrapper, in the order
// of the machine's wrapped_callbacks.
enum mrec_c_wrapper : int {
  C_WRAPPER_RW = 0,
  C_WRAPPER_RW_GENERIC = 1,
  C_WRAPPER_MFC = 2,
  C_WRAPPER_MTC = 3,
  C_WRAPPER_CP = 4,
};
// Calls a wrapped callback with one argument; the wrapper keeps the cycle
// counts exact around it. Cached R registers the call must keep are marked.
void call_to_c_wrapper(mrec_cstate* cstate, const mrec_block* block, std::uint32_t argument, mrec_c_wrapper which);
