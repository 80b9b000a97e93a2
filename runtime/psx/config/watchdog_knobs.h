#pragma once
#include <cstdint>

// The hang watchdog and the spin detector; read on hot paths, so each is a
// plain load of the knob's value.
namespace psx::config {

std::int64_t watchdog_seconds();
std::int64_t watchdog_boot_seconds();
std::int64_t spin_ticks();
std::int64_t spin_runs();

}  // namespace psx::config
