#pragma once
#include <cstdint>
#include <functional>
#include <span>

class Core;

namespace zolte {

// One request of the first title's loader for bytes of its disc archive.
struct ArchiveRead {
  // The disc sector where the archive begins.
  std::uint32_t baseSector = 0;
  // Guest address of the first byte to fill, in any segment.
  std::uint32_t destination = 0;
  std::uint32_t size = 0;
  // Byte offset of the data inside the archive; whole sectors only.
  std::uint32_t offset = 0;
};

// Serves a whole archive request at once instead of the guest loader's
// sector-by-sector transfer: the sectors are read from the disc image and
// staged, then written to guest RAM in one store and registered as the guest
// code module "WAD". A request the guest could not have meant stops the guest
// run with a fault; a sector the disc cannot give is the caller's to report
// to the guest as a read error. Either way guest RAM is left untouched.
class ArchiveTransfer {
 public:
  static constexpr std::uint32_t kSectorBytes = 2048;

  struct Result {
    std::uint32_t requested = 0;
    std::uint32_t transferred = 0;
    bool refused = false;
    // A sector could not be read; no fault was asked for.
    bool unreadable = false;
    std::uint32_t failedSector = 0;
  };
  // Fills the buffer with the sector's user data; false when it cannot.
  using SectorReader = std::function<bool(std::uint32_t sector, std::span<std::uint8_t, kSectorBytes> out)>;

  // From the disc of the machine's Game; with no Game every sector fails.
  Result read(Core& core, const ArchiveRead& request, bool completes);
  Result read(Core& core, const ArchiveRead& request, bool completes, const SectorReader& reader);
  // The completion flag, cleared.
  bool takeCompletion();

 private:
  bool completed_ = false;
};

}  // namespace zolte
