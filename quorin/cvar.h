#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Typed knobs. Each knob holds one value slot per layer; the highest layer
// holding a value wins. Knobs are static objects registered at static
// initialisation; values that arrive before a knob registers wait for it.
namespace quorin::cvar {

enum class Layer : std::uint8_t { kDefault = 0, kFile = 1, kEnvironment = 2, kSet = 3 };
inline constexpr std::size_t kLayers = 4;

// The values a number knob's reader makes full use of, ends included.
struct Range {
  // What the reader makes of a number outside: the nearer end, or the
  // knob's default (a choice among a few settings, where no end is nearer).
  enum class Outside : std::uint8_t { kNearerEnd, kDefault };
  double minimum = 0;
  double maximum = 0;
  Outside outside = Outside::kNearerEnd;
};

struct Options {
  // Never read from nor written to the settings file.
  bool run_only = false;
  // The variable feeding the environment layer; empty derives it from the name.
  std::string_view env_name;
  // A number outside is stored as the value its reader uses instead (the
  // range says which), so what the knob reports is what the run uses, and
  // the registry's readers of the settings file, the environment and --set
  // warn of it. NaN lies in no range and does not parse.
  std::optional<Range> range;
};

class VarBase {
 public:
  VarBase(std::string name, Options options);
  VarBase(const VarBase&) = delete;
  VarBase& operator=(const VarBase&) = delete;
  virtual ~VarBase();

  // Parses the text and, when it parses, stores it in that layer.
  virtual bool apply(std::string_view text, Layer layer) = 0;
  // True when the text is a number outside the knob's range.
  virtual bool outside_range(std::string_view text) const = 0;
  // The layer's value formatted, or empty text when the layer holds none.
  virtual std::string layer_string(Layer layer) const = 0;
  // The effective value formatted; valid until the next call on this knob.
  virtual const std::string& effective_string() const = 0;

  const std::string& name() const { return name_; }
  const std::string& env_name() const { return env_name_; }
  bool run_only() const { return run_only_; }
  const std::optional<Range>& range() const { return range_; }
  bool registered() const { return registered_; }
  bool has(Layer layer) const { return has_[index(layer)]; }
  Layer layer() const;
  // Empties a layer; the default layer always holds a value.
  void clear(Layer layer);

 protected:
  static std::size_t index(Layer layer) { return static_cast<std::size_t>(layer); }
  void mark(Layer layer) { has_[index(layer)] = true; }

 private:
  friend void register_var(VarBase& var);
  friend void unregister_var(VarBase& var);

  std::string name_;
  bool run_only_;
  std::optional<Range> range_;
  std::string options_env_name_;
  std::string env_name_;
  std::array<bool, kLayers> has_{true, false, false, false};
  bool registered_ = false;
};

namespace detail {
template <typename T>
std::optional<T> parse(std::string_view text);
template <typename T>
std::string format(const T& value);
}  // namespace detail

// T is bool, long, double or std::string.
template <typename T>
class Var final : public VarBase {
 public:
  Var(std::string name, T default_value, Options options = {})
      : VarBase(std::move(name), options) {
    values_[0] = std::move(default_value);
  }

  const T& get() const { return values_[index(layer())]; }
  // Meaningful only while the layer holds a value (`has`).
  const T& layer_value(Layer layer) const { return values_[index(layer)]; }
  void set(T value, Layer layer) {
    values_[index(layer)] = std::move(value);
    mark(layer);
  }

  bool apply(std::string_view text, Layer layer) override {
    std::optional<T> value = detail::parse<T>(text);
    if (!value) return false;
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      if (range()) {
        if (*value != *value) return false;  // NaN
        const bool below = *value < range()->minimum;
        if (below || *value > range()->maximum) {
          if (range()->outside == Range::Outside::kDefault) {
            value = values_[0];
          } else {
            value = static_cast<T>(below ? range()->minimum : range()->maximum);
          }
        }
      }
    }
    set(std::move(*value), layer);
    return true;
  }
  bool outside_range(std::string_view text) const override {
    if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
      const std::optional<T> value = detail::parse<T>(text);
      // NaN included: it compares with nothing.
      return range() && value && !(*value >= range()->minimum && *value <= range()->maximum);
    }
    return false;
  }
  std::string layer_string(Layer layer) const override {
    return has(layer) ? detail::format(values_[index(layer)]) : std::string();
  }
  const std::string& effective_string() const override {
    effective_ = detail::format(get());
    return effective_;
  }

 private:
  std::array<T, kLayers> values_{};
  mutable std::string effective_;
};

extern template class Var<bool>;
extern template class Var<long>;
extern template class Var<double>;
extern template class Var<std::string>;

// Two different knobs of one name break a contract: error line, then abort.
void register_var(VarBase& var);
void unregister_var(VarBase& var);
VarBase* find(std::string_view name);
// The callable runs under the registry lock and must not call the registry.
void enumerate(const std::function<void(VarBase&)>& visit);
// A value for the --set layer; kept until the knob registers.
void set_arg(std::string_view name, std::string_view value);
std::string prefix();
void set_prefix(std::string_view prefix);
void reset_for_test();

// The settings file: "name = value" lines under one header line.
void load_file(const std::string& path);
// On failure the error names the step and the reason; the file is unchanged.
bool save_file(const std::string& path, std::string& error);
// The names of loaded file lines that no registered knob claims, sorted.
std::vector<std::string> unclaimed_file_names();

inline constexpr std::string_view kSettingsHeader =
    "# quorin::cvar runtime configuration. Layers: default < this file < environment < --set.";

}  // namespace quorin::cvar

extern "C" {
bool quorin_cvar_flag(const char* name, bool fallback);
long long quorin_cvar_number(const char* name, long long fallback);
const char* quorin_cvar_text(const char* name);
}
