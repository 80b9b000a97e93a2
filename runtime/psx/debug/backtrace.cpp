#include "runtime/psx/debug/backtrace.h"

#include <execinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace corvane::host {
namespace {

constexpr int kCaptureCap = 64;
constexpr int kLogCap = 32;
// Frames between the capture and its caller besides the entry point's own:
// a sanitizer's wrapper of backtrace adds its own.
constexpr int kWrapperFrames = 4;

// Inlined into both public entry points, so that the caller's frame is the
// one holding the entry point's return address; the frames before it (the
// entry point's own, a wrapper's) are dropped.
[[gnu::always_inline]] inline int captureWithCap(void** frames, int max, int cap) {
  const int wanted = std::clamp(max, 0, cap);
  if (wanted == 0) return 0;
  void* const caller = __builtin_return_address(0);
  void* local[kCaptureCap + 1 + kWrapperFrames];
  const int got = backtrace(local, wanted + 1 + kWrapperFrames);
  int first = 1;
  for (int i = 0; i < got && i <= 1 + kWrapperFrames; ++i) {
    if (local[i] == caller) {
      first = i;
      break;
    }
  }
  if (got <= first) return 0;
  const int kept = std::min(got - first, wanted);
  std::memcpy(frames, local + first, sizeof(void*) * static_cast<std::size_t>(kept));
  return kept;
}

}  // namespace

[[gnu::noinline]] int captureBacktrace(void** frames, int max) { return captureWithCap(frames, max, kCaptureCap); }

void emitBacktrace(quorin::Level level, std::string_view channel, std::span<void* const> frames) {
  const int count = static_cast<int>(frames.size());
  quorin::Line line;
  line.add("host backtrace: {} frame(s) captured", count);
  char** texts = count > 0 ? backtrace_symbols(frames.data(), count) : nullptr;
  for (int i = 0; i < count; ++i) line.add(" | [{}] {}", i, texts != nullptr && texts[i] != nullptr ? texts[i] : "?");
  std::free(texts);
  line.flush(level, channel);
}

[[gnu::noinline]] void logBacktrace(int max) {
  void* frames[kLogCap];
  const int count = captureWithCap(frames, max, kLogCap);
  emitBacktrace(quorin::Level::info, "host-backtrace", std::span<void* const>(frames, static_cast<std::size_t>(count)));
}

}  // namespace corvane::host
