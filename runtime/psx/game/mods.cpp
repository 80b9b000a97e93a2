#include "runtime/psx/game/mods.h"

#include <optional>
#include <string_view>

#include "quorin/cvar.h"
#include "quorin/log.h"
#include "runtime/psx/config/registration.h"
#include "runtime/psx/config/settings.h"

namespace {

using quorin::cvar::Layer;
using quorin::cvar::Var;

constexpr quorin::cvar::Options saved(std::string_view environment,
                                      std::optional<quorin::cvar::Range> range = std::nullopt) {
  return {.run_only = false, .env_name = environment, .range = range};
}

// The ranges are those `reload` and the selector's layout use in full, each
// with what they make of a value outside: an aspect or widescreen choice
// outside falls back to its default, a scale or a share to the nearer end.
constexpr auto kToDefault = quorin::cvar::Range::Outside::kDefault;
Var<long> g_aspect{"aspect", 0, saved("CORVANE_ASPECT", {{0, 3, kToDefault}})};
Var<long> g_widescreen{"widescreen", 0, saved("CORVANE_WIDESCREEN", {{0, 1, kToDefault}})};
Var<long> g_ires{"ires", 1, saved("CORVANE_IRES", {{0, 4}})};
Var<bool> g_fps60{"fps60", false, saved("CORVANE_FPS60")};
Var<bool> g_depth{"depth", true, saved("CORVANE_DEPTH")};
Var<double> g_selectedShare{"picker_selected_share", 0.6, saved("CORVANE_PICKER_SELECTED_SHARE", {{0, 1}})};
Var<double> g_slant{"picker_slant", 0.1, saved("CORVANE_PICKER_SLANT")};
Var<double> g_widthResponse{"picker_width_response", 0.25, saved("CORVANE_PICKER_WIDTH_RESPONSE", {{0.01, 1}})};

const psx::config::Registration g_registration{
    g_aspect, g_widescreen, g_ires, g_fps60, g_depth, g_selectedShare, g_slant, g_widthResponse,
};

constexpr std::string_view kFps60Channel = "fps60";

const char* fps60Source() { return g_fps60.has(Layer::kEnvironment) ? "CORVANE_FPS60" : "settings"; }

// A field is written back only when it differs from what the knob says now,
// so a setting the player never touched keeps following its default.
template <typename T>
void keepInFile(Var<T>& knob, T field) {
  if (field != knob.get()) knob.set(field, Layer::kFile);
}

void keepInFile(Var<double>& knob, float field) {
  // Compared as the float the field holds; a NaN always differs.
  if (field != static_cast<float>(knob.get())) knob.set(field, Layer::kFile);
}

}  // namespace

namespace psx::game {

std::int64_t snappedToStep(const TitleIntSetting& setting, std::int64_t value) {
  // Wide enough that no span or half step of 64-bit bounds overflows.
  using Wide = __int128;
  const Wide minimum = setting.minimum;
  const Wide maximum = setting.maximum;
  const Wide step = setting.step;
  if (step <= 0 || value <= minimum || maximum <= minimum) return setting.minimum;
  const Wide span = maximum - minimum;
  const Wide highest = minimum + (span - span % step);
  if (value >= maximum) return static_cast<std::int64_t>(highest);
  const Wide offset = Wide{value} + step / 2 - minimum;
  const Wide nearest = minimum + (offset - offset % step);
  return static_cast<std::int64_t>(nearest > maximum ? highest : nearest);
}

}  // namespace psx::game

void Mods::init(bool interpolates) {
  if (initialised_) return;
  initialised_ = true;
  interpolates_ = interpolates;
  psx::config::load_settings();
  for (const psx::game::TitleIntSetting& setting : titleSettings_) {
    Var<long>* knob = setting.knob;
    if (knob == nullptr || !knob->has(Layer::kFile)) continue;
    knob->set(psx::game::snappedToStep(setting, knob->layer_value(Layer::kFile)), Layer::kFile);
  }
  reload();
  if (!interpolates_ && g_fps60.get()) {
    quorin::warn(kFps60Channel, "interpolated 60fps refused: this title declares no temporal interpolation (source: {})",
                 fps60Source());
  }
  if (fps60) quorin::info(kFps60Channel, "per-object interpolated 60fps on (source: {})", fps60Source());
}

void Mods::reload() {
  const long aspectKnob = g_aspect.get();
  aspect = aspectKnob >= 0 && aspectKnob <= 3 ? static_cast<std::int32_t>(aspectKnob) : 0;
  widescreen = g_widescreen.get() == 1;
  const long iresKnob = g_ires.get();
  ires = iresKnob < 0 ? 0 : iresKnob > 4 ? 4 : static_cast<std::int32_t>(iresKnob);
  fps60 = interpolates_ && g_fps60.get();
  depth = g_depth.get();
  selectedShare = static_cast<float>(g_selectedShare.get());
  slant = static_cast<float>(g_slant.get());
  widthResponse = static_cast<float>(g_widthResponse.get());
}

bool Mods::save() {
  keepInFile(g_aspect, long{aspect});
  keepInFile(g_widescreen, long{widescreen});
  keepInFile(g_ires, long{ires});
  keepInFile(g_depth, depth);
  if (interpolates_) keepInFile(g_fps60, fps60);
  keepInFile(g_selectedShare, selectedShare);
  keepInFile(g_slant, slant);
  keepInFile(g_widthResponse, widthResponse);
  return psx::config::save_settings();
}
