#pragma once

namespace psx::debug {

// Scheduled snapshots of guest memory. Stand-in: none is ever scheduled.
class Snapshotter {};

}  // namespace psx::debug
