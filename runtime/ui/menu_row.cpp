/*
 * Binds menu rows to what they control and keeps their shown values current. A MenuRow owns a
 * RowBinding: update() writes the binding's text into the row's "value" element, and step()
 * forwards to the binding and then refreshes. ModToggleBinding cycles an enhancement field of
 * Mods, or fullscreen, through ModRowModel and the kToggleRows table; TitleSettingBinding moves a
 * title integer setting by its step and saves the mods; ActionBinding runs a callback. describe()
 * builds a one-line debug summary of a row.
 */
#include "runtime/ui/menu_row.h"

#include <array>
#include <optional>

#include "quorin/cvar.h"
#include "runtime/psx/config/display_knobs.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/title_int_setting.h"
#include "veneer/element.h"
#include "veneer/markup/entities.h"

namespace psx::ui {
namespace {

// Each value list is indexed by the field's stored value, so the order of the names matches the
// values they stand for.
constexpr std::array<std::string_view, 2> kOffOn = {"Off", "On"};
constexpr std::array<std::string_view, 4> kAspectNames = {"Vanilla", "16:9", "21:9", "Auto"};
constexpr std::array<std::string_view, 2> kWidescreenNames = {"Extend", "Crop"};
constexpr std::array<std::string_view, 5> kIresNames = {"Auto", "Vanilla", "X2", "X3", "X4"};

// One enhancement toggle over a Mods field.
struct ToggleRow {
  std::string_view name;
  std::span<const std::string_view> values;
  // fallback is the index shown when the stored value is outside the names list.
  std::int32_t fallback;
  std::int32_t (*read)(const Mods&);
  void (*write)(Mods&, std::int32_t);
  // Null: always offered.
  bool (*offered)(Game&);
};

// rowNamed searches in order and the first match wins, so names must not repeat.
const std::array<ToggleRow, 5> kToggleRows = {{
    {"aspect", kAspectNames, 0, [](const Mods& m) { return m.aspect; }, [](Mods& m, std::int32_t v) { m.aspect = v; },
     nullptr},
    {"widescreen", kWidescreenNames, 0, [](const Mods& m) { return std::int32_t{m.widescreen}; },
     [](Mods& m, std::int32_t v) { m.widescreen = v != 0; }, [](Game& g) { return g.cropOffered; }},
    {"ires", kIresNames, 1, [](const Mods& m) { return m.ires; }, [](Mods& m, std::int32_t v) { m.ires = v; },
     nullptr},
    {"fps60", kOffOn, 0, [](const Mods& m) { return std::int32_t{m.fps60}; },
     [](Mods& m, std::int32_t v) { m.fps60 = v != 0; },
     [](Game& g) { return g.mods().interpolates(); }},
    {"depth", kOffOn, 1, [](const Mods& m) { return std::int32_t{m.depth}; },
     [](Mods& m, std::int32_t v) { m.depth = v != 0; }, [](Game& g) { return g.nativeDepthOffered; }},
}};

// Fullscreen is not in the table: it reads and writes the display config, not Mods.
constexpr std::string_view kFullscreen = "fullscreen";

const ToggleRow* rowNamed(std::string_view name) {
  for (const ToggleRow& row : kToggleRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Falls back to the raw inner RML when decoding fails.
std::string decoded(const veneer::Element* element) {
  if (element == nullptr) return {};
  std::string error;
  const std::string rml = element->innerRml();
  const std::optional<std::string> text = veneer::markup::decode_rml(rml, error);
  return text ? *text : rml;
}

// A setting without a knob reads as its minimum.
std::int64_t currentValue(const psx::game::TitleIntSetting& setting) {
  return setting.knob != nullptr ? setting.knob->get() : setting.minimum;
}

class ModToggleBinding final : public RowBinding {
 public:
  ModToggleBinding(Game* game, std::string name) : game_(game), name_(std::move(name)) {}
  // Without a game the row is unavailable, so its pane hides it.
  bool available() const override { return game_ != nullptr && ModRowModel::available(*game_, name_); }
  bool text(std::string& out) const override { return game_ != nullptr && ModRowModel::value_text(*game_, name_, out); }
  // The direction is ignored: every step cycles forward one value.
  void step(int) override {
    if (game_ != nullptr) ModRowModel::toggle(*game_, name_);
  }

 private:
  Game* game_;
  std::string name_;
};

class TitleSettingBinding final : public RowBinding {
 public:
  TitleSettingBinding(const psx::game::TitleIntSetting& setting, Game* game) : setting_(setting), game_(game) {}
  bool text(std::string& out) const override {
    out = setting_.text();
    return true;
  }
  void step(int direction) override {
    step_title_setting(setting_, direction);
    if (game_ != nullptr) game_->mods().save();
  }
  // Left and Right step a title setting; the other two bindings here do not override this.
  bool steps_with_arrows() const override { return true; }

 private:
  const psx::game::TitleIntSetting& setting_;
  Game* game_;
};

class ActionBinding final : public RowBinding {
 public:
  ActionBinding(std::function<void()> run, std::function<bool()> available)
      : run_(std::move(run)), available_(std::move(available)) {}
  // No availability callback means always available.
  bool available() const override { return !available_ || available_(); }
  void step(int) override {
    if (run_) run_();
  }

 private:
  std::function<void()> run_;
  std::function<bool()> available_;
};

}  // namespace

MenuRow::MenuRow(veneer::Element* element, std::unique_ptr<RowBinding> binding,
                 std::function<void(MenuRow&)> clicked)
    : Component(element), binding_(std::move(binding)), clicked_(std::move(clicked)) {
  // With no element there is no value element and no click listener.
  if (element == nullptr) return;
  value_ = element->querySelector("value");
  listen(nullptr, veneer::EventId::Click, [this](veneer::Event&) {
    if (clicked_) clicked_(*this);
  });
}

void MenuRow::update() {
  std::string text;
  // When the binding has no text, the value element keeps what it shows.
  if (binding_ && binding_->text(text)) set_text(value_, text);
  Component::update();
}

void MenuRow::step(int direction) {
  if (binding_) binding_->step(direction);
  // Refreshes at once so the new value shows without waiting for the next update.
  update();
}

std::string MenuRow::describe() const {
  const veneer::Element* row = element();
  if (row == nullptr) return "<no element>";
  std::string kind = "INERT";
  std::string target;
  // The first non-empty of these attributes names the kind; with none the row is INERT.
  for (const char* attribute : {"action", "toggle", "adjust"}) {
    const std::string value = row->attributeText(attribute, "");
    if (!value.empty()) {
      kind = attribute;
      target = value;
      break;
    }
  }
  std::string line = kind + "=\"" + target + "\" \"" + decoded(row->querySelector("key")) + " = " + decoded(value_) +
                     "\"";
  if (!binding_) line += "   <-- NO BINDING (inert)";
  return line;
}

namespace ModRowModel {

bool knows(std::string_view name) { return name == kFullscreen || rowNamed(name) != nullptr; }

bool available(Game& game, std::string_view name) {
  const ToggleRow* row = rowNamed(name);
  // Unknown names, fullscreen among them, count as available.
  return row == nullptr || row->offered == nullptr || row->offered(game);
}

bool value_text(Game& game, std::string_view name, std::string& out) {
  if (name == kFullscreen) {
    out = kOffOn[psx::config::fullscreen() ? 1 : 0];
    return true;
  }
  const ToggleRow* row = rowNamed(name);
  if (row == nullptr) return false;
  std::int32_t index = row->read(game.mods());
  // For example, an aspect stored as 7 is outside the four names, so fallback 0 shows "Vanilla".
  if (index < 0 || index >= static_cast<std::int32_t>(row->values.size())) index = row->fallback;
  // A crop the title cannot draw shows as what the player gets.
  if (name == "widescreen" && !available(game, name)) index = 0;
  out = row->values[static_cast<std::size_t>(index)];
  return true;
}

void toggle(Game& game, std::string_view name) {
  if (name == kFullscreen) {
    psx::config::setFullscreen(!psx::config::fullscreen());
    return;
  }
  const ToggleRow* row = rowNamed(name);
  if (row == nullptr || !available(game, name)) return;
  Mods& mods = game.mods();
  const auto count = static_cast<std::int32_t>(row->values.size());
  // Wraps past the last value: aspect 3 ("Auto") becomes (3 + 1) % 4 = 0 ("Vanilla"). Saved after
  // every change.
  row->write(mods, (row->read(mods) + 1) % count);
  mods.save();
}

// The extra one is fullscreen.
int toggle_count() { return static_cast<int>(kToggleRows.size()) + 1; }

}  // namespace ModRowModel

void step_title_setting(const psx::game::TitleIntSetting& setting, int direction) {
  if (setting.knob == nullptr) return;
  std::int64_t value = setting.minimum;
  // With no positive step or an empty range, the knob is set to the minimum.
  if (setting.step > 0 && setting.maximum > setting.minimum) {
    // Widened to __int128 so adding direction times step cannot overflow int64 before clamping.
    // For example, a snapped value of 8 with step 4 and maximum 10 moving up gives 12, clamped to
    // 10 and then snapped again.
    const __int128 moved = __int128{psx::game::snappedToStep(setting, currentValue(setting))} +
                           __int128{direction} * setting.step;
    const std::int64_t clamped = moved <= setting.minimum   ? setting.minimum
                                 : moved >= setting.maximum ? setting.maximum
                                                            : static_cast<std::int64_t>(moved);
    value = psx::game::snappedToStep(setting, clamped);
  }
  // Written on the File layer.
  setting.knob->set(static_cast<long>(value), quorin::cvar::Layer::kFile);
}

std::unique_ptr<RowBinding> make_mod_toggle_binding(Game* game, std::string name) {
  return std::make_unique<ModToggleBinding>(game, std::move(name));
}

std::unique_ptr<RowBinding> make_title_setting_binding(const psx::game::TitleIntSetting& setting, Game* game) {
  return std::make_unique<TitleSettingBinding>(setting, game);
}

// A null availability callback makes the row always available.
std::unique_ptr<RowBinding> make_action_binding(std::function<void()> run, std::function<bool()> available) {
  return std::make_unique<ActionBinding>(std::move(run), std::move(available));
}

}  // namespace psx::ui
