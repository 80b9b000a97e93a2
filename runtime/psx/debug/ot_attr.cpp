/*
 * Works out which guest function wrote each GPU packet of a frame. Every tracked store stamps a
 * frame number and takes the innermost call from the core's writer stack. It then updates any
 * watched words, and if the store lands in the packet pool it extends or appends a span. Queries
 * walk the last ordering table and look up each packet body's address in those spans. The watch,
 * who and trace subcommands instead read per-word records that outlive a frame. The pool extent is
 * re-read lazily whenever it has been marked stale.
 */
#include "runtime/psx/debug/ot_attr.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/gpu/ordering_table.h"

namespace {

// Whether this channel is enabled decides if per-function store stats and GTE counts are kept at
// all.
const quorin::Channel otAttrLog{"otattr"};

// Strips the segment bits, so the KUSEG, KSEG0 and KSEG1 views of one byte share a physical
// address.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr std::uint32_t kRamBytes = 0x200000;

// Maps any segment alias to its cached form, e.g. 0xA0012340 -> 0x00012340 -> 0x80012340; spans
// are both stored and looked up in this form.
constexpr std::uint32_t kseg0(std::uint32_t address) { return (address & kPhysicalMask) | 0x80000000u; }
// RAM is named in the cached segment, everything else physically.
constexpr std::uint32_t shown(std::uint32_t physical) { return physical < kRamBytes ? kseg0(physical) : physical; }

// Signed halves of a vertex word; the v0=(a,b) listings print the low half first.
std::int16_t low16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }
std::int16_t high16(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

// Calls fn on each host packet the walk's list inserts before the node.
template <typename Fn>
void forPacketsBefore(const psx::gpu::HostPackets& packets, std::uint32_t node, Fn&& fn) {
  // Relies on a node's before-packets sitting contiguously from the index first() returns; the
  // loop stops at the first packet for another node or one placed after it.
  const std::uint32_t offset = psx::gpu::HostPackets::ramOffset(node);
  for (std::size_t p = packets.first(offset, false); p < packets.selectedCount(); ++p) {
    const psx::gpu::HostPackets::Packet& packet = packets.selectedPacket(p);
    if (packet.node != offset || packet.after) break;
    fn(packets.words(packet));
  }
}

// Answers a line that turns the command down, and how it does.
CommandOutcome turnedDown(const OtAttr::Reply& reply, std::string_view text, CommandOutcome outcome) {
  reply(text);
  return outcome;
}

}  // namespace

// With no declared frame every stamp is 0 and is counted, so reportFrameContract can tell that the
// tables were never reset.
std::uint32_t OtAttr::stampFrame() {
  if (frame_ != kNoFrame) return frame_;
  ++preFrameStamps_;
  return 0;
}

// depth counts used entries of writerStack: depth 3 gives fn = writerStack[2], caller =
// writerStack[1]; depth 1 gives caller 0; depth 0, negative or past the stack's size gives {0,0}.
OtAttr::Writer OtAttr::writerOf(const Core& core) {
  const std::int32_t depth = core.writerDepth;
  if (depth <= 0 || static_cast<std::size_t>(depth) > core.writerStack.size()) return {};
  const auto top = static_cast<std::size_t>(depth);
  return {core.writerStack[top - 1], top >= 2 ? core.writerStack[top - 2] : 0};
}

// Only the span table is cleared here; watched words persist, and fn stats and GTE counts reset
// themselves when their own frame changes. An empty table counts as sorted.
void OtAttr::resetIfNewFrame(std::uint32_t frame) {
  if (frame == frame_) return;
  frame_ = frame;
  spanCount_ = 0;
  spanOverflow_ = 0;
  sorted_ = true;
}

OtAttr::WordRec* OtAttr::watchLookup(std::uint32_t physical) {
  // A slot covers words from start&~3 for (end-start+3)/4 words: slot [0x1002,0x1007) gives count
  // (5+3)/4 = 2, and word 0x1004 has index (0x1004-0x1000)/4 = 1. The first registered slot that
  // holds the word wins.
  const std::uint32_t word = physical & ~3u;
  for (std::uint32_t i = 0; i < slotCount_; ++i) {
    const Slot& slot = slots_[i];
    if (!slot.active || word + 3 < slot.start || word >= slot.end) continue;
    const std::uint32_t index = (word - (slot.start & ~3u)) / 4;
    if (index >= (slot.end - slot.start + 3) / 4) continue;
    return &words_[slot.firstWord + index];
  }
  return nullptr;
}

OtAttr::FnStat* OtAttr::fnStatFind(std::uint32_t fn) {
  for (std::uint32_t i = 0; i < fnStatCount_; ++i) {
    if (fnStats_[i].fn == fn) return &fnStats_[i];
  }
  return nullptr;
}

// The stat table belongs to one frame; the first store of a new frame empties it.
void OtAttr::recordFnStat(std::uint32_t fn, std::uint32_t address, std::uint32_t frame) {
  if (statFrame_ != frame) {
    statFrame_ = frame;
    fnStatCount_ = 0;
    fnStatOverflow_ = 0;
  }
  // 4 KB physical page, e.g. 0x80123456 & 0x1FFFF000 = 0x00123000.
  const std::uint32_t page = address & 0x1FFFF000;
  if (FnStat* stat = fnStatFind(fn)) {
    ++stat->stores;
    const auto listed = stat->pages.begin() + stat->pageCount;
    // A page already listed only adds to the store count.
    if (std::find(stat->pages.begin(), listed, page) != listed) return;
    if (stat->pageCount < kMaxPages) {
      stat->pages[stat->pageCount++] = page;
    } else {
      // Once kMaxPages distinct pages are listed, further new pages only set this flag, shown as
      // "+" by trace.
      stat->morePages = true;
    }
    return;
  }
  // A full table records no new fn; the store is only counted as overflow.
  if (fnStatCount_ == kMaxFnStats) {
    ++fnStatOverflow_;
    return;
  }
  FnStat& stat = fnStats_[fnStatCount_++];
  // Whole-struct assignment clears pages and morePages left by this entry's previous occupant.
  stat = FnStat{.fn = fn, .stores = 1};
  stat.pages[0] = page;
  stat.pageCount = 1;
}

void OtAttr::refreshPool(Core& core) {
  // Cleared first, so a title without a pool is not queried again on every store; the warning is
  // given once per OtAttr.
  stale_ = false;
  const std::optional<psx::gpu::PacketPoolExtent> pool = core.runtime.packetPool(core);
  pool_ = pool.value_or(psx::gpu::PacketPoolExtent{});
  if (!pool && !warned_) {
    warned_ = true;
    quorin::warn("otattr", "the title declares no packet pool, so packet attribution and GuestPacketFilter see nothing");
  }
}

void OtAttr::trackStoreSlow(Core* core, GuestSpan span) {
  // A zero-size store books nothing, not even a frame stamp.
  if (span.size == 0) return;
  const std::uint32_t frame = stampFrame();
  const Writer writer = writerOf(*core);
  // Fn stats and watch records are taken for every store, in the pool or not, and before any pool
  // refresh.
  if (otAttrLog.enabled()) recordFnStat(writer.fn, span.address, frame);
  trackWatch(span, writer.fn, writer.caller, frame);
  if (stale_) refreshPool(*core);
  const GuestSpan cached{kseg0(span.address), span.size};
  // A store into the words the pool windows are read from may move the pool, so it is not
  // attributed and the extent is re-read at the next store.
  if (pool_.readFrom(cached)) {
    stale_ = true;
    return;
  }
  if (!pool_.overlaps(cached)) return;
  const std::uint32_t start = cached.address;
  const std::uint32_t end = start + span.size;
  // Only the last span is tried for merging: same fn and caller, starting inside it or at its end.
  // Last [0x80100000,0x80100010) plus 4 bytes at 0x80100010 becomes [..,0x80100014); interleaved
  // writers give separate spans.
  if (spanCount_ > 0) {
    Span& previous = spans_[spanCount_ - 1];
    if (previous.fn == writer.fn && previous.caller == writer.caller && previous.start <= start &&
        start <= previous.end) {
      previous.end = std::max(previous.end, end);
      return;
    }
  }
  // When full, new spans are only counted, though a store can still extend the last span above.
  if (spanCount_ == kMaxSpans) {
    ++spanOverflow_;
    return;
  }
  // One out-of-order start sends lookupStore to its linear scan for the rest of the frame.
  if (spanCount_ > 0 && start < spans_[spanCount_ - 1].start) sorted_ = false;
  spans_[spanCount_++] = {start, end, writer.fn, writer.caller};
}

void OtAttr::trackWatch(GuestSpan span, std::uint32_t fn, std::uint32_t caller, std::uint32_t frame) {
  if (slotCount_ == 0 || span.size == 0) return;
  // A 6-byte store at 0x80001002 touches words 0x1000 through (0x1002+5)&~3 = 0x1004, both in
  // physical form.
  const std::uint32_t last = ((span.address & kPhysicalMask) + span.size - 1) & ~3u;
  for (std::uint32_t word = span.address & 0x1FFFFFFC; word <= last; word += 4) {
    // Each write overwrites the record, so only the last writer of a word is kept.
    if (WordRec* record = watchLookup(word)) *record = {fn, caller, frame};
    if (word == 0xFFFFFFFC) break;
  }
}

// Per-frame count of GTE perspective transforms by innermost fn, kept only with the channel on. A
// new frame empties it, and a full table counts new fns as overflow.
void OtAttr::trackGte(Core& core) {
  if (!otAttrLog.enabled()) return;
  const std::uint32_t frame = stampFrame();
  if (gteFrame_ != frame) {
    gteFrame_ = frame;
    gteCount_ = 0;
    gteOverflow_ = 0;
  }
  const std::uint32_t fn = writerOf(core).fn;
  for (std::uint32_t i = 0; i < gteCount_; ++i) {
    if (gteCounts_[i].fn == fn) {
      ++gteCounts_[i].count;
      return;
    }
  }
  if (gteCount_ == kMaxGteCounts) {
    ++gteOverflow_;
    return;
  }
  gteCounts_[gteCount_++] = {fn, 1};
}

void OtAttr::reportFrameContract(std::string_view label) const {
  const std::string_view run = label.empty() ? std::string_view{"run"} : label;
  if (frame_ != kNoFrame) {
    quorin::info("otattr",
                 "{}: frame-loop contract SATISFIED \xE2\x80\x94 beginLogicFrame reached frame {} after {} pre-frame "
                 "stamp(s)",
                 run, frame_, preFrameStamps_);
  } else if (preFrameStamps_ > 0) {
    quorin::warn("otattr",
                 "{}: frame-loop contract FAILED \xE2\x80\x94 {} table stamp(s) occurred but nothing called "
                 "OtAttr::beginLogicFrame. The span / watch / per-fn tables were stamped frame 0 and never reset; "
                 "their contents span the whole run, not one frame.",
                 run, preFrameStamps_);
  } else {
    quorin::info("otattr",
                 "{}: frame-loop contract NOT EXERCISED \xE2\x80\x94 0 table stamps and 0 declared frames; there is "
                 "no per-frame data to certify",
                 run);
  }
}

const OtAttr::Span* OtAttr::lookupStore(std::uint32_t address) const {
  const std::uint32_t at = kseg0(address);
  // With more than 8 spans and starts in order, upper_bound finds the first span starting after
  // the address; otherwise the scan below runs from the newest span back.
  if (spanCount_ > 8 && sorted_) {
    const Span* begin = spans_.data();
    const Span* end = begin + spanCount_;
    const Span* after = std::upper_bound(begin, end, at, [](std::uint32_t a, const Span& s) { return a < s.start; });
    // Merged spans can overlap their successors, so look back past the
    // nearest start until one covers the address.
    for (const Span* s = after; s != begin;) {
      --s;
      if (at < s->end) return s;
      // The look-back stops 8 spans below the upper bound, so a covering span further back is not
      // found on this path.
      if (after - s >= 8) break;
    }
    return nullptr;
  }
  // Newest first, so when merged spans overlap, the latest writer of the address is returned.
  for (std::uint32_t i = spanCount_; i-- > 0;) {
    if (spans_[i].start <= at && at < spans_[i].end) return &spans_[i];
  }
  return nullptr;
}

CommandOutcome OtAttr::runCommand(Core& core, const psx::debug::CommandArgs& args, const Reply& reply) {
  // Subcommand names are matched first. Any other word 1 that parses as hex asks about one
  // address; anything else, including no word, lists the whole table.
  const std::string_view sub = args.word(1);
  if (sub == "packets") return packetsCommand(core, reply);
  if (sub == "watch") return watchRegister(args, reply);
  if (sub == "trace") return traceCommand(args, reply);
  if (sub == "who") return whoCommand(args, reply);
  if (const std::optional<std::uint32_t> address = args.hex(1)) {
    attributeOne(*address, reply);
  } else {
    attributeTable(core, reply);
  }
  return CommandOutcome::kAnswered;
}

void OtAttr::attributeTable(Core& core, const Reply& reply) {
  struct Tally {
    std::uint32_t fn;
    std::uint32_t packets;
  };
  std::vector<Tally> tally;
  std::uint32_t drawing = 0;
  std::uint32_t attributed = 0;
  std::uint32_t hostPackets = 0;
  const std::uint32_t head = core.lastDrawListHead;
  // A zero head means no ordering table has been walked, so the reply shows all counts as 0.
  if (head != 0) {
    psx::gpu::OrderingTableWalk walk(core, head);
    do {
      // Host packets are counted at every node, empty ones included.
      hostPackets += walk.hostPackets().packetsBefore(psx::gpu::HostPackets::ramOffset(walk.node()));
      // A zero top byte in the header means the node carries no words, so it is not a drawing
      // node.
      if ((walk.header() >> 24) == 0) continue;
      ++drawing;
      // Attributed by the first word after the header, the packet body the guest stored.
      const Span* span = lookupStore(walk.node() + 4);
      if (span == nullptr) continue;
      ++attributed;
      auto entry = std::find_if(tally.begin(), tally.end(), [&](const Tally& t) { return t.fn == span->fn; });
      if (entry == tally.end()) {
        tally.push_back({span->fn, 1});
      } else {
        ++entry->packets;
      }
    } while (walk.advance());
  }
  // Stable, so fns with equal counts keep the order in which the walk first met them.
  std::stable_sort(tally.begin(), tally.end(), [](const Tally& a, const Tally& b) { return a.packets > b.packets; });
  reply(fmt::format("frame {} OT@0x{:08X}: {} drawing nodes, {} attributed, {} UNATTRIBUTED, {} host packets ({} "
                    "spans{}); watch slots {}/{} words {}/{}",
                    frame_, head | 0x80000000u, drawing, attributed, drawing - attributed, hostPackets, spanCount_,
                    spanOverflow_ != 0 ? ", TABLE OVERFLOWED" : "", slotCount_, kMaxSlots, wordsUsed_, kMaxWords));
  for (const Tally& t : tally) reply(fmt::format("  fn=0x{:08X}  {} packet(s)", t.fn, t.packets));
}

void OtAttr::attributeOne(std::uint32_t address, const Reply& reply) const {
  // The address is looked up through kseg0 but printed as typed.
  if (const Span* span = lookupStore(address)) {
    return reply(fmt::format("0x{:08X} <- fn=0x{:08X} caller=0x{:08X} (span [0x{:08X},0x{:08X}))", address, span->fn,
                             span->caller, span->start, span->end));
  }
  reply(fmt::format("0x{:08X}: no span covers it ({} spans this frame{})", address, spanCount_,
                    spanOverflow_ != 0 ? ", the table overflowed" : ""));
}

CommandOutcome OtAttr::packetsCommand(Core& core, const Reply& reply) const {
  if (core.lastDrawListHead == 0) {
    return turnedDown(reply, "no ordering table walked yet this run", CommandOutcome::kRefused);
  }
  psx::gpu::OrderingTableWalk walk(core, core.lastDrawListHead);
  std::uint32_t k = 0;
  do {
    const std::uint32_t node = kseg0(walk.node());
    // Host packets inserted before a node are listed under the same index k as the node's own
    // packet, ahead of it.
    forPacketsBefore(walk.hostPackets(), walk.node(), [&](std::span<const std::uint32_t> words) {
      const std::uint32_t second = words.size() >= 2 ? words[1] : 0;
      reply(fmt::format("  [{:4}] host packet before 0x{:08X} op=0x{:02X} n={} v0=({},{})", k, node,
                        words.empty() ? 0u : words[0] >> 24, words.size(), low16(second), high16(second)));
    });
    const std::span<const std::uint32_t> words = walk.words();
    // Empty nodes print nothing but still advance k.
    if (!words.empty()) {
      const std::uint32_t second = words.size() >= 2 ? words[1] : 0;
      const Span* span = lookupStore(node + 4);
      reply(fmt::format("  [{:4}] packet=0x{:08X} op=0x{:02X} n={} v0=({},{}) moved={} fn=0x{:08X} caller=0x{:08X}", k,
                        node, words[0] >> 24, words.size(), low16(second), high16(second), walk.movedX(),
                        span != nullptr ? span->fn : 0, span != nullptr ? span->caller : 0));
    }
    ++k;
  } while (walk.advance());
  // These counts belong to the last frame that ran a GTE transform with the channel on, which need
  // not be the walked frame.
  reply(fmt::format("GTE RTPS/RTPT calls this frame by fn ({} fn(s){}):", gteCount_,
                    gteOverflow_ != 0 ? ", overflowed" : ""));
  for (std::uint32_t i = 0; i < gteCount_; ++i) {
    reply(fmt::format("  fn=0x{:08X} count={}", gteCounts_[i].fn, gteCounts_[i].count));
  }
  return CommandOutcome::kAnswered;
}

CommandOutcome OtAttr::watchRegister(const psx::debug::CommandArgs& args, const Reply& reply) {
  const std::optional<std::uint32_t> address = args.hex(2);
  const std::optional<std::uint32_t> length = args.hex(3);
  if (!address || !length || *length == 0) {
    return turnedDown(reply, "usage: otattr watch <addr-hex> <len-hex>", CommandOutcome::kBadArguments);
  }
  // Rounds up to whole words in 64 bits: length 6 needs 2 words, and a length near 2^32 cannot
  // wrap the sum below.
  const std::uint64_t needed = (std::uint64_t{*length} + 3) / 4;
  if (slotCount_ == kMaxSlots || wordsUsed_ + needed > kMaxWords) {
    ++rejections_;
    return turnedDown(reply,
                      fmt::format("watch REJECTED (slots={}/{} wordsUsed={}/{} overflow={}) \xE2\x80\x94 free a slot "
                                  "or shrink the region",
                                  slotCount_, kMaxSlots, wordsUsed_, kMaxWords, rejections_),
                      CommandOutcome::kRefused);
  }
  const std::uint32_t start = *address & kPhysicalMask;
  const std::uint32_t index = slotCount_++;
  // A slot's records are the next block of words_ from wordsUsed_; a record never written still
  // holds frame kNoFrame, which who and trace report as never written.
  slots_[index] = {start, start + *length, wordsUsed_, true};
  wordsUsed_ += static_cast<std::uint32_t>(needed);
  // *length / 4 counts whole words only, so a length of 6 prints 1.
  reply(fmt::format("watch[{}] = [0x{:08X},0x{:08X}) ({} words) \xE2\x80\x94 slots {}/{}, {}/{} words used", index,
                    shown(start), shown(start + *length), *length / 4, slotCount_, kMaxSlots, wordsUsed_, kMaxWords));
  return CommandOutcome::kAnswered;
}

CommandOutcome OtAttr::whoCommand(const psx::debug::CommandArgs& args, const Reply& reply) {
  const std::optional<std::uint32_t> address = args.hex(2);
  if (!address) return turnedDown(reply, "usage: otattr who <addr-hex> [len-hex]", CommandOutcome::kBadArguments);
  // Default length is one word; end is 64-bit, so a range near the top of the address space does
  // not wrap.
  const std::uint32_t length = args.hex(3).value_or(4);
  const std::uint64_t end = std::uint64_t{*address} + length;
  reply(fmt::format("who 0x{:08X}..0x{:08X} (word-granular, coalesced runs):", *address, end));
  bool listedAny = false;
  std::optional<WordRec> run;
  std::uint32_t runStart = 0;
  std::uint32_t runEnd = 0;
  // Prints the pending run, if any, once, then clears it so a second flush prints nothing.
  const auto flush = [&] {
    if (!run) return;
    listedAny = true;
    if (run->frame == kNoFrame) {
      reply(fmt::format("  [0x{:08X},0x{:08X}) NEVER WRITTEN since watch registered", runStart, runEnd));
    } else {
      reply(fmt::format("  [0x{:08X},0x{:08X}) fn=0x{:08X} caller=0x{:08X} frame={}", runStart, runEnd, run->fn,
                        run->caller, run->frame));
    }
    run.reset();
  };
  // Bounded: the walk ends at the first word no slot holds, and the slots
  // hold at most kMaxWords words.
  for (std::uint64_t word = *address & ~3u; word < end; word += 4) {
    const auto at = static_cast<std::uint32_t>(word);
    const WordRec* record = watchLookup(at & kPhysicalMask);
    // The first unwatched word ends the whole listing after any pending run is printed.
    if (record == nullptr) {
      flush();
      listedAny = true;
      reply(fmt::format("  [0x{:08X},0x{:08X}) NOT WATCHED \xE2\x80\x94 run `otattr watch` first", at, word + 4));
      return CommandOutcome::kAnswered;
    }
    const std::uint32_t physical = at & kPhysicalMask;
    // Extends the run while the next word has equal fn, caller and frame and directly follows: two
    // such words at 0x1000 and 0x1004 print as [0x1000,0x1008).
    if (run && run->fn == record->fn && run->caller == record->caller && run->frame == record->frame &&
        physical == runEnd) {
      runEnd = physical + 4;
      continue;
    }
    flush();
    run = *record;
    runStart = physical;
    runEnd = physical + 4;
  }
  flush();
  // Reached when the loop never runs, e.g. a zero length at an aligned address.
  if (!listedAny) reply("  (nothing in range)");
  return CommandOutcome::kAnswered;
}

CommandOutcome OtAttr::traceCommand(const psx::debug::CommandArgs& args, const Reply& reply) {
  const std::optional<std::uint32_t> address = args.hex(2);
  if (!address) return turnedDown(reply, "usage: otattr trace <addr-hex>", CommandOutcome::kBadArguments);
  const std::uint32_t word = *address & 0x1FFFFFFC;
  const WordRec* record = watchLookup(word);
  if (record == nullptr) {
    return turnedDown(reply,
                      fmt::format("trace 0x{:08X}: NOT in any watched region \xE2\x80\x94 `otattr watch <addr> <len>` "
                                  "first",
                                  *address),
                      CommandOutcome::kRefused);
  }
  if (record->frame == kNoFrame) {
    reply(fmt::format("trace 0x{:08X}: watched, but NEVER WRITTEN since registration", *address));
    return CommandOutcome::kAnswered;
  }
  reply(fmt::format("trace 0x{:08X} (word 0x{:08X}): last writer fn=0x{:08X} caller=0x{:08X} frame={}", *address, word,
                    record->fn, record->caller, record->frame));
  // Fn stats hold only the latest stat frame and are kept only with the channel on, so writes from
  // another frame or made with the channel off find nothing.
  const FnStat* stat = fnStatFind(record->fn);
  if (stat == nullptr) {
    reply("  no per-fn store stat for this fn this frame; trace in the frame the write happened");
    return CommandOutcome::kAnswered;
  }
  // Fewer than 3 distinct pages with no overflow class the writer as direct: 2 pages gives direct,
  // 3 gives a batch loop.
  const bool direct = stat->pageCount < 3 && !stat->morePages;
  reply(fmt::format("  fn=0x{:08X} made {} store(s) over {} distinct 4KB page(s){} -> {}", stat->fn, stat->stores,
                    stat->pageCount, stat->morePages ? "+" : "",
                    direct ? "a direct, single-destination writer"
                           : "a copy/batch loop: decompile it for its source, then `otattr watch` that"));
  return CommandOutcome::kAnswered;
}
