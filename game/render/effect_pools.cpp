/*
 * Snapshots the game's effect pools once per frame and writes interpolated copies for in-between
 * frames. read copies three fixed-stride record pools, the ring records, the chains reached from
 * the chain table and the particle block into Records. writeBetween takes two such snapshots and
 * runs one blender per pool. Each blender counts every live record of the newer snapshot, and
 * counts it unpaired when the older snapshot does not show the same object. Otherwise it writes
 * only the words whose blended value differs from the current frame.
 */
#include "game/render/effect_pools.h"

#include <cstdlib>
#include <cstring>
#include <span>

#include "game/render/mobile_record.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/present/guest_redraw.h"

namespace zolte::effect_pools {

namespace {

using mobile_record::lerpExact;
using mobile_record::ringStep;

// A node whose first word is all ones ends a chain.
constexpr std::uint32_t kChainEnd = 0xFFFFFFFFu;
// A particle state byte with this value ends the walk of the block.
constexpr std::uint8_t kBlockEnd = 0xFF;
// State bit of a dead particle; such slots are skipped without being counted.
constexpr std::uint8_t kDead = 0x80;

// Reads four bytes at any offset through memcpy, in host byte order, avoiding an unaligned pointer
// cast.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Example: half 1 of 0x12345678 is 0x1234, and byte 2 is 0x34.
std::uint32_t half(std::uint32_t value, unsigned which) { return (value >> (16 * which)) & 0xFFFF; }
std::uint32_t byte(std::uint32_t value, unsigned which) { return (value >> (8 * which)) & 0xFF; }

// Words blend as signed 32-bit values, so a word going from 0xFFFFFFFF (-1) to 1 stays near zero.
std::uint32_t lerpWord(std::uint32_t a, std::uint32_t b, float t) {
  return static_cast<std::uint32_t>(lerpExact(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), t));
}
std::uint32_t lerpHalf(std::uint32_t a, std::uint32_t b, float t) { return lerpExact(a, b, t) & 0xFFFF; }
// Both halves are sign-extended first, so 0xFFFE to 0x0002 blends through 0 rather than through
// 0x8000.
std::uint32_t lerpSignedHalf(std::uint32_t a, std::uint32_t b, float t) {
  return lerpExact(static_cast<std::int16_t>(a), static_cast<std::int16_t>(b), t) & 0xFFFF;
}
std::uint32_t lerpByte(std::uint32_t a, std::uint32_t b, float t) { return lerpExact(a, b, t) & 0xFF; }
// An angle of 256 steps per turn, the short way round.
std::uint32_t turnByte(std::uint32_t a, std::uint32_t b, float t) {
  // The result is masked back into a byte, so a blend from 250 to 4 that passes 255 lands on 0 and
  // above.
  return lerpExact(a, ringStep(a, b, 256), t) & 0xFF;
}
// Replaces byte `which`: withByte(0x11223344, 2, 0xAA) is 0x11AA3344.
std::uint32_t withByte(std::uint32_t value, unsigned which, std::uint32_t b) {
  const unsigned shift = 8 * which;
  return (value & ~(0xFFu << shift)) | (b & 0xFF) << shift;
}

// The ring records' layout is a constant of the title; outside the record
// it would read and write past the snapshot.
void checkFacts(const Facts& facts) {
  // The record size must fit the snapshot buffer and be whole words, since records are compared
  // and written a word at a time.
  const bool sized = facts.ringRecordBytes <= kRingRecordBytes && facts.ringRecordBytes % 4 == 0;
  // The rotation byte and the point count after it must lie inside the record; a size of 0
  // disables rings and passes this check.
  const bool rotationInside = facts.ringRecordBytes == 0 || facts.ringRotation + 1 < facts.ringRecordBytes;
  if (sized && rotationInside) return;
  quorin::error("motion", "FATAL: effect ring records of {} bytes with the rotation at {} (at most {} bytes)",
                facts.ringRecordBytes, facts.ringRotation, kRingRecordBytes);
  std::abort();
}

// Counts the pools' live records and writes what differs from the current
// frame.
class Writer {
 public:
  Writer(psx::present::GuestRedraw& redraw, float t) : redraw_(redraw), t_(t) {}

  float t() const { return t_; }
  void live() { ++count_.total; }
  void unmatched() { ++count_.unpaired; }
  // Only changed words are written, so an unchanged record leaves the redraw untouched.
  void write(std::uint32_t address, std::uint32_t blended, std::uint32_t current) {
    if (blended != current) redraw_.writeWord(address, blended);
  }
  psx::present::MotionCount count() const { return count_; }

 private:
  psx::present::GuestRedraw& redraw_;
  float t_;
  psx::present::MotionCount count_;
};

void blendPool20(Writer& w, const Facts& facts, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  for (std::size_t i = 0; i < kPool20Records; ++i) {
    const std::size_t at = 20 * i;
    // Byte 0 of word 16 is the kind; zero marks a free slot.
    const std::uint32_t kindWord = word(b, at + 16);
    if (byte(kindWord, 0) == 0) continue;
    w.live();
    // A different kind or a different word 12 means another object now holds the slot.
    if (byte(word(a, at + 16), 0) != byte(kindWord, 0) || word(a, at + 12) != word(b, at + 12)) {
      w.unmatched();
      continue;
    }
    const std::uint32_t address = facts.pool20 + static_cast<std::uint32_t>(at);
    for (std::size_t k = 0; k < 3; ++k) {
      w.write(address + 4 * k, lerpWord(word(a, at + 4 * k), word(b, at + 4 * k), w.t()), word(b, at + 4 * k));
    }
    // Byte 2 of the kind word is blended as an angle, and the rest of the word keeps its current
    // value.
    const std::uint32_t angle = turnByte(byte(word(a, at + 16), 2), byte(kindWord, 2), w.t());
    w.write(address + 16, withByte(kindWord, 2, angle), kindWord);
  }
}

void blendPool16(Writer& w, const Facts& facts, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  for (std::size_t i = 0; i < kPool16Records; ++i) {
    const std::size_t at = 16 * i;
    // Byte 0 of word 12 is a life counter, and byte 3 must match between frames.
    const std::uint32_t lifeWord = word(b, at + 12);
    const std::uint32_t older = word(a, at + 12);
    if (byte(lifeWord, 0) == 0) continue;
    w.live();
    // A life counter that went up is a new particle in the slot.
    if (byte(older, 0) < byte(lifeWord, 0) || byte(older, 3) != byte(lifeWord, 3)) {
      w.unmatched();
      continue;
    }
    const std::uint32_t address = facts.pool16 + static_cast<std::uint32_t>(at);
    for (std::size_t k = 0; k < 3; ++k) {
      w.write(address + 4 * k, lerpWord(word(a, at + 4 * k), word(b, at + 4 * k), w.t()), word(b, at + 4 * k));
    }
    // The life byte itself is blended as well, and the other bytes of the word are kept.
    w.write(address + 12, withByte(lifeWord, 0, lerpByte(byte(older, 0), byte(lifeWord, 0), w.t())), lifeWord);
  }
}

void blendPool48(Writer& w, const Facts& facts, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  for (std::size_t i = 0; i < kPool48Records; ++i) {
    const std::size_t at = 48 * i;
    // Byte 0 of word 28 marks a live record. Word 24 must match between frames, and words 0 to 20
    // are blended.
    if (byte(word(b, at + 28), 0) == 0) continue;
    w.live();
    if (byte(word(a, at + 28), 0) != byte(word(b, at + 28), 0) || word(a, at + 24) != word(b, at + 24)) {
      w.unmatched();
      continue;
    }
    const std::uint32_t address = facts.pool48 + static_cast<std::uint32_t>(at);
    for (std::size_t k = 0; k < 6; ++k) {
      w.write(address + 4 * k, lerpWord(word(a, at + 4 * k), word(b, at + 4 * k), w.t()), word(b, at + 4 * k));
    }
  }
}

void blendRings(Writer& w, const Facts& facts, const Records& previous, const Records& current) {
  const std::size_t size = facts.ringRecordBytes;
  const std::size_t r = facts.ringRotation;
  // A ring size of 0 means the title has no rings.
  if (size == 0) return;
  for (std::size_t i = 0; i < kRings; ++i) {
    const std::span<const std::uint8_t> a(previous.rings[i].data(), size);
    const std::span<const std::uint8_t> b(current.rings[i].data(), size);
    // A first word of zero is an empty ring.
    if (word(b, 0) == 0) continue;
    w.live();
    // Byte r is the rotation and byte r + 1 the number of points; the points are 6 bytes each from
    // offset 4.
    const std::uint32_t points = b[r + 1];
    // The points must lie before the rotation byte; the count is above 1, so
    // the index arithmetic below never divides by zero.
    if (word(a, 0) != word(b, 0) || points <= 1 || a[r + 1] != points || r < 6 * points + 4) {
      w.unmatched();
      continue;
    }
    std::array<std::uint8_t, kRingRecordBytes> blended{};
    // Starts from the current record, so bytes outside the points keep their current values.
    std::memcpy(blended.data(), b.data(), size);
    // Each point blends with the one that stood in its place, not with the
    // one of the same index: the ring turns by whole points between frames.
    for (std::uint32_t n = points; n >= 1; --n) {
      // Example with 5 points, current rotation 2 and earlier rotation 1: point n = 3 goes to slot
      // (3 + 2) % 5 = 0 at offset 4, taken from slot (3 + 1) % 5 = 4 at offset 28.
      const std::size_t to = 4 + 6 * ((n + b[r]) % points);
      const std::size_t from = 4 + 6 * ((n + a[r]) % points);
      const auto halfAt = [](std::span<const std::uint8_t> bytes, std::size_t offset) {
        return static_cast<std::uint32_t>(bytes[offset] | bytes[offset + 1] << 8);
      };
      // The first two halves of a point blend as signed, the third as unsigned.
      const std::uint32_t values[] = {lerpSignedHalf(halfAt(a, from), halfAt(b, to), w.t()),
                                      lerpSignedHalf(halfAt(a, from + 2), halfAt(b, to + 2), w.t()),
                                      lerpHalf(halfAt(a, from + 4), halfAt(b, to + 4), w.t())};
      for (std::size_t k = 0; k < 3; ++k) {
        blended[to + 2 * k] = static_cast<std::uint8_t>(values[k]);
        blended[to + 2 * k + 1] = static_cast<std::uint8_t>(values[k] >> 8);
      }
    }
    // Ring i lies size * i bytes into the ring pool.
    const std::uint32_t address = facts.ringPool + static_cast<std::uint32_t>(size * i);
    for (std::size_t at = 0; at < size; at += 4) {
      w.write(address + static_cast<std::uint32_t>(at), word(blended, at), word(b, at));
    }
  }
}

void blendChains(Writer& w, const Records& previous, const Records& current) {
  for (std::size_t k = 0; k < kChains; ++k) {
    // A zero head entry marks an unused chain.
    const std::uint32_t head = word(current.chainTable, kChainEntryBytes * k);
    if (head == 0) continue;
    w.live();
    const Chain& a = previous.chains[k];
    const Chain& b = current.chains[k];
    // A changed head, a different length or a chain cut at the node limit leaves the chain as
    // drawn.
    if (word(previous.chainTable, kChainEntryBytes * k) != head || a.words.size() != b.words.size() || a.cut ||
        b.cut) {
      w.unmatched();
      continue;
    }
    for (std::size_t i = 0; i < b.words.size(); ++i) {
      if (a.words[i] == b.words[i]) continue;
      w.write(head + static_cast<std::uint32_t>(4 * i), lerpWord(a.words[i], b.words[i], w.t()), b.words[i]);
    }
  }
}

void blendParticles(Writer& w, const Records& previous, const Records& current) {
  const std::span<const std::uint8_t> a = previous.particles;
  const std::span<const std::uint8_t> b = current.particles;
  for (std::size_t i = 0; i < kParticles; ++i) {
    const std::size_t at = kParticleBytes * i;
    const std::uint32_t head = word(b, at);
    const std::uint32_t state = byte(head, 1);
    // A state of 0xFF ends the block; slots after it are not read.
    if (state == kBlockEnd) break;
    if (state & kDead) continue;
    w.live();
    // A particle spawned this frame, a moved block, or a changed byte 0 or state is treated as a
    // new object.
    if (current.spawned.test(i) || previous.particleBlock != current.particleBlock ||
        byte(word(a, at), 0) != byte(head, 0) || byte(word(a, at), 1) != state) {
      w.unmatched();
      continue;
    }
    const std::uint32_t a4 = word(a, at + 4);
    const std::uint32_t b4 = word(b, at + 4);
    const std::uint32_t a8 = word(a, at + 8);
    const std::uint32_t b8 = word(b, at + 8);
    const std::uint32_t a12 = word(a, at + 12);
    const std::uint32_t b12 = word(b, at + 12);
    const std::uint32_t word4 = lerpHalf(half(a4, 0), half(b4, 0), w.t()) | lerpHalf(half(a4, 1), half(b4, 1), w.t()) << 16;
    std::uint32_t value = lerpHalf(half(a8, 0), half(b8, 0), w.t());
    std::uint32_t word12 = b12;
    // The low nibble of the state selects how words 8 and 12 are laid out.
    const std::uint32_t mode = state & 0xF;
    // Mode 1: the high half of word 8 blends too, and word 12 blends as two halves.
    if (mode == 1) {
      value |= lerpHalf(half(a8, 1), half(b8, 1), w.t()) << 16;
      word12 = lerpHalf(half(a12, 0), half(b12, 0), w.t()) | lerpHalf(half(a12, 1), half(b12, 1), w.t()) << 16;
    } else if (mode >= 2) {
      // Modes 2 and up: bytes 2 and 3 of word 8 blend as bytes. Byte 3 turns the short way as an
      // angle, except in mode 3.
      const std::uint32_t second =
          mode == 3 ? lerpByte(byte(a8, 3), byte(b8, 3), w.t()) : turnByte(byte(a8, 3), byte(b8, 3), w.t());
      value |= lerpByte(byte(a8, 2), byte(b8, 2), w.t()) << 16 | second << 24;
    } else {
      // Mode 0: only the low half of word 8 blends; its high half and word 12 keep their current
      // values.
      value |= b8 & 0xFFFF0000u;
    }
    // Written at the current block's address, which equals the earlier one since a moved block is
    // unpaired.
    const std::uint32_t address = current.particleBlock + static_cast<std::uint32_t>(at);
    w.write(address + 4, word4, b4);
    w.write(address + 8, value, b8);
    w.write(address + 12, word12, b12);
  }
}

void readChain(Core& core, std::uint32_t head, Chain& chain) {
  chain.words.clear();
  chain.cut = false;
  std::uint32_t node = head;
  while (node != 0) {
    // A node not wholly in host memory ends the chain quietly, keeping the words read so far.
    const std::uint8_t* host = core.host_ptr({node, 4 * kNodeWords});
    if (host == nullptr) return;
    std::uint32_t words[kNodeWords];
    std::memcpy(words, host, sizeof words);
    if (words[0] == kChainEnd) return;
    // Past kMaxChainNodes nodes the chain is marked cut and blendChains leaves it as drawn; the
    // warning appears once per process.
    if (chain.words.size() == kNodeWords * kMaxChainNodes) {
      chain.cut = true;
      static bool logged = false;
      if (!logged) {
        logged = true;
        quorin::warn("motion", "effect chain at 0x{:08X} runs past {} nodes; it is not blended", head, kMaxChainNodes);
      }
      return;
    }
    chain.words.insert(chain.words.end(), words, words + kNodeWords);
    // Nodes are consecutive rather than linked: the next one starts right after this one, until
    // the end marker or unmapped memory.
    node += 4 * kNodeWords;
  }
}

}  // namespace

Records::Records() {
  // Reserving the maximum up front lets each read refill the vectors after clear without
  // reallocating.
  for (Chain& chain : chains) chain.words.reserve(kNodeWords * kMaxChainNodes);
}

void read(Core& core, const Facts& facts, Records& records) {
  checkFacts(facts);
  core.readBytes(facts.pool20, records.pool20);
  core.readBytes(facts.pool16, records.pool16);
  core.readBytes(facts.pool48, records.pool48);
  for (std::size_t i = 0; i < kRings; ++i) {
    // Zeroed first, so the tail past ringRecordBytes is always zero.
    records.rings[i].fill(0);
    const auto at = facts.ringPool + static_cast<std::uint32_t>(facts.ringRecordBytes * i);
    core.readBytes(at, std::span(records.rings[i]).first(facts.ringRecordBytes));
  }
  core.readBytes(facts.chainTable, records.chainTable);
  for (std::size_t k = 0; k < kChains; ++k) readChain(core, word(records.chainTable, kChainEntryBytes * k), records.chains[k]);

  records.particleBlock = core.mem_r32(facts.particleBlockWord);
  // An unmapped particle block reads as an empty one: state byte 1 set to the end marker stops
  // blendParticles at its first slot.
  if (const std::uint8_t* host = core.host_ptr({records.particleBlock, kParticleBytes * kParticles})) {
    std::memcpy(records.particles.data(), host, records.particles.size());
  } else {
    records.particles.fill(0);
    records.particles[1] = kBlockEnd;
  }
}

psx::present::MotionCount writeBetween(psx::present::GuestRedraw& redraw, const Facts& facts, const Records& previous,
                                       const Records& current, float t) {
  // Checked on both entry points, since the blenders index the records by these sizes.
  checkFacts(facts);
  Writer w(redraw, t);
  blendPool20(w, facts, previous.pool20, current.pool20);
  blendPool16(w, facts, previous.pool16, current.pool16);
  blendPool48(w, facts, previous.pool48, current.pool48);
  blendRings(w, facts, previous, current);
  blendChains(w, previous, current);
  blendParticles(w, previous, current);
  // total counts live records across all pools; unpaired counts those left as drawn.
  return w.count();
}

}  // namespace zolte::effect_pools
