#pragma once
#include <cstdint>

struct mrec_state;
struct mrec_block;

// Moving a delay-slot instruction in front of its branch when that changes
// nothing, so that the branch has no delay slot left to compile.
namespace mrec {

// Whether `slot` may run before `branch` instead of after it.
bool mrec_can_switch_delay_slot(std::uint32_t branch, std::uint32_t slot);
int mrec_switch_delay_slots(mrec_state* state, mrec_block* block);

}  // namespace mrec
