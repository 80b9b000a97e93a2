#pragma once
#include <string_view>

namespace veneer {

// A broken contract by the calling code: says so on standard error and ends
// the process.
[[noreturn]] void fatal(std::string_view what);

}  // namespace veneer
