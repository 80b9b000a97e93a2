#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/psx/core/write_rollback.h"

namespace psx::cpu {

// The high-precision screen place a packed GTE vertex word came from, and the
// projection adjustments that travel with the word into the GTE binding.
struct NotedPlace {
  float x = 0;
  float y = 0;
  float depth = 0;  // never negative
  float step = 0;   // the depth one face slot stands for
  std::uint32_t tag = 0;
  std::uint32_t site = 0;  // the guest routine that produced the vertex
  float depthScale = 0;
  float depthBias = 0;
  float stepAdd = 0;
  std::uint32_t tagOverride = 0;
  std::uint32_t adjusts = 0;  // non-zero: the four values above are active

  bool operator==(const NotedPlace&) const = default;
};

// How one guest routine walks a face list: the LW that loads each face's
// sort word, and how many face slots that word stands for.
struct FaceSort {
  std::uint32_t site = 0;
  std::uint32_t instruction = 0;
  float step = 0;
  std::int32_t (*slots)(std::uint32_t word) = nullptr;
};

// One executed word load, as the executor reports it.
struct LoadedWord {
  std::uint32_t site = 0;
  std::uint32_t instruction = 0;
  std::uint32_t value = 0;
};

// The bit a load instruction stands for in the face-sort filter.
constexpr std::uint32_t opcodeBit(std::uint32_t instruction) {
  return std::uint32_t{1} << ((instruction ^ (instruction >> 16)) & 31);
}

// A per-word side table over main RAM and the scratchpad: for a guest word
// that holds a packed GTE screen position, the place it was projected to. A
// place is answered only while its word still holds the value it was noted
// with. Guest registers carry places between loads and stores, so copy loops
// keep them. Every change can be undone by the machine's write rollback,
// because in-between frames re-run guest draw code and then roll it back.
//
// The slot tables (about 25 MB) exist only while tracking is on and a place
// has been noted; the store path tests one pointer for them.
class VertexPlaces {
 public:
  static constexpr std::uint32_t kSlots = 0x80100;
  static constexpr std::uint32_t kNoSlot = kSlots;
  static constexpr std::uint32_t kBitsWords = kSlots / 64;

  struct Stored {
    std::uint32_t value = 0;
    NotedPlace place;
  };
  struct OpenFace {
    std::uint32_t site = 0;  // 0: no face is open
    float faces = 0;
    float step = 0;
  };

  explicit VertexPlaces(psx::WriteRollback& rollback) : rollback_(&rollback) {}
  VertexPlaces(const VertexPlaces&) = delete;
  VertexPlaces& operator=(const VertexPlaces&) = delete;

  // Every view and mirror of RAM folds onto its 2 MiB; the low two address
  // bits are ignored.
  static std::uint32_t slot(std::uint32_t address) {
    if ((address & 0x1F800000u) == 0) return (address >> 2) & 0x7FFFFu;
    if ((address & 0x1FFFFC00u) == 0x1F800000u) return 0x80000u + ((address & 0x3FCu) >> 2);
    return kNoSlot;
  }

  bool tracking() const { return tracking_; }
  bool tablesExist() const { return placedBits_ != nullptr; }
  bool placed(std::uint32_t index) const {
    return placedBits_ != nullptr && index != kNoSlot && (placedBits_[index >> 6] >> (index & 63) & 1) != 0;
  }
  bool carries(unsigned r) const { return (carried_.carryMask >> r & 1) != 0; }
  const OpenFace& openFace() const { return openFace_; }

  // Switching off frees the slot tables; switching on allocates nothing.
  // Fatal inside an armed rollback run, whose saved records point into them.
  void track(bool on);
  // The caller has written the word through the machine, which cleared any
  // old place, and notes afterwards.
  void note(std::uint32_t address, std::uint32_t value, const NotedPlace& place);
  std::optional<NotedPlace> at(std::uint32_t address, std::uint32_t value) const;
  // The places of a kept span survive the rollback run's roll back.
  void keepPlaces(std::uint32_t address, std::uint32_t size);

  // Called by the store path for every booked store while the tables exist.
  void unplace(std::uint32_t index) {
    const std::uint32_t word = index >> 6;
    keepBits(word);
    placedBits_[word] &= ~(std::uint64_t{1} << (index & 63));
  }
  void forgetSpan(std::uint32_t address, std::uint32_t size);

  void loadedPlaced(unsigned r, const std::optional<NotedPlace>& place, std::uint32_t value);
  void carry(unsigned r, std::uint32_t value, const NotedPlace& place);
  void drop(unsigned r);
  // The place register r carries while it still holds `value`.
  std::optional<NotedPlace> carried(unsigned r, std::uint32_t value) const;
  bool carriedFromLoad(unsigned r) const { return (carried_.loadedMask >> r & 1) != 0; }

  void sortFaces(const FaceSort& faceSort);
  bool sortsFacesWith(std::uint32_t instruction) const { return (faceLoadMask_ & opcodeBit(instruction)) != 0; }
  void faceLoaded(const LoadedWord& loaded);
  void endFace();
  NotedPlace inFace(const NotedPlace& place) const;

 private:
  struct FreeTable {
    void operator()(void* table) const { std::free(table); }
  };
  // Saved whole, at most once per rollback run.
  struct Carried {
    std::array<Stored, 32> records{};
    std::uint32_t carryMask = 0;
    std::uint32_t loadedMask = 0;
  };

  void allocate();
  void keepBits(std::uint32_t word) {
    if (rollback_->armed() && bitsRun_[word] != rollback_->run()) saveBits(word);
  }
  void saveBits(std::uint32_t word);
  void keepCarried();
  void keepFace();
  template <typename T>
  void save(T& object) {
    rollback_->note(reinterpret_cast<std::uint8_t*>(&object), sizeof object);
  }

  // What the store path reads comes first.
  psx::WriteRollback* rollback_;
  std::unique_ptr<std::uint64_t[], FreeTable> placedBits_;
  std::unique_ptr<Stored[], FreeTable> stored_;
  std::unique_ptr<std::uint32_t[], FreeTable> bitsRun_;
  bool tracking_ = false;
  std::uint32_t faceLoadMask_ = 0;
  std::uint32_t carriedRun_ = 0;
  std::uint32_t faceRun_ = 0;
  OpenFace openFace_;
  std::vector<FaceSort> faceSorts_;
  Carried carried_;
};

}  // namespace psx::cpu
