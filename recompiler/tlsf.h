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
// Only a pool with no block in use leaves; any other stays as it is.
void tlsf_remove_pool(tlsf_t tlsf, pool_t pool);

void* tlsf_malloc(tlsf_t tlsf, std::size_t bytes);
// `align` a power of two below 4 GiB; null otherwise or when nothing fits.
void* tlsf_memalign(tlsf_t tlsf, std::size_t align, std::size_t bytes);
void* tlsf_realloc(tlsf_t tlsf, void* memory, std::size_t bytes);
void tlsf_free(tlsf_t tlsf, void* memory);
std::size_t tlsf_block_size(void* memory);

// The control structure's bytes, the alignment, the smallest and the bound
// of the largest block, and the bytes a pool and an allocation cost beyond
// what they hold.
std::size_t tlsf_size();
std::size_t tlsf_align_size();
std::size_t tlsf_block_size_min();
std::size_t tlsf_block_size_max();
std::size_t tlsf_pool_overhead();
std::size_t tlsf_alloc_overhead();

// Visits every block of a pool; the default walker (null) prints each.
using tlsf_walker = void (*)(void* memory, std::size_t size, int used, void* user);
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user);
// Number of inconsistencies found in the free lists and bitmaps.
int tlsf_check(tlsf_t tlsf);
// Number of inconsistencies found walking a pool's blocks: a status bit that
// disagrees with the block before, free neighbours left apart, a free end
// marker; the walk stops at a size no block can have.
int tlsf_check_pool(pool_t pool);
