#pragma once
#include "quorin/log.h"

namespace psx::present {

// Builds and shows the displayed picture. Stand-in: nothing is ever shown;
// finishing a show is logged on "present".
class DisplayPresenter {
 public:
  void finishShow() {
    static const quorin::Channel present{"present"};
    quorin::debug(present, "finishShow");
  }
};

}  // namespace psx::present
