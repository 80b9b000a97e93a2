#pragma once
#include <algorithm>
#include <cstdint>

#include "devices/mdec/mdec.h"

// The machine's MDEC. Stand-in: input words go straight to the stand-in
// decoder, as many as it has room for; there is one process-wide decoder
// state, so binding and powering are only logged.
class MdecDevice {
 public:
  // Makes this device's block the one the MDEC core works on.
  void bind() { quorin::debug(MDEC_Channel(), "bind"); }
  // Power-on reset of the block.
  void power() {
    powered = true;
    quorin::debug(MDEC_Channel(), "power");
  }

  // Answers how many of the words the MDEC accepted.
  std::uint32_t dmaIn(const std::uint32_t* words, std::uint32_t count) {
    MDEC_StandIn& state = MDEC_StandInState();
    const std::size_t room = state.inputRoom > state.input.size() ? state.inputRoom - state.input.size() : 0;
    const auto accepted = static_cast<std::uint32_t>(std::min<std::size_t>(count, room));
    state.input.insert(state.input.end(), words, words + accepted);
    quorin::debug(MDEC_Channel(), "dmaIn {} of {}", accepted, count);
    return accepted;
  }

  bool powered = false;
};
