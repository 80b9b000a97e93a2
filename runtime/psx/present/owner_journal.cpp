/*
 * Merges each ownership finding of a run into rows keyed by screen, writer site, reason, cause,
 * entry and ordering table, counting how often each row came up and how often it cost an interval.
 * record finds or appends the matching row and widens its counts. observeScreen keeps the current
 * screen index and rewrites the file through flush whenever the shown screen changes and rows
 * exist. describe ranks the rows for a summary. All methods share rows_, screens_ and current_,
 * and record observes the screen itself if no screen was observed before it.
 */
#include "runtime/psx/present/owner_journal.h"

#include <algorithm>
#include <ctime>
#include <numeric>
#include <utility>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/title_debug_menu.h"

namespace psx::present {
namespace {

constexpr std::string_view kChannel = "owners";
const quorin::Channel ownersLog{kChannel};

// Digits only, as year, month and day, a dash, then hour, minute and second: 15 characters, so the
// 32-byte buffer always holds them.
std::string localStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// 0 when the title's debug menu gives no screen-key function.
std::uint64_t currentScreenKey(Core& core) {
  const auto& key = core.runtime.debugMenu().screenKey();
  return key ? key(core) : 0;
}

// Empty when the title gives no route function; observeScreen then logs "(no route)".
std::string screenName(Core& core, std::uint64_t key) {
  const auto& route = core.runtime.debugMenu().screenRoute();
  return route ? route(core, key) : std::string();
}

// The writer's site as a row keeps it; a finding without a writer stands
// for its entry routine.
void takeWriter(Core& core, const OwnerFinding& finding, OwnerRow& row) {
  // A writer known to the ledger gives the whole site; otherwise only the entry stands in, and an
  // entry the catalog cannot resolve leaves a default image identity.
  if (const GuestWriter* writer = core.ownerLedger().writer(finding.writer)) {
    row.kind = writer->kind;
    row.blockPc = writer->blockPc;
    row.function = writer->function;
    row.dispatched = writer->dispatched;
    row.image = writer->image;
    row.revision = writer->revision;
    return;
  }
  row.function = finding.entry;
  if (finding.entry != 0) row.image = core.imageCatalog().resolve(finding.entry).value_or(psx::cpu::ImageIdentity{});
}

// A row's site is its function, or its block PC when the function is 0. Buckets, writer id,
// primitive count, sample packet and GP0 command are not compared, so findings that differ only in
// them merge into one row.
bool sameRow(const OwnerRow& row, const OwnerRow& candidate) {
  const auto site = [](const OwnerRow& r) { return r.function != 0 ? r.function : r.blockPc; };
  return row.screen == candidate.screen && row.finding.reason == candidate.finding.reason &&
         row.finding.cause == candidate.finding.cause && row.finding.entry == candidate.finding.entry &&
         row.finding.table == candidate.finding.table && row.kind == candidate.kind && site(row) == site(candidate) &&
         row.dispatched == candidate.dispatched;
}

// Prints -1 for the 0xFFFF "no table" value.
int tableNumber(std::uint16_t table) { return table == 0xFFFF ? -1 : table; }

const char* causeSlash(HeldCause cause) { return cause == HeldCause::kNone ? "" : "/"; }

}  // namespace

OwnerJournal::OwnerJournal() : OwnerJournal(localStamp()) {}

OwnerJournal::OwnerJournal(std::string runStamp) : runStamp_(std::move(runStamp)) {
  rows_.reserve(kMaxRows);
  screens_.reserve(kMaxScreens);
}

void OwnerJournal::observeScreen(Core& core, std::uint64_t key) {
  // The same key again does nothing; a new key writes out the rows so far before switching
  // screens.
  if (observed_ && shownKey_ == key) return;
  if (observed_ && !rows_.empty()) flush(core);
  observed_ = true;
  shownKey_ = key;
  const auto known = std::find_if(screens_.begin(), screens_.end(), [key](const Screen& s) { return s.key == key; });
  if (known != screens_.end()) {
    current_ = static_cast<std::uint64_t>(known - screens_.begin());
    return;
  }
  // Past capacity, new screens count on screen 0, while shownKey_ still holds the real key so the
  // next change is seen.
  if (screens_.size() >= kMaxScreens) {
    current_ = 0;
    return;
  }
  screens_.push_back({key, screenName(core, key)});
  current_ = screens_.size() - 1;
  // Each new screen and row is a developer's trail, kept on the channel: the
  // journal's summary and file hold them, and a player who turned on in-between
  // frames has nothing to do about them.
  if (!ownersLog.enabled()) return;
  const std::string& name = screens_.back().name;
  quorin::debug(ownersLog, "screen {} (key 0x{:X}): {}", current_, key, name.empty() ? "(no route)" : name);
}

void OwnerJournal::record(Core& core, const OwnerFinding& finding, bool lost) {
  if (ownersLog.enabled()) {
    quorin::debug(ownersLog, "record {}/{} lost={}", ownerReasonName(finding.reason), heldCauseName(finding.cause),
                  lost ? 1 : 0);
  }
  // A finding before any screen was observed fetches the current key itself.
  if (!observed_) observeScreen(core, currentScreenKey(core));
  OwnerRow candidate;
  candidate.finding = finding;
  candidate.screen = current_;
  takeWriter(core, finding, candidate);
  std::uint32_t field = 0;
  std::uint64_t present = 0;
  // Without a running game, field and present stay 0 for the row.
  if (Game* game = core.game) {
    field = static_cast<std::uint32_t>(game->timing().displayField().field);
    present = game->framePresenter().stability().presents;
  }
  auto row = std::find_if(rows_.begin(), rows_.end(), [&](const OwnerRow& r) { return sameRow(r, candidate); });
  if (row == rows_.end()) {
    // Once full, new distinct findings are dropped with a single warning, but rows already held
    // keep counting.
    if (rows_.size() >= kMaxRows) {
      if (!rowsFull_) {
        rowsFull_ = true;
        quorin::warn(kChannel, "{} rows held; later findings are dropped", kMaxRows);
      }
      return;
    }
    candidate.firstField = candidate.lastField = field;
    candidate.firstPresent = candidate.lastPresent = present;
    rows_.push_back(candidate);
    row = rows_.end() - 1;
    if (ownersLog.enabled()) {
      quorin::debug(ownersLog,
                    "new row: {}{}{} {} fn=0x{:08X} block=0x{:08X} dispatched=0x{:08X} entry=0x{:08X} ot={}:{}-{} "
                    "packet=0x{:08X} cmd=0x{:02X} screen={}",
                    ownerReasonName(finding.reason), causeSlash(finding.cause), heldCauseName(finding.cause),
                    writerKindName(row->kind), row->function, row->blockPc, row->dispatched, finding.entry,
                    tableNumber(finding.table), finding.bucketMin, finding.bucketMax, finding.samplePacket,
                    finding.gp0Command, current_ < screens_.size() ? screens_[current_].name : std::string());
    }
  }
  ++row->intervals;
  if (lost) ++row->intervalsLost;
  row->primitivesTotal += finding.primitives;
  row->primitivesMaxPerInterval = std::max(row->primitivesMaxPerInterval, finding.primitives);
  // For a new row these are no-ops, since its buckets were copied from this finding; later
  // findings only widen them.
  row->finding.bucketMin = std::min(row->finding.bucketMin, finding.bucketMin);
  row->finding.bucketMax = std::max(row->finding.bucketMax, finding.bucketMax);
  row->lastField = field;
  row->lastPresent = present;
}

std::string OwnerJournal::describe(std::size_t limit) const {
  // Stable, so ties keep insertion order: rows losing 3, 5 and 3 intervals print as the second,
  // first, then third.
  std::string text = fmt::format("{} row(s), most intervals lost first\n", rows_.size());
  std::vector<std::size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return rows_[a].intervalsLost > rows_[b].intervalsLost; });
  // A limit of 0 leaves only the header line.
  order.resize(std::min(limit, order.size()));
  for (const std::size_t i : order) {
    const OwnerRow& row = rows_[i];
    const OwnerFinding& f = row.finding;
    text += fmt::format(
        "{:>6} lost {:>6} seen {}{}{} {} fn=0x{:08X} block=0x{:08X} dispatched=0x{:08X} entry=0x{:08X} ot={}:{}-{} "
        "prims/interval<={} screen='{}'\n",
        row.intervalsLost, row.intervals, ownerReasonName(f.reason), causeSlash(f.cause), heldCauseName(f.cause),
        writerKindName(row.kind), row.function, row.blockPc, row.dispatched, f.entry, tableNumber(f.table), f.bucketMin,
        f.bucketMax, row.primitivesMaxPerInterval, row.screen < screens_.size() ? screens_[row.screen].name : "");
  }
  return text;
}

void OwnerJournal::flush(Core& core) {
  const std::string target = path(core);
  if (ownersLog.enabled()) quorin::debug(ownersLog, "flush {} row(s) to '{}'", rows_.size(), target);
  // The path is computed and logged even when nothing is written; an empty path or no rows returns
  // without a message.
  if (target.empty() || rows_.empty()) return;
  std::string error;
  if (!writeJsonl(core, target, error)) {
    quorin::warn(kChannel, "could not write {}: {}", target, error);
    return;
  }
  quorin::info(kChannel, "{} row(s) across {} screen(s) written to {}", rows_.size(), screens_.size(), target);
}

}  // namespace psx::present
