#pragma once
#include "recompiler/codegen/jit.h"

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
