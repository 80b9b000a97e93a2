/*
 * Lists the level's mobiles of one class and moves the player onto a chosen one. ofClass reads the
 * array base through levelMobilesWord and steps through 88-byte records until the end state or
 * unmapped memory, keeping each match's address and position. list and teleport each rerun that
 * walk, so an index refers to the array as it stands at that call. RecordMobileTeleport supplies
 * the word addresses and writes the position as three mapped stores.
 */
#include "game/core/mobile_teleport.h"

#include <cstring>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"

namespace zolte {

namespace {

constexpr std::uint32_t kRecordBytes = 88;
constexpr std::uint32_t kPositionOffset = 12;
constexpr std::uint32_t kClassOffset = 54;
constexpr std::uint32_t kStateOffset = 72;
constexpr std::uint8_t kEndState = 255;

template <typename T>
T readAt(const std::uint8_t* record, std::uint32_t offset) {
  // memcpy reads fields at any offset within the record, whatever their alignment.
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

}  // namespace

MobileTeleport::~MobileTeleport() = default;

std::vector<MobileTeleport::LevelMobile> MobileTeleport::ofClass(Core& core, std::uint16_t mobileClass) const {
  std::vector<LevelMobile> mobiles;
  const std::uint32_t base = core.mem_r32(levelMobilesWord());
  // A zero base gives an empty list, so list reports 0 mobiles and teleport refuses every index.
  if (base == 0) return mobiles;
  // The walk ends quietly where the array runs out of mapped memory: a stale
  // array address lists what is there, never faults.
  for (std::uint64_t address = base; address + kRecordBytes <= 0x100000000u; address += kRecordBytes) {
    const std::uint8_t* record = core.host_ptr({static_cast<std::uint32_t>(address), kRecordBytes});
    if (record == nullptr || record[kStateOffset] == kEndState) break;
    // Indices count only matching records, so index 1 is the second match, not the second record.
    if (readAt<std::uint16_t>(record, kClassOffset) != mobileClass) continue;
    mobiles.push_back({static_cast<std::uint32_t>(address),
                       {readAt<std::int32_t>(record, kPositionOffset), readAt<std::int32_t>(record, kPositionOffset + 4),
                        readAt<std::int32_t>(record, kPositionOffset + 8)}});
  }
  return mobiles;
}

std::string MobileTeleport::list(Core& core, std::uint16_t mobileClass) const {
  const std::vector<LevelMobile> mobiles = ofClass(core, mobileClass);
  std::string text = fmt::format("class={} mobiles={}", mobileClass, mobiles.size());
  for (std::size_t i = 0; i < mobiles.size(); ++i) {
    const LevelMobile& mobile = mobiles[i];
    // The state byte is read again from guest memory here, not taken from the walk.
    text += fmt::format("\nmobile={} address={:#010x} state={} position=({}, {}, {})", i, mobile.address,
                        core.mem_r8(mobile.address + kStateOffset), mobile.position.x, mobile.position.y,
                        mobile.position.z);
  }
  return text;
}

std::string MobileTeleport::teleport(Core& core, std::uint16_t mobileClass, std::uint32_t index) const {
  const std::vector<LevelMobile> mobiles = ofClass(core, mobileClass);
  // An out-of-range index writes nothing and returns the refusal as text.
  if (index >= mobiles.size()) {
    return fmt::format("refused: the level has {} mobiles of class {}", mobiles.size(), mobileClass);
  }
  const LevelMobile& mobile = mobiles[index];
  placeZolte(core, mobile.position);
  quorin::info("zolte-teleport", "mobile-teleport class={} index={} mobile={:#010x} position=({}, {}, {})", mobileClass,
               index, mobile.address, mobile.position.x, mobile.position.y, mobile.position.z);
  return fmt::format("ok: Zolte on mobile {:#010x}", mobile.address);
}

RecordMobileTeleport::RecordMobileTeleport(std::uint32_t activeFieldWord, std::uint32_t levelMobilesWord,
                                           std::uint32_t positionWord)
    : activeFieldWord_(activeFieldWord), levelMobilesWord_(levelMobilesWord), positionWord_(positionWord) {}

bool RecordMobileTeleport::inActiveField(Core& core) const { return core.mem_r32(activeFieldWord_) == 0; }

void RecordMobileTeleport::placeZolte(Core& core, Position position) const {
  const auto source = psx::cpu::ExecutableWriteSource::kMappedStore;
  core.mem_w32(positionWord_, static_cast<std::uint32_t>(position.x), source);
  core.mem_w32(positionWord_ + 4, static_cast<std::uint32_t>(position.y), source);
  core.mem_w32(positionWord_ + 8, static_cast<std::uint32_t>(position.z), source);
}

}  // namespace zolte
