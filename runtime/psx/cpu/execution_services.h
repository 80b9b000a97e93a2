#pragma once
#include <array>
#include <cstdint>

class Core;

namespace psx::cpu {

// The guest registers that serving pending work must leave as they were.
inline constexpr std::array<unsigned, 11> kPreservedAcrossService = {29, 30, 28, 16, 17, 18, 19, 20, 21, 22, 23};

// Charges executed guest instructions to the emulated clock, asks for a host
// turn when one is due and feeds the spin detector.
void accountGuestInstructions(Core& core, std::uint32_t count);
// Runs a due host turn, then delivers pending interrupts.
void servicePendingWork(Core& core);
void handleBreak(Core& core, std::uint32_t code);

}  // namespace psx::cpu
