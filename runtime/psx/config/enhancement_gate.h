#pragma once
#include <cstdint>
#include <string>

namespace quorin::cvar {
template <typename T>
class Var;
}  // namespace quorin::cvar

// An enhancement makes a title differ from the console. It takes effect only
// in a product run: the two sides of a comparison run stay enhancement-free,
// and a misspelt run mode refuses every enhancement rather than guess.
namespace psx::config {

enum class DiagnosticRunMode : std::uint8_t {
  kProduct = 0,
  kCompareCandidate = 1,
  kCompareReference = 2,
  kInvalid = 3,
};

DiagnosticRunMode diagnostic_run_mode();
const char* diagnostic_run_mode_name(DiagnosticRunMode mode);
bool diagnostic_run_is_comparison(DiagnosticRunMode mode);

// Whether a wanted enhancement is on; each outcome is logged once per name.
bool enh_gate(const char* name, bool wanted);
bool enh(const quorin::cvar::Var<bool>& knob);
// The knob's value when the gate lets it through, else 0.
long enh_int(const quorin::cvar::Var<long>& knob);
// Wanted when CORVANE_ENH is "all" or lists the name (separated by ',', ':'
// or blanks).
bool enh_named(const char* name);

}  // namespace psx::config
