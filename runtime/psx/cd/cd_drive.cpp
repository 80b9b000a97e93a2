#include <algorithm>
#include <array>
#include <cstring>

#include "quorin/log.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/cd/bcd.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/cd/sector_layout.h"

// The reading half of the controller: the head that passes one sector a
// sector period while a continuous read runs, where each sector goes (the
// guest's data FIFO or the XA stream), and the guest's ways of taking it.
namespace psx::cd {
namespace {

const quorin::Channel cdcLog{"cdc"};
const quorin::Channel paceLog{"cdcpace"};

constexpr std::size_t kHeaderOffset = sector::kHeader;
constexpr std::size_t kModeByte = sector::kMode;
constexpr std::size_t kFileByte = sector::kFile;
constexpr std::size_t kChannelByte = sector::kChannel;
constexpr std::size_t kSubmodeByte = sector::kSubmode;
constexpr std::uint8_t kXaAudioSubmode = sector::kSubmodeRealTime | sector::kSubmodeForm2 | sector::kSubmodeAudio;

// With the whole sector framed, a guest is done once it has the header, the
// subheader and the 2,048 data bytes.
constexpr std::int32_t kWholeSectorTaken = 4 + 8 + 2048;

using SectorBuffer = std::array<std::uint8_t, kRawSectorBytes>;

// The image leaves out the two seconds before the first track; on the disc
// they are data sectors of its mode with empty subheaders.
bool inPregap(std::int32_t lba) { return lba < 0 && lba >= -kPregapSectors; }

}  // namespace

SectorFraming sectorFraming(std::uint8_t mode) {
  if ((mode & CdController::kModeLongPayload) != 0) return {24, 2328};
  if ((mode & CdController::kModeWholeSector) != 0) return {12, 2340};
  return {24, static_cast<std::int32_t>(kSectorDataBytes)};
}

std::uint64_t CdController::sectorPeriod() const {
  return (mode_ & kModeDoubleSpeed) != 0 ? kDoubleSpeedSectorTicks : kSingleSpeedSectorTicks;
}

void CdController::setMode(std::uint8_t mode) {
  quorin::debug(cdcLog, "setmode 0x{:02X} (speed={} xa-adpcm={} filter={} whole-sector={})", mode,
                (mode & kModeDoubleSpeed) != 0 ? 2 : 1, (mode >> 6) & 1, (mode >> 3) & 1, (mode >> 5) & 1);
  mode_ = mode;
  if ((mode & kModeXaPlayback) == 0 && xa_ != nullptr) xa_->stopForMode(mode);
  if (driveArmed_) {
    cancelDriveEvent();
    scheduleSectorEvent();
  }
}

void CdController::setFilter(std::uint8_t file, std::uint8_t channel) {
  filterFile_ = file;
  filterChannel_ = channel;
  quorin::debug(cdcLog, "setfilter file={} chan={}", file, channel);
}

bool CdController::getlocL(std::uint8_t* out8) const {
  if (!headerValid_) return false;
  std::copy(header_.begin(), header_.end(), out8);
  return true;
}

bool CdController::getlocP(std::uint8_t* out8) { return headPosition(headLba_, out8); }

bool CdController::headPosition(std::int32_t lba, std::uint8_t* out8) {
  std::uint8_t position[8];
  if (!subq_(disc_, lba, position)) return false;
  const bool leadOutPastStart = position[0] == kLeadOutTrack && (position[2] | position[3] | position[4]) != 0;
  if (leadOutPastStart) return false;
  std::copy_n(position, sizeof position, out8);
  return true;
}

bool CdController::leadOutStart(std::int32_t lba) {
  std::uint8_t position[8];
  return headPosition(lba, position) && position[0] == kLeadOutTrack;
}

void CdController::startContinuousRead() {
  cancelDriveEvent();
  headerValid_ = false;
  reading_ = true;
  // The head seeks to the first sector before it reads.
  status_ = static_cast<std::uint8_t>((status_ & ~(kStatusReading | kStatusSeekError)) | kStatusSeeking |
                                     kStatusMotorOn);
  firstSector_ = true;
  dataRequested_ = false;
  sectorPending_ = false;
  emptyFifo();
  scheduleSectorEvent();
}

bool CdController::stopContinuousRead() {
  stopHead();
  status_ &= ~(kStatusReading | kStatusSeeking);
  sectorPending_ = false;
  if (ringFull()) {
    quorin::error(cdcLog.name(),
                  "the drive stopped at LBA {} with the response queue full; the guest will not learn the read ended",
                  headLba_);
    return false;
  }
  raise(CdcResponse::kDataReady, {status_});
  return true;
}

void CdController::scheduleSectorEventAfter(std::uint64_t origin) {
  if (!reading_ || driveArmed_ || tickSource_ == nullptr) return;
  driveDeadline_ = origin + sectorPeriod();
  driveArmed_ = true;
  quorin::debug(paceLog, "armed sector event origin={} deadline={} mode=0x{:02X} first={}", origin, driveDeadline_,
                mode_, firstSector_);
}

void CdController::scheduleSectorEvent() {
  if (tickSource_ != nullptr) scheduleSectorEventAfter(now());
}

void CdController::cancelDriveEvent() {
  driveArmed_ = false;
  driveDeadline_ = 0;
}

void CdController::serviceDriveEvent() {
  while (driveArmed_ && now() >= driveDeadline_) {
    if (serviceDueSector(now())) return;
  }
}

bool CdController::reachNextSector() {
  if (!driveArmed_) return false;
  serviceDueSector(driveDeadline_);
  return true;
}

// Answers whether a data-ready was queued. Data-ready responses come one
// period apart measured from the previous deadline, not from when the clock
// got round to servicing; an XA audio sector costs a period and no response.
bool CdController::serviceDueSector(std::uint64_t now) {
  const std::uint64_t origin = driveDeadline_;
  cancelDriveEvent();
  quorin::debug(paceLog, "servicing sector event now={} first={} lba={}", now, firstSector_, headLba_);
  if (!reading_) return false;
  if (firstSector_) {
    firstSector_ = false;
    const int consumed = consumeSector(headLba_);
    if (consumed == 0) {
      // Past the end of the disc the read's seek fails as a seek does; a
      // sector the disc has but the image cannot give stops the read, as
      // the lead-out's first sector does.
      std::uint8_t position[8];
      if (inPregap(headLba_) || headPosition(headLba_, position)) return stopContinuousRead();
      failSeek();
      return false;
    }
    status_ = static_cast<std::uint8_t>((status_ & ~kStatusSeeking) | kStatusReading);
    scheduleSectorEventAfter(origin);
    if (consumed == 2) {
      quorin::debug(paceLog, "first sector @ {} was XA audio -> SPU ring", headLba_);
      return false;
    }
    raise(CdcResponse::kDataReady, {status_});
    return true;
  }
  if (sectorPending_ && hold_) return false;
  if (sectorPending_) {
    quorin::debug(paceLog, "sector @ {} was left untaken (INT{} current); the head reads past it", headLba_ + 1,
                  currentIrqType());
    ++headLba_;
    sectorPending_ = false;
  }
  if ((mode_ & kModeXaPlayback) != 0) {
    SectorBuffer sector;
    const int routed = routeDriveSector(headLba_ + 1, sector.data());
    if (routed == 0) return stopContinuousRead();
    if (routed == 2) {
      ++headLba_;
      scheduleSectorEventAfter(origin);
      return false;
    }
  }
  sectorPending_ = true;
  raise(CdcResponse::kDataReady, {status_});
  scheduleSectorEventAfter(origin);
  return true;
}

int CdController::sectorRoute(const std::uint8_t* rawSector) const {
  if ((mode_ & kModeXaPlayback) == 0) return 0;
  if (rawSector[kModeByte] != 2 || (rawSector[kSubmodeByte] & kXaAudioSubmode) != kXaAudioSubmode) return 0;
  if ((mode_ & kModeFilter) == 0) return 1;
  return rawSector[kFileByte] == filterFile_ && rawSector[kChannelByte] == filterChannel_ ? 1 : 2;
}

bool CdController::routeAudio(const std::uint8_t* sector, std::int32_t lba) {
  const int route = sectorRoute(sector);
  if (route == 1 && xa_ != nullptr) xa_->pushAudioSector(sector, lba);
  return route != 0;
}

int CdController::routeDriveSector(std::int32_t lba, std::uint8_t* buffer) {
  if (!rawRead_(disc_, lba, buffer, kRawSectorBytes)) {
    quorin::error(cdcLog.name(), "read: no data for LBA {}; the read stops", lba);
    return 0;
  }
  latchHeader(buffer + kHeaderOffset);
  return routeAudio(buffer, lba) ? 2 : 1;
}

// The first sector of a read: 0 unreadable, 1 in the data FIFO, 2 audio.
int CdController::consumeSector(std::int32_t lba) {
  SectorBuffer sector;
  if (!readSectorFor(lba, sector.data())) return 0;
  latchHeader(sector.data() + kHeaderOffset);
  if (routeAudio(sector.data(), lba)) return 2;
  fillFifo(sector.data());
  return 1;
}

bool CdController::loadSector(std::int32_t lba) {
  SectorBuffer sector;
  if (!readSectorFor(lba, sector.data())) return false;
  fillFifo(sector.data());
  return true;
}

bool CdController::readSectorFor(std::int32_t lba, std::uint8_t* buffer) {
  if (rawRead_(disc_, lba, buffer, kRawSectorBytes)) return true;
  quorin::error(cdcLog.name(), "read: no data for LBA {}; data FIFO left empty", lba);
  emptyFifo();
  return false;
}

void CdController::latchHeader(const std::uint8_t* header8) {
  std::copy_n(header8, header_.size(), header_.begin());
  headerValid_ = true;
  readSincePowerOn_ = true;
}

bool CdController::headerAt(std::int32_t lba, std::array<std::uint8_t, 8>& out) {
  SectorBuffer sector;
  if (rawRead_(disc_, lba, sector.data(), kRawSectorBytes)) {
    std::copy_n(sector.data() + kHeaderOffset, out.size(), out.begin());
    return true;
  }
  if (!inPregap(lba)) return false;
  const Msf msf = msfOf(static_cast<std::uint32_t>(lba + kPregapSectors));
  out = {msf.minute, msf.second, msf.frame, 2, 0, 0, 0, 0};
  return true;
}

bool CdController::latchHeaderAt(std::int32_t lba) {
  std::array<std::uint8_t, 8> header;
  if (!headerAt(lba, header)) {
    headerValid_ = false;
    return false;
  }
  latchHeader(header.data());
  return true;
}

void CdController::fillFifo(const std::uint8_t* sector) {
  const SectorFraming framing = sectorFraming(mode_);
  quorin::debug(cdcLog, "sector file={} chan={} submode=0x{:02X} -> data FIFO {}@{}", sector[kFileByte],
                sector[kChannelByte], sector[kSubmodeByte], framing.size, framing.offset);
  std::copy_n(sector + framing.offset, framing.size, dataFifo_.begin());
  dataLength_ = framing.size;
  dataRead_ = 0;
}

void CdController::emptyFifo() {
  dataLength_ = 0;
  dataRead_ = 0;
}

void CdController::sectorConsumed() {
  emptyFifo();
  dataRequested_ = false;
}

std::int32_t CdController::sectorPayloadBytes() const {
  return (mode_ & kModeWholeSector) != 0 ? kWholeSectorTaken : static_cast<std::int32_t>(kSectorDataBytes);
}

std::uint8_t CdController::dataFifoByte() {
  if (!dataRequested_ || dataRead_ >= dataLength_) return 0;
  const std::uint8_t byte = dataFifo_[dataRead_++];
  if (dataRead_ >= dataLength_) sectorConsumed();
  return byte;
}

std::uint32_t CdController::dmaRead(std::uint32_t* words, std::uint32_t count) {
  std::fill_n(words, count, 0u);
  if (!dataRequested_) return 0;
  std::uint32_t moved = 0;
  for (; moved < count && dataLength_ - dataRead_ >= 4; ++moved, dataRead_ += 4) {
    std::memcpy(words + moved, dataFifo_.data() + dataRead_, 4);
  }
  if (moved > 0 && dataRead_ >= dataLength_) sectorConsumed();
  return moved;
}

// Bit 7 asks for the sector: the pending one once the FIFO is empty or its
// payload was read, else the same one again from its start.
void CdController::writeRequestRegister(std::uint8_t value) {
  if ((value & 0x80) == 0) {
    dataRequested_ = false;
    if (value <= 0x3F) dataRead_ = dataLength_;
    return;
  }
  const bool readOut = dataLength_ > 0 && dataRead_ >= dataLength_;
  dataRequested_ = true;
  if (sectorPending_ && (dataLength_ == 0 || dataRead_ >= sectorPayloadBytes())) {
    ++headLba_;
    sectorPending_ = false;
    if (!loadSector(headLba_)) {
      stopContinuousRead();
      return;
    }
    if (hold_) scheduleSectorEvent();
    return;
  }
  if (readOut) dataRead_ = 0;
}

}  // namespace psx::cd
