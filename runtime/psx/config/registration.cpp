/*
 * Hands each listed knob to the cvar registry, in list order, on construction.
 */
#include "runtime/psx/config/registration.h"

namespace psx::config {

Registration::Registration(std::initializer_list<std::reference_wrapper<quorin::cvar::VarBase>> knobs) {
  for (quorin::cvar::VarBase& knob : knobs) quorin::cvar::register_var(knob);
}

}  // namespace psx::config
