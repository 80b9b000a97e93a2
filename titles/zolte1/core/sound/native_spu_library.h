#pragma once

class Core;

// The console's stock sound library as the first title links it: register
// writes, pitch, key on and off, key status, voice and common attributes,
// transfer mode, the interrupt callback and the state control word.
namespace zolte1::native {

// Installs the nine groups below, in this order.
void registerSpuLibraryOverrides(Core& core);

// "set_spu_key_bit_position".
void registerAudioKeyStateOverrides(Core& core);
// "spu_write_register_halfword".
void registerSpuRegisterOverrides(Core& core);
// "spu_set_voice_pitch".
void registerSpuVoicePitchOverrides(Core& core);
// "spu_force_state_control_word".
void registerSpuStateOverrides(Core& core);
// "register_spu_irq_callback".
void registerSpuCallbackOverrides(Core& core);
// "spu_set_voice_attr".
void registerSpuVoiceAttributeOverrides(Core& core);
// "spu_key_status".
void registerSpuKeyStatusOverrides(Core& core);
// "spu_set_transfer_mode".
void registerSpuTransferModeOverrides(Core& core);
// "spu_set_common_attr".
void registerSpuCommonAttrOverrides(Core& core);

}  // namespace zolte1::native
