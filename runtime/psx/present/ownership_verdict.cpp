/*
 * Compares the primitives of two frame records, grouped by writer and ordering table, to decide
 * whether the drawn picture changed. collect walks a record's draw primitives and keys each one by
 * the ledger's writer fields and its table. It then folds a per-primitive digest into that
 * primitive's group. judge collects both records into previous_ and current_, reports each group
 * whose count or digest changed, that appeared or that vanished as an OwnerFinding, and keeps both
 * vectors for the next call.
 */
#include "runtime/psx/present/ownership_verdict.h"

#include <algorithm>
#include <bit>
#include <utility>
#include <variant>

#include "quorin/log.h"
#include "runtime/psx/present/frame_record.h"

namespace psx::present {
namespace {

const quorin::Channel verdictLog{"verdict"};

// Folds v into h so the result depends on h, which makes the order of folding count as well as the
// values.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }

// Keeps only the low 16 bits, so -1 becomes 0xFFFF instead of spreading into the fields shifted
// above it.
std::uint64_t low16(std::int32_t value) { return static_cast<std::uint16_t>(value); }

// Goes through uint32 so a negative value fills only the low 32 bits. Sign extension would spill
// into the fields shifted above it.
std::uint64_t asWord(std::int32_t value) { return static_cast<std::uint32_t>(value); }

std::uint64_t primitiveDigest(const FrameRecord& record, const DrawPrimitive& primitive) {
  const RecordDrawState& state = primitive.state;
  std::uint64_t h = mix(0, primitive.opcode);
  // The kind sits in the low byte and the vertex count above it.
  h = mix(h, static_cast<std::uint64_t>(primitive.kind) + (asWord(primitive.vertexCount) << 8));
  h = mix(h, asWord(primitive.width) | (asWord(primitive.height) << 16) | (std::uint64_t{primitive.flipX} << 32) |
                 (std::uint64_t{primitive.flipY} << 33));
  // A recorded count past the vertex array is bad data: the array bounds it.
  const auto count = static_cast<std::size_t>(std::clamp<std::int32_t>(primitive.vertexCount, 0, 4));
  for (std::size_t i = 0; i < count; ++i) {
    const RecordVertex& v = primitive.vertices[i];
    // Positions are taken relative to the drawing offset: x 120 with offset 100 hashes like x 20
    // with offset 0, so a pure scroll leaves the digest unchanged.
    h = mix(h, (asWord(v.x - state.offsetX) << 32) + asWord(v.y - state.offsetY));
    h = mix(h, std::uint64_t{v.r} | (std::uint64_t{v.g} << 8) | (std::uint64_t{v.b} << 16) |
                   (std::uint64_t{v.u} << 24) | (std::uint64_t{v.v} << 32));
    h = mix(h, (std::uint64_t{std::bit_cast<std::uint32_t>(v.subPixelX)} << 32) |
                   std::bit_cast<std::uint32_t>(v.subPixelY));
  }
  // The drawing area is offset-relative too, each edge packed into 16 bits.
  h = mix(h, low16(state.areaLeft - state.offsetX) | (low16(state.areaTop - state.offsetY) << 16) |
                 (low16(state.areaRight - state.offsetX) << 32) | (low16(state.areaBottom - state.offsetY) << 48));
  h = mix(h, asWord(state.pageX) | (asWord(state.pageY) << 16) | ((asWord(state.textureMode) & 0xF) << 32) |
                 ((asWord(state.blendMode) & 0xF) << 36));
  h = mix(h, primitive.clutAttribute);
  // The palette's halfwords are hashed themselves, so a palette change shows up even when the
  // attribute stays the same.
  for (const std::uint16_t halfword : record.clut(primitive)) h = mix(h, halfword);
  return h;
}

bool sameKey(const OwnershipVerdict::Group& a, const OwnershipVerdict::Group& b) {
  // Neither writer id nor block pc is in the key. Writers with the same kind, function and
  // dispatched routine share a group per table.
  return a.kind == b.kind && a.function == b.function && a.dispatched == b.dispatched && a.table == b.table;
}

const OwnershipVerdict::Group* findKey(const std::vector<OwnershipVerdict::Group>& groups,
                                       const OwnershipVerdict::Group& key) {
  const auto found = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return sameKey(g, key); });
  return found == groups.end() ? nullptr : &*found;
}

OwnerFinding findingOf(const OwnershipVerdict::Group& group, std::uint32_t primitives) {
  OwnerFinding finding;
  // Guest stores give kMoving; every other writer kind gives kPort.
  finding.reason = group.kind == WriterKind::kGuest ? OwnerReason::kMoving : OwnerReason::kPort;
  finding.writer = group.writer;
  finding.table = group.table;
  // A group with no slotted primitive still holds bucketMin's starting value, and that is reported
  // as 0.
  finding.bucketMin = group.bucketMin == 0xFFFFFFFF ? 0 : group.bucketMin;
  finding.bucketMax = group.bucketMax;
  finding.primitives = primitives;
  finding.samplePacket = group.samplePacket;
  finding.gp0Command = group.gp0Command;
  return finding;
}

}  // namespace

void OwnershipVerdict::collect(const FrameRecord& record, const OwnerLedger& ledger, std::vector<Group>& groups) {
  groups.clear();
  std::size_t cursor = 0;
  for (const RecordEntry& entry : record.entries()) {
    const DrawPrimitive* primitive = std::get_if<DrawPrimitive>(&entry);
    if (primitive == nullptr) continue;
    Group key;
    // Primitives whose writer id the ledger doesn't know keep the default key, so they share one
    // group per table.
    if (const GuestWriter* writer = ledger.writer(primitive->writer)) {
      key.kind = writer->kind;
      key.function = writer->function != 0 ? writer->function : writer->blockPc;
      key.dispatched = writer->dispatched;
    }
    // A primitive with no slot gets table 0xFFFF.
    key.table = primitive->slot ? primitive->slot->table : 0xFFFF;
    // Runs of one writer are the common case: the group just used is tried first.
    if (cursor >= groups.size() || !sameKey(groups[cursor], key)) {
      const auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return sameKey(g, key); });
      if (found == groups.end()) {
        // Only a group's first primitive supplies its writer id, sample packet address and command
        // byte.
        key.writer = primitive->writer;
        key.samplePacket = primitive->wordAddress;
        key.gp0Command = primitive->opcode;
        groups.push_back(key);
        cursor = groups.size() - 1;
      } else {
        cursor = static_cast<std::size_t>(found - groups.begin());
      }
    }
    Group& group = groups[cursor];
    // Folding in record order makes the digest depend on the order of primitives within the group.
    group.digest = mix(group.digest, primitiveDigest(record, *primitive));
    ++group.primitives;
    if (primitive->slot) {
      group.bucketMin = std::min(group.bucketMin, primitive->slot->bucket);
      group.bucketMax = std::max(group.bucketMax, primitive->slot->bucket);
    }
  }
}

bool OwnershipVerdict::judge(const FrameRecord& previous, const FrameRecord& current, const OwnerLedger& ledger) {
  // If the previous record is not the one last judged as current, for example on the first call or
  // after a skipped record, its groups are collected from scratch.
  if (held_ && heldSequence_ == previous.sequence()) {
    std::swap(previous_, current_);
  } else {
    collect(previous, ledger, previous_);
  }
  collect(current, ledger, current_);
  heldSequence_ = current.sequence();
  held_ = true;

  findings_.clear();
  bool still = true;
  for (const Group& group : current_) {
    const Group* before = findKey(previous_, group);
    // A group is unchanged only with the same key, the same count and the same digest.
    if (before != nullptr && before->primitives == group.primitives && before->digest == group.digest) continue;
    findings_.push_back(findingOf(group, group.primitives));
    still = false;
  }
  // Groups present before but absent now are reported with 0 primitives.
  for (const Group& group : previous_) {
    if (findKey(current_, group) != nullptr) continue;
    findings_.push_back(findingOf(group, 0));
    still = false;
  }
  if (verdictLog.enabled()) {
    quorin::debug(verdictLog, "record={}->{}: {} group(s), {} finding(s), still={}", previous.sequence(),
                  current.sequence(), current_.size(), findings_.size(), still);
  }
  return still;
}

}  // namespace psx::present
