/*
 * Debug teleport helpers that read and write guest RAM directly. Zolte's position is written to
 * two position blocks and his heading to two words. Portals are found through a chain of guest
 * pointers, and talkers among the level mobiles by class. inspectGate checks each link of the
 * portal chain with mapped() and gives up on the first failure; listGates and toPortal both walk
 * the gates through it. inActiveField requires game state 0 and a load stage of all ones bits.
 */
#include "titles/zolte1/core/debug/teleport.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/guest_words.h"

namespace zolte1::teleport {

namespace {

using guest::store32;
using guest::store8;

constexpr std::uint32_t kPlayerPosition = 0x80078A58;
constexpr std::uint32_t kPlayerPositionCopy = 0x80078AE4;
constexpr std::uint32_t kHeadingWords[] = {0x80078B24, 0x80078B74};
static_assert(allRamWords(kHeadingWords));
constexpr std::uint32_t kPlayerYawByte = 0x80078A66;
constexpr std::uint32_t kPortalCount = 0x800758BC;
constexpr std::uint32_t kPortalSlots = 0x80078640;
constexpr std::uint32_t kNextLevelWord = 0x800758B4;
constexpr std::uint32_t kRecordBytes = 88;
// Past this index the object's address no longer fits in 32 bits.
constexpr std::int32_t kMostObjectIndex = 48806447;
constexpr std::uint32_t kYawOffset = 70;
constexpr std::uint32_t kReadyOffset = 72;
constexpr std::uint32_t kTalkRadiusOffset = 82;

// A zero address never counts as mapped, whatever the host mapping says.
bool mapped(Core& core, std::uint32_t address, std::uint32_t bytes) {
  return address != 0 && core.host_ptr({address, bytes}) != nullptr;
}

std::int32_t signedWord(Core& core, std::uint32_t address) {
  return static_cast<std::int32_t>(core.mem_r32(address));
}

Position readPosition(Core& core, std::uint32_t address) {
  return {signedWord(core, address), signedWord(core, address + 4), signedWord(core, address + 8)};
}

// Stores x, y and z at +0, +4 and +8, the same layout that readPosition reads.
void writePosition(Core& core, std::uint32_t address, Position position) {
  store32(core, address, static_cast<std::uint32_t>(position.x));
  store32(core, address + 4, static_cast<std::uint32_t>(position.y));
  store32(core, address + 8, static_cast<std::uint32_t>(position.z));
}

// Gates that may be listed: the count word's, at most the sixteen slots.
std::uint32_t gateCount(Core& core) {
  // The count is read as signed, so a negative or zero word yields no gates and a larger one is
  // clipped to the cap.
  const std::int32_t count = signedWord(core, kPortalCount);
  if (count <= 0) return 0;
  return std::min(static_cast<std::uint32_t>(count), kMostGates);
}

// Only the first mobile of the class is used. Zolte is placed on a circle around it in the
// direction of its yaw byte, with a heading half a turn from it.
std::string faceTalker(Core& core, const LevelMobiles& mobiles, std::uint16_t mobileClass, bool approach) {
  const std::vector<zolte::MobileTeleport::LevelMobile> found = mobiles.ofClass(core, mobileClass);
  if (found.empty()) return fmt::format("refused: the level has no mobile of class {}", mobileClass);
  const zolte::MobileTeleport::LevelMobile& talker = found.front();
  const std::uint8_t yaw = core.mem_r8(talker.address + kYawOffset);
  // Approach distance is (radius * 1024 + 4096) / 2. For example, a radius byte of 6 gives 5120;
  // without approach the distance is a fixed 1024.
  const std::int64_t distance =
      approach ? (std::int64_t{core.mem_r8(talker.address + kTalkRadiusOffset)} * 1024 + 4096) / 2 : 1024;
  // A 256-step yaw is turned into radians. For example, yaw 64 gives pi/2, so the offset lies
  // along y.
  const double angle = yaw * 2.0 * std::numbers::pi / 256.0;
  const Position position{
      static_cast<std::int32_t>(talker.position.x + std::lround(std::cos(angle) * static_cast<double>(distance))),
      static_cast<std::int32_t>(talker.position.y + std::lround(std::sin(angle) * static_cast<double>(distance))),
      talker.position.z};
  // The signed yaw times 16 maps 256 steps onto 4096, and 2048 adds half a turn. Yaw 64 gives
  // 3072, and yaw 200 (signed -56) gives 1152. The range stays from 0 to 4080.
  const std::int32_t heading = static_cast<std::int8_t>(yaw) * 16 + 2048;
  std::string reply = toPosition(core, position, static_cast<std::uint32_t>(heading));
  // Set after toPosition, which writes only the heading words, this stores the talker's yaw minus
  // 128, a half turn in 256 steps.
  store8(core, kPlayerYawByte, static_cast<std::uint32_t>(yaw - 128));
  quorin::info("zolte-teleport", "talker class={} mobile={:#010x} yaw={} distance={}", mobileClass, talker.address,
               yaw, distance);
  return reply;
}

}  // namespace

bool LevelMobiles::inActiveField(Core& core) const { return teleport::inActiveField(core); }

// Both blocks get the same position, the copy first.
void LevelMobiles::placeZolte(Core& core, Position position) const {
  writePosition(core, kPlayerPositionCopy, position);
  writePosition(core, kPlayerPosition, position);
}

bool inActiveField(Core& core) {
  return core.mem_r32(kGameStateWord) == 0 && core.mem_r32(kLoadStageWord) == 0xFFFFFFFFu;
}

// Heading is read from the second heading word, masked to 12 bits.
std::string where(Core& core) {
  const Position at = readPosition(core, kPlayerPosition);
  return fmt::format("zolte position=({}, {}, {}) heading={}", at.x, at.y, at.z,
                     core.mem_r32(kHeadingWords[1]) & 0xFFF);
}

// The heading is masked before both words are written. For example, 4100 is stored and reported as
// 4.
std::string toPosition(Core& core, Position position, std::uint32_t heading) {
  LevelMobiles{}.placeZolte(core, position);
  for (const std::uint32_t word : kHeadingWords) store32(core, word, heading & 0xFFF);
  return fmt::format("ok: Zolte at ({}, {}, {}) heading {}", position.x, position.y, position.z, heading & 0xFFF);
}

std::optional<Gate> inspectGate(Core& core, std::uint32_t gate) {
  // A gate must be below both the cap and the live signed count. A negative count rejects every
  // gate.
  if (gate >= kMostGates || static_cast<std::int64_t>(gate) >= signedWord(core, kPortalCount)) return std::nullopt;
  const std::uint32_t slot = kPortalSlots + 4 * gate;
  if (!mapped(core, slot, 4)) return std::nullopt;
  const std::uint32_t portal = core.mem_r32(slot);
  // The portal needs its first word and 12 bytes at +32 for the first point; pathMobile and
  // targetLevel are read within that range.
  if (!mapped(core, portal, 4) || !mapped(core, portal + 32, 12)) return std::nullopt;
  Gate out;
  out.pathMobile = signedWord(core, portal + 24);
  if (out.pathMobile < 0 || out.pathMobile >= kMostObjectIndex) return std::nullopt;
  // The mobiles table base is read through the word that LevelMobiles names.
  const std::uint32_t table = core.mem_r32(LevelMobiles{}.levelMobilesWord());
  if (!mapped(core, table, 4)) return std::nullopt;
  const std::uint32_t object = table + static_cast<std::uint32_t>(out.pathMobile) * kRecordBytes;
  if (!mapped(core, object, 4)) return std::nullopt;
  const std::uint32_t path = core.mem_r32(object);
  if (!mapped(core, path, 4)) return std::nullopt;
  const std::uint32_t nodes = core.mem_r32(path);
  if (!mapped(core, nodes, 1)) return std::nullopt;
  out.nodes = core.mem_r8(nodes);
  // The node count byte must be 1..kMostPathNodes, and every 16-byte node from +8 must be mapped.
  // For example, 3 nodes need 48 bytes.
  if (out.nodes < 1 || out.nodes > kMostPathNodes || !mapped(core, nodes + 8, out.nodes * 16)) return std::nullopt;
  out.targetLevel = core.mem_r32(portal + 28);
  out.first = readPosition(core, portal + 32);
  for (std::uint32_t k = 0; k < out.nodes; ++k) out.nodePositions[k] = readPosition(core, nodes + 8 + 16 * k);
  return out;
}

// A header line comes first, then one line for each gate up to gateCount. Unreadable gates stay
// listed as INVALID, so numbering matches the slots.
std::string listGates(Core& core) {
  std::string text =
      fmt::format("level={} nextLevel={} gamestate={} loadStage={} portals={}", signedWord(core, kLevelWord),
                  signedWord(core, kNextLevelWord), signedWord(core, kGameStateWord),
                  signedWord(core, kLoadStageWord), signedWord(core, kPortalCount));
  const std::uint32_t count = gateCount(core);
  for (std::uint32_t g = 0; g < count; ++g) {
    const std::optional<Gate> gate = inspectGate(core, g);
    if (!gate) {
      text += fmt::format("\ngate={} INVALID or unloaded", g);
      continue;
    }
    text += fmt::format("\ngate={} targetLevel={} pathMobile={} firstPoint=({}, {}, {}) nodes={}", g,
                        gate->targetLevel, gate->pathMobile, gate->first.x, gate->first.y, gate->first.z, gate->nodes);
    for (std::uint32_t k = 0; k < gate->nodes; ++k) {
      const Position& node = gate->nodePositions[k];
      text += fmt::format("\n  node={} position=({}, {}, {})", k, node.x, node.y, node.z);
    }
  }
  return text;
}

// The first readable gate aimed at level wins. Only the position moves, and the heading is left as
// it was.
std::string toPortal(Core& core, std::uint32_t level) {
  const std::uint32_t count = gateCount(core);
  for (std::uint32_t g = 0; g < count; ++g) {
    const std::optional<Gate> gate = inspectGate(core, g);
    if (!gate || gate->targetLevel != level) continue;
    LevelMobiles{}.placeZolte(core, gate->first);
    quorin::info("zolte-teleport", "portal gate={} targetLevel={} position=({}, {}, {})", g, gate->targetLevel,
                 gate->first.x, gate->first.y, gate->first.z);
    return fmt::format("ok: Zolte in front of the portal into level {}", level);
  }
  return fmt::format("refused: no loaded portal leads to level {}", level);
}

std::string toTalker(Core& core, const LevelMobiles& mobiles, std::uint16_t mobileClass) {
  return faceTalker(core, mobiles, mobileClass, false);
}

std::string toTalkerApproach(Core& core, const LevelMobiles& mobiles, std::uint16_t mobileClass) {
  return faceTalker(core, mobiles, mobileClass, true);
}

// Ready means the first mobile of the class has the byte at +72 equal to 1. No such mobile means
// not ready.
bool talkerReady(Core& core, const LevelMobiles& mobiles, std::uint16_t mobileClass) {
  const std::vector<zolte::MobileTeleport::LevelMobile> found = mobiles.ofClass(core, mobileClass);
  return !found.empty() && core.mem_r8(found.front().address + kReadyOffset) == 1;
}

}  // namespace zolte1::teleport
