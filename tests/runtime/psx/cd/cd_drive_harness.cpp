/*
 * Runs a CD controller on a tick counter of its own, driven through its registers the way a guest
 * drives it. The default constructor serves sectors from an in-memory map keyed by LBA. The disc
 * constructor reads from an image instead. The static sector and position callbacks get no harness
 * pointer, so they reach the map through the file-level live pointer; the constructors set it and
 * the destructor clears it. Tests add sectors, issue commands, advance the clock with runUntil or
 * untilResponse, and read answers with take.
 */
#include "tests/runtime/psx/cd/cd_drive_harness.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "runtime/psx/cd/bcd.h"

namespace cd_test {
namespace {

// Read by the static callbacks. A second Drive overwrites it, and destroying either one nulls it,
// so only one harness may exist at a time.
Drive* live = nullptr;

}  // namespace

// Prints, for example, "INT3 [02]". int{} makes the type print as a number rather than a
// character.
void PrintTo(const Answer& answer, std::ostream* out) {
  *out << "INT" << int{answer.type} << " [";
  for (std::size_t i = 0; i < answer.bytes.size(); ++i) {
    *out << (i ? " " : "") << fmt::format("{:02X}", answer.bytes[i]);
  }
  *out << "]";
}

Drive::Drive() {
  live = this;
  cd.reset();
  cd.bindTickSource(this, readTicks);
  cd.attach(nullptr, &xa);
  // Only the synthetic harness binds these sources; the disc constructor leaves sectors and
  // positions to the disc.
  cd.bindSectorSource(readSector, readPosition);
}

Drive::Drive(psx::cd::Disc& disc) {
  live = this;
  cd.reset();
  cd.bindTickSource(this, readTicks);
  cd.attach(&disc, &xa);
}

Drive::~Drive() { live = nullptr; }

std::uint64_t Drive::readTicks(void* drive) { return static_cast<Drive*>(drive)->now; }

bool Drive::readSector(psx::cd::Disc*, std::int32_t lba, std::uint8_t* out, std::size_t length) {
  const auto found = live->sectors_.find(lba);
  if (found == live->sectors_.end()) return false;
  // Copies at most the stored sector's size, so a longer request leaves the rest of out untouched.
  std::memcpy(out, found->second.data(), std::min(length, found->second.size()));
  return true;
}

// Track 1 from LBA 0, index 1, the relative and absolute times.
bool Drive::readPosition(psx::cd::Disc*, std::int32_t lba, std::uint8_t* out8) {
  if (!live->sectors_.contains(lba)) return false;
  const psx::cd::Msf relative = psx::cd::msfOf(static_cast<std::uint32_t>(lba));
  // Absolute time adds the 150-frame pregap, so LBA 20 gives relative 00:00:20 and absolute
  // 00:02:20.
  const psx::cd::Msf absolute = psx::cd::msfOf(static_cast<std::uint32_t>(lba + 150));
  const std::uint8_t position[8] = {0x01,           0x01,           relative.minute, relative.second,
                                    relative.frame, absolute.minute, absolute.second, absolute.frame};
  std::memcpy(out8, position, sizeof position);
  return true;
}

void Drive::addDataSector(std::int32_t lba, std::uint8_t seed, test_support::Subheader subheader) {
  std::vector<std::uint8_t> payload(test_support::kForm1Payload);
  // Byte i is seed+i modulo 256, so seed 0x40 yields 0x40, 0x41 and so on.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(seed + i);
  sectors_[lba] = test_support::mode2Sector(lba, subheader, payload);
}

void Drive::addAudioSector(std::int32_t lba, std::uint8_t file, std::uint8_t channel) {
  const test_support::Subheader subheader{file, channel,
                                          test_support::kSubmodeRealTime | test_support::kSubmodeForm2 |
                                              test_support::kSubmodeAudio};
  sectors_[lba] = test_support::mode2Sector(lba, subheader, std::vector<std::uint8_t>(test_support::kForm2Payload));
}

void Drive::command(CdcCommand command, std::initializer_list<std::uint8_t> parameters) {
  // Parameters go into the FIFO before the command byte, because a command takes the parameters
  // already queued.
  for (const std::uint8_t parameter : parameters) writeRegister(CdcRegister::k2, 0, parameter);
  writeRegister(CdcRegister::k1, 0, static_cast<std::uint8_t>(command));
}

std::vector<std::uint8_t> Drive::setlocBytes(std::int32_t lba) {
  // Setloc takes absolute time, so LBA 20 becomes 00:02:20.
  const psx::cd::Msf msf = psx::cd::msfOf(static_cast<std::uint32_t>(lba + 150));
  return {msf.minute, msf.second, msf.frame};
}

void Drive::setloc(std::int32_t lba) {
  const std::vector<std::uint8_t> bytes = setlocBytes(lba);
  command(CdcCommand::kSetloc, {bytes[0], bytes[1], bytes[2]});
}

void Drive::runUntil(std::uint64_t until) {
  std::uint64_t deadline = 0;
  while (cd.nextDeadlineTicks(deadline) && deadline <= until) {
    // A deadline that stays behind the clock waits for the guest.
    if (deadline < now) break;
    now = deadline;
    cd.service();
    std::uint64_t after = 0;
    // A deadline left at or before now would never advance the clock, so the loop stops instead of
    // spinning on it.
    if (cd.nextDeadlineTicks(after) && after <= now) break;
  }
  // The clock never moves backward, and the final service runs whatever is due at until.
  now = std::max(now, until);
  cd.service();
}

std::optional<std::uint64_t> Drive::untilResponse(std::uint64_t limit) {
  // becameCurrent changes when a new response becomes current, so comparing it against this
  // snapshot detects an arrival.
  const std::uint64_t before = cd.becameCurrent();
  if (cd.service() || cd.becameCurrent() != before) return now;
  std::uint64_t deadline = 0;
  // Requiring deadline > now ends the wait on a deadline stuck behind the clock.
  while (cd.nextDeadlineTicks(deadline) && deadline <= limit && deadline > now) {
    now = deadline;
    cd.service();
    if (cd.becameCurrent() != before) return now;
  }
  return std::nullopt;
}

Answer Drive::take() {
  Answer answer;
  // The low three bits of the flag register at index 1 hold the interrupt type; 0 means nothing is
  // pending.
  answer.type = readRegister(CdcRegister::k3, 1) & 7;
  if (answer.type == 0) return answer;
  while ((readRegister(CdcRegister::k0, 1) & 0x20) != 0) answer.bytes.push_back(cd.read(CdcRegister::k1));
  // Writing 7 acknowledges the interrupt, which lets the next queued response become current.
  writeRegister(CdcRegister::k3, 1, 0x07);
  return answer;
}

Answer Drive::next() {
  if (!untilResponse()) return {};
  return take();
}

void Drive::request() { writeRegister(CdcRegister::k3, 0, 0x80); }

std::vector<std::uint32_t> Drive::dma(std::uint32_t count) {
  // The pattern marks any word that dmaRead leaves unwritten.
  std::vector<std::uint32_t> words(count, 0xAAAAAAAA);
  cd.dmaRead(words.data(), count);
  return words;
}

std::vector<std::uint8_t> Drive::fifoBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& byte : bytes) byte = cd.read(CdcRegister::k2);
  return bytes;
}

std::uint8_t Drive::readRegister(CdcRegister reg, std::uint8_t index) {
  // Writing register 0 selects the index that the following access to the other registers uses.
  cd.write(CdcRegister::k0, index);
  return cd.read(reg);
}

void Drive::writeRegister(CdcRegister reg, std::uint8_t index, std::uint8_t value) {
  cd.write(CdcRegister::k0, index);
  cd.write(reg, value);
}

}  // namespace cd_test
