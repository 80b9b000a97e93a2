/*
 * Lets debug commands give knobs a value for this run in the cvar Set layer. set_runtime checks
 * the name and applies the text, and clear_runtime drops that layer so a lower one shows through.
 * layer_name labels a layer for their log lines.
 */
#include "runtime/psx/config/runtime_override.h"

#include "quorin/log.h"
#include "runtime/psx/config/general_knobs.h"

namespace psx::config {
namespace {

constexpr std::string_view kChannel = "cfg";
using quorin::cvar::Layer;

}  // namespace

const char* layer_name(Layer layer) {
  switch (layer) {
    case Layer::kDefault:
      return "default";
    case Layer::kFile:
      return "settings";
    case Layer::kEnvironment:
      return "env";
    case Layer::kSet:
      return "runtime";
  }
  // Reached only for a value outside the four named layers.
  return "?";
}

bool set_runtime(std::string_view name, std::string_view value) {
  quorin::cvar::VarBase* knob = quorin::cvar::find(name);
  // The log module owns its two variables; a value here would not reach it.
  if (!knob || knob == &detail::g_debugChannels || knob == &detail::g_logFile) {
    quorin::warn(kChannel, "runtime: {} is not a knob this registry resolves; ignored", name);
    return false;
  }
  if (!knob->apply(value, Layer::kSet)) {
    quorin::warn(kChannel, "runtime: \"{}\" is not a valid value for {}; ignored", value, name);
    return false;
  }
  // The log shows effective_string rather than the text given, so it reports what the knob made of
  // the value.
  quorin::info(kChannel, "runtime: {} = {} (this run only)", name, knob->effective_string());
  return true;
}

bool clear_runtime(std::string_view name) {
  quorin::cvar::VarBase* knob = quorin::cvar::find(name);
  if (!knob) {
    quorin::warn(kChannel, "runtime: {} is not a knob; ignored", name);
    return false;
  }
  knob->clear(Layer::kSet);
  // After the clear, the log names the value now in effect and the layer it comes from, for
  // example "settings" when the file sets it.
  quorin::info(kChannel, "runtime: {} cleared -> {} [{}]", name, knob->effective_string(), layer_name(knob->layer()));
  return true;
}

void note_runtime_debug_channels(std::string_view list) { detail::g_debugChannels.set(std::string(list), Layer::kSet); }

}  // namespace psx::config
