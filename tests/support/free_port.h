#pragma once
#include <cstdint>

namespace test_support {

// A loopback TCP port no socket was bound to a moment ago, or 0 when none
// could be had. Another process may take it meanwhile: a server told to
// listen there must say so when it cannot.
std::uint16_t freeLoopbackPort();

}  // namespace test_support
