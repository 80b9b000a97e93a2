/*
 * Declares the routines that compile each instruction family, grouped by the source file that
 * defines them. Each takes the compile state, the block and the index of one record in
 * block->opcodes, and emits the code for that record. All but the store observer's notification
 * share the mrec_rec_func signature, so their addresses can sit in the emitter's dispatch tables.
 * The notification takes an extra phase argument and so cannot be a table member.
 */
#pragma once
#include <cstdint>

#include "recompiler/mrec.h"

// Only pointers to these types appear in the declarations below, so an incomplete type is enough.
struct mrec_cstate;
struct mrec_block;

// The members of the emitter's dispatch tables: each compiles the record at
// `index` of the block. The tables themselves are in emitter.cpp.
using mrec_rec_func = void (*)(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);

// Second-level dispatch (emitter.cpp).
void rec_SPECIAL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_REGIMM(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_CP0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_CP2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_META(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// SYSCALL and BREAK (emitter.cpp).
void rec_special_exception(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);

// Branches and jumps (emit_branch.cpp).
void rec_J(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_JAL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_BEQ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_BNE(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_BLEZ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_BGTZ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_regimm_BLTZ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_regimm_BGEZ(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_regimm_BLTZAL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_regimm_BGEZAL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_JR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_JALR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);

// Arithmetic, logic, shifts, multiply and divide (emit_alu.cpp).
void rec_ADDI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_ADDIU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_SLTI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_SLTIU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_ANDI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_ORI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_XORI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_LUI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SLL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SRL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SRA(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SLLV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SRLV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SRAV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_MFHI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_MTHI(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_MFLO(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_MTLO(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_MULT(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_MULTU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_DIV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_DIVU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_ADD(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_ADDU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SUB(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SUBU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_AND(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_OR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_XOR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_NOR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SLT(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_special_SLTU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_meta_MOV(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_meta_EXTC_EXTS(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_meta_COM(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_meta_MULT2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);

// Loads and stores (emit_memory.cpp). LW also compiles LWC2 and SW SWC2.
void rec_LB(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// Loads a sign-extended half, as rec_LB loads a sign-extended byte. rec_LBU and rec_LHU instead
// zero-extend, and the register cache records their result as both sign- and zero-extended.
void rec_LH(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// LWL, LWR, SWL and SWR always take the C path through rec_io, whatever access class the record
// has. LWL and LWR also clean rt into the machine first, because the C side merges the loaded
// bytes with rt's old value there.
void rec_LWL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// For an LWC2 record it first emits the coprocessor check, then loads into load_temp rather than a
// general register, and finally moves that word into COP2 data register rt.
void rec_LW(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// On the direct paths a load into r0, or a delayed load whose target is load_temp, follows
// loadTarget; a load whose target is r0 emits nothing unless it goes through the table or C path.
void rec_LBU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_LHU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_LWR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// Byte, half and word stores of class IO_HW call the table's sb, sh or sw operation straight from
// compiled code when a table slot exists. Stores into RAM clear the lookup-table slot of the word
// they write, unless the record is flagged not to invalidate or the unsafe option turns
// invalidation off.
void rec_SB(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_SH(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_SWL(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// For SWC2 the COP2 register rt is first copied into load_temp, and that word is stored. An SWC2
// of class IO_HW never uses the table path; it goes through rec_io.
void rec_SW(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_SWR(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// Compiles with no load node: on the direct paths the word is read with an unaligned load (unldr).
// Through a table it is served only when the slot holds memory; otherwise it goes through C, which
// makes it as its pair.
void rec_meta_LWU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// Compiles with no store node, so the word is written with an unaligned store (unstr) on the
// direct paths. Any other class goes through rec_io, since the table store path requires a node.
void rec_meta_SWU(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);

// Coprocessors (emit_coprocessor.cpp). rec_CP compiles a COP word through C.
void rec_cp0_MFC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_cp0_CFC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_cp0_MTC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_cp0_CTC0(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_cp0_RFE(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_cp2_basic_MFC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_cp2_basic_CFC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_cp2_basic_MTC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
void rec_cp2_basic_CTC2(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// Unlike the other coprocessor routines, it compiles nothing inline: the whole COP word is handed
// to the C side.
void rec_CP(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);
// Coprocessors 1 and 3, which the console lacks, and COP0's loads and stores
// (emitter.cpp).
void rec_absent_coprocessor(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index);

// The store observer's notification around an observed store: phase 0
// before the record's code, 1 after it.
void mrec_rec_observed_store(mrec_cstate* cstate, const mrec_block* block, std::uint16_t index,
                             mrec_store_observer_phase phase);
