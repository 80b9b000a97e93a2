/*
 * Keeps 32 hunk-sized buffers as a small cache of decoded CHD hunks, filled either by the
 * looking-up thread or by worker threads reading ahead. A slot moves from empty to queued to
 * filling to ready, or back to empty when a read fails. Slot fields change only under mutex_, and
 * decoding runs with the lock released while the slot is marked filling. Each lookup advances
 * clock_ and stamps the slots it uses, which gives least-recently-used eviction and stops this
 * lookup's slots from being reused within it. workReady_ wakes workers for queued slots, and
 * slotFilled_ wakes whoever waits on a slot that stops filling.
 */
#include "runtime/psx/cd/hunk_reader.h"

#include <libchdr/chd.h>
#include <pthread.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "quorin/log.h"
#include "runtime/psx/cd/image_file.h"

namespace psx::cd {

// A worker that fails to start leaves its thread unjoinable, and a slot queued for it is decoded
// by the looking-up thread once that hunk is looked up.
HunkReader::HunkReader(chd_file* chd, const ImageFile& image, std::uint32_t hunkBytes, std::uint32_t hunkCount)
    : chd_(chd),
      image_(image),
      hunkBytes_(hunkBytes),
      hunkCount_(hunkCount),
      buffers_(std::make_unique<std::uint8_t[]>(kSlots * hunkBytes)) {
  for (std::size_t i = 0; i < kSlots; ++i) slots_[i].buffer = buffers_.get() + i * hunkBytes_;
  for (std::size_t i = 0; i < kWorkers; ++i) {
    try {
      workers_[i] = std::thread(&HunkReader::work, this, i);
    } catch (const std::system_error& e) {
      quorin::warn("disc", "hunk worker {} not started ({}); it decodes nothing ahead", i, e.what());
    }
  }
}

// stopping_ is set under the lock, so a worker between its check and its wait cannot miss it;
// joining waits out any decode in progress.
HunkReader::~HunkReader() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

HunkReader::Slot* HunkReader::findSlot(std::uint32_t index) {
  for (Slot& slot : slots_) {
    if (slot.state != SlotState::kEmpty && slot.hunk == index) return &slot;
  }
  return nullptr;
}

// The least recently used slot nobody is filling and this lookup has not
// touched; ties go to the lower slot.
HunkReader::Slot* HunkReader::victim() {
  Slot* best = nullptr;
  for (Slot& slot : slots_) {
    // A slot stamped with the current clock_ was already found or queued by this lookup and must
    // not be taken back.
    if (slot.state == SlotState::kFilling || slot.stamp == clock_) continue;
    if (!best || slot.stamp < best->stamp) best = &slot;
  }
  return best;
}

// Marking the slot filling before unlocking keeps workers and victim() off it while chd_read
// writes its buffer. A failed read returns the slot to empty, and waiters are woken either way.
HunkReader::Lookup HunkReader::fillHere(std::unique_lock<std::mutex>& lock, Slot& slot) {
  slot.state = SlotState::kFilling;
  slot.stamp = clock_;
  const std::uint32_t index = slot.hunk;
  lock.unlock();
  const chd_error error = chd_read(chd_, index, slot.buffer);
  lock.lock();
  slot.state = error == CHDERR_NONE ? SlotState::kReady : SlotState::kEmpty;
  slotFilled_.notify_all();
  if (error != CHDERR_NONE) return {.failure = chd_error_string(error)};
  return {.buffer = slot.buffer};
}

// Queues up to kReadAhead hunks after index, never past the last one. With index 100 and 105
// hunks, it looks at 101 to 104. Hunks already held are restamped so eviction spares them, and the
// loop stops once no slot can be taken.
void HunkReader::queueReadAhead(std::uint32_t index) {
  bool queued = false;
  const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{index} + 1 + kReadAhead, hunkCount_);
  for (std::uint64_t next = std::uint64_t{index} + 1; next < end; ++next) {
    if (Slot* held = findSlot(static_cast<std::uint32_t>(next))) {
      held->stamp = clock_;
      continue;
    }
    Slot* slot = victim();
    if (!slot) break;
    *slot = Slot{.hunk = static_cast<std::uint32_t>(next), .stamp = clock_, .state = SlotState::kQueued,
                 .buffer = slot->buffer};
    queued = true;
  }
  if (queued) workReady_.notify_all();
}

// A ready slot is a hit, and a slot being filled is waited for and then counts as a miss. A queued
// or missing hunk is decoded on this thread rather than left to a worker. When every slot is
// filling, the lookup waits for one to finish before choosing a victim.
HunkReader::Lookup HunkReader::hunk(std::uint32_t index) {
  std::unique_lock lock(mutex_);
  ++clock_;
  Slot* slot = findSlot(index);
  bool hit = false;
  if (slot && slot->state == SlotState::kReady) {
    hit = true;
  } else if (slot && slot->state == SlotState::kFilling) {
    slotFilled_.wait(lock, [slot] { return slot->state != SlotState::kFilling; });
    // A worker whose read failed leaves the slot empty; this thread tries itself.
    if (slot->state != SlotState::kReady) slot = nullptr;
  }
  if (!slot || slot->state == SlotState::kQueued) {
    if (!slot) {
      while (!(slot = victim())) slotFilled_.wait(lock);
      slot->hunk = index;
    }
    const Lookup filled = fillHere(lock, *slot);
    if (!filled.buffer) return filled;
  }
  slot->stamp = clock_;
  queueReadAhead(index);
  return {.buffer = slot->buffer, .hit = hit};
}

std::array<HunkReader::SlotView, HunkReader::kSlots> HunkReader::slots() const {
  const std::lock_guard lock(mutex_);
  std::array<SlotView, kSlots> views;
  for (std::size_t i = 0; i < kSlots; ++i) views[i] = {slots_[i].hunk, slots_[i].state};
  return views;
}

// Each worker opens its own handle on the image, so no handle is shared; a worker that cannot open
// one exits and leaves its queued work to the looking-up thread.
void HunkReader::work(std::size_t number) {
  const std::string name = "disc-hunk-" + std::to_string(number);
  pthread_setname_np(pthread_self(), name.c_str());
  ChdHandle own;
  if (std::string error; !own.open(image_, error)) {
    quorin::warn("disc", "hunk worker {} cannot open {}; it decodes nothing ahead", number, image_.path());
    return;
  }
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Slot* next = nullptr;
    for (Slot& slot : slots_) {
      if (slot.state != SlotState::kQueued) continue;
      // The newest stamp wins, so hunks queued by the latest lookup go first; equal stamps take
      // the lower hunk, the one nearer the reader.
      if (!next || slot.stamp > next->stamp || (slot.stamp == next->stamp && slot.hunk < next->hunk)) next = &slot;
    }
    if (!next) {
      workReady_.wait(lock);
      continue;
    }
    next->state = SlotState::kFilling;
    const std::uint32_t index = next->hunk;
    lock.unlock();
    const chd_error error = chd_read(own.get(), index, next->buffer);
    lock.lock();
    next->state = error == CHDERR_NONE ? SlotState::kReady : SlotState::kEmpty;
    slotFilled_.notify_all();
  }
}

}  // namespace psx::cd
