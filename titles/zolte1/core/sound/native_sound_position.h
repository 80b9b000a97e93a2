#pragma once

class Core;

// The first title's sound engine over its 24 active sound slots: the
// stereo volume of a sound placed around the listener, stopping an object's
// sounds and starting a sound in a free slot.
namespace zolte1::native {

// "positional_stereo_volume", "stop_mobile_sounds" and
// "assign_active_sound_slot".
void registerSoundPositionOverrides(Core& core);

}  // namespace zolte1::native
