#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

struct _chd_file;  // libchdr's chd_file

namespace psx::cd {

class ImageFile;

// Decompressed hunks of an open CHD, read ahead of a sequential reader by
// worker threads. One thread (the emulation's) looks hunks up; each worker
// decodes through a handle of its own on the same open image, so no CHD
// handle is shared and every one reads the file that was checked.
class HunkReader {
 public:
  static constexpr std::size_t kSlots = 32;
  static constexpr std::size_t kWorkers = 4;
  static constexpr std::uint32_t kReadAhead = 12;

  enum class SlotState : std::uint8_t { kEmpty, kQueued, kFilling, kReady };
  struct SlotView {
    std::uint32_t hunk = 0;
    SlotState state = SlotState::kEmpty;
  };
  struct Lookup {
    const std::uint8_t* buffer = nullptr;  // valid until the next lookup
    bool hit = false;                      // found decoded, without waiting
    const char* failure = nullptr;         // libchdr's reason when there is no buffer
  };

  // `chd` stays the caller's and is read by the looking-up thread only; the
  // image must outlive the reader.
  HunkReader(_chd_file* chd, const ImageFile& image, std::uint32_t hunkBytes, std::uint32_t hunkCount);
  ~HunkReader();
  HunkReader(const HunkReader&) = delete;
  HunkReader& operator=(const HunkReader&) = delete;

  Lookup hunk(std::uint32_t index);
  std::array<SlotView, kSlots> slots() const;

 private:
  struct Slot {
    std::uint32_t hunk = 0;
    std::uint64_t stamp = 0;
    SlotState state = SlotState::kEmpty;
    std::uint8_t* buffer = nullptr;
  };

  Slot* findSlot(std::uint32_t index);
  Slot* victim();
  Lookup fillHere(std::unique_lock<std::mutex>& lock, Slot& slot);
  void queueReadAhead(std::uint32_t index);
  void work(std::size_t number);

  _chd_file* chd_;
  const ImageFile& image_;
  const std::uint32_t hunkBytes_;
  const std::uint32_t hunkCount_;
  std::unique_ptr<std::uint8_t[]> buffers_;
  std::array<Slot, kSlots> slots_{};
  mutable std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable slotFilled_;
  std::uint64_t clock_ = 0;
  bool stopping_ = false;
  std::array<std::thread, kWorkers> workers_;
};

}  // namespace psx::cd
