/*
 * Builds, finds and retires blocks of guest instructions and the bookkeeping that lets stores find
 * translated code. Each registered block sits on two chains: a hash bucket chosen from its pc, and
 * a page chain holding 1024 lookup-table slots, chosen from its first slot. The translated byte
 * map marks every slot some block covers. mrec_get_block reuses a cached block whose words still
 * hash the same; otherwise it scans words from the code map, fills and optimises records, hashes
 * them and registers the block. Stores reach mrec_revoke_slots through the page chains, and
 * mrec_emit_code prunes the cache once when the code pool is full.
 */
#include "recompiler/block_cache.h"

#include <cstring>

#include "quorin/log.h"
#include "recompiler/code_buffer.h"
#include "recompiler/codegen/jit.h"
#include "recompiler/execution.h"
#include "recompiler/memory_accounting.h"
#include "recompiler/optimizer.h"
#include "recompiler/state.h"

using mrec::opcode;

namespace {

// Blocks never grow past what the record's count can hold.
constexpr std::uint32_t kMaxBlockWords = 0xFFFF;

// Word index masked to the bucket count, so kMrecBuckets must be a power of two; the raw pc is
// used, not its unsegmented form. Example: 0x80010040 >> 2 = 0x20004010, masked gives bucket 0x10.
std::uint32_t bucketOf(std::uint32_t pc) { return (pc >> 2) & (kMrecBuckets - 1); }

// The lookup-table slots a block covers: [first, first + count).
struct SlotRange {
  std::uint32_t first;
  std::uint32_t count;
};

// The count is clipped so the range never passes the table's end: a block of 10 words starting
// three slots before the end covers 3 slots.
SlotRange slotsOf(const mrec_block* block) {
  const std::uint32_t first = mrec_lut_offset(block->pc);
  const std::uint32_t room = kMrecLutSlots - first;
  return {first, block->op_count < room ? block->op_count : room};
}

void setBits(mrec_block_cache* cache, std::uint32_t first, std::uint32_t count) {
  std::memset(cache->translated + first, 1, count);
}

void clearBits(mrec_block_cache* cache, std::uint32_t first, std::uint32_t count) {
  std::memset(cache->translated + first, 0, count);
}

// Pages whose chains may hold a block reaching into [first, first + count):
// blocks start at most `max_block_words` words before it.
template <typename Visit>
void forBlocksNear(mrec_block_cache* cache, std::uint32_t first, std::uint32_t count, Visit visit) {
  // Signed 64-bit so the subtraction cannot wrap below zero. Example: first 1500 with
  // max_block_words 600 gives low 900, so the scan starts at page 0.
  const std::int64_t low = static_cast<std::int64_t>(first) - cache->max_block_words;
  const std::uint32_t firstPage = low < 0 ? 0 : static_cast<std::uint32_t>(low >> 10);
  const std::uint32_t lastPage = (first + count - 1) >> 10;
  for (std::uint32_t page = firstPage; page <= lastPage && page < kMrecPages; ++page) {
    // next is read before visit, which may unlink or clear b.
    for (mrec_block* b = cache->pages[page]; b;) {
      mrec_block* next = b->page_next;
      visit(b);
      b = next;
    }
  }
}

// Walks a chain through the pointer that holds each link, so the head and inner links are spliced
// alike; the member pointer picks the chain. Returns whether the block was found.
bool unlink(mrec_block** head, mrec_block* block, mrec_block* mrec_block::*link) {
  for (mrec_block** at = head; *at; at = &((*at)->*link)) {
    if (*at == block) {
      *at = block->*link;
      return true;
    }
  }
  return false;
}

// Words of a block from its first, at most `available`: up to and including
// the first unconditional jump with its delay slot, a SYSCALL or Status or
// Cause write, or a word of opcode 0x3B. A block that meets none stops at
// the end of its map slot.
std::uint32_t blockExtent(const std::uint32_t* words, std::uint32_t available) {
  // The cap keeps op_count, a 16-bit field, from truncating.
  const std::uint32_t limit = available < kMaxBlockWords ? available : kMaxBlockWords;
  for (std::uint32_t i = 0; i < limit; ++i) {
    std::uint32_t word;
    std::memcpy(&word, words + i, sizeof(word));
    word = mrec::decode_guest_word(word);
    // The delay slot is counted, but never beyond limit: a jump at i = 4 with limit 5 gives 5, not
    // 6.
    if (mrec::is_unconditional_jump(word)) return i + 2 <= limit ? i + 2 : limit;
    if (mrec::is_syscall(word) || mrec::op_of(word) == mrec::OP_BLOCK_END) return i + 1;
  }
  return limit;
}

// Always returns null so callers can return its result directly; an admitted fallback also raises
// the out-of-memory exit.
mrec_block* creationFailed(mrec_state* state, std::uint32_t pc) {
  mrec_error("ERROR: Unable to recompile block at PC 0x%08x\n", pc);
  if (mrec_admit_fallback(state, kMrecFallbackJitCompileFailure, pc, -12)) {
    state->active_fallback = 0;
    mrec_raise_exit(state, kMrecExitOutOfMemory);
  }
  return nullptr;
}

}  // namespace

bool mrec_block_fully_tagged(const mrec_block* block) {
  for (std::uint32_t i = 0; i < block->op_count; ++i) {
    const opcode& op = block->opcodes[i];
    if (mrec::should_emulate(op)) return false;
    if (mrec::opcode_is_io(op.word) && mrec::io_mode_of(op.flags) == mrec::IO_UNKNOWN) return false;
  }
  return true;
}

// The flag is set first so walks that meet the block again skip it. Only a block with code has
// slots to clear.
void mrec_release_block(mrec_state* state, mrec_block* block) {
  block->flags |= BLOCK_RELEASED;
  if (block->entry) mrec_clear_block_slots(state, block);
  mrec_unregister_block(state->block_cache, block);
  mrec_free_block(state, block);
}

// Zeroed memory leaves every chain empty, max_block_words 0 and no slot marked translated.
mrec_block_cache* mrec_blockcache_init(mrec_state* state) {
  auto* cache = static_cast<mrec_block_cache*>(mrec_calloc(state, kMrecMemStructures, sizeof(mrec_block_cache)));
  if (cache) cache->state = state;
  return cache;
}

void mrec_free_block_cache(mrec_block_cache* cache) {
  mrec_free_all_blocks(cache);
  mrec_free(cache->state, kMrecMemStructures, sizeof(mrec_block_cache), cache);
}

// The bucket comes from the raw pc while the match uses unsegmented addresses.
mrec_block* mrec_find_block(mrec_block_cache* cache, std::uint32_t pc) {
  const std::uint32_t kaddr = mrec_kunseg(pc);
  for (mrec_block* b = cache->buckets[bucketOf(pc)]; b; b = b->bucket_next) {
    if (mrec_kunseg(b->pc) == kaddr) return b;
  }
  return nullptr;
}

// Matches any block whose byte span [start, start + 4 * op_count) holds pc, searching only the
// bucket given.
mrec_block* mrec_find_block_from_lut(mrec_block_cache* cache, std::uint32_t bucket, std::uint32_t pc) {
  const std::uint32_t kaddr = mrec_kunseg(pc);
  for (mrec_block* b = cache->buckets[bucket & (kMrecBuckets - 1)]; b; b = b->bucket_next) {
    const std::uint32_t start = mrec_kunseg(b->pc);
    if (kaddr >= start && kaddr - start < 4u * b->op_count) return b;
  }
  return nullptr;
}

std::uint32_t mrec_get_lut_entry(const mrec_block* block) { return bucketOf(block->pc); }

void mrec_clear_block_slots(mrec_state* state, const mrec_block* block) {
  const SlotRange slots = slotsOf(block);
  for (std::uint32_t i = 0; i < slots.count; ++i) mrec_lut_set(state, slots.first + i, nullptr);
}

// Both chains take the block at their head. max_block_words only grows, which keeps
// forBlocksNear's reach large enough. A block that already has code gets its slots cleared, so its
// next lookup goes through mrec_block_is_outdated.
void mrec_register_block(mrec_block_cache* cache, mrec_block* block) {
  const SlotRange slots = slotsOf(block);
  block->bucket_next = cache->buckets[bucketOf(block->pc)];
  cache->buckets[bucketOf(block->pc)] = block;
  block->page_next = cache->pages[slots.first >> 10];
  cache->pages[slots.first >> 10] = block;
  if (block->op_count > cache->max_block_words) cache->max_block_words = block->op_count;
  setBits(cache, slots.first, slots.count);
  if (block->entry) mrec_clear_block_slots(cache->state, block);
}

// A block missing from its bucket is reported and its page chain and bits are left alone.
void mrec_unregister_block(mrec_block_cache* cache, mrec_block* block) {
  if (!unlink(&cache->buckets[bucketOf(block->pc)], block, &mrec_block::bucket_next)) {
    mrec_error("ERROR: no cached block at PC 0x%08x\n", block->pc);
    return;
  }
  const SlotRange slots = slotsOf(block);
  unlink(&cache->pages[slots.first >> 10], block, &mrec_block::page_next);
  clearBits(cache, slots.first, slots.count);
  // Words that overlapping blocks still cover keep their bits.
  forBlocksNear(cache, slots.first, slots.count, [&](mrec_block* other) {
    // Bits of the overlap are set again. Example: removed slots 100..109, other 105..119, so low
    // 105, high 110 and slots 105..109 stay marked.
    const SlotRange theirs = slotsOf(other);
    const std::uint32_t low = theirs.first > slots.first ? theirs.first : slots.first;
    const std::uint32_t highA = theirs.first + theirs.count, highB = slots.first + slots.count;
    const std::uint32_t high = highA < highB ? highA : highB;
    if (low < high) setBits(cache, low, high - low);
  });
}

std::uint32_t mrec_calculate_block_hash(const mrec_block* block) {
  // One-at-a-time mixing applied to whole words, from all ones, then the usual final avalanche.
  std::uint32_t h = 0xFFFFFFFFu;
  for (std::uint32_t i = 0; i < block->op_count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, block->guest_words + i, sizeof(word));
    h += word;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

bool mrec_block_is_outdated(mrec_state* state, mrec_block* block) {
  // A set entry slot means the block is current. A clear one triggers a rehash of the live guest
  // words: a match restores the entry (its code, or the shared memset or next-block entry), and a
  // mismatch returns true with the slot left clear.
  const std::uint32_t slot = mrec_lut_offset(block->pc);
  if (mrec_lut_get(state, slot)) return false;
  if (mrec_calculate_block_hash(block) != block->hash) return true;
  void* entry = block->entry;
  if (!entry) entry = (block->flags & BLOCK_MEMSET) ? state->memset_entry : state->next_block_entry;
  mrec_lut_set(state, slot, entry);
  return false;
}

mrec_block* mrec_get_block(mrec_state* state, std::uint32_t pc) {
  mrec_block_cache* cache = state->block_cache;
  if (mrec_block* known = mrec_find_block(cache, pc)) {
    if (!mrec_block_is_outdated(state, known)) return known;
    // A block already released elsewhere must not be released twice.
    if (!(known->flags & BLOCK_RELEASED)) mrec_release_block(state, known);
  }

  const std::uint32_t kaddr = mrec_kunseg(pc);
  const mrec_mem_map* map = mrec_find_code(state, kaddr);
  if (!map) {
    // No code map for the address: the fetch falls back, and may exit with a memory fault.
    if (mrec_admit_fallback(state, kMrecFallbackUnsafeFetch, pc, -14)) {
      state->active_fallback = 0;
      mrec_raise_exit(state, kMrecExitMemoryFault);
    }
    return nullptr;
  }

  auto* block = static_cast<mrec_block*>(mrec_malloc(state, kMrecMemIr, sizeof(mrec_block)));
  if (!block) {
    mrec_error("ERROR: Unable to recompile block: Out of memory\n");
    return creationFailed(state, pc);
  }
  const auto* words = reinterpret_cast<const std::uint32_t*>(mrec_host_address(map, kaddr));
  // Words left in the map from kaddr: a map of length 0x200000 at pc 0 leaves 2 words at kaddr
  // 0x1FFFF8.
  const std::uint32_t count = blockExtent(words, (map->pc + map->length - kaddr) / 4);
  opcode* list = mrec::mrec_alloc_opcode_list(state, count);
  if (!list) {
    mrec_error("ERROR: Unable to allocate memory\n");
    mrec_free(state, kMrecMemIr, sizeof(mrec_block), block);
    return creationFailed(state, pc);
  }
  mrec::fill_records(list, words, count, pc);
  *block = mrec_block{};
  block->pc = pc;
  block->opcodes = list;
  block->guest_words = words;
  block->created_cycle = state->current_cycle;
  block->op_count = static_cast<std::uint16_t>(count);

  mrec_optimize(state, block);
  mrec_register(kMrecMemGuestCode, 4 * count);
  if (mrec_block_fully_tagged(block)) block->flags |= BLOCK_FULLY_TAGGED;
  block->hash = mrec_calculate_block_hash(block);
  // Until it has code, the entry slot points at a shared routine chosen by BLOCK_MEMSET.
  mrec_lut_set(state, mrec_lut_offset(pc),
               (block->flags & BLOCK_MEMSET) ? state->memset_entry : state->next_block_entry);
  mrec_register_block(cache, block);
  return block;
}

void mrec_release_code(mrec_state*, codegen::JitState* jit, void* code, std::uint32_t size) {
  if (code) {
    if (mrec_code_tlsf) {
      // Freeing code in the pool is bracketed by open and seal; the code-generator state is
      // deleted even when there is no code.
      mrec_code_buffer_open();
      tlsf_free(mrec_code_tlsf, code);
      mrec_code_buffer_seal();
    }
    mrec_unregister(kMrecMemCode, size);
  }
  delete jit;
}

void mrec_free_block(mrec_state* state, mrec_block* block) {
  mrec_unregister(kMrecMemGuestCode, 4u * block->op_count);
  // The flag prevents freeing the record list twice.
  if (!(block->flags & BLOCK_OPCODES_FREED)) {
    mrec::mrec_free_opcode_list(state, block->opcodes);
    block->flags |= BLOCK_OPCODES_FREED;
  }
  mrec_release_code(state, block->jit_state, block->entry, block->host_code_size);
  mrec_free(state, kMrecMemIr, sizeof(mrec_block), block);
}

void mrec_free_all_blocks(mrec_block_cache* cache) {
  for (std::uint32_t i = 0; i < kMrecBuckets; ++i) {
    for (mrec_block* b = cache->buckets[i]; b;) {
      // next is taken first because releasing b unlinks and frees it.
      mrec_block* next = b->bucket_next;
      if (!(b->flags & BLOCK_RELEASED)) mrec_release_block(cache->state, b);
      b = next;
    }
  }
}

void mrec_remove_outdated_blocks(mrec_block_cache* cache, mrec_block* keep) {
  quorin::info("mrec", "Code space low: pruning the block cache");
  mrec_state* state = cache->state;
  for (std::uint32_t i = 0; i < kMrecBuckets; ++i) {
    for (mrec_block* b = cache->buckets[i]; b;) {
      mrec_block* next = b->bucket_next;
      // Unsigned subtraction keeps the age right across the cycle counter's wrap. Blocks that are
      // recent and still current survive; all others except keep are released. The outdated check
      // may restore their entry slots.
      const bool recent = state->current_cycle - b->created_cycle <= 0x8000000u;
      if (b != keep && !(recent && !mrec_block_is_outdated(state, b))) mrec_release_block(state, b);
      b = next;
    }
  }
}

void mrec_invalidate(mrec_state* state, std::uint32_t address, std::uint32_t length) {
  const std::uint32_t a = mrec_kunseg(address);
  std::uint32_t index = 0;
  // The map is found from the word-aligned unsegmented address; an address in no map is ignored.
  if (mrec_find_map(state, a & ~3u, &index)) mrec_invalidate_mapped(state, index, a, length);
}

void mrec_invalidate_word(mrec_state* state, std::uint32_t word) {
  const mrec_mem_map& ram = state->maps[kMrecMapRam];
  // One unsigned compare tests the RAM range: a word below ram.pc wraps to a huge value.
  if (state->map_count != 0 && ram.length != 0 && word - ram.pc < ram.length) {
    mrec_invalidate_mapped(state, kMrecMapRam, word, 4);
  } else {
    mrec_invalidate(state, word, 4);
  }
}

void mrec_revoke_slots(mrec_state* state, std::uint32_t first, std::uint32_t words) {
  // Overlap is judged in table slots, where RAM mirrors and segments fold
  // onto one word. Blocks without code are revoked as well, so that the
  // next dispatch checks them against memory too. A block whose entry slot
  // is already clear may still have labels inside it in the table (another
  // block's revocation or a store cleared only the entry), so every slot of
  // it is looked at.
  mrec_execution_stats& stats = state->stats;
  const auto anySlotSet = [state](SlotRange slots) {
    for (std::uint32_t i = 0; i < slots.count; ++i) {
      if (mrec_lut_get(state, slots.first + i)) return true;
    }
    return false;
  };
  forBlocksNear(state->block_cache, first, words, [&](mrec_block* b) {
    ++stats.blocks_examined;
    const SlotRange slots = slotsOf(b);
    // Half-open overlap: slots 10..14 and a store at 14 overlap; a store at 15 does not.
    const bool overlaps = slots.first < first + words && first < slots.first + slots.count;
    if (overlaps && anySlotSet(slots)) {
      mrec_clear_block_slots(state, b);
      ++stats.blocks_revoked;
    }
  });
}

void mrec_invalidate_all(mrec_state* state) {
  // Each table entry is 4 bytes when narrow_lut is set, else 8.
  std::memset(state->lut, 0, std::size_t{kMrecLutSlots} * (state->narrow_lut ? 4 : 8));
}

void* mrec_emit_code(mrec_state* state, mrec_block* keep, codegen::JitState* jit, std::uint32_t* size) {
  // realize gives the size needed; zero means nothing to place.
  const std::size_t bytes = jit->realize();
  if (!bytes) return nullptr;
  void* code = nullptr;
  if (mrec_code_tlsf) {
    mrec_code_buffer_open();
    void* place = tlsf_malloc(mrec_code_tlsf, bytes);
    if (!place) {
      // The pool is sealed before pruning because releasing code opens and seals it itself; one
      // retry follows.
      mrec_code_buffer_seal();
      mrec_remove_outdated_blocks(state->block_cache, keep);
      mrec_code_buffer_open();
      place = tlsf_malloc(mrec_code_tlsf, bytes);
      if (!place) {
        mrec_code_buffer_seal();
        mrec_error("ERROR: code allocation failed after pruning old blocks\n");
        return nullptr;
      }
    }
    jit->set_code(place, bytes);
    code = jit->emit();
    if (code) {
      // Shrinks the reservation to the size actually emitted; failed emission returns it.
      tlsf_realloc(mrec_code_tlsf, place, jit->code_size());
    } else {
      tlsf_free(mrec_code_tlsf, place);
    }
    mrec_code_buffer_seal();
  } else {
    code = jit->emit();
  }
  if (!code) return nullptr;
  *size = static_cast<std::uint32_t>(jit->code_size());
  mrec_register(kMrecMemCode, *size);
  if (state->ops.code_emitted) state->ops.code_emitted(code, *size);
  return code;
}

bool mrec_emit_routine(mrec_state* state, mrec_block* record, codegen::JitState* jit) {
  std::uint32_t size = 0;
  // No block is spared from pruning, since the routine has no cache entry.
  void* code = mrec_emit_code(state, nullptr, jit, &size);
  if (!code) {
    delete jit;
    mrec_free(state, kMrecMemIr, sizeof(mrec_block), record);
    return false;
  }
  record->jit_state = jit;
  record->entry = code;
  record->host_code_size = size;
  return true;
}
