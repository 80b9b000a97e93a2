/*
 * Adds optional grass to the engine titles' terrain. When the level id or its sector-table word
 * changes, place scatters tufts over polygons whose textures the level lists as growing ground. It
 * leaves out translucent sectors and any polygon touching a vertex of a path-textured polygon.
 * Each draw, build projects up to four blades per tuft within reach and picks a depth-bin node for
 * each blade. link then inserts those blades as host packets after their nodes and clears them.
 * Caps on sectors, tufts, blades and the packet pool each cut the work short with a one-time
 * warning.
 */
#include "game/render/terrain/vegetation.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "game/core/session.h"
#include "game/render/guest_render_globals.h"
#include "game/render/terrain/terrain_facts.h"
#include "game/render/terrain/terrain_frame.h"
#include "quorin/cvar.h"
#include "quorin/log.h"
#include "runtime/psx/config/enhancement_gate.h"
#include "runtime/psx/config/registration.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_terrain {
namespace {

// While more_vegetation is 0, build clears its blades and returns. Density is tufts per million
// square units of polygon area, and distance is the reach in world units.
quorin::cvar::Var<long> g_moreVegetation{"more_vegetation", 0, psx::config::kSaved};
quorin::cvar::Var<long> g_vegetationDensity{"vegetation_density", 48, psx::config::kSaved};
quorin::cvar::Var<long> g_vegetationDistance{"vegetation_distance", 5120, psx::config::kSaved};
const psx::config::Registration g_registration{g_moreVegetation, g_vegetationDensity, g_vegetationDistance};

const quorin::Channel g_vegetationLog{"vegetation"};

// One blade is a shaded textured triangle: colour, screen and texel words for each of three
// vertices.
constexpr std::size_t kBladeWords = 9;

struct Position {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
  bool operator==(const Position&) const = default;
};

// Positions are compared by value, so the same point in two sectors is one entry.
struct PositionHash {
  std::size_t operator()(const Position& p) const { return mix(p.x ^ mix(p.y ^ mix(p.z))); }
};

struct Sector {
  bool translucent = false;
  std::vector<Position> vertices;
  std::uint32_t colours = 0;
  std::uint32_t polygons = 0;
  std::uint32_t polygonCount = 0;
};

// Sector records hold flags at +4, origin words at +8 and +12, and a counts word at +20. In the
// counts word, the low byte is the vertex count, byte 1 the 8-byte colour entries, byte 2 the
// polygons, and the top byte the words skipped before vertices at +28.
Sector readSector(Core& core, const VegetationFacts& facts, std::uint32_t v) {
  Sector sector;
  const std::uint32_t flags = core.mem_r32(v + 4);
  const std::uint32_t l = core.mem_r32(v + 8);
  const std::uint32_t m = core.mem_r32(v + 12);
  const std::uint32_t c = core.mem_r32(v + 20);
  const std::uint32_t n = c & 0xFF;
  const std::uint32_t vertices = v + 28 + 4 * (c >> 24);
  // A sector is translucent only when both flag bits 0x1000 and 0x4000 are set.
  sector.translucent = (flags & 0x1000) != 0 && (flags & 0x4000) != 0;
  sector.vertices.reserve(n);
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::uint32_t f = core.mem_r32(vertices + 4 * j);
    // x adds bits 10 to 20 of the vertex word (multiples of 4 up to 8,188) to the origin, z adds
    // its top 11 bits times 4, and y adds the title's shifted and masked height bits.
    sector.vertices.push_back({((l & 0xFFFF) << 2) + ((f >> 8) & 0x1FFC),
                               (m >> 14) + ((f << facts.heightShift) & facts.heightMask), (l >> 14) + (f >> 21) * 4});
  }
  sector.colours = vertices + 4 * n;
  // Polygons are 16-byte records placed after the colour entries.
  sector.polygons = sector.colours + 8 * ((c >> 8) & 0xFF);
  sector.polygonCount = (c >> 16) & 0xFF;
  return sector;
}

std::optional<std::uint8_t> textureOf(Core& core, const VegetationFacts& facts, std::uint32_t p) {
  // In form 1 the texture is the byte at +8, and 0xFF means untextured. Other forms take the low
  // seven bits of the word at +12.
  if (facts.polygonForm == 1) {
    const std::uint8_t index = core.mem_r8(p + 8);
    if (index == 0xFF) return std::nullopt;
    return index & 0x7F;
  }
  return core.mem_r32(p + 12) & 0x7F;
}

bool listed(std::span<const std::uint8_t> list, std::uint8_t texture) {
  return std::find(list.begin(), list.end(), texture) != list.end();
}

std::array<std::uint32_t, 4> cornersOf(std::uint32_t word) {
  // A triangle repeats corner 2 as corner 3, which the quad's second half tests.
  return {word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF, word & 0xFF};
}

// Wraps as the 32-bit sums it feeds: a sliver spanning the whole coordinate
// range must not overflow the conversion.
std::uint32_t roundAway(double v) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::round(v))); }

// Raises each channel by a quarter, capped at 255, and drops the top byte: 200 becomes 250 and 220
// becomes 255.
std::uint32_t brightened(std::uint32_t colour) {
  std::uint32_t out = 0;
  for (unsigned shift = 0; shift < 24; shift += 8) {
    const std::uint32_t c = (colour >> shift) & 0xFF;
    out |= std::min<std::uint32_t>(c + (c >> 2), 255) << shift;
  }
  return out;
}

// The densities a player may set: below zero places nothing.
long boundedDensity(long wanted, bool& reported) {
  // The flag belongs to the caller, so the warning is given once per Vegetation object.
  const long density = std::clamp(wanted, 0L, Vegetation::kMaxDensity);
  if (density != wanted && !reported) {
    reported = true;
    quorin::warn("vegetation", "vegetation_density {} is outside 0 to {}; {} is used (reported once)", wanted,
                 Vegetation::kMaxDensity, density);
  }
  return density;
}

// The rotation is in units of 1/4,096, h is the projection distance, and ofx and ofy are the
// screen offsets.
struct View {
  float r[3][3];
  float h;
  float ofx;
  float ofy;
  float c0;
  float c1;
  float c2;
};

struct Projected {
  float sx;
  float sy;
  float depth;
  std::uint32_t screen;
};

std::optional<Projected> project(const View& v, float px, float py, float pz) {
  // The camera words pair with the point's axes crosswise: x against c1 and y against c2 with the
  // sign reversed, and z against c0.
  const float d0 = v.c1 - px;
  const float d1 = v.c2 - py;
  const float d2 = pz - v.c0;
  const float depth = v.r[2][0] * d0 + v.r[2][1] * d1 + v.r[2][2] * d2;
  // Points nearer than 96 or projecting more than 1,000 from the origin make the whole blade
  // unusable.
  if (depth < 96) return std::nullopt;
  const float sx = (v.r[0][0] * d0 + v.r[0][1] * d1 + v.r[0][2] * d2) * v.h / depth + v.ofx;
  const float sy = (v.r[1][0] * d0 + v.r[1][1] * d1 + v.r[1][2] * d2) * v.h / depth + v.ofy;
  if (std::fabs(sx) > 1000 || std::fabs(sy) > 1000) return std::nullopt;
  const auto x = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::round(sx)));
  const auto y = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::round(sy)));
  // The screen word packs y high and x low: -3.4 rounds to -3, giving 0xFFFD in the low half.
  return Projected{sx, sy, depth, (y << 16) | (x & 0xFFFF)};
}

}  // namespace

// Spreads every input bit over the output, so t and t + 1 give unrelated values. The added
// constant keeps an input of zero from mapping to zero.
std::uint32_t mix(std::uint32_t v) {
  std::uint32_t h = v + 0x9E3779B9u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// Uses the top 24 bits, so the result lies in [0, 1): 0x80000000 gives 0.5.
float unit(std::uint32_t v) { return static_cast<float>(v >> 8) * 0x1p-24f; }

void Vegetation::place(Core& core, const VegetationFacts& facts, const VegetationLevel& lv) {
  tufts.clear();
  faces = 0;
  tuftCount = 0;
  besidePath = 0;
  translucent = 0;
  // The sector table's address and its count are adjacent words.
  const std::uint32_t table = core.mem_r32(facts.sectorTableWord);
  std::uint32_t count = core.mem_r32(facts.sectorTableWord + 4);
  const std::uint32_t textures = core.mem_r32(facts.textureTableWord);
  const double density = static_cast<double>(
      boundedDensity(psx::config::enh_int(g_vegetationDensity), densityReported_));
  if (count > kMaxSectors) {
    if (!sectorCapReported_) {
      sectorCapReported_ = true;
      quorin::warn("vegetation", "level {}: {} sectors, more than {}; the rest grow nothing (reported once)",
                   lv.level, count, kMaxSectors);
    }
    count = kMaxSectors;
  }

  std::vector<Sector> sectors;
  sectors.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t v = core.mem_r32(table + 4 * i);
    // Null table entries are skipped, so sectors may be fewer than count.
    if (v != 0) sectors.push_back(readSector(core, facts, v));
  }

  // Because positions are compared rather than indices, a growing polygon in another sector that
  // touches a path point is also left bare.
  std::unordered_set<Position, PositionHash> pathPositions;
  for (const Sector& sector : sectors) {
    for (std::uint32_t q = 0; q < sector.polygonCount; ++q) {
      const std::uint32_t p = sector.polygons + 16 * q;
      const auto texture = textureOf(core, facts, p);
      if (!texture || !listed(lv.paths, *texture)) continue;
      for (const std::uint32_t corner : cornersOf(core.mem_r32(p))) {
        if (corner < sector.vertices.size()) pathPositions.insert(sector.vertices[corner]);
      }
    }
  }

  bool full = false;
  const auto scatter = [&](const Position& j, const Position& i, const Position& k, std::uint32_t p,
                           std::uint32_t second, const Tuft& look) {
    // Edges from the shared corner j are taken as wrapping 32-bit differences read as signed.
    const double e1[3] = {static_cast<double>(static_cast<std::int32_t>(i.x - j.x)),
                          static_cast<double>(static_cast<std::int32_t>(i.y - j.y)),
                          static_cast<double>(static_cast<std::int32_t>(i.z - j.z))};
    const double e2[3] = {static_cast<double>(static_cast<std::int32_t>(k.x - j.x)),
                          static_cast<double>(static_cast<std::int32_t>(k.y - j.y)),
                          static_cast<double>(static_cast<std::int32_t>(k.z - j.z))};
    const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
    const double area = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]) / 2;
    // The seed depends only on the polygon's address and which half is scattered, so placing the
    // same level again gives the same tufts.
    const std::uint32_t m = mix((second << 31) ^ p);
    // A triangle expecting less than one tuft gets one with that chance.
    const double expected = unit(m) + area * density / 1'000'000.0;
    const std::size_t room = kMaxTufts - tufts.size();
    if (full) return;
    // Asking for more than the room marks the store full; the last room is still filled, and every
    // later call places nothing.
    std::size_t n = expected >= static_cast<double>(room) ? room + 1 : static_cast<std::size_t>(expected);
    if (n > room) {
      full = true;
      n = room;
    }
    for (std::size_t t = 0; t < n; ++t) {
      const std::uint32_t o = mix(m + static_cast<std::uint32_t>(t));
      float a = unit(o);
      float b = unit(mix(o));
      // A point past the far edge is reflected back across it, which keeps the spread even over
      // the triangle.
      if (a + b > 1) {
        a = 1 - a;
        b = 1 - b;
      }
      const auto along = [&](int axis) {
        return roundAway(a * e1[axis] + b * e2[axis]);
      };
      Tuft tuft = look;
      tuft.x = static_cast<std::int32_t>(j.x + along(0));
      tuft.y = static_cast<std::int32_t>(j.y + along(1));
      tuft.z = static_cast<std::int32_t>(j.z + along(2));
      tuft.seed = mix(o ^ 0x5BD1E995u);
      tufts.push_back(tuft);
    }
  };

  for (const Sector& sector : sectors) {
    for (std::uint32_t q = 0; q < sector.polygonCount; ++q) {
      const std::uint32_t p = sector.polygons + 16 * q;
      const auto texture = textureOf(core, facts, p);
      if (!texture || !listed(lv.grows, *texture)) continue;
      const auto corners = cornersOf(core.mem_r32(p));
      // A polygon naming a corner beyond the sector's vertices is skipped without being counted.
      if (*std::max_element(corners.begin(), corners.end()) >= sector.vertices.size()) continue;
      if (sector.translucent) {
        ++translucent;
        continue;
      }
      if (std::any_of(corners.begin(), corners.end(),
                      [&](std::uint32_t c) { return pathPositions.contains(sector.vertices[c]); })) {
        ++besidePath;
        continue;
      }
      ++faces;
      Tuft look;
      // The top byte of the polygon's second word picks the colour word, and only its low 24 bits
      // are kept.
      look.colour = core.mem_r32(sector.colours + 4 * (core.mem_r32(p + 4) >> 24)) & 0xFFFFFF;
      const std::uint32_t record = textures + *texture * facts.textureStride + facts.textureOffset;
      look.tex0 = core.mem_r32(record);
      look.tex1 = core.mem_r32(record + 4);
      const auto& v = sector.vertices;
      scatter(v[corners[0]], v[corners[1]], v[corners[2]], p, 0, look);
      // A quad's second half uses corners 0, 2 and 3 with a different seed.
      if (corners[3] != corners[2]) scatter(v[corners[0]], v[corners[2]], v[corners[3]], p, 1, look);
    }
  }
  if (full && !tuftCapReported_) {
    tuftCapReported_ = true;
    quorin::warn("vegetation", "level {}: the grass reached {} tufts; the rest stays bare (reported once)", lv.level,
                 kMaxTufts);
  }
  tuftCount = static_cast<std::uint32_t>(tufts.size());
  quorin::info("vegetation", "level {}: {} tufts on {} faces; dropped {} beside a path, {} translucent", lv.level,
               tuftCount, faces, besidePath, translucent);
}

// The tufts live in the session, so they survive between draws until the level changes.
void drawVegetation(TerrainFrame& frame) { session(frame.core).vegetation.draw(frame, frame.facts.vegetation); }

void Vegetation::draw(TerrainFrame& frame, const VegetationFacts& facts) {
  build({frame.core, frame.emit, frame.bins, frame.facts.drawerSite, frame.globals.cameraRotation,
         frame.globals.cameraPosition},
        facts);
}

void Vegetation::build(const VegetationView& view, const VegetationFacts& facts) {
  // Cleared first, so a draw that returns early links no blades from the previous frame.
  built.clear();
  if (facts.levels.empty() || psx::config::enh_int(g_moreVegetation) == 0) return;
  Core& core = view.core;
  const std::uint32_t id = view.emit.mem_r32(facts.levelWord);
  const auto lv = std::find_if(facts.levels.begin(), facts.levels.end(),
                               [&](const VegetationLevel& entry) { return entry.level == id; });
  if (lv == facts.levels.end()) return;
  const std::uint32_t gen = view.emit.mem_r32(facts.sectorTableWord);
  // Tufts are placed again when either the level id or the sector-table address changes.
  if (id != level || gen != generation) {
    place(core, facts, *lv);
    level = id;
    generation = gen;
  }
  owner = view.owner;
  const auto reach = static_cast<float>(psx::config::enh_int(g_vegetationDistance));
  const auto h = static_cast<float>(facts.bladeScale);
  // Each blade's base is centred w out from the tuft along its angle and spans 2 × nw across it.
  // The tip leans a further l outward.
  const float w = 0.14f * h;
  const float nw = 0.06f * h;

  std::array<std::uint32_t, 5> rotation{};
  for (std::uint32_t i = 0; i < rotation.size(); ++i) rotation[i] = view.emit.mem_r32(view.cameraRotation + 4 * i);
  const auto element = [&](unsigned index) {
    // Nine halfwords are packed two per word, low half first: 4,096 reads as 1.0.
    const std::uint32_t word = rotation[index / 2];
    return static_cast<float>(static_cast<std::int16_t>(index % 2 == 0 ? word : word >> 16)) / 4096.0f;
  };
  const auto camera = [&](unsigned i) {
    return static_cast<float>(static_cast<std::int32_t>(view.emit.mem_r32(view.cameraPosition + 4 * i)) >> 2);
  };
  psx::cpu::Gte& gte = core.gte();
  // GTE control registers 24, 25 and 26 are OFX, OFY (16.16 fixed point) and H.
  const View v{{{element(0), element(1), element(2)}, {element(3), element(4), element(5)},
                {element(6), element(7), element(8)}},
               static_cast<float>(gte.readControl(26) & 0xFFFF),
               static_cast<float>(static_cast<std::int32_t>(gte.readControl(24))) / 65536.0f,
               static_cast<float>(static_cast<std::int32_t>(gte.readControl(25))) / 65536.0f,
               camera(0),
               camera(1),
               camera(2)};

  // The nearest non-empty bin at or beyond each bin, read once per draw.
  std::optional<std::array<std::uint32_t, kBins>> nearest;
  // Bins are scanned from the farthest down, so each entry holds the first non-zero bin word at
  // that index or beyond. It is computed at most once per build.
  const auto binNode = [&](std::uint32_t index) {
    if (!nearest) {
      nearest.emplace();
      std::uint32_t next = 0;
      for (std::uint32_t i = kBins; i-- > 0;) {
        const std::uint32_t last = view.emit.mem_r32(view.bins + 8 * i);
        if (last != 0) next = last;
        (*nearest)[i] = next;
      }
    }
    return (*nearest)[index];
  };

  std::uint32_t inReach = 0;
  for (const Tuft& tuft : tufts) {
    const auto x = static_cast<float>(tuft.x);
    const auto y = static_cast<float>(tuft.y);
    const auto z = static_cast<float>(tuft.z);
    const float dx = x - v.c1;
    const float dy = y - v.c2;
    const float dz = z - v.c0;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negation, so a NaN distance is skipped too.
    if (!(d < reach)) continue;
    ++inReach;
    // Full height within the nearer half of the reach, then shrinking to nothing at its edge: at
    // reach 5,120, d = 3,840 gives half height.
    const float fade = std::min(2 * (1 - d / reach), 1.0f) * h;
    std::uint32_t s = tuft.seed;
    for (int blade = 0; blade < 4 && built.size() < kMaxBlades; ++blade) {
      s = mix(s);
      const float angle = unit(s) * 2 * std::numbers::pi_v<float>;
      const float lean = unit(mix(s)) * 0.35f + 0.15f;
      const float tilt = unit(mix(s + 1)) * 0.8f + 0.6f;
      const float co = std::cos(angle);
      const float si = std::sin(angle);
      const float height = tilt * fade;
      const float l = lean * height;
      const auto a = project(v, x + w * co - nw * si, y, z + w * si + nw * co);
      const auto b = project(v, x + w * co + nw * si, y, z + w * si - nw * co);
      const auto tip = project(v, x + w * co + l * co, y + height, z + w * si + l * si);
      if (!a || !b || !tip) continue;
      // A far camera can put the depth past what a bin index converts from.
      const float binDepth = std::min(a->depth, static_cast<float>(32 * kBins));
      const std::uint32_t bin = std::min<std::uint32_t>(static_cast<std::uint32_t>(binDepth) >> 5, kBins - 1);
      const std::uint32_t node = binNode(bin);
      // With no node at or beyond the bin, the blade has nothing to follow and is dropped.
      if (node == 0) continue;
      // Each blade shifts its texel column by 0 to 27.
      const std::uint32_t k = (s >> 3) % 28;
      const std::uint32_t base = tuft.tex0 & 0xFFFF;
      Built& out = built.emplace_back();
      out.node = node;
      // The 0x34 command is an opaque shaded textured triangle. The base corners sample 31 rows
      // below the texture's origin, the tip 8 rows and one column in, and the tip's colour is
      // brightened.
      out.words = {tuft.colour | 0x34000000u,
                   a->screen,
                   (tuft.tex0 & 0xFFFF0000u) | (base + k + 0x1F00),
                   tuft.colour,
                   b->screen,
                   ((tuft.tex1 >> 16) << 16) | (base + k + 0x1F03),
                   brightened(tuft.colour),
                   tip->screen,
                   base + k + 0x0801};
      // Places are keyed by word index, here the three screen words.
      out.places[1] = psx::cpu::GtePlace{a->sx, a->sy, a->depth, 0, 0};
      out.places[4] = psx::cpu::GtePlace{b->sx, b->sy, b->depth, 0, 0};
      out.places[7] = psx::cpu::GtePlace{tip->sx, tip->sy, tip->depth, 0, 0};
    }
  }
  quorin::debug(g_vegetationLog, "camera ({}, {}, {}): {} tufts in reach, {} blades built", v.c0, v.c1, v.c2, inReach,
                built.size());
}

void Vegetation::link(Core& core, std::uint32_t table) {
  if (built.empty()) return;
  psx::gpu::HostPackets& packets = core.hostPackets();
  // Packets this owner placed in the table before are discarded before the new blades go in.
  packets.discardPlaced(table, owner);
  for (std::size_t i = 0; i < built.size(); ++i) {
    const Built& blade = built[i];
    // The grass can go without: a full pool drops this frame's remaining
    // blades instead of ending the run.
    if (!packets.roomFor(1, kBladeWords)) {
      if (!poolReported_) {
        poolReported_ = true;
        quorin::warn("vegetation", "the host-packet pools are full: {} of {} blades dropped (reported once)",
                     built.size() - i, built.size());
      }
      break;
    }
    packets.insertAfter(core, table, blade.node, {blade.words, blade.places}, owner);
  }
  // Cleared so each build's blades are inserted once.
  built.clear();
}

}  // namespace zolte::guest_terrain
