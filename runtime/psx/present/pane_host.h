#pragma once
#include <functional>

namespace psx::present {

// Where a picture routed to a selector pane goes: build runs after each
// build of the render state, told whether a picture was built; show runs
// each time it would show one in the window. With either empty nothing is
// shown.
struct PaneHost {
  std::function<void(bool built)> build;
  std::function<void()> show;
};

}  // namespace psx::present
