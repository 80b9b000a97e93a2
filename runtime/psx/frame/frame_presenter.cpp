/*
 * Turns each sealed GPU record into one or more presented pictures and counts commits.
 * commitSealed keeps the last kHeld drawing records in sealed_, oldest first with empty entries at
 * the front, and logs the writes of records that draw nothing in undrawn_. On the plain path a
 * record is shown whole for all its fields. On the in-between path, presentRecords finds the held
 * record the display shows and checks it continues from the one shown last step. It then fills the
 * step's extra fields with pictures synthesized between the two, keeping running stability counts.
 */
#include "runtime/psx/frame/frame_presenter.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/config/capture_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/bug_report_session.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/present/outline_text.h"
#include "runtime/psx/present/owner_finding.h"
#include "runtime/psx/present/owner_journal.h"
#include "runtime/psx/present/present_note.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/present/replay_frame.h"
#include "runtime/psx/present/widescreen_projection.h"

namespace psx::frame {
namespace {

using psx::gpu::RecordRect;
using psx::present::DrawArea;
using psx::present::DrawPrimitive;
using psx::present::FrameRecord;
using psx::present::HeldCause;
using psx::present::OwnerFinding;
using psx::present::OwnerReason;
using psx::present::RecordEntry;

constexpr const char* kChannel = "presentation";
const quorin::Channel playcheck{"playcheck"};
const quorin::Channel dumpLog{"fps60dump"};

// Records further apart than this are not one step of the title's logic.
constexpr std::int32_t kFieldHorizon = 9;
// Period, in presents, of the playcheck debug summary.
constexpr std::uint64_t kPlaycheckEvery = 600;

// The record's footprint answers without a search of its entries unless it
// outgrew its bounds.
bool drawsSomething(FrameRecord& record) {
  if (const auto areas = record.drawAreas()) return !areas->empty();
  return true;
}

bool drewBuffer(FrameRecord& record, const RecordRect& rect) {
  const auto spans = [&rect](const DrawArea& area) { return psx::gpu::drawAreaSpansBuffer(area, rect); };
  // Known areas settle it; otherwise each draw primitive's own area is checked.
  if (const auto areas = record.drawAreas()) return std::any_of(areas->begin(), areas->end(), spans);
  const auto entries = record.entries();
  return std::any_of(entries.begin(), entries.end(), [&spans](const RecordEntry& entry) {
    const auto* primitive = std::get_if<DrawPrimitive>(&entry);
    return primitive && spans(primitive->state.area());
  });
}

bool writesRect(FrameRecord& record, const RecordRect& rect) {
  const auto entries = record.entries();
  const auto writes = [&rect](const RecordEntry& entry) { return psx::gpu::entryWritesRect(entry, rect); };
  const auto areas = record.drawAreas();
  const auto transfers = record.transferEntries();
  // A primitive writes only inside its draw area.
  const bool primitivesMiss =
      areas && std::none_of(areas->begin(), areas->end(), [&rect](const DrawArea& area) {
        return psx::gpu::rectsOverlap(psx::gpu::drawAreaRect(area), rect);
      });
  // When the areas are known to miss the rect and a transfer index list exists, only transfers can
  // write it, so only they are tested. Otherwise every entry is.
  if (!primitivesMiss || !transfers) return std::any_of(entries.begin(), entries.end(), writes);
  return std::any_of(transfers->begin(), transfers->end(),
                     [&entries, &writes](std::uint32_t index) { return writes(entries[index]); });
}

// Records keep their drawing field in 32 bits; the difference of the low
// halves stays exact across the wrap while the fields are near each other.
std::int32_t fieldDistance(std::uint64_t later, std::int32_t earlier) {
  // Example: a low half of 2 for later and -2 (0xFFFFFFFE) for earlier give 4 across the wrap.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier));
}

// How many fields ago the record's drawing began; 0 when unknown, in the
// future or too long ago to matter.
std::int64_t fieldsSinceDrawEntry(std::uint64_t now, const FrameRecord& record) {
  const std::optional<std::int32_t> field = record.drawEntryField();
  if (!field) return 0;
  const std::int32_t age = fieldDistance(now, *field);
  return age >= 0 && age < kFieldHorizon ? age : 0;
}

// Fields between the drawing of two records, else the fallback.
std::int64_t intervalFields(const FrameRecord& from, const FrameRecord& to, std::int64_t fallback) {
  if (!from.drawEntryField() || !to.drawEntryField()) return fallback;
  const std::int32_t fields = fieldDistance(static_cast<std::uint32_t>(*to.drawEntryField()), *from.drawEntryField());
  // Only 1 to 8 fields count as one logic step. A distance of 0 or of 9 and up takes the fallback,
  // which is the step's field count on the in-between path.
  return fields > 0 && fields < kFieldHorizon ? fields : fallback;
}

double clampedFraction(std::int64_t position, std::int64_t interval) {
  return std::clamp(static_cast<double>(position) / static_cast<double>(interval), 0.0, 1.0);
}

std::int32_t saturated(std::int64_t value) {
  // Keeps latency_ within 32 bits however large held or reach grow.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

OwnerFinding heldFinding(HeldCause cause) { return {.reason = OwnerReason::kIntervalHeld, .cause = cause}; }

std::uint64_t displayField(Game& game) { return game.timing().displayField().field; }

// The screen the title shows now, by the key its debug menu registered.
std::uint64_t titleScreenKey(Core& core) {
  const auto& key = core.runtime.debugMenu().screenKey();
  // Returns 0 when the debug menu registered no key function.
  return key ? key(core) : 0;
}

}  // namespace

void FramePresenter::commit(Core& core, std::uint32_t fields) {
  if (core.game == nullptr) {
    quorin::error(kChannel, "FramePresenter::commit requires a bound Core/Game");
    std::abort();
  }
  Game& game = *core.game;
  game.displayPresenter().finishShow();

  // The slot is taken before the seal, so the swap hands the GPU storage that neither current_ nor
  // any held entry still points at.
  FrameRecord& record = freeSlot();
  // A swap: the slot's old storage becomes the GPU's next record.
  core.gpu().sealRecord(record);
  record.setWindows(psx::present::frameWindows(core));
  psx::present::classifyCropLayers(core, record.entries());
  // Only a title with outline fonts reaches for the host input: asking a
  // Game without one makes one, which starts SDL's gamepad subsystem.
  if (const auto fonts = core.runtime.outlineFonts(core); !fonts.empty()) {
    psx::present::markGlyphs(fonts, core.runtime.outlineGlyphs(core), record.entries(), game.outlineText(),
                             core.gpu().vram(), game.hostInput().glyphs());
  }
  game.bugReport().frameSealed(core, record.sequence());

  // In-betweens need both the record render path and the fps60 mod; otherwise each commit is shown
  // once for all its fields.
  const bool inBetweens = core.renderPath == psx::present::RenderPath::kRecord && game.mods().fps60;
  commitSealed(core, record, inBetweens);
  if (inBetweens) {
    presentRecords(core, fields);
    return;
  }
  // With lastShown_ cleared, the first in-between step after a plain run finds no previous record
  // and is shown plainly.
  lastShown_.reset();
  presented_ = false;
  game.displayPresenter().build(psx::present::PresentCompletion::kComplete);
  dumpPresent(core, false);
  const FieldCadence cadence{fields, 1};
  // The picture is this sealed record, whole: a bug report matches its
  // screen shot to the record by this sequence.
  game.displayPresenter().showAt(
      core.runtime.presentDeadline(core, cadence),
      {.fence = commits_, .shown = record.sequence(), .cadence = cadence, .frame = game.frameNumber});
}

FrameRecord& FramePresenter::freeSlot() {
  for (FrameRecord& slot : slots_) {
    const bool held = std::any_of(sealed_.begin(), sealed_.end(),
                                  [&slot](const SealedRecord& sealed) { return sealed.record == &slot; });
    // The current record is excluded even when it drew nothing and so is not held, because
    // shownRecord still reads it.
    if (&slot != current_ && !held) return slot;
  }
  quorin::error(kChannel, "every record slot is held");
  std::abort();
}

void FramePresenter::commitSealed(Core& core, FrameRecord& record, bool inBetweens) {
  // Only the in-between path asks the runtime whether the sealed frame is a cut.
  const bool cut = inBetweens && core.runtime.sealedFrameIsCut(core);
  const std::uint64_t sequence = record.sequence();
  current_ = &record;
  // Both flags stay set across records that draw nothing, so the next drawing record carries a cut
  // or break from in between. The first record, a sequence gap or an incomplete record each count
  // as a break.
  cutPending_ = cutPending_ || cut;
  discontinuity_ = discontinuity_ || !lastSealed_ || sequence != *lastSealed_ + 1 || !record.complete();
  lastSealed_ = sequence;

  const bool draws = drawsSomething(record);
  if (draws) {
    // Drops the oldest held entry and frees the back one for this record; records that draw
    // nothing are never held.
    std::shift_left(sealed_.begin(), sealed_.end(), 1);
    sealed_.back() = {.record = &record,
                      .cut = cutPending_,
                      .continues = !discontinuity_,
                      .screenKey = titleScreenKey(core)};
    cutPending_ = false;
    discontinuity_ = false;
  }
  if (psx::present::ReplayFrame* replay = core.runtime.replayFrame(core)) replay->sealed(core, sequence, draws);
  // This runs after the shift so that the oldest held sequence it prunes against already includes
  // this record.
  holdUndrawnWrites(record, draws);
  // Counted once per commit, whether or not the record drew.
  ++commits_;
}

void FramePresenter::holdUndrawnWrites(const FrameRecord& record, bool draws) {
  // Held entries fill from the back, so the first non-empty one is the oldest.
  const auto oldest = std::find_if(sealed_.begin(), sealed_.end(), [](const SealedRecord& s) { return s.record; });
  if (oldest == sealed_.end()) {
    undrawn_.clear();
    return;
  }
  const std::uint64_t oldestSequence = oldest->record->sequence();
  // A write older than every held record can no longer postdate a candidate in shownRecord, so it
  // is dropped.
  std::erase_if(undrawn_, [oldestSequence](const UndrawnWrite& write) { return write.sequence < oldestSequence; });
  // Writes by drawing records are found instead by scanning the held records in shownRecord.
  if (draws) return;
  for (const RecordEntry& entry : record.entries()) {
    const std::optional<RecordRect> written = psx::gpu::entryWrittenRect(entry);
    if (!written || written->empty()) continue;
    const UndrawnWrite write{written->left, written->top, written->right - written->left,
                             written->bottom - written->top, record.sequence()};
    const auto same = std::find_if(undrawn_.begin(), undrawn_.end(), [&write](const UndrawnWrite& held) {
      return held.x == write.x && held.y == write.y && held.width == write.width && held.height == write.height;
    });
    // One entry per distinct rect, carrying the newest sequence that wrote it, stops the list from
    // growing with repeated writes to the same rect.
    if (same != undrawn_.end()) {
      same->sequence = write.sequence;
    } else {
      undrawn_.push_back(write);
    }
  }
}

const FramePresenter::SealedRecord* FramePresenter::newestHeld() const {
  return sealed_.back().record ? &sealed_.back() : nullptr;
}

const FramePresenter::SealedRecord* FramePresenter::latestDrawing(const RecordRect& rect) const {
  // Searches newest first and stops at the first empty entry, since empty ones lie only at the
  // front.
  for (auto it = sealed_.rbegin(); it != sealed_.rend() && it->record; ++it) {
    if (drewBuffer(*it->record, rect)) return &*it;
  }
  return nullptr;
}

const FramePresenter::SealedRecord* FramePresenter::shownRecord(const RecordRect& rect) const {
  const SealedRecord* candidate = latestDrawing(rect);
  if (!candidate) return nullptr;
  const std::uint64_t sequence = candidate->record->sequence();
  // The entries after candidate are all newer and filled, up to the end of the array.
  for (const SealedRecord* newer = candidate + 1; newer != sealed_.data() + kHeld; ++newer) {
    if (writesRect(*newer->record, rect)) return nullptr;
  }
  // Writes by records that drew nothing are judged by rect overlap only.
  const bool overwritten = std::any_of(undrawn_.begin(), undrawn_.end(), [&](const UndrawnWrite& write) {
    return write.sequence > sequence &&
           psx::gpu::rectsOverlap({write.x, write.y, write.x + write.width, write.y + write.height}, rect);
  });
  if (overwritten) return nullptr;
  // A current record that drew is the newest held one, already looked at.
  const SealedRecord* newest = newestHeld();
  const bool currentHeld = newest && newest->record == current_;
  if (current_ && !currentHeld && current_->sequence() > sequence && writesRect(*current_, rect)) return nullptr;
  return candidate;
}

const FramePresenter::SealedRecord* FramePresenter::sealed(std::uint64_t sequence) const {
  const auto found = std::find_if(sealed_.begin(), sealed_.end(), [sequence](const SealedRecord& held) {
    return held.record && held.record->sequence() == sequence;
  });
  return found == sealed_.end() ? nullptr : &*found;
}

bool FramePresenter::continuesTo(std::uint64_t from, std::uint64_t to) const {
  return std::all_of(sealed_.begin(), sealed_.end(), [from, to](const SealedRecord& held) {
    // Only held records with sequences in (from, to] are checked, and each must continue from its
    // predecessor.
    return !held.record || held.record->sequence() <= from || held.record->sequence() > to || held.continues;
  });
}

bool FramePresenter::cutBetween(std::uint64_t from, std::uint64_t to) const {
  return std::any_of(sealed_.begin(), sealed_.end(), [from, to](const SealedRecord& held) {
    return held.record && held.record->sequence() > from && held.record->sequence() <= to && held.cut;
  });
}

void FramePresenter::presentRecords(Core& core, std::uint32_t t) {
  Game& game = *core.game;
  // The rect the display shows, clamped into VRAM, decides which held record counts as on screen.
  const RecordRect rect = psx::gpu::clampedVramRect(game.displayPresenter().presentedRect(core));
  const SealedRecord* shown = shownRecord(rect);
  // lastShown_ is taken and cleared here, and set again below only when a held record is found
  // shown.
  const std::optional<std::uint64_t> shownBefore = std::exchange(lastShown_, std::nullopt);
  const SealedRecord* previous = shownBefore ? sealed(*shownBefore) : nullptr;

  ++stability_.presents;
  if (stability_.presents % kPlaycheckEvery == 0 && playcheck.enabled()) {
    quorin::debug(playcheck,
                  "records so far: presents={} in_betweens={} without_in_between={} repeats={} backwards={} stalled={}",
                  stability_.presents, stability_.inBetweens, stability_.withoutInBetween, stability_.repeats,
                  stability_.backwards, stability_.stalled);
  }

  const std::uint64_t now = displayField(game);
  std::int64_t age = 0;
  if (shown) {
    const std::uint64_t sequence = shown->record->sequence();
    lastShown_ = sequence;
    if (shownBefore && sequence == *shownBefore) ++stability_.repeats;
    if (shownBefore && sequence < *shownBefore) ++stability_.backwards;
    game.ownerJournal().observeScreen(core, shown->screenKey);
    // Age moves base back and raises held and every interpolation position by the same count.
    age = fieldsSinceDrawEntry(now, *shown->record);
  } else {
    game.ownerJournal().observeScreen(core, titleScreenKey(core));
  }
  // base estimates the field in which the shown picture started drawing.
  const std::int64_t base = static_cast<std::int64_t>(now) - age;
  const auto presentPlainly = [&] {
    presentCurrent(core, {t, 1}, shown, nullptr, nullptr, 1, 0, false);
    lastBase_ = base;
    presented_ = true;
  };
  // A step of one field leaves no field for an in-between picture.
  if (t <= 1) return presentPlainly();

  std::optional<HeldCause> refusal;
  if (!shown) {
    refusal = HeldCause::kStaleShown;
  } else if (!previous) {
    refusal = HeldCause::kNoPrevious;
  } else if (previous->record->sequence() >= shown->record->sequence() ||
             !continuesTo(previous->record->sequence(), shown->record->sequence())) {
    refusal = HeldCause::kChainBreak;
  }
  if (refusal) {
    ++stability_.withoutInBetween;
    game.ownerJournal().record(core, heldFinding(*refusal), true);
    return presentPlainly();
  }

  ++stability_.inBetweens;
  const FrameRecord& shownRecord = *shown->record;
  const FrameRecord& previousRecord = *previous->record;
  const bool cut = cutBetween(previousRecord.sequence(), shownRecord.sequence());
  // Example: previous began drawing at field 100 and shown at 102, giving 2. Unknown fields, or a
  // gap of 9 or more, use t.
  const std::int64_t interval = intervalFields(previousRecord, shownRecord, t);
  // held is t + age - 1, for example 1 for a two-field step of a record drawn this field.
  const std::int64_t held = static_cast<std::int64_t>(t) + age - 1;

  psx::present::ReplayFrame* replay = core.runtime.replayFrame(core);
  bool blends = false;
  bool synthesizes = false;
  if (cut) {
    game.ownerJournal().record(core, heldFinding(HeldCause::kCut), false);
  } else if (replay && replay->replays(shownRecord.sequence())) {
    // Synthesis is tried only when the replay covers this exact pair and interval; otherwise the
    // step is held without blending.
    synthesizes = replay->covers({shownRecord.sequence(), previousRecord.sequence(), static_cast<std::uint32_t>(interval)});
    blends = synthesizes;
    if (!synthesizes) game.ownerJournal().record(core, heldFinding(HeldCause::kNotReplayed), true);
  } else {
    // Without replay, the verdict judges the pair from their records and the owner ledger, and
    // each of its findings is journaled.
    blends = verdict_.judge(previousRecord, shownRecord, core.ownerLedger());
    for (const OwnerFinding& finding : verdict_.findings()) game.ownerJournal().record(core, finding, !blends);
  }

  bool failed = false;
  const FrameRecord* currentInBetween = nullptr;
  const auto synthesize = [&](std::int64_t position) -> const FrameRecord* {
    // One failed synthesis stops every later one in the step, and positions outside (0, interval)
    // synthesize nothing.
    if (!synthesizes || failed || position <= 0 || position >= interval) return nullptr;
    const FrameRecord* record =
        replay->at(shownRecord, previousRecord, static_cast<std::uint32_t>(position), core.gpu().vram());
    failed = record == nullptr;
    return record;
  };
  if (blends) {
    std::int64_t reach = interval + age;
    if (presented_) reach = std::min(reach, static_cast<std::int64_t>(now) - lastBase_ - 1);
    // latency_ only rises toward held while steps keep blending, and never past reach. Example,
    // first step, t 2, age 0, interval 2, latency_ 0: held is 1 and reach is 2, so latency_
    // becomes 1. The final position 2 reaches the interval and synthesizes nothing, while the one
    // loop picture sits at position 1, fraction 0.5. Two fields later, now - lastBase_ - 1 = 1
    // caps reach at 1, and latency_ stays 1.
    latency_ = saturated(std::min(reach, std::max<std::int64_t>(latency_, held)));
    currentInBetween = synthesize(interval + age + t - 1 - latency_);
    // Built now so that a failure anywhere in the step is known before its
    // first in-between picture is shown.
    for (std::int64_t n = static_cast<std::int64_t>(t) - 2; n >= 1; --n) synthesize(interval + age + n - latency_);
  } else {
    // Without blending, latency_ simply follows held, so a later blend starts from it.
    latency_ = saturated(held);
  }

  double previousFraction = -1;
  // There are t - 1 in-between presents of one field each, with cadence {t, t}, and the step's
  // last field goes to presentCurrent.
  for (std::int64_t k = 0; k <= static_cast<std::int64_t>(std::max(t, 2u)) - 2; ++k) {
    const std::int64_t position = interval + age + k - latency_;
    const FrameRecord* inBetween = synthesize(position);
    const double fraction = clampedFraction(position, interval);
    // A synthesized picture whose fraction does not rise above the last one counts as stalled.
    if (inBetween && fraction <= previousFraction) ++stability_.stalled;
    previousFraction = fraction;
    // composed_ is set only while the in-between is built and is cleared straight after.
    composed_ = inBetween;
    game.displayPresenter().buildInBetween();
    composed_ = nullptr;
    dumpPresent(core, true);
    const FieldCadence cadence{t, t};
    game.displayPresenter().showAt(core.runtime.presentDeadline(core, cadence),
                                 {.fence = commits_,
                                  .shown = shownRecord.sequence(),
                                  .from = previousRecord.sequence(),
                                  .fraction = static_cast<float>(fraction),
                                  .interval = static_cast<std::uint32_t>(interval),
                                  .cadence = cadence,
                                  .inBetween = inBetween != nullptr,
                                  .cut = cut,
                                  .frame = game.frameNumber});
  }

  const double fraction = clampedFraction(interval + age + t - 1 - latency_, interval);
  if (fraction <= previousFraction && !failed) ++stability_.stalled;
  // A failed synthesis drops the in-between, and a cut drops the previous record, so the note then
  // carries no from.
  presentCurrent(core, {t, t}, shown, failed ? nullptr : currentInBetween, cut ? nullptr : previous, fraction,
                 interval, cut);
  // Without a cut or failure, lastBase_ is the earlier of base and now + t - 1 - latency_, which
  // feeds the next step's reach cap.
  lastBase_ = cut || failed ? base : std::min(base, static_cast<std::int64_t>(now) + t - 1 - latency_);
  presented_ = true;
}

void FramePresenter::presentCurrent(Core& core, FieldCadence cadence, const SealedRecord* shown,
                                    const FrameRecord* inBetween, const SealedRecord* from, double fraction,
                                    std::int64_t interval, bool cut) {
  Game& game = *core.game;
  composed_ = inBetween;
  // composedAdvances_ marks a build from a synthesized picture, and both fields reset once the
  // build is done.
  composedAdvances_ = inBetween != nullptr;
  game.displayPresenter().build(psx::present::PresentCompletion::kComplete);
  composed_ = nullptr;
  composedAdvances_ = false;
  dumpPresent(core, false);
  psx::present::PresentNote note{.fence = commits_,
                                 .interval = static_cast<std::uint32_t>(interval),
                                 .cadence = cadence,
                                 .inBetween = inBetween != nullptr,
                                 .cut = cut,
                                 .frame = game.frameNumber};
  if (shown) note.shown = shown->record->sequence();
  // from and fraction are recorded only for a synthesized picture short of the newer record, with
  // a previous record known.
  if (inBetween && from && fraction < 1) {
    note.from = from->record->sequence();
    note.fraction = static_cast<float>(fraction);
  }
  game.displayPresenter().showAt(core.runtime.presentDeadline(core, cadence), note);
}

void FramePresenter::dumpPresent(Core& core, bool inBetween) {
  if (!dumpLog.enabled()) {
    // Disabling the channel resets the count, so re-enabling it captures up to kDumpCap files
    // again.
    dumpCount_ = 0;
    return;
  }
  // -1 marks the cap reached, and capture stays stopped until the channel is turned off.
  if (dumpCount_ < 0) return;
  const std::int64_t first = psx::config::present_dump_first_fence();
  // A first fence of 0 or less dumps from the start.
  if (first > 0 && commits_ < static_cast<std::uint64_t>(first)) return;
  const std::string path =
      fmt::format("scratch/framedump/f{:06}_{:04}_{}.png", commits_, dumpCount_, inBetween ? "interp" : "real");
  if (!Fs::ensureParentDirs(path)) {
    quorin::warn("fps60dump", "cannot create the parent directory of {}; frame not dumped", path);
    return;
  }
  std::string error;
  if (!core.game->displayPresenter().shot(path, error)) {
    quorin::warn("fps60dump", "frame not dumped: {}", error);
    return;
  }
  // Only a successful shot counts toward the cap.
  if (++dumpCount_ >= kDumpCap) {
    quorin::info("fps60dump", "cap ({} files) reached, capture stopped", kDumpCap);
    dumpCount_ = -1;
  }
}

void FramePresenter::reportStability() const {
  // Logs the same counters as the periodic playcheck debug line, at info level.
  quorin::info("playcheck", "records: presents={} in_betweens={} without_in_between={} repeats={} backwards={} stalled={}",
               stability_.presents, stability_.inBetweens, stability_.withoutInBetween, stability_.repeats,
               stability_.backwards, stability_.stalled);
}

}  // namespace psx::frame
