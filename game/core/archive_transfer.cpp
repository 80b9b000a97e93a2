/*
 * Serves a loader's archive read in one piece. The request is checked against guest main RAM,
 * sector alignment and sector overflow, and each needed sector is read through a reader into a
 * staging buffer. The staged bytes are then written to guest memory and activated as the code
 * module "WAD". A refused request asks the core to exit with a fault, and an unreadable sector
 * returns early with nothing written. The completion flag is set on success or on an empty read,
 * and takeCompletion consumes it once.
 */
#include "game/core/archive_transfer.h"

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/psx/cd/disc.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/game/game.h"

namespace zolte {

namespace {

// Stops the guest run with a fault carrying the reason, and reports the whole size as requested
// with nothing transferred.
ArchiveTransfer::Result refuse(Core& core, const ArchiveRead& request, std::string_view reason) {
  psx::cpu::requestExecutionExit(core, psx::cpu::ExecutionResult{psx::cpu::ExecutionExitReason::kFault, core.pc, 0,
                                                                 fmt::format("Zolte WAD read refused: {}", reason)});
  return {request.size, 0, true};
}

}  // namespace

ArchiveTransfer::Result ArchiveTransfer::read(Core& core, const ArchiveRead& request, bool completes) {
  Game* game = core.game;
  return read(core, request, completes, [game](std::uint32_t sector, std::span<std::uint8_t, kSectorBytes> out) {
    // Sectors above the largest int32 cannot be passed to readSector, so they count as unreadable,
    // as every sector does when there is no Game.
    if (game == nullptr || sector > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
    return game->disc().readSector(static_cast<std::int32_t>(sector), out.data());
  });
}

ArchiveTransfer::Result ArchiveTransfer::read(Core& core, const ArchiveRead& request, bool completes,
                                              const SectorReader& reader) {
  // Cleared first, so a refused or failed read never leaves an earlier completion pending.
  completed_ = false;
  // Masking the top three bits drops the segment: 0x80010000 and 0xA0010000 both give physical
  // 0x10000.
  const std::uint32_t physical = request.destination & 0x1FFFFFFFu;
  if (request.destination == 0 || physical >= Core::kRamBytes || request.size > Core::kRamBytes - physical) {
    return refuse(core, request, "destination does not fit guest main RAM");
  }
  if (request.offset % kSectorBytes != 0) return refuse(core, request, "archive offset is not sector aligned");
  const std::uint64_t first = std::uint64_t{request.baseSector} + request.offset / kSectorBytes;
  // Rounds up to whole sectors: a 2049-byte request needs 2 sectors.
  const std::uint64_t sectors = (std::uint64_t{request.size} + kSectorBytes - 1) / kSectorBytes;
  if (first + sectors > std::numeric_limits<std::uint32_t>::max()) return refuse(core, request, "sector range overflows");
  // An empty request is checked only after the range checks, so it can still be refused; otherwise
  // it completes without reading.
  if (request.size == 0) {
    completed_ = completes;
    return {0, 0, false};
  }

  // Staged whole before any guest byte changes: a sector that cannot be read
  // part way through leaves the guest's memory as it was.
  std::vector<std::uint8_t> staged(request.size);
  std::array<std::uint8_t, kSectorBytes> buffer{};
  std::uint32_t done = 0;
  for (std::uint32_t sector = static_cast<std::uint32_t>(first); done < request.size; ++sector) {
    if (!reader(sector, buffer)) return {.requested = request.size, .unreadable = true, .failedSector = sector};
    // The last sector gives only the remainder: for 2049 bytes, 2048 and then 1.
    const std::uint32_t take = std::min(kSectorBytes, request.size - done);
    std::copy_n(buffer.begin(), take, staged.begin() + done);
    done += take;
  }

  // The digest is taken from the staged bytes before they are written, and activation registers
  // the physical range they now occupy.
  const psx::code_module::Digest digest = psx::code_module::digest(staged);
  core.mem_write(request.destination, staged, psx::cpu::ExecutableWriteSource::kModuleLoad);
  psx::code_module::activate(core, "WAD", GuestAddressRange{physical, physical + request.size}, digest);
  completed_ = completes;
  return {request.size, request.size, false};
}

bool ArchiveTransfer::takeCompletion() {
  const bool completed = completed_;
  completed_ = false;
  return completed;
}

}  // namespace zolte
