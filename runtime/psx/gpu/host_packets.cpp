/*
 * Holds host-made draw-list changes in fixed pools. Inserted packets and replacements are Packet
 * records pointing into one shared word pool, which has a parallel pool of optional vertex places;
 * X moves are records of their own. insert, replace and moveX add records unless a replay or a
 * full pool refuses them, and discard and discardPlaced remove records and then compact the word
 * pool. A walk runs beginWalk, then draw, replaced and movedX at each node, then endWalk, and all
 * of these read the index lists that select builds for one table. open and close nest scopes by
 * moving marks and truncating pools, and load checks a whole saved stream before it adopts it.
 */
#include "runtime/psx/gpu/host_packets.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/side_effect_journal.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/platform/blob.h"

namespace psx::gpu {
namespace {

// A native routine replayed beside its guest original must not add packets
// a second time, nor fill the pools for a call whose result is thrown away.
bool refusedInReplay(Core& core) {
  // Without a journal nothing is being replayed, so every change is admitted; with one, its answer
  // for "host packets" decides.
  return core.journal != nullptr && !core.journal->admitHostState("host packets");
}

// Keeps the order of what stays.
template <typename Item, typename Drop>
bool removeFrom(std::vector<Item>& items, std::size_t mark, Drop drop) {
  // Only items at or past mark are tested, so records of outer scopes always survive. Returns
  // whether anything went, so callers compact only then.
  const auto kept = std::remove_if(items.begin() + static_cast<std::ptrdiff_t>(mark), items.end(), drop);
  const bool removed = kept != items.end();
  items.erase(kept, items.end());
  return removed;
}

template <typename Select>
void gather(std::vector<std::uint32_t>& into, std::size_t begin, std::size_t end, Select select) {
  into.clear();
  for (std::size_t i = begin; i < end; ++i) {
    if (select(i)) into.push_back(static_cast<std::uint32_t>(i));
  }
}

// Writes the count, then each record's five words and two flags; loadPackets reads them back in
// the same order.
void savePackets(psx::platform::BlobWriter& writer, const std::vector<HostPackets::Packet>& packets) {
  writer.u32(static_cast<std::uint32_t>(packets.size()));
  for (const HostPackets::Packet& packet : packets) {
    writer.u32(packet.table);
    writer.u32(packet.node);
    writer.u32(packet.firstWord);
    writer.u32(packet.wordCount);
    writer.u32(packet.site);
    writer.boolean(packet.after);
    writer.boolean(packet.consumed);
  }
}

bool loadPackets(psx::platform::BlobReader& reader, std::vector<HostPackets::Packet>& packets, std::string& error) {
  const std::uint32_t count = reader.u32();
  // The count is bounded before resize, so a corrupt count cannot force a huge allocation; one
  // bound serves both packets and replacements.
  if (count > HostPackets::kPacketCapacity) {
    error = fmt::format("host packets: more than the {} packets or replacements held", HostPackets::kPacketCapacity);
    return false;
  }
  // Fields are read even if the stream runs short; load tests reader.ok() once, after everything
  // is read.
  packets.resize(count);
  for (HostPackets::Packet& packet : packets) {
    packet.table = reader.u32();
    packet.node = reader.u32();
    packet.firstWord = reader.u32();
    packet.wordCount = reader.u32();
    packet.site = reader.u32();
    packet.after = reader.boolean();
    packet.consumed = reader.boolean();
  }
  return true;
}

// Every packet's and replacement's words lie in the pool and no two share
// one, which compaction relies on.
bool checkWordRuns(const std::vector<HostPackets::Packet>& packets,
                   const std::vector<HostPackets::Packet>& replacements, std::size_t words, std::string& error) {
  // Bounds are checked per run. Then the non-empty runs of both lists are sorted by first word, so
  // any overlap can only be with the run just before. Example: runs 0+4 and 3+2 give 3 < 0+4,
  // which is refused; runs 0+4 and 4+2 pass.
  std::vector<const HostPackets::Packet*> runs;
  for (const auto* list : {&packets, &replacements}) {
    for (const HostPackets::Packet& packet : *list) {
      // Summed in 64 bits so a huge firstWord cannot wrap the sum below the pool size.
      if (std::uint64_t{packet.firstWord} + packet.wordCount > words) {
        error = fmt::format("host packets: a packet at node 0x{:08X} reaches past the {} words",
                            packet.node | Core::kKseg0, words);
        return false;
      }
      if (packet.wordCount > 0) runs.push_back(&packet);
    }
  }
  std::sort(runs.begin(), runs.end(), [](const auto* a, const auto* b) { return a->firstWord < b->firstWord; });
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (runs[i]->firstWord < runs[i - 1]->firstWord + runs[i - 1]->wordCount) {
      error = fmt::format("host packets: a packet at node 0x{:08X} shares its words with another",
                          runs[i]->node | Core::kKseg0);
      return false;
    }
  }
  return true;
}

}  // namespace

std::uint64_t fieldNow(Core& core) { return core.requireGame().timing().displayField().field; }

// Every pool is reserved to its capacity, and hasRoom or load's bounds keep the counts within it,
// so pushes never reallocate. byFirstWord_ holds packets and replacements together, hence twice
// the packet capacity.
HostPackets::HostPackets() {
  packets_.reserve(kPacketCapacity);
  replacements_.reserve(kPacketCapacity);
  words_.reserve(kWordCapacity);
  places_.reserve(kWordCapacity);
  moves_.reserve(kMoveCapacity);
  selectedPackets_.reserve(kPacketCapacity);
  selectedReplacements_.reserve(kPacketCapacity);
  selectedMoves_.reserve(kMoveCapacity);
  byFirstWord_.reserve(2 * kPacketCapacity);
}

bool HostPackets::hasRoom(std::size_t packets, std::size_t replacements, std::size_t words,
                          std::size_t moves) const {
  // Any request inside a walk fails, which sends refuse to its fatal branch. Otherwise each pool
  // must still fit after the addition. Example: with 32760 packets held, 8 more fit and 9 do not.
  return !inWalk_ && packets_.size() + packets <= kPacketCapacity &&
         replacements_.size() + replacements <= kPacketCapacity && words_.size() + words <= kWordCapacity &&
         moves_.size() + moves <= kMoveCapacity;
}

// The refusal's text is built only here, so the calls that fit pay nothing for it.
void HostPackets::refuse(Core& core, std::uint32_t table, std::uint32_t node, const std::string& what) {
  const std::string held =
      fmt::format("{} node 0x{:08X} of table 0x{:08X} refused at field {}: {} of {} packets, {} of {} replacements, "
                  "{} of {} words and {} of {} moves held",
                  what, node, table, fieldNow(core), packets_.size(), kPacketCapacity, replacements_.size(),
                  kPacketCapacity, words_.size(), kWordCapacity, moves_.size(), kMoveCapacity);
  // A change during a walk would alter the selection the walk is reading, so it aborts rather than
  // dropping.
  if (inWalk_) {
    quorin::error("host-packets", "FATAL: {}, inside a walk", held);
    std::abort();
  }
  // fullReported_ is never cleared, so only this object's first refusal is logged; later ones are
  // dropped silently.
  if (fullReported_) return;
  fullReported_ = true;
  quorin::error("host-packets", "{}; it is dropped and the frame draws without it (reported once)", held);
}

void HostPackets::appendWords(std::span<const std::uint32_t> words,
                              std::span<const std::optional<psx::cpu::GtePlace>> places) {
  // Each word is pushed with a place, so places_ stays as long as words_; a word the view gives no
  // place for gets an empty one.
  const PacketView view{words, places};
  for (std::size_t i = 0; i < words.size(); ++i) {
    words_.push_back(words[i]);
    const psx::cpu::GtePlace* place = view.placeAt(i);
    places_.push_back(place ? std::optional(*place) : std::nullopt);
  }
}

void HostPackets::insertBefore(Core& core, std::uint32_t table, std::uint32_t node,
                               std::span<const std::uint32_t> words) {
  insert(core, table, node, PacketView{words, {}}, 0, false);
}

void HostPackets::insertAfter(Core& core, std::uint32_t table, std::uint32_t node, PacketView packet,
                              std::uint32_t site) {
  insert(core, table, node, packet, site, true);
}

void HostPackets::insert(Core& core, std::uint32_t table, std::uint32_t node, PacketView packet, std::uint32_t site,
                         bool after) {
  // The replay check comes before the capacity check, so a replayed call neither adds anything nor
  // logs a refusal.
  if (refusedInReplay(core)) return;
  const std::size_t count = packet.words.size();
  if (!hasRoom(1, 0, count, 0)) [[unlikely]] {
    refuse(core, table, node, fmt::format("insert of {} word(s) {}", count, after ? "after" : "before"));
    return;
  }
  // firstWord is the pool size before appending, so the record names exactly the run appendWords
  // adds next.
  packets_.push_back({ramOffset(table), ramOffset(node), static_cast<std::uint32_t>(words_.size()),
                      static_cast<std::uint32_t>(count), site, after, false});
  appendWords(packet.words, packet.places);
  // Any change makes the cached selection stale, so the next select rebuilds it even for the same
  // table.
  invalidate();
}

void HostPackets::replace(Core& core, std::uint32_t table, std::uint32_t node, std::span<const std::uint32_t> words) {
  if (refusedInReplay(core)) return;
  if (!hasRoom(0, 1, words.size(), 0)) [[unlikely]] {
    refuse(core, table, node, fmt::format("replacement by {} word(s) of", words.size()));
    return;
  }
  replacements_.push_back({ramOffset(table), ramOffset(node), static_cast<std::uint32_t>(words_.size()),
                           static_cast<std::uint32_t>(words.size()), 0, false, false});
  // Replacements carry no places, so each of their words gets an empty one.
  appendWords(words, {});
  invalidate();
}

void HostPackets::moveX(Core& core, std::uint32_t table, std::uint32_t node, std::int32_t dx) {
  if (refusedInReplay(core)) return;
  if (!hasRoom(0, 0, 0, 1)) [[unlikely]] {
    refuse(core, table, node, fmt::format("move by {} of", dx));
    return;
  }
  moves_.push_back({ramOffset(table), ramOffset(node), dx, false});
  invalidate();
}

// Slides each live run down to the next free word in rising order of first word, leaving words_
// and places_ without gaps. Going in rising order keeps each destination at or before its source,
// so no run is overwritten before it is copied. Example: live runs 0+2 and 5+3 become 0+2 and 2+3,
// and the pools shrink to 5 words.
void HostPackets::compact() {
  byFirstWord_.clear();
  for (Packet& packet : packets_) byFirstWord_.push_back(&packet);
  for (Packet& packet : replacements_) byFirstWord_.push_back(&packet);
  std::sort(byFirstWord_.begin(), byFirstWord_.end(),
            [](const Packet* a, const Packet* b) { return a->firstWord < b->firstWord; });
  std::size_t next = 0;
  for (Packet* packet : byFirstWord_) {
    const auto first = static_cast<std::ptrdiff_t>(packet->firstWord);
    const auto count = static_cast<std::ptrdiff_t>(packet->wordCount);
    const auto to = static_cast<std::ptrdiff_t>(next);
    std::copy(words_.begin() + first, words_.begin() + first + count, words_.begin() + to);
    std::copy(places_.begin() + first, places_.begin() + first + count, places_.begin() + to);
    packet->firstWord = static_cast<std::uint32_t>(next);
    next += packet->wordCount;
  }
  words_.resize(next);
  places_.resize(next);
}

void HostPackets::discard(std::uint32_t table) {
  // Records hold RAM offsets, so any segment or mirror of the table address matches.
  const std::uint32_t t = ramOffset(table);
  const auto ofTable = [t](const auto& item) { return item.table == t; };
  const bool packets = removeFrom(packets_, packetMark_, ofTable);
  const bool replacements = removeFrom(replacements_, replacementMark_, ofTable);
  removeFrom(moves_, moveMark_, ofTable);
  // Moves own no words, so only a removed packet or replacement calls for compaction.
  if (packets || replacements) compact();
  invalidate();
}

void HostPackets::discardPlaced(std::uint32_t table, std::uint32_t site) {
  const std::uint32_t t = ramOffset(table);
  // Only packets carry a site, so the table's replacements and moves are left alone.
  if (removeFrom(packets_, packetMark_, [&](const Packet& p) { return p.table == t && p.site == site; })) compact();
  invalidate();
}

HostPackets::Scope HostPackets::open() {
  // The scope keeps the counts and the outer marks. The marks then move to the current ends, so
  // the new scope's discards, selections and walks start past everything added before it.
  const Scope scope{packets_.size(), replacements_.size(), moves_.size(), words_.size(),
                    packetMark_,     replacementMark_,     moveMark_};
  packetMark_ = packets_.size();
  replacementMark_ = replacements_.size();
  moveMark_ = moves_.size();
  invalidate();
  return scope;
}

void HostPackets::close(const Scope& scope) {
  // Truncating to the counts at opening drops every record and word added since; min leaves a pool
  // that is already shorter as it is.
  packets_.resize(std::min(packets_.size(), scope.packets));
  replacements_.resize(std::min(replacements_.size(), scope.replacements));
  moves_.resize(std::min(moves_.size(), scope.moves));
  words_.resize(std::min(words_.size(), scope.words));
  places_.resize(words_.size());
  packetMark_ = scope.packetMark;
  replacementMark_ = scope.replacementMark;
  moveMark_ = scope.moveMark;
  invalidate();
}

void HostPackets::select(std::uint32_t table) {
  const std::uint32_t t = ramOffset(table);
  // A still-valid selection of the same table is reused as it stands.
  if (selectionValid_ && selectedTable_ == t) return;
  gather(selectedPackets_, packetMark_, packets_.size(), [&](std::size_t i) { return packets_[i].table == t; });
  // At a node, before-packets come ahead of after-packets. stable_sort keeps insertion order among
  // equals, and that is the order drawSelected sends them.
  std::stable_sort(selectedPackets_.begin(), selectedPackets_.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Packet& pa = packets_[a];
    const Packet& pb = packets_[b];
    return pa.node != pb.node ? pa.node < pb.node : pa.after < pb.after;
  });
  gather(selectedMoves_, moveMark_, moves_.size(), [&](std::size_t i) { return moves_[i].table == t; });
  // Ordered by node alone, so movedXSelected can sum one node's adjacent run.
  std::stable_sort(selectedMoves_.begin(), selectedMoves_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return moves_[a].node < moves_[b].node; });
  gather(selectedReplacements_, replacementMark_, replacements_.size(),
         [&](std::size_t i) { return replacements_[i].table == t; });
  // The latest replacement of a node first.
  std::sort(selectedReplacements_.begin(), selectedReplacements_.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::uint32_t na = replacements_[a].node;
    const std::uint32_t nb = replacements_[b].node;
    // Indices follow insertion order, so a > b puts the later of two replacements first. A plain
    // sort is enough because no two entries compare equal.
    return na != nb ? na < nb : a > b;
  });
  selectedTable_ = t;
  selectionValid_ = true;
}

std::size_t HostPackets::first(std::uint32_t node, bool after) const {
  // Binary search in (node, after) order. With after false it finds the first packet at or past
  // the node; with after true it also skips the node's before-packets. Example: before-packets at
  // positions 3 and 4 and an after-packet at 5 give 3 and 5.
  const auto at = std::lower_bound(selectedPackets_.begin(), selectedPackets_.end(), node,
                                   [&](std::uint32_t index, std::uint32_t n) {
                                     const Packet& packet = packets_[index];
                                     return packet.node != n ? packet.node < n : packet.after < after;
                                   });
  return static_cast<std::size_t>(at - selectedPackets_.begin());
}

std::span<const std::uint32_t> HostPackets::words(const Packet& packet) const {
  return std::span<const std::uint32_t>(words_).subspan(packet.firstWord, packet.wordCount);
}

std::span<const std::optional<psx::cpu::GtePlace>> HostPackets::places(const Packet& packet) const {
  return std::span<const std::optional<psx::cpu::GtePlace>>(places_).subspan(packet.firstWord, packet.wordCount);
}

std::span<const std::uint32_t> HostPackets::replacedSelected(std::uint32_t node) const {
  // lower_bound by node lands on the node's first entry, which select sorted to be its latest
  // replacement.
  const std::uint32_t at = ramOffset(node);
  const auto found = std::lower_bound(selectedReplacements_.begin(), selectedReplacements_.end(), at,
                                      [&](std::uint32_t index, std::uint32_t n) { return replacements_[index].node < n; });
  if (found == selectedReplacements_.end() || replacements_[*found].node != at) return {};
  return words(replacements_[*found]);
}

std::int32_t HostPackets::movedXSelected(std::uint32_t node) const {
  const std::uint32_t at = ramOffset(node);
  // After select's sort a node's moves are adjacent, so summing runs from the first match until
  // the node changes. Example: shifts 3 and -1 give 2.
  auto it = std::lower_bound(selectedMoves_.begin(), selectedMoves_.end(), at,
                             [&](std::uint32_t index, std::uint32_t n) { return moves_[index].node < n; });
  std::int32_t sum = 0;
  for (; it != selectedMoves_.end() && moves_[*it].node == at; ++it) sum += moves_[*it].shift;
  return sum;
}

void HostPackets::beginWalk(std::uint32_t table) {
  // Records consumed or applied by the last walk are removed, but only within the current scope.
  const bool packets = removeFrom(packets_, packetMark_, [](const Packet& p) { return p.consumed; });
  const bool replacements = removeFrom(replacements_, replacementMark_, [](const Packet& p) { return p.consumed; });
  removeFrom(moves_, moveMark_, [](const Move& m) { return m.applied; });
  if (packets || replacements) compact();
  invalidate();
  // select stores indices into packets_, so it must run after removal has shifted them.
  select(table);
  // Counts the selected packets not yet drawn; drawSelected lowers it, and endWalk reports what is
  // left.
  pending_ = selectedPackets_.size();
  inWalk_ = true;
}

void HostPackets::drawSelected(GpuDevice& device, std::uint32_t node, bool after) {
  const std::uint32_t at = ramOffset(node);
  // A node's packets on one side are contiguous in the selection, so the loop stops at the first
  // packet that belongs elsewhere.
  for (std::size_t position = first(at, after); position < selectedPackets_.size(); ++position) {
    Packet& packet = packets_[selectedPackets_[position]];
    if (packet.node != at || packet.after != after) break;
    // A packet already drawn is skipped, so a node the walk reaches twice sends its packets once.
    if (packet.consumed) continue;
    for (std::uint32_t i = 0; i < packet.wordCount; ++i) {
      Gp0Origin origin{.node = node};
      // A word with a place carries it to the device together with the packet's site; a word
      // without one goes with just the node.
      if (const auto& place = places_[packet.firstWord + i]) {
        origin.place = psx::cpu::NotedPlace{place->x, place->y, place->depth, place->step, place->tag, packet.site};
      }
      device.gp0(words_[packet.firstWord + i], origin);
    }
    packet.consumed = true;
    if (inWalk_ && pending_ > 0) --pending_;
  }
}

void HostPackets::endWalk(Core& core, WalkEnd end) {
  inWalk_ = false;
  if (pending_ > 0) {
    const auto undrawn = std::find_if(selectedPackets_.begin(), selectedPackets_.end(),
                                      [&](std::uint32_t index) { return !packets_[index].consumed; });
    const std::uint32_t node = undrawn != selectedPackets_.end() ? packets_[*undrawn].node : 0;
    if (end == WalkEnd::kListEnd) {
      // The guest's list no longer reaches a node a native drew at (the game
      // relinked or cleared it since): the packets go unsent, as the node's
      // own words do.
      static bool reported = false;
      if (!std::exchange(reported, true)) {
        quorin::error("host-packets",
                      "the walk from 0x{:08X} at field {} never entered node 0x{:08X}: dropped {} packet(s) "
                      "inserted before nodes off its chain (reported once)",
                      selectedTable_ | Core::kKseg0, fieldNow(core), node | Core::kKseg0, pending_);
      }
    } else {
      // The walk stopped at a cycle, so these nodes may well be on the list:
      // nothing is broken on the native side, and the packets go unsent.
      quorin::warn("host-packets",
                   "the walk from 0x{:08X} at field {} was cut short by a draw-list cycle and never entered node "
                   "0x{:08X}: dropped {} packet(s)",
                   selectedTable_ | Core::kKseg0, fieldNow(core), node | Core::kKseg0, pending_);
    }
    dropped_ += pending_;
    // Every selected packet is marked consumed, so the next beginWalk removes the undrawn ones
    // too.
    for (const std::uint32_t index : selectedPackets_) packets_[index].consumed = true;
    pending_ = 0;
  }
  // Moves and replacements last one walk; once marked, the next beginWalk removes them.
  for (const std::uint32_t index : selectedMoves_) moves_[index].applied = true;
  for (const std::uint32_t index : selectedReplacements_) replacements_[index].consumed = true;
}

void HostPackets::save(psx::platform::BlobWriter& writer) const {
  savePackets(writer, packets_);
  savePackets(writer, replacements_);
  // Each word is followed by a place flag and, if set, four floats as bit patterns and the tag;
  // load reads the same layout.
  writer.u32(static_cast<std::uint32_t>(words_.size()));
  for (std::size_t i = 0; i < words_.size(); ++i) {
    writer.u32(words_[i]);
    const std::optional<psx::cpu::GtePlace>& place = places_[i];
    writer.boolean(place.has_value());
    if (!place) continue;
    writer.u32(std::bit_cast<std::uint32_t>(place->x));
    writer.u32(std::bit_cast<std::uint32_t>(place->y));
    writer.u32(std::bit_cast<std::uint32_t>(place->depth));
    writer.u32(std::bit_cast<std::uint32_t>(place->step));
    writer.u32(place->tag);
  }
  writer.u32(static_cast<std::uint32_t>(moves_.size()));
  for (const Move& move : moves_) {
    writer.u32(move.table);
    writer.u32(move.node);
    writer.i32(move.shift);
    writer.boolean(move.applied);
  }
}

// Everything is read into locals and checked first, so a refused stream leaves the pools as they
// were.
bool HostPackets::load(psx::platform::BlobReader& reader, std::string& error) {
  std::vector<Packet> packets;
  std::vector<Packet> replacements;
  if (!loadPackets(reader, packets, error) || !loadPackets(reader, replacements, error)) return false;
  const std::uint32_t wordCount = reader.u32();
  if (wordCount > kWordCapacity) {
    error = fmt::format("host packets: more than the {} words held", kWordCapacity);
    return false;
  }
  std::vector<std::uint32_t> words(wordCount);
  std::vector<std::optional<psx::cpu::GtePlace>> places(wordCount);
  // The loop stops on a short stream, and the single ok() check below turns that into a refusal.
  for (std::uint32_t i = 0; i < wordCount && reader.ok(); ++i) {
    words[i] = reader.u32();
    if (!reader.boolean()) continue;
    psx::cpu::GtePlace place;
    place.x = std::bit_cast<float>(reader.u32());
    place.y = std::bit_cast<float>(reader.u32());
    place.depth = std::bit_cast<float>(reader.u32());
    place.step = std::bit_cast<float>(reader.u32());
    place.tag = reader.u32();
    places[i] = place;
  }
  const std::uint32_t moveCount = reader.u32();
  if (moveCount > kMoveCapacity) {
    error = fmt::format("host packets: more than the {} moves held", kMoveCapacity);
    return false;
  }
  std::vector<Move> moves(moveCount);
  for (Move& move : moves) {
    move.table = reader.u32();
    move.node = reader.u32();
    move.shift = reader.i32();
    move.applied = reader.boolean();
  }
  if (!reader.ok()) {
    error = "host packets: the stream ends early";
    return false;
  }
  // Compaction depends on runs being in bounds and disjoint, so they are checked before adoption.
  if (!checkWordRuns(packets, replacements, wordCount, error)) return false;

  packets_.assign(packets.begin(), packets.end());
  replacements_.assign(replacements.begin(), replacements.end());
  words_.assign(words.begin(), words.end());
  places_.assign(places.begin(), places.end());
  moves_.assign(moves.begin(), moves.end());
  // Loaded records all belong to the outermost scope, and any walk that was in progress is
  // forgotten.
  packetMark_ = replacementMark_ = moveMark_ = 0;
  inWalk_ = false;
  pending_ = 0;
  invalidate();
  return true;
}

}  // namespace psx::gpu
