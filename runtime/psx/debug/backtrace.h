#pragma once
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>

#include "quorin/log.h"

namespace corvane::host {

// Logs at most min(max, 32) return addresses of the caller, symbolised, as
// one line on "host-backtrace". Stand-in: inlined, so the caller's own frame
// is the first one shown.
inline void logBacktrace(int max) {
  constexpr int kCap = 32;
  void* frames[kCap];
  const int count = std::clamp(max, 0, kCap) > 0 ? backtrace(frames, std::clamp(max, 0, kCap)) : 0;
  quorin::Line line;
  line.add("host backtrace: {} frame(s) captured", count);
  char** texts = count > 0 ? backtrace_symbols(frames, count) : nullptr;
  for (int i = 0; i < count; ++i) line.add(" | [{}] {}", i, texts && texts[i] ? texts[i] : "?");
  std::free(texts);
  line.flush(quorin::Level::info, "host-backtrace");
}

}  // namespace corvane::host
