#pragma once
#include <functional>
#include <initializer_list>

#include "quorin/cvar.h"

namespace psx::config {

// Never read from the settings file nor written to it.
inline constexpr quorin::cvar::Options kRunOnly{.run_only = true};
// The settings file may hold it, and it is written back when it does.
inline constexpr quorin::cvar::Options kSaved{.run_only = false};

// Registers a component's knobs in list order; kept as a static object
// beside the knobs so they join the registry at static initialisation.
class Registration {
 public:
  Registration(std::initializer_list<std::reference_wrapper<quorin::cvar::VarBase>> knobs);
};

}  // namespace psx::config
