/*
 * Builds the in-between pictures of a logic frame that spans several display fields. Before the
 * guest draws, beforeDraw samples motion and re-runs the title's draw section once per in-between,
 * capturing each packet chain into the pending run. When a record is sealed, that run's material
 * is filed under the record's sequence in a three-slot ring; a section that submits after the wait
 * goes through a staged run and is filed one seal later. The presenter then asks at() for each
 * in-between, which splices the decoded captured packets over the record's chain runs and caches
 * the result per position until the next seal.
 */
#include "runtime/psx/present/replay_frame.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <variant>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "runtime/psx/present/guest_redraw.h"
#include "runtime/psx/present/outline_font.h"
#include "runtime/psx/present/outline_text.h"
#include "runtime/psx/present/packet_chains.h"
#include "runtime/psx/present/replay_section.h"
#include "runtime/psx/present/widescreen_projection.h"

namespace psx::present {

namespace {

constexpr std::string_view kReplay = "replay";
constexpr int kReplayPhase = 4;

// The material of a test double that scripts the presenter's questions.
class RefusingSection final : public ReplaySection {
 public:
  // Refusing every draw means any interval beforeDraw tries to replay is counted as refused, and
  // matching no link means assemble fails on any record.
  std::optional<std::uint32_t> draw(Core&, GuestRedraw&) const override { return std::nullopt; }
  bool linked(std::uint32_t) const override { return false; }
};

const RefusingSection kRefusingSection;

// The replay work is one metered phase of the frame.
class ReplayPhase {
 public:
  // The phase begins here and ends when beforeDraw returns by any path, including its early
  // returns after a refusal.
  explicit ReplayPhase(GpuPerf& perf) : perf_(perf) { perf_.phaseBegin(kReplayPhase); }
  ~ReplayPhase() { perf_.phaseEnd(kReplayPhase); }
  ReplayPhase(const ReplayPhase&) = delete;
  ReplayPhase& operator=(const ReplayPhase&) = delete;

 private:
  GpuPerf& perf_;
};

}  // namespace

// A Capture is resized rather than rebuilt and swapped between runs and ring slots, so each field
// is reset; the vectors keep their capacity.
void ReplayFrame::Capture::clear() {
  packets.clear();
  words.clear();
  places.clear();
  windows = {};
  uiPackets.clear();
  glyphPackets.clear();
  sectionPackets = 0;
  relinked.clear();
}

ReplayFrame::ReplayFrame(const ReplaySection& section, std::span<const MotionTrack> tracks,
                         std::span<MotionSource* const> sources, const PaletteCycles* cycles)
    : section_(section), motion_(tracks, sources), cycles_(cycles) {}

// Delegates with no motion tracks or sources and no palette cycles.
ReplayFrame::ReplayFrame() : ReplayFrame(kRefusingSection, {}, {}, nullptr) {}

void ReplayFrame::forget() {
  motion_.forget();
  // With ready false, the next seal files no earlier sequence and n = 0, so that record gets no
  // in-betweens.
  pending_.ready = false;
}

void ReplayFrame::beforeDraw(Core& core) {
  Game& game = core.requireGame();
  // Forgetting on every frame while the mod is off means switching it on never blends against
  // samples from long ago.
  if (!game.mods().fps60) {
    forget();
    return;
  }
  const ReplayPhase phase(game.gpuPerf());
  // Set before the interval check, so replays() holds for the next drawing record even when no
  // in-between is made.
  pending_.set.sectionRan = true;
  const auto field = static_cast<std::uint32_t>(game.timing().displayField().field);
  // A section that submits after the wait holds its entry field in the run until sealed() swaps
  // the runs; any other section notes it to the GPU now.
  if (section_.submitsAfterWait()) {
    pending_.entryField = field;
  } else {
    core.gpu().noteDrawEntry(field);
  }
  const std::optional<std::uint32_t> previous = std::exchange(previousEntry_, field);
  motion_.sample(core);
  pending_.ready = false;

  // The fields since the last draw entry; the first call, or a field lower than the previous one,
  // gives 0. Example: previous 100 and field 103 give 3, so two in-betweens at t = 1/3 and 2/3.
  const std::uint32_t count = previous && field >= *previous ? field - *previous : 0;
  // Only intervals of 2 to 4 fields are replayed, and only when motion has both ends sampled.
  if (!motion_.paired() || count < 2 || count > 4) return;

  pending_.set.n = static_cast<std::int32_t>(count);
  pending_.set.rows.sample(core, cycles_);
  pending_.set.captures.resize(count - 1);
  for (std::uint32_t i = 1; i < count; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(count);
    // One refusal abandons the whole interval: ready stays false, so the captures made so far are
    // filed with n = 0 and never shown.
    if (!replay(core, t, pending_.set.captures[i - 1])) {
      ++counts_.refused;
      motion_.settle(false);
      quorin::warn(kReplay, "the draw section's replay at {}/{} refused; the interval is shown as drawn", i, count);
      return;
    }
  }
  ++counts_.intervals;
  counts_.replayed += count - 1;
  motion_.settle(true);
  pending_.ready = true;
}

// The blended motion is written into the sandbox before the draw. replayT_ is set only for the
// draw, so relink() and replayTime() work only inside it, and it is reset even when the draw
// refuses.
bool ReplayFrame::replay(Core& core, float t, Capture& capture) {
  GuestRedraw redraw(core);
  motion_.write(redraw, t);
  replayT_ = t;
  relinkedHeads_.clear();
  const std::optional<std::uint32_t> head = section_.draw(core, redraw);
  replayT_.reset();
  core.otTables().endWalk();
  if (!head) return false;

  // Cleared only once a head exists, so a refused draw leaves the capture as it was.
  capture.clear();
  // A chain that loops is refused by the walker, which latches the renderer
  // fault; half a chain would draw a wrong picture, so the replay is refused.
  PacketChainWalker walker(core, nullptr);
  if (!walker.capture(*head, capture.packets, capture.words, capture.places)) return false;
  // Packets before this index are the section's own chain; each relinked chain follows as its own
  // [first, end) range.
  capture.sectionPackets = static_cast<std::uint32_t>(capture.packets.size());
  for (const std::uint32_t relinked : relinkedHeads_) {
    const auto first = static_cast<std::uint32_t>(capture.packets.size());
    if (!walker.capture(relinked, capture.packets, capture.words, capture.places)) return false;
    capture.relinked.push_back({relinked, first, static_cast<std::uint32_t>(capture.packets.size())});
  }

  capture.windows = frameWindows(core);
  // Glyph fonts are looked up only when the runtime has outline fonts.
  const OutlineGlyphs* glyphs = core.runtime.outlineFonts(core).empty() ? nullptr : core.runtime.outlineGlyphs(core);
  for (const psx::gpu::CapturedPacket& packet : capture.packets) {
    if (cropShowsUi(core, packet.address)) capture.uiPackets.push_back(packet.address);
    if (glyphs == nullptr) continue;
    if (const std::optional<std::uint8_t> font = glyphs->glyphFont(packet.address)) {
      capture.glyphPackets.emplace_back(packet.address, *font);
    }
  }
  // Both lists are sorted so that assemble can search them per primitive.
  std::sort(capture.uiPackets.begin(), capture.uiPackets.end());
  std::sort(capture.glyphPackets.begin(), capture.glyphPackets.end());
  return true;
}

void ReplayFrame::relink(std::uint32_t link) {
  // Any relink outside a replay aborts the run.
  if (!replayT_) {
    quorin::error(kReplay, "chain 0x{:08X} relinked outside a replay", link);
    std::abort();
  }
  // A chain is spliced once however often the section names it.
  if (std::find(relinkedHeads_.begin(), relinkedHeads_.end(), link) == relinkedHeads_.end()) {
    relinkedHeads_.push_back(link);
  }
}

// A record that draws nothing files nothing, so the run's material waits for the next drawing
// seal. The ring slot written is the oldest one.
void ReplayFrame::sealed(Core& core, std::uint64_t sequence, bool drawsSomething) {
  if (!drawsSomething) return;
  const bool afterWait = section_.submitsAfterWait();
  Run& source = afterWait ? staged_ : pending_;
  Set& set = ring_[next_];
  next_ = (next_ + 1) % ring_.size();
  set.sequence = sequence;
  // Only a fully replayed run gets an earlier sequence, which covers() must match.
  if (source.ready) {
    set.earlier = lastSealed_;
    set.n = source.set.n;
  } else {
    set.earlier.reset();
    set.n = 0;
  }
  set.sectionRan = source.set.sectionRan;
  // Swapping hands the slot's old buffers back to the run for reuse.
  std::swap(set.captures, source.set.captures);
  std::swap(set.rows, source.set.rows);
  source.ready = false;
  source.set.sectionRan = false;
  source.entryField.reset();
  if (afterWait) {
    // The run beforeDraw just filled becomes staged and is filed at the next seal; its entry field
    // reaches the GPU now.
    std::swap(staged_, pending_);
    if (staged_.entryField) core.gpu().noteDrawEntry(*staged_.entryField);
  }
  lastSealed_ = sequence;
  // Every cached in-between is invalidated, so at() assembles afresh after each seal.
  for (Cached& cached : cached_) cached.sequence.reset();
}

const ReplayFrame::Set* ReplayFrame::filed(std::uint64_t sequence) const {
  // Newest first: a sequence filed again (a state loaded back) answers with its latest material.
  for (std::size_t age = 1; age <= ring_.size(); ++age) {
    const Set& set = ring_[(next_ + ring_.size() - age) % ring_.size()];
    if (set.sequence == sequence) return &set;
  }
  return nullptr;
}

bool ReplayFrame::replays(std::uint64_t sequence) const {
  const Set* set = filed(sequence);
  return set != nullptr && set->sectionRan;
}

bool ReplayFrame::covers(const Interval& interval) const {
  const Set* set = filed(interval.later);
  // n is checked for sign before the cast, so a negative n never matches a field count.
  return set != nullptr && set->earlier == interval.earlier && set->n >= 0 &&
         static_cast<std::uint32_t>(set->n) == interval.fields;
}

const FrameRecord* ReplayFrame::at(const FrameRecord& later, const FrameRecord& earlier, std::uint32_t position,
                                   std::span<const std::uint16_t> vram) {
  const Set* set = filed(later.sequence());
  // Valid positions run from 1 to n - 1. Example: with n = 3, positions 1 and 2 are shown, at t =
  // 1/3 and 2/3.
  if (set == nullptr || position == 0 || set->n <= 0 || position >= static_cast<std::uint32_t>(set->n) ||
      position > cached_.size() || position > set->captures.size()) {
    return nullptr;
  }
  Cached& cached = cached_[position - 1];
  // A held result is cached too, so a failing assembly is not retried until the next seal.
  if (cached.sequence == later.sequence()) return cached.held ? nullptr : &cached.record;
  const RecordCluts::Between between{
      .earlier = &earlier, .t = static_cast<float>(position) / static_cast<float>(set->n), .rows = &set->rows};
  cached.held = !assemble(cached, later, between, set->captures[position - 1], position, vram);
  cached.sequence = later.sequence();
  if (cached.held) {
    ++counts_.held;
    return nullptr;
  }
  ++counts_.shown;
  return &cached.record;
}

bool ReplayFrame::assemble(Cached& cached, const FrameRecord& record, const RecordCluts::Between& between,
                           const Capture& capture, std::uint32_t position, std::span<const std::uint16_t> vram) {
  const std::span<const ChainRun> runs = record.chainRuns();
  const ChainRun* own = nullptr;
  std::size_t owned = 0;
  for (const ChainRun& run : runs) {
    if (!section_.linked(run.head)) continue;
    own = &run;
    ++owned;
  }
  // Exactly one of the record's chain runs must be the section's; none or several means the
  // capture cannot be placed.
  if (owned != 1) {
    if (firstFailure(kChains))
      quorin::warn(kReplay, "record {} walked {} chains, not exactly one of them the section's", record.sequence(),
                   runs.size());
    return false;
  }

  // Decoding appends to scratchEntries_, which may reallocate, so only start offsets are kept here
  // and the spans are formed after every run is decoded.
  scratchEntries_.clear();
  splices_.clear();
  spliceStarts_.clear();
  if (!spliceRun(record, *own, capture, 0, capture.sectionPackets, position)) return false;
  for (const Relinked& relinked : capture.relinked) {
    const ChainRun* match = nullptr;
    std::size_t matches = 0;
    for (const ChainRun& run : runs) {
      if (run.head != relinked.head) continue;
      match = &run;
      ++matches;
    }
    // A relinked head must start exactly one run, and not the section's own chain, which is
    // already spliced.
    if (matches != 1 || section_.linked(relinked.head)) {
      if (firstFailure(kRelinked))
        quorin::warn(kReplay, "record {} walked no single chain from the relinked head 0x{:08X}", record.sequence(),
                     relinked.head);
      return false;
    }
    if (!spliceRun(record, *match, capture, relinked.first, relinked.end, position)) return false;
  }

  for (std::size_t i = 0; i < splices_.size(); ++i) {
    const std::size_t end = i + 1 < splices_.size() ? spliceStarts_[i + 1] : scratchEntries_.size();
    splices_[i].replacement =
        std::span<const RecordEntry>(scratchEntries_).subspan(spliceStarts_[i], end - spliceStarts_[i]);
  }
  // Ordered by where each run begins in the sealed record.
  std::sort(splices_.begin(), splices_.end(),
            [](const ChainSplice& a, const ChainSplice& b) { return a.run.begin < b.run.begin; });
  cached.record.splice(record, splices_);
  cached.record.setWindows(capture.windows);

  cluts_.index(record, between);
  const std::span<RecordEntry> entries = cached.record.entries();
  // Only the entries a splice put in are visited, from the position splice() gave each
  // replacement.
  for (const ChainSplice& splice : splices_) {
    for (std::size_t i = splice.at; i < splice.at + splice.replacement.size(); ++i) {
      auto* primitive = std::get_if<DrawPrimitive>(&entries[i]);
      if (primitive == nullptr) continue;
      // Each spliced primitive gets its colour tables resolved at the blend time; a full pool
      // holds the whole in-between.
      if (!cluts_.resolve(cached.record, *primitive, vram)) {
        if (firstFailure(kClutPool))
          quorin::warn(kReplay, "record {}'s in-between {} filled the CLUT pool", record.sequence(), position);
        return false;
      }
      // Recomputed from the capture's sorted lists, so the flags follow the replayed packets.
      primitive->uiLayer = std::binary_search(capture.uiPackets.begin(), capture.uiPackets.end(), primitive->packet);
      primitive->glyphFont.reset();
      if (!primitive->textured) continue;
      const auto glyph = std::lower_bound(
          capture.glyphPackets.begin(), capture.glyphPackets.end(), primitive->packet,
          [](const std::pair<std::uint32_t, std::uint8_t>& held, std::uint32_t packet) { return held.first < packet; });
      if (glyph != capture.glyphPackets.end() && glyph->first == primitive->packet)
        primitive->glyphFont = glyph->second;
    }
  }
  return true;
}

bool ReplayFrame::spliceRun(const FrameRecord& record, const ChainRun& run, const Capture& capture, std::uint32_t first,
                            std::uint32_t end, std::uint32_t position) {
  const std::span<const RecordEntry> entries = record.entries();
  // The run's end is clamped to the record's entry count.
  const std::uint64_t runEnd = std::min<std::uint64_t>(run.end, entries.size());
  for (std::uint64_t i = run.begin; i < runEnd; ++i) {
    // A VRAM upload inside the run cannot be redrawn from packets, so the run refuses.
    if (std::holds_alternative<VramUpload>(entries[i])) {
      if (firstFailure(kUpload))
        quorin::warn(kReplay, "record {}'s chain 0x{:08X} bakes an upload the replay cannot redraw", record.sequence(),
                     run.head);
      return false;
    }
  }
  splices_.push_back({.run = run});
  spliceStarts_.push_back(scratchEntries_.size());
  const std::span<const psx::gpu::CapturedPacket> packets =
      std::span<const psx::gpu::CapturedPacket>(capture.packets).subspan(first, end - first);
  // Decodes the packets [first, end) with the run's starting state, appending to the scratch
  // entries.
  if (!psx::gpu::decodePackets(capture.words, capture.places, packets, run.state, scratchEntries_)) {
    if (firstFailure(kUndrawable))
      quorin::warn(kReplay, "record {}'s in-between {} links a packet that does not draw", record.sequence(), position);
    return false;
  }
  return true;
}

// True only the first time a kind is seen; the flag is set as it is read.
bool ReplayFrame::firstFailure(Failure kind) { return !std::exchange(failureLogged_[kind], true); }

void ReplayFrame::report(Core&) {
  quorin::info(kReplay,
               "run-end: {} interval(s) replayed ({} in-between(s)), {} refused by the section; {} in-between(s) "
               "shown, {} held at assembly",
               counts_.intervals, counts_.replayed, counts_.refused, counts_.shown, counts_.held);
  motion_.report();
}

}  // namespace psx::present
