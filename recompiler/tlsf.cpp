/*
 * A two-level segregated-fit allocator that carves blocks out of memory pools the caller supplies.
 * Free blocks sit in doubly linked lists chosen by a first level (the size's highest bit) and a
 * second level (one of 32 slices of that power of two), and bitmaps mark which lists are
 * non-empty, so finding a fitting list takes a few bit scans. Blocks in a pool are physically
 * adjacent, each header holding its size and two flag bits, and a freed block merges at once with
 * free neighbours. The control structure must be made by `tlsf_create` before `tlsf_add_pool`
 * gives it memory to allocate from.
 */
#include "recompiler/tlsf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Payloads are 8-aligned; second levels number 32. Sizes below 256 (kSmallBlock) share first level
// 0, so the 25 first levels run 0 for small sizes and 1 to 24 for 256 up to 2^32.
constexpr int kAlignLog2 = 3;
constexpr std::size_t kAlign = std::size_t{1} << kAlignLog2;
constexpr int kSlLog2 = 5;
constexpr int kSlCount = 1 << kSlLog2;
constexpr int kFlMax = 32;
constexpr int kFlShift = kSlLog2 + kAlignLog2;
constexpr int kFlCount = kFlMax - kFlShift + 1;
constexpr std::size_t kSmallBlock = std::size_t{1} << kFlShift;

// A block's header. `prev_phys` sits in the last word of the previous block
// and is valid only while that block is free; the free-list links exist
// only while this block is free. A used block costs its size word.
struct Block {
  Block* prev_phys;
  std::size_t size;  // bytes of payload; bit 0: free, bit 1: previous free
  Block* next_free;
  Block* prev_free;
};

constexpr std::size_t kFreeBit = 1;
constexpr std::size_t kPrevFreeBit = 2;
constexpr std::size_t kHeaderOverhead = sizeof(std::size_t);
// The payload starts 16 bytes into the header, past `prev_phys` and `size`, so a free block's list
// links overlap its payload.
constexpr std::size_t kStartOffset = offsetof(Block, size) + sizeof(std::size_t);
// A split-off block needs room for its list links and the next block's `prev_phys`: 24 bytes on a
// 64-bit host.
constexpr std::size_t kBlockMin = sizeof(Block) - sizeof(Block*);
constexpr std::size_t kBlockMax = std::size_t{1} << kFlMax;
constexpr std::size_t kPoolOverhead = 2 * kHeaderOverhead;

// Each list head is `null_block` when empty, so list edits never test for null; `fl_bitmap` bit i
// is set exactly while `sl_bitmap[i]` is nonzero.
struct Control {
  Block null_block;
  std::uint32_t fl_bitmap;
  std::uint32_t sl_bitmap[kFlCount];
  Block* blocks[kFlCount][kSlCount];
};

int lowestBit(std::uint32_t word) { return __builtin_ctz(word); }
int highestBit(std::size_t value) { return 63 - __builtin_clzll(value); }

std::size_t sizeOf(const Block* b) { return b->size & ~(kFreeBit | kPrevFreeBit); }
void setSize(Block* b, std::size_t size) { b->size = size | (b->size & (kFreeBit | kPrevFreeBit)); }
bool isFree(const Block* b) { return b->size & kFreeBit; }
bool isPrevFree(const Block* b) { return b->size & kPrevFreeBit; }
bool isLast(const Block* b) { return sizeOf(b) == 0; }
void setFree(Block* b) { b->size |= kFreeBit; }
void setUsed(Block* b) { b->size &= ~kFreeBit; }
void setPrevFree(Block* b) { b->size |= kPrevFreeBit; }
void setPrevUsed(Block* b) { b->size &= ~kPrevFreeBit; }

Block* fromPointer(const void* p) {
  return reinterpret_cast<Block*>(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(p)) - kStartOffset);
}
void* toPointer(Block* b) { return reinterpret_cast<std::uint8_t*>(b) + kStartOffset; }
Block* offsetBlock(const void* p, std::ptrdiff_t bytes) {
  return reinterpret_cast<Block*>(const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(p)) + bytes);
}
Block* nextOf(Block* b) {
  // The next header begins 8 bytes before this payload ends, so its `prev_phys` is this block's
  // last payload word.
  return offsetBlock(toPointer(b), static_cast<std::ptrdiff_t>(sizeOf(b) - kHeaderOverhead));
}
Block* linkNext(Block* b) {
  Block* next = nextOf(b);
  next->prev_phys = b;
  return next;
}
void markFree(Block* b) {
  // Records the link back and sets the successor's previous-free bit, which `mergePrev` of that
  // successor relies on.
  Block* next = linkNext(b);
  setPrevFree(next);
  setFree(b);
}
void markUsed(Block* b) {
  setPrevUsed(nextOf(b));
  setUsed(b);
}

std::size_t alignUp(std::size_t x) { return (x + kAlign - 1) & ~(kAlign - 1); }
std::size_t alignDown(std::size_t x) { return x & ~(kAlign - 1); }

// Zero and sizes of 2^32 or more answer 0, which `locateFree` turns into null; otherwise rounds up
// to 8 with a floor of 24.
std::size_t adjustRequest(std::size_t size) {
  if (size == 0 || size >= kBlockMax) return 0;
  const std::size_t aligned = alignUp(size);
  return aligned < kBlockMin ? kBlockMin : aligned;
}

// Example: size 100 gives fl 0, sl 12 (lists step by 8 below 256); size 1000 has top bit 9, so sl
// = (1000 >> 4) ^ 32 = 30 and fl = 9 - 7 = 2, the list of 992 to 1007.
void mappingInsert(std::size_t size, int& fl, int& sl) {
  if (size < kSmallBlock) {
    fl = 0;
    sl = static_cast<int>(size / (kSmallBlock / kSlCount));
  } else {
    const int top = highestBit(size);
    sl = static_cast<int>((size >> (top - kSlLog2)) ^ (std::size_t{1} << kSlLog2));
    fl = top - (kFlShift - 1);
  }
}

void mappingSearch(std::size_t size, int& fl, int& sl) {
  // Rounds up to the next list's start so any block in the found list fits: 1000 becomes 1015,
  // list fl 2 sl 31, whose blocks are 1008 to 1023. Sizes below 256 need no rounding since each
  // small list holds one size.
  if (size >= kSmallBlock) size += (std::size_t{1} << (highestBit(size) - kSlLog2)) - 1;
  mappingInsert(size, fl, sl);
}

Block* searchSuitable(Control* c, int& fl, int& sl) {
  if (fl >= kFlCount) return nullptr;
  // Looks first at this first level's lists of sl and above, then at the lowest non-empty higher
  // first level; `fl` and `sl` are updated to the list found, which `removeFree` then needs.
  std::uint32_t slMap = c->sl_bitmap[fl] & (~0u << sl);
  if (!slMap) {
    const std::uint32_t flMap = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
    if (!flMap) return nullptr;
    fl = lowestBit(flMap);
    slMap = c->sl_bitmap[fl];
  }
  sl = lowestBit(slMap);
  return c->blocks[fl][sl];
}

void removeFree(Control* c, Block* b, int fl, int sl) {
  Block* prev = b->prev_free;
  Block* next = b->next_free;
  next->prev_free = prev;
  prev->next_free = next;
  // Only the head is kept in the table, so only removing the head updates it and, when the list
  // empties, clears its bits.
  if (c->blocks[fl][sl] == b) {
    c->blocks[fl][sl] = next;
    if (next == &c->null_block) {
      c->sl_bitmap[fl] &= ~(1u << sl);
      if (!c->sl_bitmap[fl]) c->fl_bitmap &= ~(1u << fl);
    }
  }
}

void insertFree(Control* c, Block* b, int fl, int sl) {
  Block* current = c->blocks[fl][sl];
  b->next_free = current;
  b->prev_free = &c->null_block;
  current->prev_free = b;
  c->blocks[fl][sl] = b;
  c->fl_bitmap |= 1u << fl;
  c->sl_bitmap[fl] |= 1u << sl;
}

void removeBlock(Control* c, Block* b) {
  int fl = 0, sl = 0;
  mappingInsert(sizeOf(b), fl, sl);
  removeFree(c, b, fl, sl);
}

void insertBlock(Control* c, Block* b) {
  int fl = 0, sl = 0;
  mappingInsert(sizeOf(b), fl, sl);
  insertFree(c, b, fl, sl);
}

// The rest must hold a whole header: for a 200-byte block and a 64-byte request, 200 >= 96.
bool canSplit(const Block* b, std::size_t size) { return sizeOf(b) >= sizeof(Block) + size; }

Block* split(Block* b, std::size_t size) {
  // With the numbers above the rest starts 56 bytes into the payload and gets 200 - 72 = 128
  // bytes.
  Block* rest = offsetBlock(toPointer(b), static_cast<std::ptrdiff_t>(size - kHeaderOverhead));
  const std::size_t restSize = sizeOf(b) - (size + kHeaderOverhead);
  rest->size = 0;
  setSize(rest, restSize);
  setSize(b, size);
  markFree(rest);
  return rest;
}

Block* absorb(Block* prev, Block* b) {
  // The absorbed block's size word joins the payload; its `prev_phys` word already lay in `prev`'s
  // payload.
  setSize(prev, sizeOf(prev) + sizeOf(b) + kHeaderOverhead);
  linkNext(prev);
  return prev;
}

Block* mergePrev(Control* c, Block* b) {
  if (isPrevFree(b)) {
    Block* prev = b->prev_phys;
    removeBlock(c, prev);
    b = absorb(prev, b);
  }
  return b;
}

Block* mergeNext(Control* c, Block* b) {
  Block* next = nextOf(b);
  if (isFree(next)) {
    removeBlock(c, next);
    b = absorb(b, next);
  }
  return b;
}

void trimFree(Control* c, Block* b, std::size_t size) {
  if (canSplit(b, size)) {
    Block* rest = split(b, size);
    linkNext(b);
    // The bit is cleared right after by `markUsed` in `prepareUsed`, once `b` is marked in use.
    setPrevFree(rest);
    insertBlock(c, rest);
  }
}

void trimUsed(Control* c, Block* b, std::size_t size) {
  if (canSplit(b, size)) {
    Block* rest = split(b, size);
    setPrevUsed(rest);
    // The tail follows a used block, so it may only merge forward, with a free successor.
    rest = mergeNext(c, rest);
    insertBlock(c, rest);
  }
}

// Takes a free block of at least `size` bytes off its list, or answers null.
Block* locateFree(Control* c, std::size_t size) {
  if (!size) return nullptr;
  int fl = 0, sl = 0;
  mappingSearch(size, fl, sl);
  Block* b = searchSuitable(c, fl, sl);
  // A set bitmap bit points at a real block; the check keeps an empty head from being handed out.
  if (!b || b == &c->null_block) return nullptr;
  removeFree(c, b, fl, sl);
  return b;
}

void* prepareUsed(Control* c, Block* b, std::size_t size) {
  trimFree(c, b, size);
  markUsed(b);
  return toPointer(b);
}

// Gives the first `gap` bytes of a block taken off its list back to the free
// lists; answers the block that starts `gap` bytes further on.
Block* trimFreeLeading(Control* c, Block* b, std::size_t gap) {
  // Splitting at gap - 8 puts the rest's header at payload + gap - 16, so its payload begins
  // exactly gap bytes on and its size is the old size minus gap; the leading piece stays free.
  if (!canSplit(b, gap - kHeaderOverhead)) return b;
  Block* rest = split(b, gap - kHeaderOverhead);
  setPrevFree(rest);
  linkNext(b);
  insertBlock(c, b);
  return rest;
}

std::uintptr_t alignPointer(std::uintptr_t at, std::size_t align) { return (at + align - 1) & ~(align - 1); }

void defaultWalker(void* memory, std::size_t size, int used, void*) {
  std::printf("\t%p %s size: %x (%p)\n", memory, used ? "used" : "free", static_cast<unsigned>(size),
              static_cast<void*>(fromPointer(memory)));
}

}  // namespace

tlsf_t tlsf_create(void* memory) {
  // The control structure lives in the given memory and every list starts empty.
  if (reinterpret_cast<std::uintptr_t>(memory) % kAlign != 0) {
    std::printf("tlsf_create: Memory must be aligned to %u bytes.\n", static_cast<unsigned>(kAlign));
    return nullptr;
  }
  auto* c = static_cast<Control*>(memory);
  c->null_block.next_free = &c->null_block;
  c->null_block.prev_free = &c->null_block;
  c->fl_bitmap = 0;
  for (int i = 0; i < kFlCount; ++i) {
    c->sl_bitmap[i] = 0;
    for (int j = 0; j < kSlCount; ++j) c->blocks[i][j] = &c->null_block;
  }
  return c;
}

tlsf_t tlsf_create_with_pool(void* memory, std::size_t bytes) {
  if (bytes < sizeof(Control)) return nullptr;
  tlsf_t tlsf = tlsf_create(memory);
  if (!tlsf) return nullptr;
  // The pool follows the control structure directly, the layout `tlsf_get_pool` assumes.
  if (!tlsf_add_pool(tlsf, static_cast<std::uint8_t*>(memory) + sizeof(Control), bytes - sizeof(Control))) {
    return nullptr;
  }
  return tlsf;
}

// The caller owns the memory, so nothing is released.
void tlsf_destroy(tlsf_t) {}

pool_t tlsf_get_pool(tlsf_t tlsf) { return static_cast<std::uint8_t*>(tlsf) + sizeof(Control); }

pool_t tlsf_add_pool(tlsf_t tlsf, void* memory, std::size_t bytes) {
  if (reinterpret_cast<std::uintptr_t>(memory) % kAlign != 0) {
    std::printf("tlsf_add_pool: Memory must be aligned by %u bytes.\n", static_cast<unsigned>(kAlign));
    return nullptr;
  }
  // Example: 4096 bytes give a 4080-byte block whose payload starts 8 bytes in; the zero-size
  // sentinel's size word is the region's last word.
  const std::size_t poolBytes = bytes > kPoolOverhead ? alignDown(bytes - kPoolOverhead) : 0;
  if (poolBytes < kBlockMin || poolBytes >= kBlockMax) {
    // The upper bound is printed divided by 256 with "00" after it, so it fits an unsigned.
    std::printf("tlsf_add_pool: Memory size must be between 0x%x and 0x%x00 bytes.\n",
                static_cast<unsigned>(kPoolOverhead + kBlockMin),
                static_cast<unsigned>((kPoolOverhead + kBlockMax) / 256));
    return nullptr;
  }
  // The first block's header begins one word before the pool, so its unused
  // prev_phys lies outside it.
  Block* b = offsetBlock(memory, -static_cast<std::ptrdiff_t>(kHeaderOverhead));
  b->size = 0;
  setSize(b, poolBytes);
  setFree(b);
  setPrevUsed(b);
  insertBlock(static_cast<Control*>(tlsf), b);
  // The sentinel is a used zero-size block that stops merging and walking; its previous-free bit
  // matches the free first block.
  Block* sentinel = linkNext(b);
  sentinel->size = 0;
  setUsed(sentinel);
  setPrevFree(sentinel);
  return memory;
}

void tlsf_remove_pool(tlsf_t tlsf, pool_t pool) {
  Block* b = offsetBlock(pool, -static_cast<std::ptrdiff_t>(kHeaderOverhead));
  // Only a pool that is one free block before the sentinel, with nothing allocated, is taken off
  // the lists; otherwise nothing changes.
  if (!isFree(b) || !isLast(nextOf(b))) return;
  removeBlock(static_cast<Control*>(tlsf), b);
}

void* tlsf_malloc(tlsf_t tlsf, std::size_t bytes) {
  auto* c = static_cast<Control*>(tlsf);
  const std::size_t size = adjustRequest(bytes);
  Block* b = locateFree(c, size);
  return b ? prepareUsed(c, b, size) : nullptr;
}

void* tlsf_memalign(tlsf_t tlsf, std::size_t align, std::size_t bytes) {
  if (align == 0 || (align & (align - 1)) != 0 || align >= kBlockMax) return nullptr;
  auto* c = static_cast<Control*>(tlsf);
  const std::size_t size = adjustRequest(bytes);
  // A leading gap goes back to the free lists as a block of its own, so it
  // must hold a whole free header; ask for room to move that far and align.
  constexpr std::size_t kGapMin = sizeof(Block);
  // An alignment of 8 or less needs no extra room: payloads already start 8-aligned.
  const std::size_t searched = size && align > kAlign ? adjustRequest(size + align + kGapMin) : size;
  Block* b = locateFree(c, searched);
  if (!b) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(toPointer(b));
  std::uintptr_t aligned = alignPointer(start, align);
  // Example: payload at 0x1038 with align 64 aligns to 0x1040, a gap of 8 below 32; step is 24, so
  // the aligned pointer moves to 0x1080, a gap of 72, always under align + 32.
  if (aligned != start && aligned - start < kGapMin) {
    const std::size_t step = kGapMin - (aligned - start);
    aligned = alignPointer(aligned + (step > align ? step : align), align);
  }
  if (aligned != start) b = trimFreeLeading(c, b, aligned - start);
  return prepareUsed(c, b, size);
}

void tlsf_free(tlsf_t tlsf, void* memory) {
  if (!memory) return;
  auto* c = static_cast<Control*>(tlsf);
  Block* b = fromPointer(memory);
  // Marks before merging so the successor's previous-free bit and back link are right whatever
  // merges happen.
  markFree(b);
  b = mergePrev(c, b);
  b = mergeNext(c, b);
  insertBlock(c, b);
}

void* tlsf_realloc(tlsf_t tlsf, void* memory, std::size_t bytes) {
  auto* c = static_cast<Control*>(tlsf);
  if (memory && bytes == 0) {
    tlsf_free(tlsf, memory);
    return nullptr;
  }
  if (!memory) return tlsf_malloc(tlsf, bytes);
  Block* b = fromPointer(memory);
  Block* next = nextOf(b);
  const std::size_t current = sizeOf(b);
  const std::size_t combined = current + sizeOf(next) + kHeaderOverhead;
  const std::size_t size = adjustRequest(bytes);
  // Grows in place only when the next block is free and the two together are big enough; otherwise
  // allocates anew, copies the smaller of the old payload and the request, and frees the old
  // block, leaving it untouched when allocation fails.
  if (size > current && (!isFree(next) || size > combined)) {
    void* moved = tlsf_malloc(tlsf, bytes);
    if (moved) {
      std::memcpy(moved, memory, current < bytes ? current : bytes);
      tlsf_free(tlsf, memory);
    }
    return moved;
  }
  if (size > current) {
    // Absorbing the free successor leaves its follower's previous-free bit set, which `markUsed`
    // clears.
    mergeNext(c, b);
    markUsed(b);
  }
  // Both growing and shrinking end here, giving any spare tail back to the free lists.
  trimUsed(c, b, size);
  return memory;
}

std::size_t tlsf_block_size(void* memory) { return memory ? sizeOf(fromPointer(memory)) : 0; }

std::size_t tlsf_size() { return sizeof(Control); }
std::size_t tlsf_align_size() { return kAlign; }
std::size_t tlsf_block_size_min() { return kBlockMin; }
std::size_t tlsf_block_size_max() { return kBlockMax; }
std::size_t tlsf_pool_overhead() { return kPoolOverhead; }
std::size_t tlsf_alloc_overhead() { return kHeaderOverhead; }

void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user) {
  if (!walker) walker = defaultWalker;
  Block* b = offsetBlock(pool, -static_cast<std::ptrdiff_t>(kHeaderOverhead));
  // Visits every block up to the sentinel; the used flag is the inverse of the free bit.
  while (b && !isLast(b)) {
    walker(toPointer(b), sizeOf(b), !isFree(b), user);
    b = nextOf(b);
  }
}

// Counts inconsistencies rather than stopping: bitmaps against list heads, then for each listed
// block its flags, its neighbours, its minimum size and whether its size maps to the list it is
// in.
int tlsf_check(tlsf_t tlsf) {
  const auto* c = static_cast<const Control*>(tlsf);
  int errors = 0;
  for (int i = 0; i < kFlCount; ++i) {
    for (int j = 0; j < kSlCount; ++j) {
      const bool flSet = c->fl_bitmap & (1u << i);
      const bool slSet = c->sl_bitmap[i] & (1u << j);
      const Block* b = c->blocks[i][j];
      if (!flSet && c->sl_bitmap[i]) ++errors;
      if (!slSet) {
        if (b != &c->null_block) ++errors;
        continue;
      }
      if (!c->sl_bitmap[i] || b == &c->null_block) ++errors;
      for (; b != &c->null_block; b = b->next_free) {
        int fl = 0, sl = 0;
        if (!isFree(b)) ++errors;
        if (isPrevFree(b)) ++errors;  // neighbours of a free block are merged
        if (isFree(nextOf(const_cast<Block*>(b)))) ++errors;
        // The block's successor must record it as free.
        if (!isPrevFree(nextOf(const_cast<Block*>(b)))) ++errors;
        if (sizeOf(b) < kBlockMin) ++errors;
        mappingInsert(sizeOf(b), fl, sl);
        if (fl != i || sl != j) ++errors;
      }
    }
  }
  return errors;
}

int tlsf_check_pool(pool_t pool) {
  int errors = 0;
  bool prevFree = false;
  Block* b = offsetBlock(pool, -static_cast<std::ptrdiff_t>(kHeaderOverhead));
  while (true) {
    // Each header's previous-free bit must match what the walk saw; the sentinel is the end and
    // must be used.
    if (isPrevFree(b) != prevFree) ++errors;
    if (isLast(b)) return isFree(b) ? errors + 1 : errors;
    // A size that is no block's cannot be followed: the next header would be
    // read from anywhere.
    if (sizeOf(b) < kBlockMin || sizeOf(b) >= kBlockMax || sizeOf(b) % kAlign != 0) return errors + 1;
    if (isFree(b) && prevFree) ++errors;  // free neighbours are always merged
    prevFree = isFree(b);
    b = nextOf(b);
  }
}
