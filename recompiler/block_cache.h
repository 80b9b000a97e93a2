#pragma once
#include <cstdint>

#include "recompiler/opcode.h"
#include "recompiler/state.h"

namespace codegen {
class JitState;
}
struct mrec_state;
struct mrec_cstate;

// A block: a straight run of guest instructions from an entry pc to the
// first unconditional jump (with its delay slot) or block-ending word.
struct mrec_block {
  codegen::JitState* jit_state;  // kept while its code lives
  mrec::opcode* opcodes;         // not to be used once BLOCK_OPCODES_FREED
  void* entry;                   // compiled code, or null
  const std::uint32_t* guest_words;
  mrec_block* bucket_next;
  mrec_block* page_next;
  std::uint32_t pc;  // as requested, in any segment
  std::uint32_t hash;
  std::uint32_t created_cycle;
  std::uint32_t host_code_size;
  std::uint16_t op_count;
  std::uint8_t flags;
};

inline constexpr std::uint8_t BLOCK_NO_COMPILE = 0x01;
inline constexpr std::uint8_t BLOCK_RECOMPILE = 0x02;
inline constexpr std::uint8_t BLOCK_FULLY_TAGGED = 0x04;
inline constexpr std::uint8_t BLOCK_RELEASED = 0x08;
inline constexpr std::uint8_t BLOCK_MEMSET = 0x10;
inline constexpr std::uint8_t BLOCK_OPCODES_FREED = 0x20;
inline constexpr std::uint8_t BLOCK_PRELOAD_PC = 0x40;

inline constexpr std::uint32_t kMrecBuckets = 16384;
inline constexpr std::uint32_t kMrecPages = 640;

struct mrec_block_cache {
  mrec_state* state;
  mrec_block* buckets[kMrecBuckets];
  mrec_block* pages[kMrecPages];
  std::uint32_t max_block_words;  // never decreases
  // One byte per lookup-table slot, 1 while a registered block covers it:
  // compiled stores test a word's byte at the word's index.
  std::uint8_t translated[kMrecLutSlots];
};

mrec_block_cache* mrec_blockcache_init(mrec_state* state);
void mrec_free_block_cache(mrec_block_cache* cache);
mrec_block* mrec_find_block(mrec_block_cache* cache, std::uint32_t pc);
mrec_block* mrec_find_block_from_lut(mrec_block_cache* cache, std::uint32_t bucket, std::uint32_t pc);
std::uint32_t mrec_get_lut_entry(const mrec_block* block);
void mrec_register_block(mrec_block_cache* cache, mrec_block* block);
void mrec_unregister_block(mrec_block_cache* cache, mrec_block* block);
mrec_block* mrec_get_block(mrec_state* state, std::uint32_t pc);
void mrec_free_block(mrec_state* state, mrec_block* block);
void mrec_free_all_blocks(mrec_block_cache* cache);
void mrec_remove_outdated_blocks(mrec_block_cache* cache, mrec_block* keep);
bool mrec_block_is_outdated(mrec_state* state, mrec_block* block);
std::uint32_t mrec_calculate_block_hash(const mrec_block* block);
// No record needs the interpreter and every load and store has its class.
bool mrec_block_fully_tagged(const mrec_block* block);
// Marks a block released, clears its lookup slots, unregisters and frees it.
void mrec_release_block(mrec_state* state, mrec_block* block);
// Revokes the blocks that overlap lookup-table slots [first, first + words).
void mrec_revoke_slots(mrec_state* state, std::uint32_t first, std::uint32_t words);
// Clears the lookup-table slots of a block's words.
void mrec_clear_block_slots(mrec_state* state, const mrec_block* block);

// Finalises a code-generator state into code: in the code-buffer pool when
// there is one (pruning old blocks once when it is full), else in the code
// generator's own memory. Accounts the code; null on failure.
void* mrec_emit_code(mrec_state* state, mrec_block* keep, codegen::JitState* jit, std::uint32_t* size);
// Emits a generated routine (the dispatcher, the wrapper) into its own
// record; on failure frees the code-generator state and the record.
bool mrec_emit_routine(mrec_state* state, mrec_block* record, codegen::JitState* jit);
// Returns a block's code to where it came from and unaccounts it.
void mrec_release_code(mrec_state* state, codegen::JitState* jit, void* code, std::uint32_t size);

// mrec_invalidate of an unsegmented address whose map slot is known. Every
// store makes one, and nearly all meet no translated word: that case costs
// a bit test and three counts.
inline void mrec_invalidate_mapped(mrec_state* state, std::uint32_t index, std::uint32_t kaddr,
                                   std::uint32_t length) {
  std::uint32_t a = kaddr & ~3u;
  if (index >= kMrecMapRamMirrorFirst && index <= kMrecMapRamMirrorLast) {
    a &= 0x1FFFFF;
  } else if (index != kMrecMapRam) {
    return;
  }
  const std::uint32_t first = mrec_lut_offset(a);
  mrec_execution_stats& stats = state->stats;
  const std::uint8_t* translated = state->block_cache->translated;
  ++stats.invalidations;
  // A store's bytes within one word: the common case, one slot.
  if (length && length <= 4 - (kaddr & 3)) {
    ++stats.invalidated_words;
    if (translated[first]) {
      mrec_revoke_slots(state, first, 1);
    } else {
      ++stats.clean_invalidations;
    }
    return;
  }
  const std::uint32_t bytes = length < 0x200000u ? length : 0x200000u;
  // The words the bytes touch, counted from the word of the first byte.
  const std::uint32_t wanted = bytes ? static_cast<std::uint32_t>((std::uint64_t{bytes} + (kaddr & 3) + 3) / 4) : 0;
  const std::uint32_t words = wanted < kMrecLutSlots - first ? wanted : kMrecLutSlots - first;
  stats.invalidated_words += words;
  for (std::uint32_t i = first; i < first + words; ++i) {
    if (translated[i]) {
      mrec_revoke_slots(state, first, words);
      return;
    }
  }
  ++stats.clean_invalidations;
}
