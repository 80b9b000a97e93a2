/*
 * Prints the prefixed message to standard error, then aborts without unwinding.
 */
#include "veneer/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace veneer {

void fatal(std::string_view what) {
  std::fprintf(stderr, "FATAL: veneer: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace veneer
