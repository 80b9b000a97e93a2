#pragma once
#include <cstdint>

#include "recompiler/mrec.h"

struct mrec_block;

// Guest loads and stores through the memory map, and the coprocessor
// register transfers, as the interpreter and compiled code's calls into C
// perform them.

// One load or store of `word` with base register value `base` and the
// current value of rt. With `flags` (the record's), an access of unknown
// class is tagged with the class it turned out to have, and its block is
// compiled again at its next dispatch. Returns the loaded value (0 for
// stores and for faults, which raise exit flag 0x08).
std::uint32_t mrec_rw(mrec_state* state, std::uint32_t word, std::uint32_t base, std::uint32_t rt_value,
                      std::uint32_t* flags, mrec_block* block, std::uint32_t index);

extern const mrec_memory_ops mrec_default_ops;
void mrec_default_sb(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address, std::uint32_t value);
void mrec_default_sh(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address, std::uint32_t value);
void mrec_default_sw(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address, std::uint32_t value);
void mrec_default_swu(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address, std::uint32_t value);
std::uint32_t mrec_default_lb(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address);
std::uint32_t mrec_default_lh(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address);
std::uint32_t mrec_default_lw(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address);
std::uint32_t mrec_default_lwu(mrec_state* state, std::uint32_t opcode, void* host, std::uint32_t address);

// Called by compiled code (through the RW wrapper) with one argument. They
// never throw: nothing may unwind through generated code. A load that
// compiled code redirected (load_redirect 0) lands in load_temp, an LWC2's
// word too, which compiled code then moves into its geometry register.
void mrec_rw_cb(mrec_state* state, std::uint32_t opcode) noexcept;
void mrec_rw_generic_cb(mrec_state* state, std::uint32_t bucket_and_index) noexcept;
void mrec_mfc_cb(mrec_state* state, std::uint32_t opcode) noexcept;
void mrec_mtc_cb(mrec_state* state, std::uint32_t opcode) noexcept;
void mrec_cp_cb(mrec_state* state, std::uint32_t opcode) noexcept;

// Generates the routine through which compiled code calls one of the
// callbacks above: called with (callback, argument), it keeps R1 and R2,
// publishes the cycle count before the call and takes it back after, so a
// callback sees exact counts and may end the run by moving them. False when
// out of memory.
bool mrec_generate_rw_wrapper(mrec_state* state);

std::uint32_t mrec_mfc(mrec_state* state, std::uint32_t opcode);
std::uint32_t mrec_mfc2(mrec_state* state, std::uint32_t reg);
void mrec_mtc(mrec_state* state, std::uint32_t opcode, std::uint32_t reg, std::uint32_t value);
void mrec_mtc0(mrec_state* state, std::uint32_t reg, std::uint32_t value);
void mrec_rfe(mrec_state* state);
void mrec_cp(mrec_state* state, std::uint32_t opcode);

// Clears a1 words at a0 for a recognised memory-clearing routine; returns
// its cost in cycles. The dispatcher calls it.
std::uint32_t mrec_memset(mrec_state* state) noexcept;
