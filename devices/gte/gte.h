#pragma once
#include <cstdint>

// The geometry coprocessor (coprocessor 2): a procedural core working on the
// bound register block. Several machines share it by binding their own block
// before every use.
struct GTE_State;
struct StateBuffer;

// Builds the division table; the same every time.
void GTE_Init();
// Makes the block current (null binds the process-wide default block).
GTE_State* GTE_BindState(GTE_State* state);
GTE_State* GTE_CurState();

// Executes one command; returns its cost in cycles minus one, 0 for an
// opcode that is no command.
std::int32_t GTE_Instruction(std::uint32_t instruction);

std::uint32_t GTE_ReadDR(unsigned r);
void GTE_WriteDR(unsigned r, std::uint32_t value);
std::uint32_t GTE_ReadCR(unsigned r);
void GTE_WriteCR(unsigned r, std::uint32_t value);

// Runs one command on `state` without feeding the precision FIFO or the
// clipping hook, then rebinds the previous block. -1 without a block.
std::int32_t GTE_ExecuteIsolated(GTE_State* state, std::uint32_t instruction);
// Copies the registers between a block and the default block.
void GTE_SwitchRegisters(GTE_State* state, bool intoDefault);
// Clears the bound block's registers, as at power-on.
void GTE_Power();
// The bound block's registers as the state section "GTE" (load 0 saves).
int GTE_StateAction(StateBuffer* stream, int load);

// The division table, exposed for its tests: 257 entries.
const std::uint8_t* GTE_DivTable();
