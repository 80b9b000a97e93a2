/*
 * Implements the selector's debug-menu runtime: verbs that list titles, request a title to start,
 * and request a selection move. Replies are built at once, but pick and select only store requests
 * in pick_, panel_ and step_, which the take methods hand over and reset. setContent swaps the
 * panel source and drops every pending request, so requests never carry over to different content.
 */
#include "runtime/psx/host/picker_runtime.h"

#include <fmt/format.h>

#include <iterator>
#include <utility>

#include "runtime/psx/catalog/title_availability.h"
#include "runtime/psx/host/picker_content.h"

namespace psx::host {

namespace {

constexpr std::string_view kNotUp = "refused: the selector is not up";
// Counts the step words, so the select completions can list them before the slugs.
constexpr auto kStepCount = static_cast<std::int32_t>(std::size(PickerRuntime::kSteps));

}  // namespace

PickerRuntime::PickerRuntime() {
  using psx::game::DebugCall;
  using psx::game::DebugNames;
  using psx::game::DebugParam;
  using psx::game::DebugVerb;
  // Completion names for pick: one per panel, each its slug.
  const DebugNames slugs{[this](Core&) { return panelCount(); },
                         [this](Core&, std::int32_t i) { return panelSlug(i); }};
  // Completion names for select: indices below kStepCount give the step words, higher ones the
  // panel slugs shifted down; with two steps, index 3 is panel 1's slug.
  const DebugNames stepsThenSlugs{
      [this](Core&) { return kStepCount + panelCount(); },
      [this](Core&, std::int32_t i) {
        return i < kStepCount ? std::string(kSteps[static_cast<std::size_t>(i)]) : panelSlug(i - kStepCount);
      }};
  menu_.section("Title Selection");
  menu_.verb(DebugVerb{.name = "picker",
                       .about = "List the titles",
                       .handler = [this](DebugCall& call) { call.reply = listing(); }});
  menu_.verb(DebugVerb{.name = "pick",
                       .about = "Start a title",
                       .params = {DebugParam::word("title", slugs)},
                       .handler = [this](DebugCall& call) { call.reply = pick(call.slots[0].text); },
                       .listed = true});
  menu_.verb(DebugVerb{.name = "select",
                       .about = "Move the selection",
                       .params = {DebugParam::word("panel", stepsThenSlugs)},
                       .handler = [this](DebugCall& call) { call.reply = select(call.slots[0].text); }});
}

void PickerRuntime::setContent(const PickerContent* content) {
  content_ = content;
  pick_.reset();
  panel_.reset();
  step_ = 0;
}

std::int32_t PickerRuntime::panelCount() const { return content_ != nullptr ? content_->panelCount() : 0; }

std::string PickerRuntime::panelSlug(std::int32_t panel) const {
  if (content_ == nullptr || panel < 0 || panel >= content_->panelCount()) return {};
  return std::string(content_->panelTitle(panel).title->slug);
}

std::string PickerRuntime::listing() const { return content_ != nullptr ? content_->listing() : std::string(kNotUp); }

std::string PickerRuntime::pick(std::string_view word) {
  if (content_ == nullptr) return std::string(kNotUp);
  std::string reason;
  const TitleAvailability* title = content_->findAvailable(word, reason);
  // A refused pick leaves any earlier queued pick in place.
  if (title == nullptr) return "refused: " + reason;
  pick_ = std::string(title->title->slug);
  return fmt::format("ok: starting {}", *pick_);
}

std::string PickerRuntime::select(std::string_view word) {
  if (panelCount() == 0) return "refused: there are no panels to select";
  if (word == "right" || word == "left") {
    // Steps accumulate until taken: two "right" and one "left" queue a net step of +1.
    step_ += word == "right" ? 1 : -1;
    return fmt::format("ok: step {}", word);
  }
  // Any other word is looked up as a slug; a word with no panel queues -1. A non-zero panel count
  // means content_ is set here.
  panel_ = content_->panelOf(word);
  return fmt::format("ok: panel {} ({})", *panel_, word);
}

// Each take returns the pending value and resets it in one step, so each request is delivered
// once.
std::int32_t PickerRuntime::takeStep() { return std::exchange(step_, 0); }

std::optional<std::int32_t> PickerRuntime::takePanel() { return std::exchange(panel_, std::nullopt); }

std::optional<std::string> PickerRuntime::takePick() { return std::exchange(pick_, std::nullopt); }

}  // namespace psx::host
