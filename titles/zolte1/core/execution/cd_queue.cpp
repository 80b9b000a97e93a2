/*
 * Replaces the title's CD loader, stream read and retry step with natives. A loader or stream
 * request is served whole from the disc image through the session's archive transfer, sector by
 * sector through readWithRetries. Only then are the guest's queue variables filled as if the read
 * had been queued. cd_retry_step runs the guest's own retry routine first. When the archive then
 * reports a finished transfer, it calls the guest's queue-complete routine, so completion reaches
 * the guest through its own code.
 */
#include "titles/zolte1/core/execution/cd_queue.h"

#include <atomic>
#include <limits>
#include <span>

#include "game/core/archive_transfer.h"
#include "game/core/session.h"
#include "quorin/log.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/game/game.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1 {

namespace {

using namespace guest;

constexpr std::uint32_t kCdLoader = 0x80016500;
constexpr std::uint32_t kCdStreamRead = 0x80016698;
constexpr std::uint32_t kCdRetryStep = 0x800163E4;
constexpr std::uint32_t kSectorToPosition = 0x80064094;
constexpr std::uint32_t kQueueComplete = 0x80016490;

constexpr std::uint32_t kPosition = 0x80076B98;
constexpr std::uint32_t kSectorCount = 0x80076B94;
constexpr std::uint32_t kDestination = 0x80076B9C;
constexpr std::uint32_t kGate = 0x80076BB8;
constexpr std::uint32_t kRetryCount = 0x8007588C;
constexpr std::uint32_t kToken = 0x800756E0;

// As the drive tries a sector again before the library gives up on it.
constexpr int kSectorAttempts = 3;

const quorin::Channel cdqLog{"cdq"};

// False for a null game or a sector beyond the signed 32-bit range the disc reader takes;
// otherwise up to kSectorAttempts reads, and the first that succeeds ends the loop.
bool readWithRetries(Game* game, std::uint32_t sector, std::span<std::uint8_t, zolte::ArchiveTransfer::kSectorBytes> out) {
  if (game == nullptr || sector > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return false;
  for (int attempt = 0; attempt < kSectorAttempts; ++attempt) {
    if (game->disc().readSector(static_cast<std::int32_t>(sector), out.data())) return true;
  }
  return false;
}

void queueRead(Core& core, bool stream) {
  const zolte::ArchiveRead request{core.gpr[kA0], core.gpr[kA1], core.gpr[kA2], core.gpr[kA3]};
  // Under O32 the fifth argument sits at sp+16, above the four home slots of a0 to a3.
  const std::uint32_t token = core.mem_r32(core.gpr[kSp] + 16);
  Game* game = core.game;
  const zolte::ArchiveTransfer::Result result = zolte::session(core).archive.read(
      core, request, stream,
      [game](std::uint32_t sector, std::span<std::uint8_t, zolte::ArchiveTransfer::kSectorBytes> out) {
        return readWithRetries(game, sector, out);
      });
  // A read counts only when every requested byte arrived and the transfer was not refused;
  // otherwise the function returns with v0 as the guest left it.
  const bool complete = result.transferred == result.requested;
  const bool accepted = complete && !result.refused;
  quorin::debug(cdqLog,
                "{}: base={} dest=0x{:08X} len={} offset=0x{:08X} token=0x{:08X} -> coverage=[0,{}) complete={} "
                "accepted={}",
                stream ? "stream" : "loader", request.baseSector, request.destination, request.size, request.offset,
                token, result.transferred, complete, accepted);
  if (result.unreadable) {
    // The console's library gives up on a sector after its retries and the
    // read never starts; the guest sees 0 and its queue as it was.
    // A guest that retries every frame fails on the same sector again.
    static std::atomic<std::uint32_t> lastLogged{0xFFFFFFFF};
    // The exchange returns the sector warned about last, so a guest that retries the same bad
    // sector each frame is warned once; the sentinel lets the first failure through.
    if (lastLogged.exchange(result.failedSector, std::memory_order_relaxed) != result.failedSector) {
      quorin::warn("cdq", "{} read of {} bytes at archive offset 0x{:08X}: disc sector {} unreadable after {} attempts",
                   stream ? "stream" : "loader", request.size, request.offset, result.failedSector, kSectorAttempts);
    }
    core.gpr[kV0] = 0;
    return;
  }
  if (!accepted) return;

  // The byte offset becomes whole 2048-byte sectors: an offset of 0x1800 adds 3 to the base sector
  // before the guest converts it into the position at kPosition; if that call fails, nothing is
  // queued.
  if (!callGuest(core, kSectorToPosition, {request.baseSector + (request.offset >> 11), kPosition}, "cd-position")) {
    return;
  }
  // Rounds the size up to sectors: 5000 bytes gives (5000+2047)>>11 = 3.
  store32(core, kSectorCount, (request.size + 2047) >> 11);
  store32(core, kDestination, request.destination);
  store32(core, kGate, stream ? 1 : 0);
  store32(core, kRetryCount, 0);
  // Only a stream keeps its token; the gate and v0 also tell the two kinds apart, 1 for a stream
  // and 2 for the loader.
  store32(core, kToken, stream ? token : 0);
  core.gpr[kV0] = stream ? 1 : 2;
}

void cd_loader(Core& core) { queueRead(core, false); }
void cd_stream_read(Core& core) { queueRead(core, true); }

// The guest's routine at this address runs first under the current turn's budget; the completion
// is taken and delivered only when that run finished.
void cd_retry_step(Core& core) {
  const psx::cpu::ExecutionResult step =
      psx::cpu::callOriginal(core, kCdRetryStep, psx::cpu::ExecutionBudget::currentTurn(core));
  if (!psx::cpu::completeOrFail(core, step, "cd-retry-step")) return;
  if (!zolte::session(core).archive.takeCompletion()) return;
  if (!callGuest(core, kQueueComplete, {2}, "cd-complete")) return;
  quorin::debug(cdqLog, "delivered CD completion -> gate now {}", core.mem_r32(kGate));
}

}  // namespace

void registerCdQueue(Core& core) {
  installNative(core, kCdLoader, "cd_loader", &cd_loader);
  installNative(core, kCdStreamRead, "cd_stream_read", &cd_stream_read);
  installNative(core, kCdRetryStep, "cd_retry_step", &cd_retry_step);
}

}  // namespace zolte1
