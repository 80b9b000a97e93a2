/*
 * Keeps, for each RAM and scratchpad word, the screen place that a stored GTE vertex word was
 * noted with, along with the places that guest registers carry and the currently open face. note
 * writes the slot tables and at reads them; the tables are allocated on the first note while
 * tracking is on, and stores clear a slot's bit through unplace. Before any change, the old bytes
 * are handed to the write rollback. Bit words, the carried registers and the open face are saved
 * at most once per rollback run, using run stamps. A registered face-sort load opens a face, and
 * inFace uses that face to lower place depths.
 */
#include "runtime/psx/cpu/vertex_places.h"

#include <algorithm>

#include "quorin/log.h"

namespace psx::cpu {
namespace {

const quorin::Channel placesLog{"vertex-places"};

// Zero pages from the system: a table of mostly empty slots costs only the
// pages its places touch.
template <typename T, typename Deleter>
void allocateZeroed(std::unique_ptr<T[], Deleter>& table, std::size_t count) {
  // A failed allocation aborts, so each table is non-null once allocate has filled it.
  table.reset(static_cast<T*>(std::calloc(count, sizeof(T))));
  if (table == nullptr) {
    quorin::error("vertex-places", "cannot allocate {} bytes of place tables", count * sizeof(T));
    std::abort();
  }
}

}  // namespace

void VertexPlaces::track(bool on) {
  if (on == tracking_) return;
  // The check applies only once the tables exist; before the first note the rollback holds nothing
  // that points into them.
  if (!on && placedBits_ != nullptr && rollback_->armed()) {
    quorin::error("vertex-places", "place tracking switched off inside a rollback run that saved place records");
    std::abort();
  }
  tracking_ = on;
  // Every switch clears the carry mask, so register places carried before a switch are not
  // answered after it; loadedMask is left as it is.
  carried_.carryMask = 0;
  // Switching on returns here; the tables appear only with the first note made while tracking.
  if (on) return;
  placedBits_.reset();
  stored_.reset();
  bitsRun_.reset();
  quorin::debug(placesLog, "tracking off: place tables released");
}

void VertexPlaces::allocate() {
  // The three tables are allocated together, so testing placedBits_ alone tells whether all of
  // them exist.
  if (placedBits_ != nullptr) return;
  allocateZeroed(placedBits_, kBitsWords);
  allocateZeroed(bitsRun_, kBitsWords);
  allocateZeroed(stored_, kSlots);
}

void VertexPlaces::note(std::uint32_t address, std::uint32_t value, const NotedPlace& place) {
  // kNoSlot covers addresses outside RAM and the scratchpad; nothing is noted for them, and
  // nothing is noted while tracking is off.
  const std::uint32_t index = slot(address);
  if (index == kNoSlot || !tracking_) return;
  allocate();
  // The old record is saved before it is overwritten, and keepBits runs before the bit is set, so
  // a roll back restores both the earlier record and the earlier bit word.
  if (rollback_->armed()) save(stored_[index]);
  stored_[index] = Stored{value, place};
  keepBits(index >> 6);
  placedBits_[index >> 6] |= std::uint64_t{1} << (index & 63);
}

std::optional<NotedPlace> VertexPlaces::at(std::uint32_t address, std::uint32_t value) const {
  const std::uint32_t index = slot(address);
  // placed answers false when the tables are absent, so stored_ is read only when it exists. A
  // slot whose word now holds a different value is not answered, even if its bit is still set.
  if (!placed(index) || stored_[index].value != value) return std::nullopt;
  return stored_[index].place;
}

void VertexPlaces::keepPlaces(std::uint32_t address, std::uint32_t size) {
  if (size == 0 || !tracking_) return;
  const std::uint32_t first = slot(address);
  // Example: address 0x80010000 with size 8 gives slots 0x4000 and 0x4001. A span that runs out of
  // RAM or wraps makes last kNoSlot or smaller than first, and is skipped.
  const std::uint32_t last = slot(address + size - 1);
  if (first == kNoSlot || last == kNoSlot || last < first) return;
  allocate();
  // Bit words are kept whole, so the places of neighbouring slots that share those 64-bit words
  // are kept too; last + 1 is one past the end of the span.
  rollback_->keep(reinterpret_cast<std::uint8_t*>(&stored_[first]), reinterpret_cast<std::uint8_t*>(&stored_[last + 1]));
  rollback_->keep(reinterpret_cast<std::uint8_t*>(&placedBits_[first >> 6]),
                  reinterpret_cast<std::uint8_t*>(&placedBits_[(last >> 6) + 1]));
}

void VertexPlaces::forgetSpan(std::uint32_t address, std::uint32_t size) {
  // A span whose end wraps past the top of the address space covers nothing.
  const std::uint32_t end = address + size;
  // word is 64-bit so that stepping by 4 near the top of the address space cannot wrap, and the
  // start is rounded down to a word boundary. Example: address 0x80000002 with size 4 visits
  // 0x80000000 and 0x80000004.
  for (std::uint64_t word = address & ~3u; word < end; word += 4) {
    const std::uint32_t index = slot(static_cast<std::uint32_t>(word));
    if (placed(index)) unplace(index);
  }
}

void VertexPlaces::saveBits(std::uint32_t word) {
  save(placedBits_[word]);
  // Stamps the bit word with the current run, so keepBits saves it at most once in that run.
  bitsRun_[word] = rollback_->run();
}

void VertexPlaces::keepCarried() {
  // carriedRun_ holds the run that last saved the carried block; when it equals the current run,
  // the save is skipped.
  if (!rollback_->armed() || carriedRun_ == rollback_->run()) return;
  save(carried_);
  carriedRun_ = rollback_->run();
}

void VertexPlaces::keepFace() {
  if (!rollback_->armed() || faceRun_ == rollback_->run()) return;
  save(openFace_);
  faceRun_ = rollback_->run();
}

// A load with no place drops whatever the register carried. Otherwise carry clears the register's
// loaded mark first, and it is set again just below.
void VertexPlaces::loadedPlaced(unsigned r, const std::optional<NotedPlace>& place, std::uint32_t value) {
  if (!place) {
    drop(r);
    return;
  }
  carry(r, value, *place);
  if (r != 0 && tracking_) carried_.loadedMask |= std::uint32_t{1} << r;
}

void VertexPlaces::carry(unsigned r, std::uint32_t value, const NotedPlace& place) {
  // Register 0 never carries, because it always reads as zero.
  if (r == 0 || !tracking_) return;
  keepCarried();
  carried_.records[r] = Stored{value, place};
  carried_.carryMask |= std::uint32_t{1} << r;
  // A carry that does not come from a load clears the loaded mark; loadedPlaced sets it again
  // after this call.
  carried_.loadedMask &= ~(std::uint32_t{1} << r);
}

void VertexPlaces::drop(unsigned r) {
  // Dropping a register that carries nothing saves nothing to the rollback.
  if (!carries(r)) return;
  keepCarried();
  carried_.carryMask &= ~(std::uint32_t{1} << r);
}

std::optional<NotedPlace> VertexPlaces::carried(unsigned r, std::uint32_t value) const {
  // As with at, a carried place is answered only while the register still holds the value it was
  // carried with.
  if (!carries(r) || carried_.records[r].value != value) return std::nullopt;
  return carried_.records[r].place;
}

void VertexPlaces::sortFaces(const FaceSort& faceSort) {
  // Each site is registered once: a second FaceSort for the same site is ignored, even if its
  // instruction differs.
  const auto same = [&](const FaceSort& known) { return known.site == faceSort.site; };
  if (std::any_of(faceSorts_.begin(), faceSorts_.end(), same)) return;
  faceSorts_.push_back(faceSort);
  // The mask is only a filter: different instructions can share one of its 32 bits, so
  // sortsFacesWith can answer true for a load that faceLoaded then finds no match for.
  faceLoadMask_ |= opcodeBit(faceSort.instruction);
}

void VertexPlaces::faceLoaded(const LoadedWord& loaded) {
  const auto match = [&](const FaceSort& known) {
    return known.site == loaded.site && known.instruction == loaded.instruction;
  };
  const auto found = std::find_if(faceSorts_.begin(), faceSorts_.end(), match);
  if (found == faceSorts_.end()) return;
  keepFace();
  // faces is the slot count that the site's function reads from the loaded word; a later face load
  // replaces the open face.
  openFace_ = OpenFace{loaded.site, static_cast<float>(found->slots(loaded.value)), found->step};
}

void VertexPlaces::endFace() {
  // Site 0 means no face is open, so ending when none is open saves nothing.
  if (openFace_.site == 0) return;
  keepFace();
  openFace_ = OpenFace{};
}

NotedPlace VertexPlaces::inFace(const NotedPlace& place) const {
  NotedPlace adjusted = place;
  // Depth is lowered by the face slots times (face step + place step), clamped at zero, and the
  // step grows by the same amount. Example: faces 2, face step 1, place step 0.5 and depth 10 give
  // lowered 3, depth 7 and step 3.5. A place with zero depth passes through unchanged.
  if (place.depth > 0) {
    const float lowered = (openFace_.step + place.step) * openFace_.faces;
    adjusted.depth = std::max(0.0f, place.depth - lowered);
    adjusted.step = place.step + lowered;
  }
  return adjusted;
}

}  // namespace psx::cpu
