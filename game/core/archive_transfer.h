#pragma once

namespace zolte {

// A whole archive read served straight from the disc. Stand-in: the
// completion flag alone.
struct ArchiveTransfer {
  bool completed = false;
};

}  // namespace zolte
