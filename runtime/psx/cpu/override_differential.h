#pragma once
#include <optional>
#include <string_view>

#include "quorin/log.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/native_key.h"
#include "runtime/psx/cpu/override_differential_config.h"

class Core;

namespace psx::cpu {

// Compares selected native overrides with the guest routines they replace.
// Stand-in: it is armed and attached as configured, but shadows no call, so
// every override runs as usual.
class OverrideDifferential {
 public:
  OverrideDifferential(Core&, OverrideDifferentialConfig config) {
    quorin::warn("override-diff", "the override differential is not built yet; {} selector(s) compare nothing",
                 config.selectors.size());
  }
  std::optional<ExecutionResult> intercept(const NativeKey&, std::string_view, NativeFunction, NativeReturn) {
    return std::nullopt;
  }
};

}  // namespace psx::cpu
