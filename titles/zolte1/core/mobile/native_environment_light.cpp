#include "titles/zolte1/core/mobile/native_environment_light.h"

#include <array>
#include <atomic>
#include <utility>

#include "runtime/psx/core/core.h"
#include "runtime/psx/core/guest_ram.h"
#include "runtime/psx/cpu/gte.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/mobile/mobile_layout.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::uint32_t kRoutine = 0x8002A6FC;

// Each list is a count word followed by the address of its node array.
constexpr std::array<std::uint32_t, 7> kLists = {0x80078560, 0x80078568, 0x80078570, 0x80078578,
                                                 0x80078580, 0x80078588, 0x800785A0};
static_assert(allRamWords(kLists));
constexpr unsigned kTextureCopies = 0;
constexpr unsigned kTextureScrolls = 1;
constexpr unsigned kFirstTagList = 2;
constexpr unsigned kVertexBlends = 6;

constexpr std::uint32_t kSmallTextures = 0x800785C0;
constexpr std::uint32_t kLargeTextures = 0x800785C4;
constexpr std::uint32_t kObjectTable = 0x800785A8;
constexpr std::uint32_t kLevelHeader = 0x800785D4;
constexpr std::uint32_t kScratchpad = 0x1F800000;
constexpr std::uint32_t kSmallTextureBytes = 16;
constexpr std::uint32_t kLargeTextureBytes = 168;
constexpr std::uint32_t kEntryBytes = 12;

// Node header bytes.
constexpr std::uint32_t kFlags = 1;
constexpr std::uint32_t kStep = 2;
constexpr std::uint32_t kCountdown = 3;
constexpr std::uint32_t kAlternate = 1;
constexpr std::uint32_t kHalted = 2;

constexpr std::uint32_t kGpf = 0x4B90003D;
constexpr std::uint32_t kGpl = 0x4BA0003E;
enum GteData : unsigned { kIr0 = 8, kIr1 = 9, kMac1 = 25 };

// A node array cannot hold more addresses than main RAM has words.
constexpr std::uint32_t kMostNodes = mobile::kMainRamBytes / 4;
// Step indices are bytes: a walk that passes more steps than there are
// without using up any of the excess is going round a cycle of zero
// durations, and one that passes this many in all is not a level's chain.
constexpr std::uint32_t kStepsPerChain = 256;
constexpr std::uint32_t kMostSteps = 65536;
// The game runs the routine once a frame. Nodes visited, chain steps
// walked and vertex entries blended, counted together: a level's animations
// take a few thousand; this many would hold the console for seconds a frame,
// so data asking for more is not a level's, and the call stops there.
constexpr std::uint32_t kMostWork = 1u << 20;

std::atomic<bool> listLogged{false};
std::atomic<bool> chainLogged{false};
std::atomic<bool> workLogged{false};
std::atomic<bool> alignmentLogged{false};

class WorkBudget {
 public:
  // False, logged once, when the work would pass the bound; the call stops.
  bool spend(std::uint32_t units) {
    if (!refused_ && units <= left_) {
      left_ -= units;
      return true;
    }
    refused_ = true;
    guestDataFault(workLogged, "propagate_environment_light: the lists ask for more than {} nodes, steps and "
                   "entries in one call; the rest is left as it stands",
                   kMostWork);
    return false;
  }
  bool refused() const { return refused_; }

 private:
  std::uint32_t left_ = kMostWork;
  bool refused_ = false;
};

struct ChainShape {
  std::uint32_t first;       // the offset of step 0 from the node
  std::uint32_t stepBytes;
  std::uint32_t successor;   // the successor byte of a step; the alternate follows it
  bool byteSteps;            // duration in the flag bits and a signed value byte
};
constexpr ChainShape kByteChain{8, 4, 1, true};
constexpr ChainShape kRecordChain{12, 8, 2, false};

struct Landing {
  std::uint32_t step = 0;  // the address of the step the walk ended on
  std::int32_t sum = 0;    // of the value bytes passed, byte chains only
};

// Moves the node along its chain by the fields its countdown overran.
Landing advance(Core& core, std::uint32_t node, std::int32_t excess, const ChainShape& shape, WorkBudget& budget) {
  const auto stepAt = [&](std::uint32_t index) { return node + shape.first + shape.stepBytes * index; };
  const std::uint32_t current = stepAt(core.mem_r8(node + kStep));
  std::uint32_t index = core.mem_r8(current + shape.successor + (core.mem_r8(node + kFlags) & kAlternate));
  Landing landing;
  std::int32_t remaining = 0;
  std::uint32_t idle = 0;
  for (std::uint32_t passed = 0;; ++passed) {
    landing.step = stepAt(index);
    const std::uint32_t flags = core.mem_r8(landing.step);
    store8(core, node + kFlags, shape.byteSteps ? flags & 3 : flags);
    const std::int32_t duration = static_cast<std::int32_t>(shape.byteSteps ? flags >> 2 : core.mem_r8(landing.step + 1));
    if (shape.byteSteps) landing.sum += loadSigned8(core, landing.step + 3);
    if ((flags & kHalted) != 0) {
      remaining = duration;
      break;
    }
    if (excess < duration) {
      remaining = duration - excess;
      break;
    }
    excess -= duration;
    idle = duration == 0 ? idle + 1 : 0;
    if (idle == kStepsPerChain || passed == kMostSteps) {
      guestDataFault(chainLogged, "propagate_environment_light: the chain of node 0x{:08X} never comes to rest", node);
      break;
    }
    if (!budget.spend(1)) break;
    index = core.mem_r8(landing.step + shape.successor + (flags & kAlternate));
  }
  store8(core, node + kCountdown, static_cast<std::uint32_t>(remaining));
  store8(core, node + kStep, index);
  core.gpr[kV0] = static_cast<std::uint32_t>(remaining);
  core.gpr[kV1] = index;
  return landing;
}

std::uint32_t largeTexture(Core& core, std::uint32_t index) {
  leaveProduct(core, static_cast<std::int64_t>(static_cast<std::int32_t>(index)) * kLargeTextureBytes);
  return core.mem_r32(kLargeTextures) + core.lo;
}

void copyTexture(Core& core, std::uint32_t node, const Landing& landing) {
  const std::uint32_t frame = core.mem_r8(landing.step + 3);
  const std::uint32_t slot = core.mem_r32(node + 4);
  const std::uint32_t small = core.mem_r32(kSmallTextures);
  for (std::uint32_t i = 0; i < kSmallTextureBytes; i += 4) {
    store32(core, small + kSmallTextureBytes * slot + i, core.mem_r32(small + kSmallTextureBytes * frame + i));
  }
  const std::uint32_t source = largeTexture(core, frame);
  const std::uint32_t destination = largeTexture(core, slot);
  for (std::uint32_t i = 0; i < kLargeTextureBytes; i += 4) store32(core, destination + i, core.mem_r32(source + i));
  core.gpr[kV0] = destination + kLargeTextureBytes;
  core.gpr[kV1] = source + kLargeTextureBytes;
}

void scrollTexture(Core& core, std::uint32_t node, const Landing& landing) {
  const std::uint32_t slot = core.mem_r16(node + 4);
  const std::uint32_t phase = static_cast<std::uint32_t>(landing.sum + static_cast<std::int32_t>(core.mem_r16(node + 6))) & 0x7F;
  store16(core, node + 6, phase);
  const std::uint32_t coarse = phase >> 2;
  const std::uint32_t fine = phase >> 1;
  const std::uint32_t small = core.mem_r32(kSmallTextures) + kSmallTextureBytes * slot;
  for (std::uint32_t offset = 1; offset < kSmallTextureBytes; offset += 4) store8(core, small + offset, coarse);
  const std::uint32_t large = largeTexture(core, slot);
  struct Run {
    std::uint32_t first, count, value;
  };
  const Run runs[] = {{1, 2, coarse},          {9, 4, fine},
                      {25, 4, fine ^ 0x20},    {41, 8, fine},
                      {73, 8, (fine + 16) & 0x3F}, {105, 8, fine ^ 0x20},
                      {137, 8, (fine + 48) & 0x3F}};
  for (const Run& run : runs) {
    for (std::uint32_t i = 0; i < run.count; ++i) store8(core, large + run.first + 4 * i, run.value);
  }
  core.gpr[kV0] = large;
  core.gpr[kV1] = phase;
}

void tagObject(Core& core, std::uint32_t node, unsigned list, std::uint32_t position) {
  const std::uint32_t entry = core.mem_r32(kObjectTable) + 4 * core.mem_r16(node + 4);
  store8(core, core.mem_r32(entry) + mobile::kHitFlags + (list - kFirstTagList), position);
  core.gpr[kV0] = entry;
}

// A terrain vertex triple: a 14-bit base and two signed 9-bit deltas.
using Triple = std::array<std::uint32_t, 3>;

Triple unpack(std::uint32_t word) {
  const std::uint32_t base = word & 0x3FFF;
  return {base, base + static_cast<std::uint32_t>(static_cast<std::int32_t>(word << 9) >> 23),
          base + static_cast<std::uint32_t>(static_cast<std::int32_t>(word) >> 23)};
}

// The destination stores each triple from its smallest value, chosen by the
// third word, so that the deltas stay positive.
unsigned smallestOf(const Triple& c) {
  if (c[0] <= c[1] && c[0] <= c[2]) return 0;
  return c[2] < c[1] ? 2 : 1;
}

Triple rotated(const Triple& t, unsigned k) { return {t[k], t[(k + 1) % 3], t[(k + 2) % 3]}; }

std::uint32_t packTriple(const Triple& t) {
  return (t[0] & 0x3FFF) + (((t[1] - t[0]) & 0x1FF) << 14) + ((t[2] - t[0]) << 23);
}

std::uint32_t packThird(const Triple& t, std::uint32_t firstDeltaMask) {
  return (t[0] & 0x3FFF) + (((t[1] - t[0]) & firstDeltaMask) << 16) + ((t[2] - t[0]) << 24);
}

struct KeySets {
  std::uint32_t a, b, destination, entries;
};

void copyEntries(Core& core, KeySets keys) {
  core.gpr[kV1] = 4 * keys.entries;
  for (std::uint32_t n = 0; n < keys.entries; ++n) {
    const std::uint32_t words[3] = {core.mem_r32(keys.a), core.mem_r32(keys.a + 4), core.mem_r32(keys.a + 8)};
    const Triple third = unpack(words[2]);
    const auto first = static_cast<std::int32_t>(third[1] - third[0]);
    const auto second = static_cast<std::int32_t>(third[2] - third[0]);
    if (first >= 0 && second >= 0) {
      store32(core, keys.destination, words[0]);
      store32(core, keys.destination + 4, words[1]);
      store32(core, keys.destination + 8, packThird(third, 0x1FF));
    } else {
      const unsigned k = second < first ? 2 : 1;
      store32(core, keys.destination, packTriple(rotated(unpack(words[0]), k)));
      store32(core, keys.destination + 4, packTriple(rotated(unpack(words[1]), k)));
      store32(core, keys.destination + 8, packThird(rotated(third, k), 0x1FF));
      core.gpr[kV1] = static_cast<std::uint32_t>(second - first);
    }
    keys.a += kEntryBytes;
    keys.destination += kEntryBytes;
  }
  core.gpr[kV0] = keys.a;
}

void blendEntries(Core& core, KeySets keys, std::uint32_t weight) {
  psx::cpu::Gte& gte = core.gte();
  for (std::uint32_t n = 0; n < keys.entries; ++n) {
    std::array<Triple, 3> blended{};
    for (unsigned w = 0; w < 3; ++w) {
      const std::pair<std::uint32_t, std::uint32_t> passes[] = {{4096 - 16 * weight, keys.a}, {16 * weight, keys.b}};
      for (unsigned pass = 0; pass < 2; ++pass) {
        const Triple t = unpack(core.mem_r32(passes[pass].second + 4 * w));
        gte.writeData(kIr0, passes[pass].first);
        for (unsigned i = 0; i < 3; ++i) gte.writeData(kIr1 + i, t[i]);
        gte.execute(pass == 0 ? kGpf : kGpl);
      }
      for (unsigned i = 0; i < 3; ++i) {
        const std::uint32_t mac = gte.readData(kMac1 + i);
        blended[w][i] = w == 2 ? mac >> 12 : static_cast<std::uint32_t>(static_cast<std::int32_t>(mac) >> 12);
        if (w < 2) store32(core, kScratchpad + 12 * w + 4 * i, blended[w][i]);
      }
    }
    const unsigned k = smallestOf(blended[2]);
    store32(core, keys.destination + 8, packThird(rotated(blended[2], k), 0xFF));
    store32(core, keys.destination + 4, packTriple(rotated(blended[1], k)));
    store32(core, keys.destination, packTriple(rotated(blended[0], k)));
    keys.a += kEntryBytes;
    keys.b += kEntryBytes;
    keys.destination += kEntryBytes;
  }
  core.gpr[kV0] = keys.a;
  core.gpr[kV1] = keys.b;
}

void blendVertices(Core& core, std::uint32_t node, const Landing& landing, WorkBudget& budget) {
  const std::uint32_t word = core.mem_r32(landing.step + 4);
  const std::uint32_t weight = word & 0xFF;
  const std::uint32_t shape = core.mem_r32(node + 4);
  const std::uint32_t entries = shape & 0xFFFF;
  if (!budget.spend(entries)) return;
  const std::uint32_t keyBase = node + core.mem_r32(node + 8);
  const std::uint32_t setBytes = kEntryBytes * entries;
  KeySets keys;
  keys.entries = entries;
  keys.b = keyBase + setBytes * ((word >> 16) & 0xFF);
  leaveProduct(core, static_cast<std::int64_t>((word >> 8) & 0xFF) * setBytes);
  keys.a = keyBase + core.lo;
  keys.destination = core.mem_r32(core.mem_r32(kLevelHeader) + 16) + kEntryBytes * (shape >> 16);
  if (weight == 0) copyEntries(core, keys);
  else blendEntries(core, keys, weight);
}

void propagate_environment_light(Core& core) {
  const auto elapsed = static_cast<std::int32_t>(core.gpr[kA0]);
  WorkBudget budget;
  for (unsigned list = 0; list < kLists.size(); ++list) {
    auto count = static_cast<std::int32_t>(core.mem_r32(kLists[list]));
    if (count > static_cast<std::int32_t>(kMostNodes)) {
      guestDataFault(listLogged, "propagate_environment_light: list {} claims {} nodes", list + 1, count);
      count = kMostNodes;
    }
    const std::uint32_t array = core.mem_r32(kLists[list] + 4);
    // The routine loads each node's address with a word load, which takes an
    // address error on the console when the array is not word-aligned; read
    // across two words instead, such an array names nodes no list holds.
    if (count > 0 && (array & 3) != 0) {
      guestDataFault(alignmentLogged, "propagate_environment_light: list {} has its nodes at 0x{:08X}, not word-aligned",
                     list + 1, array);
      continue;
    }
    const ChainShape& shape = list < kFirstTagList ? kByteChain : kRecordChain;
    for (std::int32_t n = 0; n < count; ++n) {
      if (!budget.spend(1)) return;
      const std::uint32_t node = core.mem_r32(array + 4 * static_cast<std::uint32_t>(n));
      const std::uint32_t countdown = core.mem_r8(node + kCountdown);
      if ((core.mem_r8(node + kFlags) & kHalted) != 0) {
        core.gpr[kV0] = countdown;
        core.gpr[kV1] = kHalted;
        continue;
      }
      if (static_cast<std::int32_t>(countdown) > elapsed) {
        const std::uint32_t left = countdown - static_cast<std::uint32_t>(elapsed);
        store8(core, node + kCountdown, left);
        core.gpr[kV0] = left;
        core.gpr[kV1] = 0;
        continue;
      }
      const Landing landing = advance(core, node, elapsed - static_cast<std::int32_t>(countdown), shape, budget);
      if (budget.refused()) return;
      if (list == kTextureCopies) copyTexture(core, node, landing);
      else if (list == kTextureScrolls) scrollTexture(core, node, landing);
      else if (list == kVertexBlends) blendVertices(core, node, landing, budget);
      else tagObject(core, node, list, static_cast<std::uint32_t>(n));
      if (budget.refused()) return;
    }
  }
}

}  // namespace

void registerEnvironmentLightOverrides(Core& core) {
  installNative(core, kRoutine, "propagate_environment_light", &propagate_environment_light);
}

}  // namespace zolte1::native
