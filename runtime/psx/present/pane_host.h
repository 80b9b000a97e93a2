#pragma once
#include <functional>

namespace psx::present {

// Where a picture routed to a selector pane goes: build runs each time the
// render state has built a picture, show each time it would show one in the
// window. With either empty nothing is shown.
struct PaneHost {
  std::function<void()> build;
  std::function<void()> show;
};

}  // namespace psx::present
