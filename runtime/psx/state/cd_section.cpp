/*
 * Saves, checks and restores the stock CD library's state: its last response, its position, its
 * read and stream flags, and the getSector buffer with its cursor. The read refuses a state that
 * marks a read in progress, and any position or cursor out of range. applyCdSection then copies
 * the rest onto game.stockCd(), with the in-progress flag cleared.
 */
#include <fmt/format.h>

#include "runtime/psx/game/game.h"
#include "runtime/psx/state/machine_sections.h"

namespace psx::state {

namespace {

constexpr std::uint8_t kCdLayout = 8;
// The raw sector size as a signed int, for comparing against the signed cursors.
constexpr auto kSectorBytes = static_cast<std::int32_t>(Cd::kRawSectorBytes);

}  // namespace

// Beside the library's answer and position, its stream and the getSector
// buffer: a state saved while the guest streams or reads a sector in pieces
// must go on with them.
void writeCdSection(Game& game, BlobWriter& writer) {
  const Cd& cd = game.stockCd();
  writer.u8(kCdLayout);
  writer.array(std::span<const std::uint8_t>(cd.lastResponse.bytes));
  writer.boolean(cd.lastResponseValid);
  writer.i32(cd.position);
  writer.i32(static_cast<std::int32_t>(cd.finiteReadActive));
  // This flag is written as it stands, but readCdSection refuses any nonzero value.
  writer.i32(static_cast<std::int32_t>(cd.readyDispatchBusy));
  writer.i32(static_cast<std::int32_t>(cd.streaming));
  writer.boolean(cd.streamStarted);
  writer.u64(cd.streamStartField);
  writer.i32(cd.streamStartLba);
  writer.i32(cd.bufferedLba);
  writer.i32(cd.sectorCursor);
  writer.i32(cd.sectorEnd);
  writer.array(std::span<const std::uint8_t>(cd.sectorBuffer));
}

bool readCdSection(BlobReader& reader, CdSection& out, std::string& error) {
  if (!reader.expectLayout("cd", kCdLayout, error)) return false;
  reader.array(std::span<std::uint8_t>(out.response.bytes));
  out.responseValid = reader.boolean();
  out.position = reader.i32();
  out.finiteReadActive = static_cast<std::uint32_t>(reader.i32());
  // Decoded into readInProgress. applyCdSection never copies it and sets the live flag to 0
  // instead.
  out.readInProgress = static_cast<std::uint32_t>(reader.i32());
  out.streaming = static_cast<std::uint32_t>(reader.i32());
  out.streamStarted = reader.boolean();
  out.streamStartField = reader.u64();
  out.streamStartLba = reader.i32();
  out.bufferedLba = reader.i32();
  out.sectorCursor = reader.i32();
  out.sectorEnd = reader.i32();
  reader.array(std::span<std::uint8_t>(out.sector));
  if (!reader.decoded("cd", error)) return false;
  if (out.readInProgress != 0) {
    error =
        "the cd section claims a native stock read is IN PROGRESS; that is only true while the guest is inside the "
        "read call, and a state cannot be taken there";
    return false;
  }
  // The getSector cursor indexes the raw sector buffer.
  if (out.position < -1 || out.bufferedLba < -1 || out.sectorCursor < 0 || out.sectorCursor > out.sectorEnd ||
      out.sectorEnd > kSectorBytes) {
    error = fmt::format("the cd section carries a position or sector cursor outside its range (LBA {}, sector {} at "
                        "byte {} of {})",
                        out.position, out.bufferedLba, out.sectorCursor, out.sectorEnd);
    return false;
  }
  return true;
}

void applyCdSection(Game& game, const CdSection& in) {
  Cd& cd = game.stockCd();
  cd.lastResponse = in.response;
  cd.lastResponseValid = in.responseValid;
  cd.position = in.position;
  cd.finiteReadActive = in.finiteReadActive;
  // Always 0 after a load: readCdSection has already refused any state with a nonzero value here.
  cd.readyDispatchBusy = 0;
  cd.streaming = in.streaming;
  cd.streamStarted = in.streamStarted;
  cd.streamStartField = in.streamStartField;
  cd.streamStartLba = in.streamStartLba;
  cd.bufferedLba = in.bufferedLba;
  cd.sectorCursor = in.sectorCursor;
  cd.sectorEnd = in.sectorEnd;
  cd.sectorBuffer = in.sector;
}

}  // namespace psx::state
