#pragma once
#include <cstdint>
#include <deque>
#include <utility>

#include "quorin/log.h"

// The MDEC on the current MDEC state. Stand-in: register reads answer the
// status a test sets (0 unless set) and every access is logged on "mdec".
// The decoder accepts up to inputRoom words; a run turns every accepted word
// into one output word at offset 0 while decodes is set.

struct MDEC_StandIn {
  std::deque<std::uint32_t> input;
  std::size_t inputRoom = 0;
  // {word, word offset within the output block}
  std::deque<std::pair<std::uint32_t, std::uint32_t>> output;
  std::uint32_t status = 0;
  bool decodes = true;
};

inline MDEC_StandIn& MDEC_StandInState() {
  static MDEC_StandIn state;
  return state;
}

inline const quorin::Channel& MDEC_Channel() {
  static const quorin::Channel mdec{"mdec"};
  return mdec;
}

inline std::uint32_t MDEC_Read(void*, std::uint32_t address) {
  quorin::debug(MDEC_Channel(), "read {:08X}", address);
  return (address & 4) != 0 ? MDEC_StandInState().status : 0;
}

inline void MDEC_Write(void*, std::uint32_t address, std::uint32_t value) {
  quorin::debug(MDEC_Channel(), "write {:08X} {:08X}", address, value);
}

inline bool MDEC_DMACanWrite() { return MDEC_StandInState().input.size() < MDEC_StandInState().inputRoom; }

inline bool MDEC_DMACanRead() { return !MDEC_StandInState().output.empty(); }

// The next output word; an empty output answers 0 at offset 0.
inline std::uint32_t MDEC_DMARead(std::uint32_t* offset) {
  std::deque<std::pair<std::uint32_t, std::uint32_t>>& output = MDEC_StandInState().output;
  *offset = 0;
  if (output.empty()) return 0;
  const auto [word, at] = output.front();
  output.pop_front();
  *offset = at;
  return word;
}

inline void MDEC_Run(std::int32_t cycles) {
  MDEC_StandIn& state = MDEC_StandInState();
  quorin::debug(MDEC_Channel(), "run {:X} with {} input word(s)", cycles, state.input.size());
  if (!state.decodes) return;
  for (const std::uint32_t word : state.input) state.output.emplace_back(word, 0u);
  state.input.clear();
}
