#pragma once
#include <cstddef>
#include <cstdint>

struct mrec_state;

// Process-wide bytes by kind (code, guest code, IR, structures). Not
// synchronised: exact while one thread at a time runs the recompiler.
extern std::uint32_t mrec_bytes[4];

void* mrec_malloc(mrec_state* state, int kind, std::size_t size);
void* mrec_calloc(mrec_state* state, int kind, std::size_t size);
void mrec_free(mrec_state* state, int kind, std::size_t size, void* memory);
void mrec_register(int kind, std::uint32_t size);
void mrec_unregister(int kind, std::uint32_t size);

// The usage line, at most once per 2^28 cycles of the machine's count.
void mrec_print_info(mrec_state* state);
