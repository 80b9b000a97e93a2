#pragma once
#include <cstdint>

struct mrec_state;
struct mrec_block;

// Bit-level knowledge of the general registers at each instruction of a
// block, walked forward one record at a time. A claim is never made that
// some execution reaching the record could break.
namespace mrec {

// What is known of one register: the bits set in `known` hold the values
// in `value`; the bits set in `sign` (all ones from some bit up to bit 31)
// are equal to one another, as in a value sign-extended from the lowest of
// them.
struct constprop_data {
  std::uint32_t value;
  std::uint32_t known;
  std::uint32_t sign;
};

inline constexpr int kConstpropRegs = 32;
inline constexpr std::uint32_t kNoMapSlot = 18;

// Nothing known but $zero, as at the start of a block.
void mrec_consts_init(constprop_data* state);
// Brings `state` from before record index - 1 to before record index;
// callers go through the indices in increasing order from 0.
void mrec_consts_propagate(const mrec_block* block, unsigned index, constprop_data* state);

inline bool is_known(const constprop_data& d) { return d.known == 0xFFFFFFFFu; }
inline bool is_known_zero(const constprop_data& d) { return is_known(d) && d.value == 0; }
// Bounds of the signed values the register can hold.
std::int32_t get_min_value(const constprop_data& d);
std::int32_t get_max_value(const constprop_data& d);

// Destination = a + b; a - b; a < b (signed or unsigned).
constprop_data mrec_propagate_addi(const constprop_data& a, const constprop_data& b);
constprop_data mrec_propagate_sub(const constprop_data& a, const constprop_data& b);
constprop_data mrec_propagate_slt(const constprop_data& a, const constprop_data& b, bool is_signed);

// The map slot that every possible address reg + imm falls into, or
// kNoMapSlot.
std::uint32_t mrec_get_constprop_map(const mrec_state* machine, const constprop_data* state, unsigned reg,
                                     std::int16_t imm);

}  // namespace mrec
