#pragma once
// A benchmark without its input measures nothing: such a program fails
// instead of reporting an error and exiting 0.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace veneer_bench {

[[noreturn]] inline void failForMissingInput(std::string_view why) {
  fmt::print(stderr, "benchmark input missing: {}\n", why);
  std::exit(1);
}

// `why` is read only after `input` is made, so it may be the text the
// making call fills.
template <typename T>
T* required(T* input, const std::string& why) {
  if (!input) failForMissingInput(why);
  return input;
}

}  // namespace veneer_bench
