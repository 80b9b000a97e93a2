#pragma once

namespace psx::cpu {
struct FallbackPolicy;
struct OverrideDifferentialConfig;
}  // namespace psx::cpu

// Guest execution: the interpreter fallback and the override differential.
namespace psx::config {

psx::cpu::FallbackPolicy mrec_fallback_policy();
psx::cpu::OverrideDifferentialConfig override_differential_config();

}  // namespace psx::config
