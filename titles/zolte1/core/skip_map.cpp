/*
 * Watches each delivered field without changing the game: it counts fields, splits them into boot
 * and stage fields by a flag set around the native boot sequence, and counts Start edges. It reads
 * five guest state words and the card timer on each field, and logs one line whenever a state
 * word, the region or a Start edge differs from the previous field. Every 600 fields it logs a
 * running summary. bootSequenceBegin must be paired with bootSequenceEnd; a second begin without
 * an end stops the process.
 */
#include "titles/zolte1/core/skip_map.h"

#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/guest_words.h"

namespace zolte1 {
namespace {

const quorin::Channel skipLog{"skipmap"};

// Holds the guest address of the card screen's layout, 0 while none is laid out; the layout's
// first word is read as its timer.
constexpr std::uint32_t kCardLayoutWord = 0x80075680;
// Shown for the card timer while no card screen is laid out.
constexpr std::uint32_t kNoCardLayout = 0xFFFFFFFFu;
// The card screen takes a skip only once its timer passed this.
constexpr std::uint32_t kCardSkippableAfter = 299;
// Fields between summary lines: the summary appears at fields 600, 1200, 1800 and so on.
constexpr std::uint32_t kSummaryFields = 600;

}  // namespace

// Arming twice means a begin without its end, and the boot and stage counts would then be split
// wrongly, so the process stops.
void SkipMap::bootSequenceBegin() {
  if (boot_) {
    quorin::error("skipmap", "boot sequence observation armed twice");
    std::abort();
  }
  boot_ = true;
  quorin::debug(skipLog, "observing Start edges during guest boot function 0x800127C0");
}

bool SkipMap::onField(Core& core, bool startEdge) {
  const std::uint32_t gameState = core.mem_r32(kGameStateWord);
  const std::uint32_t loadStage = core.mem_r32(kLoadStageWord);
  const std::uint32_t titleMode = core.mem_r32(kTitleModeWord);
  const std::uint32_t titleState = core.mem_r32(kTitleStateWord);
  const std::uint32_t titleSubstate = core.mem_r32(kTitleSubstateWord);
  const std::uint32_t cardLayout = core.mem_r32(kCardLayoutWord);
  // The layout pointer is followed only when it is nonzero.
  const std::uint32_t cardTick = cardLayout != 0 ? core.mem_r32(cardLayout) : kNoCardLayout;
  // A timer of 300 is skippable, 299 is not.
  const bool cardSkippable = cardLayout != 0 && cardTick > kCardSkippableAfter;

  // Every field lands in exactly one of the boot or stage counts, so their sum always equals
  // fields_.
  ++fields_;
  if (boot_) {
    ++bootFields_;
  } else {
    ++stageFields_;
  }
  if (startEdge) ++startEdges_;
  const char* region = boot_ ? "boot" : "stage";

  // The card timer is left out, so a running timer alone logs nothing. The last values start as
  // kUnseen, so the first field logs unless every watched word reads 0xFFFFFFFF.
  const bool changed = gameState != lastGameState_ || loadStage != lastLoadStage_ || titleMode != lastTitleMode_ ||
                       titleState != lastTitleState_ || titleSubstate != lastTitleSubstate_ || startEdge ||
                       boot_ != lastBoot_;
  if (changed) {
    quorin::debug(skipLog,
                  "field={} start_edge={} region={} load_stage={} gamestate={} title[mode={} state={} substate={}] "
                  "card_tick={} card_skippable={} edges={}",
                  fields_, startEdge, region, loadStage, gameState, titleMode, titleState, titleSubstate, cardTick,
                  cardSkippable, startEdges_);
  }
  if (fields_ % kSummaryFields == 0) {
    quorin::debug(skipLog, "scanned {} fields: start_edges={} boot_fields={} stage_fields={} current={}", fields_,
                  startEdges_, bootFields_, stageFields_, region);
  }
  lastGameState_ = gameState;
  lastLoadStage_ = loadStage;
  lastTitleMode_ = titleMode;
  lastTitleState_ = titleState;
  lastTitleSubstate_ = titleSubstate;
  lastBoot_ = boot_;
  // Always true; the observer never claims the field.
  return true;
}

}  // namespace zolte1
