#pragma once
#include <cstdint>

struct mrec_state;
struct mrec_block;

// The run loop's C side: fallbacks and their admission, the block-boundary
// step, the dispatcher's slow path, and the generated dispatcher itself.
// What generated code calls is noexcept: nothing unwinds through it.

// Fills `last_fallback` and asks the admission callback. Admitted: counted
// as a fallback of that reason. Refused: counted as a refusal, exit flag
// 0x80, `current_pc` = pc. Returns whether it was admitted.
bool mrec_admit_fallback(mrec_state* state, std::uint32_t reason, std::uint32_t pc, std::int32_t detail);
// Interprets a block from pc once admitted; returns where to resume.
std::uint32_t mrec_fallback_block(mrec_state* state, mrec_block* block, std::uint32_t reason, std::uint32_t pc,
                                  std::int32_t detail);
std::uint32_t mrec_fallback_unsupported_control_flow(mrec_state* state, mrec_block* block, std::uint32_t pc) noexcept;
std::uint32_t mrec_check_load_delay(mrec_state* state, std::uint32_t pc, std::uint32_t reg) noexcept;
// The boundary step after a block-boundary callback (which the dispatcher
// calls itself) answered `answer` other than 0 for pc: 2 moves
// `current_pc` to `redirected`, anything else stops the run at pc.
void mrec_block_boundary_answered(mrec_state* state, std::uint32_t pc, int answer,
                                  std::uint32_t redirected) noexcept;
// Code to run for pc, or null with `current_pc` where the loop goes on.
void* get_next_block_func(mrec_state* state, std::uint32_t pc) noexcept;

// Generates the machine's dispatcher and records its entry points.
bool mrec_generate_dispatcher(mrec_state* state);
