#pragma once
#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "quorin/log.h"

namespace corvane::host {

// Captures at most min(max, 64) return addresses of the calling thread,
// innermost first; answers how many. Stand-in: inlined, so the caller's own
// frame is the first one captured.
inline int captureBacktrace(void** frames, int max) {
  const int cap = std::clamp(max, 0, 64);
  return cap > 0 ? backtrace(frames, cap) : 0;
}

// Logs captured frames, symbolised, as one line on the channel.
inline void emitBacktrace(quorin::Level level, std::string_view channel, std::span<void* const> frames) {
  const int count = static_cast<int>(frames.size());
  quorin::Line line;
  line.add("host backtrace: {} frame(s) captured", count);
  char** texts = count > 0 ? backtrace_symbols(frames.data(), count) : nullptr;
  for (int i = 0; i < count; ++i) line.add(" | [{}] {}", i, texts && texts[i] ? texts[i] : "?");
  std::free(texts);
  line.flush(level, channel);
}

// Logs at most min(max, 32) return addresses of the caller on "host-backtrace".
inline void logBacktrace(int max) {
  void* frames[32];
  const int count = captureBacktrace(frames, std::min(max, 32));
  emitBacktrace(quorin::Level::info, "host-backtrace", std::span<void* const>(frames, count));
}

}  // namespace corvane::host
