/*
 * Keeps one registry of named knobs behind one mutex and feeds each knob's file, environment and
 * --set layers. Values for names not yet registered wait in pending maps; register_var applies
 * them when the knob arrives, and unregister_var puts the file value back so a knob registered
 * again regains it. load_file parses the settings file and save_file writes it, keeping lines no
 * knob claims. Problems with values go through applyReporting and warnOnce, so each warning text
 * is logged once until reset_for_test.
 */
#include "quorin/cvar.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "quorin/environment.h"
#include "quorin/log.h"
#include "quorin/regular_file.h"
#include "quorin/text.h"
#include "quorin/user_data.h"

namespace quorin::cvar {
namespace {

constexpr std::string_view kChannel = "cvar";

struct State {
  std::mutex mutex;
  std::string prefix;
  std::unordered_map<std::string, VarBase*> knobs;
  std::unordered_map<std::string, std::string> pending_file;
  std::unordered_map<std::string, std::string> pending_set;
  // Lines of the loaded file whose names no registered knob has claimed, kept so save_file writes
  // them back; the ordered map gives sorted names.
  std::map<std::string, std::string> kept_file;
  // The values already warned about: a file loaded again says each once.
  std::set<std::string> told;
};

State& state() {
  // Allocated once and never destroyed, so static knobs registering or unregistering during static
  // initialisation or exit still find it.
  static State* const s = new State();
  return *s;
}

// Uses the prefix current at registration: prefix "APP_" and name "draw.max-fps" give
// "APP_DRAW_MAX_FPS". Only ASCII lower case is raised.
std::string derivedEnvName(const State& s, std::string_view name) {
  std::string env = s.prefix;
  for (const char c : name) {
    if (c == '-' || c == '.') {
      env += '_';
    } else if (c >= 'a' && c <= 'z') {
      env += static_cast<char>(c - 'a' + 'A');
    } else {
      env += c;
    }
  }
  return env;
}

[[noreturn]] void abortWith(std::string_view text) {
  quorin::log(Level::error, kChannel, text);
  std::abort();
}

VarBase& require(const char* name) {
  // A null name is looked up as empty text but reported as "(null)"; an unknown name aborts rather
  // than yielding a fallback.
  const std::string_view wanted = name ? name : "";
  VarBase* var = find(wanted);
  if (!var) abortWith(fmt::format("'{}' is not a registered CVar", name ? name : "(null)"));
  return *var;
}

}  // namespace

namespace detail {

template <>
std::optional<bool> parse<bool>(std::string_view text) {
  const std::string lowered = quorin::text::ascii_lower(quorin::text::trim(text));
  // Empty text is false; any other word gives no value, so the layer is left unset.
  if (lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true") return true;
  if (lowered.empty() || lowered == "0" || lowered == "no" || lowered == "off" || lowered == "false") return false;
  return std::nullopt;
}

template <>
std::optional<long> parse<long>(std::string_view text) {
  const std::string trimmed(quorin::text::trim(text));
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  // Base 0 reads "0x" as hexadecimal and a leading 0 as octal, so "010" is 8; text left after the
  // number refuses the whole value.
  const long value = std::strtol(trimmed.c_str(), &end, 0);
  // Out of range is refused rather than clamped, so the layer below stays.
  if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE) return std::nullopt;
  return value;
}

template <>
std::optional<double> parse<double>(std::string_view text) {
  const std::string trimmed(quorin::text::trim(text));
  if (trimmed.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(trimmed.c_str(), &end);
  if (end != trimmed.c_str() + trimmed.size()) return std::nullopt;
  // A finite text too large for a double is out of range; "inf" itself is
  // a value, and a tiny one that rounds towards zero is kept as rounded.
  if (errno == ERANGE && std::isinf(value)) return std::nullopt;
  return value;
}

template <>
std::optional<std::string> parse<std::string>(std::string_view text) {
  // Every text parses as a string, trimmed.
  return std::string(quorin::text::trim(text));
}

template <>
std::string format<bool>(const bool& value) {
  return value ? "true" : "false";
}

template <>
std::string format<long>(const long& value) {
  return std::to_string(value);
}

// The shortest plain decimal that reads back as the same double, so a saved
// value loads exactly (1e-7 is "0.0000001", 2.5 "2.5", 3.0 "3").
template <>
std::string format<double>(const double& value) {
  char buffer[512];
  // Fixed notation never uses an exponent; the buffer is large enough for the fixed form of any
  // double, which runs to a few hundred characters at most.
  const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

template <>
std::string format<std::string>(const std::string& value) {
  return value;
}

}  // namespace detail

namespace {

// The host and each run load the same settings file and knobs: what is
// wrong with them is said once (once after each test reset). Callers hold
// the registry lock, which guards what has been said.
template <typename... Args>
void warnOnce(std::string_view format, const Args&... args) {
  std::string text = quorin::detail::message(format, args...);
  // told keys on the whole message, so the same problem from another source or with another value
  // is said again.
  if (state().told.insert(text).second) quorin::warn(kChannel, "{}", text);
}

// Callers hold the registry lock.
void applyReporting(VarBase& var, std::string_view text, Layer layer, std::string_view source) {
  const bool applied = var.apply(text, layer);
  // outside_range parses the original text again, since apply has already stored the clamped or
  // default value.
  if (applied && !var.outside_range(text)) return;
  if (!applied) {
    warnOnce("{}: \"{}\" is not a valid value for {}; ignored", source, text, var.name());
    return;
  }
  // The last value is the stored one: with range 0 to 10, nearer end and text "15", the warning
  // says 15 is out of range (0 to 10) and 10 is used.
  warnOnce("{}: {} = {} is out of range ({} to {}); {} is used", source, var.name(), quorin::text::trim(text),
           detail::format(var.range()->minimum), detail::format(var.range()->maximum), var.layer_string(layer));
}

}  // namespace

// These pair with the extern template declarations, so each Var member is compiled only here.
template class Var<bool>;
template class Var<long>;
template class Var<double>;
template class Var<std::string>;

VarBase::VarBase(std::string name, Options options)
    : name_(std::move(name)),
      run_only_(options.run_only),
      range_(options.range),
      options_env_name_(options.env_name) {}

VarBase::~VarBase() = default;

Layer VarBase::layer() const {
  // Scans from the top layer down; the default slot is never cleared, so it ends the search.
  for (std::size_t i = kLayers - 1; i > 0; --i) {
    if (has_[i]) return static_cast<Layer>(i);
  }
  return Layer::kDefault;
}

void VarBase::clear(Layer layer) {
  if (layer != Layer::kDefault) has_[index(layer)] = false;
}

void register_var(VarBase& var) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The same object registering again passes and has whatever waits for it applied.
  const auto [slot, inserted] = s.knobs.emplace(var.name(), &var);
  if (!inserted && slot->second != &var) abortWith(fmt::format("two CVars are both named '{}'", var.name()));

  var.registered_ = true;
  var.env_name_ = var.options_env_name_.empty() ? derivedEnvName(s, var.name()) : var.options_env_name_;

  // Each layer has its own slot, so applying file, environment, then --set only orders the
  // warnings. A run-only knob drops a waiting file value without applying it.
  if (const auto pending = s.pending_file.find(var.name()); pending != s.pending_file.end()) {
    if (!var.run_only()) applyReporting(var, pending->second, Layer::kFile, "config file");
    s.pending_file.erase(pending);
  }
  // The name is claimed now, so the line stops counting as unclaimed, even when a run-only knob
  // discarded it.
  s.kept_file.erase(var.name());
  // The environment is read anew on every registration.
  if (config::present(var.env_name())) {
    applyReporting(var, config::text(var.env_name()), Layer::kEnvironment, var.env_name());
  }
  if (const auto pending = s.pending_set.find(var.name()); pending != s.pending_set.end()) {
    applyReporting(var, pending->second, Layer::kSet, "--set");
    s.pending_set.erase(pending);
  }
}

void unregister_var(VarBase& var) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto found = s.knobs.find(var.name());
  // Another object of the same name, or an unknown name, stays as it is.
  if (found == s.knobs.end() || found->second != &var) return;
  // Only the file layer is carried to a later registration; the --set value is not kept.
  if (!var.run_only() && var.has(Layer::kFile)) s.pending_file[var.name()] = var.layer_string(Layer::kFile);
  s.knobs.erase(found);
  var.registered_ = false;
}

VarBase* find(std::string_view name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The map's key is std::string, so the view is copied for lookup.
  const auto found = s.knobs.find(std::string(name));
  return found == s.knobs.end() ? nullptr : found->second;
}

void enumerate(const std::function<void(VarBase&)>& visit) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Visits in the hash map's order, not by name.
  for (const auto& [name, var] : s.knobs) visit(*var);
}

void set_arg(std::string_view name, std::string_view value) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const auto found = s.knobs.find(std::string(name));
  if (found != s.knobs.end()) {
    applyReporting(*found->second, value, Layer::kSet, "--set");
  } else {
    // A later value for the same waiting name replaces the earlier one.
    s.pending_set[std::string(name)] = value;
  }
}

std::string prefix() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.prefix;
}

void set_prefix(std::string_view prefix) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Environment names already derived keep the old prefix.
  s.prefix = prefix;
}

void reset_for_test() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.prefix.clear();
  s.pending_file.clear();
  s.pending_set.clear();
  s.kept_file.clear();
  s.told.clear();
  // Knobs are forgotten without being touched; clearing told lets every warning appear again.
  s.knobs.clear();
}

void load_file(const std::string& path) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A settings file is a few hundred bytes; whatever is in its place is
  // not waited on nor read without end.
  constexpr std::size_t kMostBytes = 1024 * 1024;
  platform::FileFailure failure;
  const std::optional<std::string> text = platform::read_regular_file(path, kMostBytes, failure);
  if (!text) {
    // A missing file is silent; any other failure warns once.
    if (!failure.absent) warnOnce("{} is not read: {}", path, failure.reason);
    return;
  }
  for (std::size_t at = 0; at < text->size();) {
    // find gives npos for a last line without '\n', which min turns into the end of the text.
    const std::size_t end = std::min(text->find('\n', at), text->size());
    const std::string_view line = quorin::text::trim(std::string_view(*text).substr(at, end - at));
    at = end + 1;
    // Only '#' at the start of a trimmed line marks a comment.
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      warnOnce("{}: ignoring line without '=': {}", path, line);
      continue;
    }
    const std::string name(quorin::text::trim(line.substr(0, equals)));
    const std::string_view value = quorin::text::trim(line.substr(equals + 1));
    // A line such as "= 3" is dropped without a warning.
    if (name.empty()) continue;
    const auto found = s.knobs.find(name);
    if (found == s.knobs.end()) {
      // A later line of the same name replaces an earlier one.
      s.pending_file[name] = value;
      s.kept_file[name] = value;
    } else if (found->second->run_only()) {
      warnOnce("{}: {} is run-only; ignored", path, name);
    } else {
      applyReporting(*found->second, value, Layer::kFile, path);
    }
  }
}

bool save_file(const std::string& path, std::string& error) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::map<std::string, std::string> entries;
  for (const auto& [name, var] : s.knobs) {
    // Only values held in the file layer are saved; defaults and values from the environment or
    // --set are not.
    if (!var->run_only() && var->has(Layer::kFile)) entries.emplace(name, var->layer_string(Layer::kFile));
  }
  // emplace keeps a knob's entry over a kept line of the same name, and the map writes all entries
  // sorted by name.
  for (const auto& [name, value] : s.kept_file) entries.emplace(name, value);

  std::string text(kSettingsHeader);
  text += '\n';
  for (const auto& [name, value] : entries) {
    text += name;
    text += " = ";
    text += value;
    text += '\n';
  }
  return platform::write_file_atomically(path, text, error);
}

std::vector<std::string> unclaimed_file_names() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> names;
  for (const auto& [name, value] : s.kept_file) names.push_back(name);
  return names;
}

}  // namespace quorin::cvar

using quorin::cvar::detail::parse;

bool quorin_cvar_flag(const char* name, bool fallback) {
  // Parses the effective value's text as a flag; text that is no flag word, as from a string or
  // number knob, gives the fallback.
  return parse<bool>(quorin::cvar::require(name).effective_string()).value_or(fallback);
}

long long quorin_cvar_number(const char* name, long long fallback) {
  // Parses as long, so a double knob's "2.5" or any trailing text gives the fallback.
  return parse<long>(quorin::cvar::require(name).effective_string()).value_or(fallback);
}

// The pointer aims into the knob's cached text and lasts until the next effective_string call on
// that knob.
const char* quorin_cvar_text(const char* name) { return quorin::cvar::require(name).effective_string().c_str(); }
