/*
 * Hands out and takes back dynamic object records and the pool records paired with them, as native
 * handlers installed at two guest addresses. Object records form an array scanned upward, while
 * the pool grows downward from its cursor. In both, a state byte with bit 0x80 set marks a record
 * free or the end marker. Allocation takes the record at each cursor and moves the cursor on to
 * the next free one. Release marks records free, pulls the end marker back over trailing free
 * runs, moves a cursor onto the freed slot when it lay beyond it, and unlinks the object from its
 * grid bucket.
 */
#include "titles/zolte1/core/mobile/native_mobile_allocator.h"

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"

namespace zolte1::native {

namespace {

using namespace guest;
using namespace mobile;

// Raised on every allocation and lowered on release of a record at or above kFirstSpawned.
constexpr std::uint32_t kSpawnedCount = 0x800756A4;
constexpr std::uint32_t kFreeCursor = 0x8007573C;
// Points just past the next pool record to hand out: that record spans pool - kPoolRecordBytes to
// pool, with its state in its last byte at pool - 1.
constexpr std::uint32_t kPoolCursor = 0x80075930;
// Release treats any record below this address as fixed and only marks it dead.
constexpr std::uint32_t kFirstSpawned = 0x80075890;

// The free and end states both carry bit 0x80, so one test stops the scans at either.
bool freeOrEnd(std::uint8_t state) { return (state & 0x80) != 0; }

void allocate_dynamic_mobile(Core& core) {
  static std::atomic<bool> recordsLogged{false};
  static std::atomic<bool> poolLogged{false};
  store32(core, kSpawnedCount, core.mem_r32(kSpawnedCount) + 1);

  const std::uint32_t record = core.mem_r32(kFreeCursor);
  const std::uint8_t state = core.mem_r8(record + kState);
  // Zero marks the record in use; the old state decides how the cursor moves.
  store8(core, record + kState, 0);
  // Taking the end marker pushes it one record up, and that next record becomes the cursor.
  if (state == kStateEnd) {
    store8(core, record + kRecordBytes + kState, kStateEnd);
    store32(core, kFreeCursor, record + kRecordBytes);
  } else {
    std::uint32_t next = record + kRecordBytes;
    // Scans upward for the first record with bit 0x80 set, in at most kMostRecords steps. If R +
    // kRecordBytes is in use and R + 2 * kRecordBytes is free, the cursor lands on the latter.
    std::uint32_t steps = 0;
    while (!freeOrEnd(core.mem_r8(next + kState)) && ++steps < kMostRecords) next += kRecordBytes;
    if (steps < kMostRecords) {
      store32(core, kFreeCursor, next);
    } else {
      // On a fault the cursor is left naming the record just taken.
      guestDataFault(recordsLogged, "allocate_dynamic_mobile: no free object record after 0x{:08X}", record);
    }
  }

  const std::uint32_t pool = core.mem_r32(kPoolCursor);
  const std::uint8_t poolState = core.mem_r8(pool - 1);
  store8(core, pool - 1, 0);
  const std::uint32_t taken = pool - kPoolRecordBytes;
  std::uint32_t cursor = taken;
  if (poolState == kStateEnd) {
    // Taking the pool's end marker moves it down to the record below, whose top is taken, so the
    // cursor settles at taken.
    store8(core, taken - 1, kStateEnd);
  } else {
    // Otherwise the cursor walks down a record at a time until the record just below it is free or
    // the end.
    std::uint32_t steps = 0;
    while (!freeOrEnd(core.mem_r8(cursor - 1)) && ++steps < kMostPoolRecords) cursor -= kPoolRecordBytes;
    if (steps == kMostPoolRecords) {
      guestDataFault(poolLogged, "allocate_dynamic_mobile: no free pool record below 0x{:08X}", pool);
      cursor = pool;
    }
  }
  // The object keeps its pool record so release can find it.
  store32(core, record + kPoolRecord, taken);
  store32(core, kPoolCursor, cursor);
  // Besides the results in v0 and v1, at, a0 and a1 get the pool cursor's address, the new cursor
  // and the sign-extended state byte just below it.
  core.gpr[kV0] = record;
  core.gpr[kV1] = taken;
  core.gpr[kAt] = kPoolCursor;
  core.gpr[kA0] = cursor;
  core.gpr[kA1] = static_cast<std::uint32_t>(loadSigned8(core, cursor - 1));
}

// Takes the record out of its grid chain; a chain that ends or runs on
// without reaching it is corrupt and left alone.
void unlinkFromGrid(Core& core, std::uint32_t record, std::int32_t bucket) {
  static std::atomic<bool> logged{false};
  // link is the address of the word pointing at the current candidate. It starts as the bucket
  // head at grid base + 4 * bucket (bucket 3 gives base + 12), then becomes each object's
  // kGridLink field.
  std::uint32_t link = core.mem_r32(kGridBase) + 4 * static_cast<std::uint32_t>(bucket);
  for (std::uint32_t steps = 0;; ++steps) {
    const std::uint32_t next = core.mem_r32(link);
    if (next == record) break;
    if (next == 0 || steps == kMostRecords) {
      guestDataFault(logged, "release_mobile: object 0x{:08X} not in its grid bucket {}; left filed", record, bucket);
      return;
    }
    link = next + kGridLink;
  }
  // Splicing the record's own link into its predecessor drops it from the chain; the record's link
  // field is left unchanged.
  store32(core, link, core.mem_r32(record + kGridLink));
}

void release_mobile(Core& core) {
  static std::atomic<bool> recordsLogged{false};
  static std::atomic<bool> poolLogged{false};
  const std::uint32_t record = core.gpr[kA0];
  // A negative bucket, such as the 0xFFFF that clear_mobile_collision_state writes, means the
  // object is not filed, so no unlink is tried.
  const std::int32_t bucket = loadSigned16(core, record + kGridBucket);
  if (bucket >= 0) unlinkFromGrid(core, record, bucket);

  core.gpr[kV0] = static_cast<std::uint32_t>(-3);
  // A positive signed difference means the record lies below kFirstSpawned. It is marked dead, v0
  // stays -3, and the count, cursors and pool are left untouched.
  if (static_cast<std::int32_t>(core.mem_r32(kFirstSpawned) - record) > 0) {
    store8(core, record + kState, kStateDead);
    return;
  }
  const std::uint32_t count = core.mem_r32(kSpawnedCount) - 1;
  store32(core, kSpawnedCount, count);
  core.gpr[kV0] = count;

  // A record released just below the end marker takes the marker, and so
  // does the run of free records below it.
  std::int32_t next = loadSigned8(core, record + kRecordBytes + kState);
  core.gpr[kV0] = static_cast<std::uint32_t>(next);
  core.gpr[kV1] = static_cast<std::uint32_t>(-2);
  std::uint32_t lowest = record;
  // Read as signed bytes, -1 is the end marker and -2 a free record.
  if (next == -1) {
    // For example, if two records below are free and the third is in use, lowest ends two records
    // down and the marker goes there; records above it lie past the end and keep their state.
    for (std::uint32_t steps = 0;; ++steps) {
      const std::int32_t below = loadSigned8(core, lowest - kRecordBytes + kState);
      core.gpr[kV0] = static_cast<std::uint32_t>(below);
      if (below != -2) break;
      if (steps == kMostRecords) {
        guestDataFault(recordsLogged, "release_mobile: free records below 0x{:08X} never end", record);
        break;
      }
      lowest -= kRecordBytes;
    }
    core.gpr[kV1] = static_cast<std::uint32_t>(-1);
    store8(core, lowest + kState, kStateEnd);
  } else {
    store8(core, record + kState, kStateFree);
  }
  core.gpr[kV1] = core.mem_r32(kFreeCursor);
  // The free cursor drops to the lowest freed slot when it lay at or above it.
  if (core.gpr[kV1] >= lowest) store32(core, kFreeCursor, lowest);

  // The pool grows downward: a record freed just above the end marker moves
  // the marker up over it and every free record above.
  const std::uint32_t pool = core.mem_r32(record + kPoolRecord);
  // pool - 1 is the state byte of the pool record just below this one.
  const std::int32_t below = loadSigned8(core, pool - 1);
  core.gpr[kV0] = static_cast<std::uint32_t>(below);
  core.gpr[kV1] = static_cast<std::uint32_t>(-2);
  std::uint32_t top = pool;
  if (below == -1) {
    for (std::uint32_t steps = 0;; ++steps) {
      // top + 2 * kPoolRecordBytes - 1 is the state byte of the record just above top.
      const std::int32_t above = loadSigned8(core, top + kPoolRecordBytes + kPoolRecordBytes - 1);
      core.gpr[kV0] = static_cast<std::uint32_t>(above);
      if (above != -2) break;
      if (steps == kMostPoolRecords) {
        guestDataFault(poolLogged, "release_mobile: free pool records above 0x{:08X} never end", pool);
        break;
      }
      top += kPoolRecordBytes;
    }
    core.gpr[kV1] = static_cast<std::uint32_t>(-1);
    store8(core, top + kPoolRecordBytes - 1, kStateEnd);
  } else {
    store8(core, pool + kPoolRecordBytes - 1, kStateFree);
  }
  // end is the cursor form of top. The cursor is raised to it when at or below it, so a cursor of
  // 0x100 with end 0x140 becomes 0x140.
  const std::uint32_t end = top + kPoolRecordBytes;
  core.gpr[kV0] = kPoolCursor;
  core.gpr[kV1] = core.mem_r32(kPoolCursor) - end;
  if (static_cast<std::int32_t>(core.gpr[kV1]) <= 0) store32(core, kPoolCursor, end);
}

}  // namespace

void registerMobileAllocatorOverrides(Core& core) {
  installNative(core, 0x80052568, "release_mobile", &release_mobile);
  installNative(core, 0x800524C4, "allocate_dynamic_mobile", &allocate_dynamic_mobile);
}

}  // namespace zolte1::native
