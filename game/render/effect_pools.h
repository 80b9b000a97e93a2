#pragma once
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/psx/present/motion_track.h"

class Core;

// The visual effects of the second and third titles (sparks, trails, rings,
// particles), kept in fixed pools and lists in guest RAM, snapshotted after
// every drawn frame and written blended into the redraw of an in-between
// frame. Only records that are the same effect in both snapshots blend.
namespace zolte::effect_pools {

// One title's pools, in guest addresses.
struct Facts {
  std::uint32_t pool20 = 0;             // 16 records of 20 bytes
  std::uint32_t pool16 = 0;             // 16 records of 16 bytes
  std::uint32_t pool48 = 0;             // 8 records of 48 bytes
  std::uint32_t ringPool = 0;           // 32 rings
  std::uint32_t ringRecordBytes = 0;    // at most kRingRecordBytes
  std::uint32_t ringRotation = 0;       // offset of the rotation byte; the point count follows it
  std::uint32_t chainTable = 0;         // 8 entries of 20 bytes, word 0 the chain's head
  std::uint32_t particleBlockWord = 0;  // holds the address of the particle block
  std::uint32_t particleAllocator = 0;  // the game's particle-allocation routine
};

inline constexpr std::size_t kPool20Records = 16;
inline constexpr std::size_t kPool16Records = 16;
inline constexpr std::size_t kPool48Records = 8;
inline constexpr std::size_t kRings = 32;
inline constexpr std::size_t kRingRecordBytes = 108;
inline constexpr std::size_t kChains = 8;
inline constexpr std::size_t kChainEntryBytes = 20;
inline constexpr std::size_t kNodeWords = 3;
// Far above any chain the games build; an unterminated chain is cut here
// instead of walking all of RAM and its mirrors.
inline constexpr std::size_t kMaxChainNodes = 512;
inline constexpr std::size_t kParticles = 256;
inline constexpr std::size_t kParticleBytes = 32;

using SpawnSet = std::bitset<kParticles>;

struct Chain {
  std::vector<std::uint32_t> words;  // three per node, at most kMaxChainNodes nodes
  bool cut = false;                  // ended at the bound, not at its end mark
};

// One snapshot of every pool.
struct Records {
  Records();

  std::array<std::uint8_t, 20 * kPool20Records> pool20{};
  std::array<std::uint8_t, 16 * kPool16Records> pool16{};
  std::array<std::uint8_t, 48 * kPool48Records> pool48{};
  std::array<std::array<std::uint8_t, kRingRecordBytes>, kRings> rings{};
  std::array<std::uint8_t, kChainEntryBytes * kChains> chainTable{};
  std::array<Chain, kChains> chains;
  std::uint32_t particleBlock = 0;
  std::array<std::uint8_t, kParticleBytes * kParticles> particles{};
  // Particles spawned since the previous snapshot: new, whatever their slot
  // held before.
  SpawnSet spawned;
};

void read(Core& core, const Facts& facts, Records& records);
// Writes through the redraw every blended word that differs from the current
// one; answers the live records and chains seen and those left unblended.
psx::present::MotionCount writeBetween(psx::present::GuestRedraw& redraw, const Facts& facts, const Records& previous,
                                       const Records& current, float t);

}  // namespace zolte::effect_pools
