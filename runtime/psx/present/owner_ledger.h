#pragma once
#include <cstdint>

#include "quorin/log.h"
#include "runtime/psx/core/guest_types.h"

class Core;

namespace psx::present {

enum class WriterKind : std::uint8_t { kGuest = 0, kBlockDma = 1, kMmioGp0 = 2, kLoadImage = 3 };

inline const char* writerKindName(WriterKind kind) {
  switch (kind) {
    case WriterKind::kGuest: return "guest";
    case WriterKind::kBlockDma: return "block-dma";
    case WriterKind::kMmioGp0: return "mmio-gp0";
    case WriterKind::kLoadImage: return "load-image";
  }
  return "?";
}

// Where the CPU was when it wrote: the guest block and its function (0 when
// the function was not on the shadow call stack).
struct GuestWriter {
  WriterKind kind = WriterKind::kGuest;
  std::uint32_t blockPc = 0;
  std::uint32_t function = 0;
};

// The writer of every guest RAM word. Stand-in: it interns nothing, answers
// a port's kind as its writer id, knows the writer of no word (so has none
// to forget) and logs every noted store on "owners".
class OwnerLedger {
 public:
  explicit OwnerLedger(Core&) {}
  void noteStore(GuestSpan span) { quorin::debug(ownersLog(), "noteStore {:08X}+{}", span.address, span.size); }
  // False while a CPU store into RAM needs no note, so compiled code may make it itself.
  bool notesStores() const { return ownersLog().enabled(); }
  std::uint32_t port(WriterKind kind) const { return static_cast<std::uint32_t>(kind); }
  std::uint32_t ownerOf(std::uint32_t) const { return 0; }
  const GuestWriter* writer(std::uint32_t) const { return nullptr; }
  // Forgets the writer of every word.
  void clear() {}

 private:
  static const quorin::Channel& ownersLog() {
    static const quorin::Channel owners{"owners"};
    return owners;
  }
};

}  // namespace psx::present
