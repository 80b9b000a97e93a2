#pragma once
#include <cstdint>

#include "recompiler/codegen/jit.h"

struct mrec_state;

// The host registers that the dispatcher and the code it runs agree on: the
// machine, the guest pc, the signed count of cycles left, and the one value
// an entry of the dispatcher takes besides the pc.
inline constexpr codegen::Reg kMrecStateReg = codegen::V(4);
inline constexpr codegen::Reg kMrecPcReg = codegen::V(0);
inline constexpr codegen::Reg kMrecCycleReg = codegen::R(0);
inline constexpr codegen::Reg kMrecEntryArgReg = codegen::V(1);

// Around a call into C that may read or move the cycle counts:
// current_cycle = target_cycle - counter before it (clobbers R1), and
// counter = target_cycle - current_cycle after it (clobbers R2).
void mrec_emit_sync_out(codegen::JitState& jit);
void mrec_emit_sync_in(codegen::JitState& jit);
// After a call that may have moved what admissions watch: the next entry
// made without the callback tests them in full again.
void mrec_emit_entry_unchecked(codegen::JitState& jit);

// The code in the lookup-table slot of a RAM word: `slot` holds the word's
// address bits 2-20 (its slot, four times over); `code` may be `slot`.
void mrec_emit_ram_slot_code(const mrec_state* state, codegen::JitState& jit, codegen::Reg code, codegen::Reg slot);
// Sets the store owner of an admitted entry: the admission's at base +
// `admission` where the track's function (in `function`) is the one it was
// given for, else none.
void mrec_emit_admitted_owner(codegen::JitState& jit, codegen::Reg base, std::int64_t admission,
                              codegen::Reg function, codegen::Reg scratch);
