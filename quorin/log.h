#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace quorin {

// There is no threshold: the level picks the line's suffix and whether the
// channel is asked (debug only).
enum class Level : std::uint8_t { debug = 0, info = 1, warn = 2, error = 3 };

namespace detail {

// Moves every time the enabled channel set is published, so cached answers
// of `Channel` notice the change without a lock.
extern std::atomic<std::uint64_t> g_channel_generation;
// Published with the channel set so that a test of a disabled channel costs
// two atomic loads and no call.
extern std::atomic<bool> g_channels_loaded;
extern std::atomic<bool> g_any_channel_enabled;

bool channel_enabled_slow(std::string_view name);
[[gnu::always_inline]] inline bool channel_enabled(std::string_view name) {
  if (g_channels_loaded.load(std::memory_order_acquire) && !g_any_channel_enabled.load(std::memory_order_acquire)) {
    return false;
  }
  return channel_enabled_slow(name);
}
void rearm_channels_from_env();

// Throws fmt::format_error when the format text and the arguments disagree.
std::string vformat(std::string_view format, fmt::format_args args);
// Never throws: a formatting failure becomes part of the text.
std::string vmessage(std::string_view format, fmt::format_args args);

template <typename... Args>
std::string format(std::string_view format, const Args&... args) {
  return vformat(format, fmt::make_format_args(args...));
}

template <typename... Args>
std::string message(std::string_view format, const Args&... args) {
  return vmessage(format, fmt::make_format_args(args...));
}

}  // namespace detail

// A debug channel as held by a call site: after the first test it answers
// from its own cache word until the channel set changes.
class Channel {
 public:
  constexpr explicit Channel(std::string_view name) : name_(name) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  std::string_view name() const { return name_; }
  [[gnu::always_inline]] bool enabled() const {
    const std::uint64_t cached = cache_.load(std::memory_order_relaxed);
    if ((cached >> 1) == detail::g_channel_generation.load(std::memory_order_acquire)) return (cached & 1) != 0;
    return resolve();
  }
  bool resolve() const;

 private:
  std::string_view name_;
  // Generation of the last answer times two, plus the answer.
  mutable std::atomic<std::uint64_t> cache_{0};
};

void log(Level level, std::string_view channel, std::string_view text);
bool channel_on(std::string_view name);

namespace detail {
// The formatting half of the wrappers, kept out of line so that every call
// site stays a test and a call.
void vlog(Level level, std::string_view channel, std::string_view format, fmt::format_args args);
}  // namespace detail

// Always inlined: a disabled call site costs the channel test alone.
template <typename... Args>
[[gnu::always_inline]] inline void debug(std::string_view channel, std::string_view format, const Args&... args) {
  if (detail::channel_enabled(channel)) [[unlikely]] {
    detail::vlog(Level::debug, channel, format, fmt::make_format_args(args...));
  }
}

template <typename... Args>
[[gnu::always_inline]] inline void debug(const Channel& channel, std::string_view format, const Args&... args) {
  if (channel.enabled()) [[unlikely]] {
    detail::vlog(Level::debug, channel.name(), format, fmt::make_format_args(args...));
  }
}

template <typename... Args>
void info(std::string_view channel, std::string_view format, const Args&... args) {
  detail::vlog(Level::info, channel, format, fmt::make_format_args(args...));
}

template <typename... Args>
void warn(std::string_view channel, std::string_view format, const Args&... args) {
  detail::vlog(Level::warn, channel, format, fmt::make_format_args(args...));
}

template <typename... Args>
void error(std::string_view channel, std::string_view format, const Args&... args) {
  detail::vlog(Level::error, channel, format, fmt::make_format_args(args...));
}

namespace detail {
// True the first time this process asks about the channel and text.
bool first_time(std::string_view channel, std::string_view text);
}  // namespace detail

// A warning given once a process: a file that several parts of one start
// read, or every disc search reads again, is refused in one line. The same
// words on another channel, or other words, are said again.
template <typename... Args>
void warn_once(std::string_view channel, std::string_view format, const Args&... args) {
  const std::string text = detail::message(format, args...);
  if (detail::first_time(channel, text)) log(Level::warn, channel, text);
}

// Replaces the enabled debug channels by a comma-separated list ("all" for
// every channel); the environment is not consulted again.
void enable_channels(std::string_view list);
void enable_channel(std::string_view name, bool on);

using Sink = std::function<void(Level, std::string_view)>;
// The sink receives every finished line instead of any file; it runs under
// the log lock and must not log.
void set_sink(Sink sink);

struct LogOutputs {
  std::string path;
  bool mirror_to_stderr = true;
};
void set_log_outputs(LogOutputs outputs);

// One log line built in pieces, cut at kLimit bytes.
class Line {
 public:
  static constexpr std::size_t kLimit = 4096;

  template <typename... Args>
  void add(std::string_view format, const Args&... args) {
    append(detail::format(format, args...));
  }
  void append(std::string_view text);
  void flush(Level level, std::string_view channel);
  void flush_debug(std::string_view name);
  void flush_debug(const Channel& channel);

  const std::string& text() const { return text_; }
  bool truncated() const { return truncated_; }

 private:
  void clear();

  std::string text_;
  bool truncated_ = false;
};

}  // namespace quorin
