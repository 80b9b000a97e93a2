#pragma once
#include <cstdint>

#include "quorin/log.h"

namespace psx::present {

// Builds and shows the displayed picture. Stand-in: nothing is ever built or
// scheduled; finishing a show is logged on "present".
class DisplayPresenter {
 public:
  void finishShow() {
    static const quorin::Channel present{"present"};
    quorin::debug(present, "finishShow");
  }
  void showIfDue() {}
  std::uint32_t builtCount() const { return 0; }
};

}  // namespace psx::present
