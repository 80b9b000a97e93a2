#pragma once
#include <cstddef>

// A Two-Level Segregated Fit allocator over caller memory: constant-time
// allocation and release, 8-byte alignment, 32 second-level lists per
// first-level class, blocks of 24 bytes to below 4 GiB, 8 bytes of overhead
// per allocation and 16 per pool, its control structure at the start of the
// memory it is created in.
using tlsf_t = void*;
using pool_t = void*;

tlsf_t tlsf_create(void* memory);
tlsf_t tlsf_create_with_pool(void* memory, std::size_t bytes);
// The region belongs to the caller: nothing to release.
void tlsf_destroy(tlsf_t tlsf);
pool_t tlsf_get_pool(tlsf_t tlsf);
pool_t tlsf_add_pool(tlsf_t tlsf, void* memory, std::size_t bytes);

void* tlsf_malloc(tlsf_t tlsf, std::size_t bytes);
void* tlsf_realloc(tlsf_t tlsf, void* memory, std::size_t bytes);
void tlsf_free(tlsf_t tlsf, void* memory);
std::size_t tlsf_block_size(void* memory);

// Visits every block of a pool; the default walker (null) prints each.
using tlsf_walker = void (*)(void* memory, std::size_t size, int used, void* user);
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user);
// Number of inconsistencies found in the free lists and bitmaps.
int tlsf_check(tlsf_t tlsf);
