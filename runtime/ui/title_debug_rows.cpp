/*
 * Turns the title's debug menu into menu rows. debugMarkup and aboutMarkup write select-button
 * markup whose "debug:..." targets bind() parses back into one of four RowBinding kinds. Each
 * binding keeps a reference to this object plus indices and calls back into it for its text and
 * steps, so the rows must outlive their bindings. The constructor sizes warpPicks_ and selections_
 * from the menu once, and later lookups check indices against those vectors. Stepping edits the
 * picks; a run row or Go builds a command line, and send passes it to the menu's run, logs the
 * reply and hands it to the callback.
 */
#include "runtime/ui/title_debug_rows.h"

#include <fmt/format.h>

#include <limits>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/ui/markup_text.h"
#include "runtime/ui/menu_row.h"

namespace psx::ui {
namespace {

using psx::game::DebugParam;
using psx::game::DebugParamKind;

// Log channel that send writes each command and its reply to.
constexpr std::string_view kChannel = "rmlui";
// Text of a Go or run row that can be used.
constexpr std::string_view kArrow = "\u2192";
// Text of a Go or run row whose refusal check gives a reason.
constexpr std::string_view kUnavailable = "unavailable";

// placesAt and range call this without checking game_, so they rely on their callers having done
// that check.
psx::game::TitleDebugMenu& menuOf(Game& game) { return game.runtime().debugMenu(); }

// One row. The attribute is "adjust" for stepped values and "action" for run rows. The target is
// what bind() parses later, e.g. "debug:3:1". Label and value go through rmlTextMarkup before they
// enter the markup.
std::string selectButton(std::string_view attribute, std::string_view target, std::string_view label,
                         std::string_view value) {
  return fmt::format("<select-button {}=\"{}\"><key>{}</key><value>{}</value></select-button>", attribute, target,
                     rmlTextMarkup(label), rmlTextMarkup(value));
}

// A hint paragraph gets the "hint" class. The text goes through rmlTextMarkup first.
std::string paragraph(std::string_view text, bool hint) {
  return std::string(hint ? "<p class=\"hint\">" : "<p>") + rmlTextMarkup(text) + "</p>";
}

// Decimal digits only, at least one, within 64 bits.
std::optional<std::uint64_t> indexOf(std::string_view text) {
  // An empty index is rejected, so "debug:" and "debug:warp:" bind nothing.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // This holds exactly when value * 10 + digit fits in 64 bits. After 1844674407370955161, digit
    // 5 still fits and gives the maximum; digit 6 fails because (max - 6) / 10 is
    // 1844674407370955160.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The warp Go row. It ignores the step direction and sends the whole picked path.
class WarpGoBinding final : public RowBinding {
 public:
  explicit WarpGoBinding(TitleDebugRows& rows) : rows_(rows) {}
  bool text(std::string& out) const override {
    out = rows_.warpAvailable() ? kArrow : kUnavailable;
    return true;
  }
  void step(int) override { rows_.warpGo(); }

 private:
  TitleDebugRows& rows_;
};

// One level of the warp path. Arrows move that level's pick, and the row shows the picked place's
// name.
class WarpLevelBinding final : public RowBinding {
 public:
  WarpLevelBinding(TitleDebugRows& rows, std::size_t level) : rows_(rows), level_(level) {}
  bool text(std::string& out) const override {
    out = rows_.warpText(level_);
    return true;
  }
  void step(int direction) override { rows_.warpStep(level_, direction); }
  bool steps_with_arrows() const override { return true; }

 private:
  TitleDebugRows& rows_;
  std::size_t level_;
};

// A verb's run row. Stepping it sends the command line built from the verb's current parameter
// picks.
class DebugRunBinding final : public RowBinding {
 public:
  DebugRunBinding(TitleDebugRows& rows, std::size_t verb) : rows_(rows), verb_(verb) {}
  bool text(std::string& out) const override {
    out = rows_.refused(verb_) ? kUnavailable : kArrow;
    return true;
  }
  void step(int) override { rows_.send(rows_.line(verb_)); }

 private:
  TitleDebugRows& rows_;
  std::size_t verb_;
};

// One parameter of a verb. Arrows cycle its value through the parameter's range.
class DebugParamBinding final : public RowBinding {
 public:
  DebugParamBinding(TitleDebugRows& rows, std::size_t verb, std::size_t param)
      : rows_(rows), verb_(verb), param_(param) {}
  bool text(std::string& out) const override {
    out = rows_.valueText(verb_, param_);
    return true;
  }
  void step(int direction) override { rows_.step(verb_, param_, direction); }
  bool steps_with_arrows() const override { return true; }

 private:
  TitleDebugRows& rows_;
  std::size_t verb_;
  std::size_t param_;
};

}  // namespace

// A null game leaves both vectors empty. Each warp level starts at pick 0. Integer and hex
// parameters start at their lower bound; named and word parameters start at 0, where their range
// begins. All parameters start set, optional ones included.
TitleDebugRows::TitleDebugRows(Game* game, std::function<void(const std::string&)> reply)
    : game_(game), reply_(std::move(reply)) {
  if (game_ == nullptr) return;
  const psx::game::TitleDebugMenu& menu = menuOf(*game_);
  warpPicks_.assign(menu.warpLabels().size(), 0);
  for (const psx::game::DebugVerb& verb : menu.verbs()) {
    std::vector<Selection> picks;
    for (const DebugParam& param : verb.params) {
      const bool bounded = param.kind == DebugParamKind::kInteger || param.kind == DebugParamKind::kHex;
      picks.push_back({bounded ? param.lower : 0, true});
    }
    selections_.push_back(std::move(picks));
  }
}

// For example, readout 3 becomes "debug_readout_3".
std::string TitleDebugRows::readoutId(std::size_t readout) { return "debug_readout_" + std::to_string(readout); }

std::string TitleDebugRows::debugMarkup() const {
  if (game_ == nullptr) return {};
  const psx::game::TitleDebugMenu& menu = menuOf(*game_);
  std::string out;
  // Only the first heading lacks the "spaced" class, because out is still empty when it is
  // written.
  const auto heading = [&out](std::string_view name) {
    out += std::string("<div class=\"section-heading") + (out.empty() ? "" : " spaced") + "\">" +
           rmlTextMarkup(name) + "</div>";
  };
  if (!menu.warpLabels().empty()) {
    heading("Warp");
    for (std::size_t level = 0; level < menu.warpLabels().size(); ++level) {
      out += selectButton("adjust", fmt::format("debug:warp:{}", level), menu.warpLabels()[level], warpText(level));
    }
    // The Go row's value is left empty here; WarpGoBinding supplies its text.
    out += selectButton("action", "debug:warp", "Go", "");
  }
  for (const psx::game::TitleDebugMenu::Section& section : menu.sections()) {
    std::string body;
    for (const std::size_t readout : section.readouts) {
      body += "<div class=\"readout\" id=\"" + readoutId(readout) + "\"></div>";
    }
    for (const std::size_t v : section.verbs) {
      // Section verb indices are checked against verbs() before use. Verbs that are not listed get
      // no rows, even when a section names them.
      if (v >= menu.verbs().size() || !menu.verbs()[v].listed) continue;
      const psx::game::DebugVerb& verb = menu.verbs()[v];
      for (std::size_t j = 0; j < verb.params.size(); ++j) {
        body += selectButton("adjust", fmt::format("debug:{}:{}", v, j), verb.params[j].name, valueText(v, j));
      }
      body += selectButton("action", fmt::format("debug:{}", v), verb.about, "");
    }
    // A section with no readouts and no listed verbs gets no heading.
    if (body.empty()) continue;
    heading(section.name);
    out += body;
  }
  if (out.empty()) out = paragraph("This title declares no debug routes.", true);
  return out;
}

std::string TitleDebugRows::aboutMarkup() const {
  if (game_ == nullptr) return {};
  std::string out;
  if (game_->title != nullptr) {
    out += paragraph(fmt::format("{} ({})", game_->title->displayTitle, game_->title->serial), false);
  }
  if (!game_->productName.empty()) {
    // The product line is a hint only when the title line comes before it.
    out += paragraph(fmt::format("{}, a native port on corvane", game_->productName), game_->title != nullptr);
  }
  for (const std::string& line : menuOf(*game_).aboutLines()) out += paragraph(line, true);
  out += paragraph(fmt::format("Build {}", ZOLTE_BUILD_ID), true);
  return out;
}

// Targets are "debug:warp" (Go), "debug:warp:2" (warp level 2), "debug:5" (run verb 5) and
// "debug:5:1" (parameter 1 of verb 5). The warp form is matched first, so "debug:warpx" binds
// nothing instead of falling through to the verb path.
std::unique_ptr<RowBinding> TitleDebugRows::bind(std::string_view target) {
  if (game_ == nullptr) return nullptr;
  constexpr std::string_view kWarp = "debug:warp";
  constexpr std::string_view kDebug = "debug:";
  if (target.starts_with(kWarp)) {
    if (target == kWarp) return std::make_unique<WarpGoBinding>(*this);
    const std::string_view rest = target.substr(kWarp.size());
    if (!rest.starts_with(':')) return nullptr;
    const std::optional<std::uint64_t> level = indexOf(rest.substr(1));
    if (!level || *level >= warpPicks_.size()) return nullptr;
    return std::make_unique<WarpLevelBinding>(*this, *level);
  }
  if (target.size() < kDebug.size() || !target.starts_with(kDebug)) return nullptr;
  const std::string_view rest = target.substr(kDebug.size());
  const std::size_t colon = rest.find(':');
  // With no colon, substr(0, npos) takes the whole rest as the verb index.
  const std::optional<std::uint64_t> verb = indexOf(rest.substr(0, colon));
  if (!verb || *verb >= selections_.size()) return nullptr;
  if (colon == std::string_view::npos) return std::make_unique<DebugRunBinding>(*this, *verb);
  const std::optional<std::uint64_t> param = indexOf(rest.substr(colon + 1));
  // A further colon, as in "debug:5:1:2", makes indexOf fail, so the target binds nothing.
  if (!param || *param >= selections_[*verb].size()) return nullptr;
  return std::make_unique<DebugParamBinding>(*this, *verb, *param);
}

// Descends from the top places through the children chosen at each level above. For picks {1, 0},
// level 1's places are the children of top place 1. The result is false if a pick on the way is
// past the end, since the core may now report fewer places.
bool TitleDebugRows::placesAt(std::size_t level, std::size_t& count) const {
  std::span<const psx::game::WarpPlace> places = menuOf(*game_).warpPlaces(*game_->core);
  for (std::size_t depth = 0; depth < level; ++depth) {
    if (warpPicks_[depth] >= places.size()) return false;
    places = places[warpPicks_[depth]].children;
  }
  count = places.size();
  return true;
}

std::string TitleDebugRows::warpText(std::size_t level) const {
  if (game_ == nullptr || level >= warpPicks_.size()) return "-";
  std::span<const psx::game::WarpPlace> places = menuOf(*game_).warpPlaces(*game_->core);
  for (std::size_t depth = 0; depth < level; ++depth) {
    if (warpPicks_[depth] >= places.size()) return "-";
    places = places[warpPicks_[depth]].children;
  }
  // A pick beyond the current list shows "-" rather than a name.
  return warpPicks_[level] < places.size() ? places[warpPicks_[level]].name : "-";
}

void TitleDebugRows::warpStep(std::size_t level, int direction) {
  std::size_t count = 0;
  if (game_ == nullptr || level >= warpPicks_.size() || !placesAt(level, count) || count == 0) return;
  const auto n = static_cast<std::int64_t>(count);
  // The stored pick is reduced modulo count first, because the list may have shrunk since it was
  // chosen.
  const std::int64_t pick = static_cast<std::int64_t>(warpPicks_[level] % count);
  // Steps wrap around. With count 3, +1 from pick 2 gives (3 % 3 + 3) % 3 = 0, and -1 from 0 gives
  // (-1 % 3 + 3) % 3 = 2.
  warpPicks_[level] = static_cast<std::uint64_t>(((pick + direction) % n + n) % n);
  // Deeper levels go back to 0, because their lists depend on the pick just changed.
  for (std::size_t deeper = level + 1; deeper < warpPicks_.size(); ++deeper) warpPicks_[deeper] = 0;
}

bool TitleDebugRows::warpAvailable() const {
  if (game_ == nullptr || warpPicks_.empty()) return false;
  std::size_t count = 0;
  // Go needs the deepest level to have places under the current picks.
  if (!placesAt(warpPicks_.size() - 1, count) || count == 0) return false;
  const std::function<std::string(Core&)>& refusal = menuOf(*game_).warpAvailable();
  // A refusal hook that returns an empty string allows the warp; with no hook, the warp is always
  // allowed once the path reaches places.
  return !refusal || refusal(*game_->core).empty();
}

void TitleDebugRows::warpGo() {
  std::string path;
  // Picks {2, 0, 1} send "warp 2/0/1".
  for (const std::uint64_t pick : warpPicks_) path += (path.empty() ? "" : "/") + std::to_string(pick);
  send("warp " + path);
}

TitleDebugRows::Range TitleDebugRows::range(std::size_t verb, std::size_t param) const {
  const DebugParam& p = menuOf(*game_).verbs()[verb].params[param];
  if (p.kind == DebugParamKind::kNamed || p.kind == DebugParamKind::kWord) {
    // Named and word parameters range over 0 to count - 1. With no count hook, count is 0, giving
    // {0, -1}: an empty range that valueText, step and line treat as nothing to pick.
    const std::int32_t count = p.names.count ? p.names.count(*game_->core) : 0;
    return {0, std::int64_t{count} - 1};
  }
  return {p.lower, p.upper};
}

std::string TitleDebugRows::valueText(std::size_t verb, std::size_t param) const {
  if (game_ == nullptr || verb >= selections_.size() || param >= selections_[verb].size()) return "-";
  const Selection& pick = selections_[verb][param];
  const Range r = range(verb, param);
  if (!pick.set || r.upper < r.lower) return "-";
  // The value is clamped because the range may have shrunk since it was picked.
  const std::int64_t v = std::clamp(pick.value, r.lower, r.upper);
  const DebugParam& p = menuOf(*game_).verbs()[verb].params[param];
  switch (p.kind) {
    case DebugParamKind::kInteger:
      return std::to_string(v);
    case DebugParamKind::kHex:
      // Hex 255 shows as "0xFF".
      return fmt::format("0x{:X}", v);
    case DebugParamKind::kNamed: {
      const std::string name = p.names.name ? p.names.name(*game_->core, static_cast<std::int32_t>(v)) : "";
      // A named value with a name shows as "3 - name"; without a name it shows the bare number.
      return name.empty() ? std::to_string(v) : fmt::format("{} - {}", v, name);
    }
    case DebugParamKind::kWord:
      return p.names.name ? p.names.name(*game_->core, static_cast<std::int32_t>(v)) : "";
    case DebugParamKind::kText:
      return "-";
  }
  return "-";
}

void TitleDebugRows::step(std::size_t verb, std::size_t param, int direction) {
  if (game_ == nullptr || verb >= selections_.size() || param >= selections_[verb].size()) return;
  const Range r = range(verb, param);
  if (r.upper < r.lower) return;
  const bool optional = menuOf(*game_).verbs()[verb].params[param].optional;
  const __int128 opt = optional ? 1 : 0;
  // Positions are every value in the range plus, for an optional parameter, an unset position 0.
  // The sum is done in 128 bits because upper - lower + 2 can pass the 64-bit limit; when it does,
  // the step is ignored.
  const __int128 positions = __int128{r.upper} - r.lower + opt + 1;
  if (positions > std::numeric_limits<std::int64_t>::max()) return;
  Selection& pick = selections_[verb][param];
  // Unset sits at position 0, and value lower sits at position opt.
  const __int128 position = pick.set ? opt + (std::clamp(pick.value, r.lower, r.upper) - __int128{r.lower}) : 0;
  const __int128 moved = ((position + direction) % positions + positions) % positions;
  pick.set = moved > 0 || !optional;
  // For optional 0..2 there are 4 positions; +1 from value 2 (position 3) wraps to 0, leaving set
  // false and value -1. For required 5..7, +1 from 7 wraps to 5.
  pick.value = static_cast<std::int64_t>(__int128{r.lower} - opt + moved);
}

std::string TitleDebugRows::line(std::size_t verb) const {
  if (game_ == nullptr || verb >= selections_.size()) return {};
  const psx::game::DebugVerb& v = menuOf(*game_).verbs()[verb];
  std::string out = v.name;
  for (std::size_t j = 0; j < v.params.size(); ++j) {
    const Selection& pick = selections_[verb][j];
    const Range r = range(verb, j);
    const DebugParam& p = v.params[j];
    // The line stops at the first unset, empty-range or text parameter. Later parameters are
    // dropped even when they are set, so arguments stay positional, e.g. "spawn 3 0x1F".
    if (!pick.set || r.upper < r.lower || p.kind == DebugParamKind::kText) break;
    const std::int64_t value = std::clamp(pick.value, r.lower, r.upper);
    switch (p.kind) {
      case DebugParamKind::kHex:
        out += fmt::format(" 0x{:X}", value);
        break;
      case DebugParamKind::kWord:
        // A word parameter sends its name, not its number.
        out += " " + (p.names.name ? p.names.name(*game_->core, static_cast<std::int32_t>(value)) : std::string());
        break;
      default:
        out += " " + std::to_string(value);
        break;
    }
  }
  return out;
}

bool TitleDebugRows::refused(std::size_t verb) const {
  if (game_ == nullptr || verb >= selections_.size()) return false;
  const psx::game::DebugVerb& v = menuOf(*game_).verbs()[verb];
  // A verb is refused only when it has a refusal hook and that hook gives a non-empty reason.
  return v.refusal && !v.refusal(*game_->core).empty();
}

void TitleDebugRows::send(const std::string& command) {
  if (game_ == nullptr) return;
  std::string reply;
  // A command the menu does not run gets this reply in place of the menu's own.
  if (!menuOf(*game_).run(*game_->core, psx::debug::CommandArgs(command), reply)) {
    reply = "not a debug verb: " + command;
  }
  quorin::info(kChannel, "debug menu '{}': {}", command, reply);
  if (reply_) reply_(reply);
}

}  // namespace psx::ui
