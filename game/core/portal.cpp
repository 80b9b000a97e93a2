#include "game/core/portal.h"

#include <cstring>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"

namespace zolte {

namespace {

constexpr std::uint8_t kPortalKind = 6;
constexpr std::uint64_t kLevelRecordBytes = 68;
constexpr std::uint64_t kDestinationOffset = 66;
// A pointer list longer than main RAM holds words is not a list.
constexpr std::uint64_t kMaxListWords = Core::kRamBytes / 4;

// Every address here comes from guest memory, which may be stale: an
// unmapped one is an answer, never the machine's fatal unmapped access.
std::optional<std::uint32_t> wordAt(Core& core, std::uint64_t address) {
  if (address > 0xFFFFFFFCu) return std::nullopt;
  const std::uint8_t* host = core.host_ptr({static_cast<std::uint32_t>(address), 4});
  if (host == nullptr) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, host, sizeof value);
  return value;
}

std::optional<std::uint8_t> byteAt(Core& core, std::uint64_t address) {
  if (address > 0xFFFFFFFFu) return std::nullopt;
  const std::uint8_t* host = core.host_ptr({static_cast<std::uint32_t>(address), 1});
  if (host == nullptr) return std::nullopt;
  return *host;
}

std::optional<std::uint32_t> refuse(std::uint32_t level, std::string_view what, std::uint64_t address) {
  quorin::warn("warp", "no portal into level {}: {} at {:#010x} is not mapped", level, what, address);
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> portalInto(Core& core, const PortalFacts& facts, std::uint32_t level) {
  const auto list = wordAt(core, facts.objectListWord);
  if (!list) return refuse(level, "the object-list word", facts.objectListWord);
  const auto records = wordAt(core, facts.levelRecordsWord);
  if (!records) return refuse(level, "the level-records word", facts.levelRecordsWord);
  if (*list == 0 || *records == 0) return std::nullopt;
  const auto end = wordAt(core, *list);
  if (!end) return refuse(level, "the object list", *list);
  if (*end > *list && (std::uint64_t{*end} - *list) / 4 > kMaxListWords) {
    quorin::warn("warp", "no portal into level {}: the object list at {:#010x} claims to end at {:#010x}", level,
                 *list, *end);
    return std::nullopt;
  }
  for (std::uint64_t slot = *list; slot < *end; slot += 4) {
    const auto object = wordAt(core, slot);
    if (!object) return refuse(level, "the object list", slot);
    const auto kind = byteAt(core, *object);
    if (!kind) return refuse(level, "an object", *object);
    if (*kind != kPortalKind) continue;
    const auto index = wordAt(core, std::uint64_t{*object} + 4);
    if (!index) return refuse(level, "a portal", *object);
    const std::uint64_t destination = *records + std::uint64_t{*index} * kLevelRecordBytes + kDestinationOffset;
    const auto leadsTo = byteAt(core, destination);
    if (!leadsTo) return refuse(level, "a level record", destination);
    if (*leadsTo == level) return *index;
  }
  return std::nullopt;
}

}  // namespace zolte
