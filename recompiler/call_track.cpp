/*
 * Follows the guest's call depth from the pc and return register at each block entry, keeping the
 * latest kMrecCallFrames frames in a ring indexed by depth modulo its size. mrec_track_enter pops
 * when the pc is the innermost return address and unwinds to an older frame when the pc equals ra.
 * Otherwise it decodes the call word behind a new ra and pushes a frame when the pc is that call's
 * target. mrec_track_enter_quietly answers true only where enter would change nothing but
 * current_block.
 */
#include "recompiler/mrec.h"

namespace {

bool callsPc(const mrec_call_track* track, std::uint32_t pc, const std::uint32_t* registers) {
  return (pc & 0x1FFFFFFFu) == track->call_target ||
         (track->call_register < kMrecNoCallRegister && registers[track->call_register] == pc);
}

// The call at ra - 8, kept decoded for its return address.
void cacheCall(mrec_call_track* track, std::uint32_t ra, std::uint32_t word) {
  track->cached_return = ra;
  track->call_target = word >> 26 == 3 ? mrec_jal_target(ra, word) : kMrecNoCallTarget;
  track->call_register = (word & 0xFC00003Fu) == 9 ? (word >> 21) & 31 : kMrecNoCallRegister;
}

const mrec_call_frame& frame(const mrec_call_track* track, std::uint64_t i) {
  return track->frames[i % kMrecCallFrames];
}

}  // namespace

void mrec_track_clear(mrec_call_track* track) {
  *track = mrec_call_track{};
  track->innermost_return = kMrecNoFrame;
  track->call_target = kMrecNoCallTarget;
  track->call_register = kMrecNoCallRegister;
}

void mrec_track_set_depth(mrec_call_track* track, std::uint64_t depth) {
  track->depth = depth;
  track->innermost_return = depth > 0 ? frame(track, depth - 1).return_address : kMrecNoFrame;
  track->function = depth > 0 ? frame(track, depth - 1).entry : 0;
}

void mrec_track_push(mrec_call_track* track, std::uint32_t entry, std::uint32_t return_address) {
  track->frames[track->depth % kMrecCallFrames] = {entry, return_address};
  mrec_track_set_depth(track, track->depth + 1);
}

bool mrec_track_enter_quietly(mrec_call_track* track, std::uint32_t pc, std::uint32_t ra,
                              const std::uint32_t* registers) {
  if (ra != track->cached_return || pc == ra || pc == track->innermost_return || callsPc(track, pc, registers)) {
    return false;
  }
  track->current_block = pc;
  return true;
}

void mrec_track_enter(mrec_call_track* track, std::uint32_t pc, std::uint32_t ra, const std::uint32_t* registers,
                      std::uint32_t call_word) {
  track->current_block = pc;
  if (pc == track->innermost_return) {
    mrec_track_set_depth(track, track->depth - 1);
    return;
  }
  if (pc == ra) {
    const std::uint64_t depth = track->depth;
    const std::uint64_t lowest = depth > kMrecCallFrames ? depth - kMrecCallFrames : 0;
    // Scans from depth - 2 down to the oldest frame still in the ring, since the innermost was
    // handled above; with depth 5 and a match at frame 2, the depth becomes 2, dropping frames 2
    // to 4.
    for (std::uint64_t i = depth > 0 ? depth - 1 : 0; i-- > lowest;) {
      if (frame(track, i).return_address == pc) {
        mrec_track_set_depth(track, i);
        break;
      }
    }
    return;
  }
  if (ra != track->cached_return) cacheCall(track, ra, call_word);
  if (!callsPc(track, pc, registers)) return;
  if (track->depth > 0 && frame(track, track->depth - 1) == mrec_call_frame{pc, ra}) return;
  mrec_track_push(track, pc, ra);
}
