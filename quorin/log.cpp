/*
 * Formats each message into one timestamped line and writes it, under one mutex, to an installed
 * sink, else to a log file, else to standard error. The enabled debug channels are loaded lazily
 * from config::channel_list() or set in code. Each change is published as a new immutable
 * ChannelSnapshot that readers test without the lock, and bumps a generation counter that tells a
 * Channel its cached answer is stale.
 */
#include "quorin/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "quorin/environment.h"
#include "quorin/text.h"

namespace quorin {
namespace detail {
// Starts at 1 while a fresh Channel cache holds 0, so the cached generation never matches and the
// first enabled() always goes through resolve().
std::atomic<std::uint64_t> g_channel_generation{1};
std::atomic<bool> g_channels_loaded{false};
std::atomic<bool> g_any_channel_enabled{false};
}  // namespace detail

namespace {

struct ChannelSnapshot {
  bool all = false;
  std::vector<std::string> names;

  bool has(std::string_view name) const {
    if (all) return true;
    for (const std::string& n : names) {
      if (n == name) return true;
    }
    return false;
  }
};

// Read and written only with mutex held. file_looked_up makes the file open happen once until
// set_log_outputs() clears it. explicit_set keeps rearm_channels_from_env() from discarding a set
// chosen in code.
struct State {
  std::mutex mutex;
  Sink sink;
  std::FILE* file = nullptr;
  bool file_looked_up = false;
  std::string output_path;
  bool mirror_to_stderr = true;
  std::unordered_set<std::string> enabled;
  bool all = false;
  bool loaded = false;
  bool explicit_set = false;
  // Every snapshot ever published: a reader may still hold a replaced one.
  std::vector<std::unique_ptr<const ChannelSnapshot>> snapshots;
};

// Never destroyed, so static initialisers and at-exit handlers can log.
State& state() {
  static State* const s = new State();
  return *s;
}

// Read without the lock; written only with the log mutex held.
std::atomic<const ChannelSnapshot*> g_snapshot{nullptr};

// Copies the current set into a new snapshot kept in s.snapshots, so pointers handed out earlier
// stay valid; the generation is bumped last so cached Channel answers re-resolve.
void publishLocked(State& s) {
  detail::g_any_channel_enabled.store(s.all || !s.enabled.empty(), std::memory_order_release);
  detail::g_channels_loaded.store(s.loaded, std::memory_order_release);
  s.snapshots.push_back(std::make_unique<const ChannelSnapshot>(
      ChannelSnapshot{s.all, std::vector<std::string>(s.enabled.begin(), s.enabled.end())}));
  g_snapshot.store(s.snapshots.back().get(), std::memory_order_release);
  detail::g_channel_generation.fetch_add(1, std::memory_order_acq_rel);
}

// Adds to the current set without clearing it. Items are split on commas and trimmed of spaces: "
// net, all ,," adds "net", sets all and skips the empty items, while repeats collapse in the set.
void applyListLocked(State& s, std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty()) continue;
    if (item == "all") {
      s.all = true;
    } else {
      s.enabled.emplace(item);
    }
  }
}

void loadChannelsLocked(State& s) {
  if (s.loaded) return;
  s.loaded = true;
  applyListLocked(s, config::channel_list());
  publishLocked(s);
}

// A null pointer, meaning nothing is published yet, counts as disabled.
bool snapshotHas(std::string_view name) {
  const ChannelSnapshot* snapshot = g_snapshot.load(std::memory_order_acquire);
  return snapshot && snapshot->has(name);
}

void putDigits(char* at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

std::string stampedLine(Level level, std::string_view channel, std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  long subMicros = static_cast<long>(micros % 1'000'000);
  // Before the epoch the remainder is negative: -1,500,000 microseconds first gives seconds -1 and
  // -500000, then seconds -2 and 500000, keeping the fraction in 0 to 999999.
  if (subMicros < 0) {
    subMicros += 1'000'000;
    --seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[] = "[0000-00-00T00:00:00.000Z] ";
  putDigits(stamp + 1, static_cast<unsigned>(utc.tm_year + 1900), 4);
  putDigits(stamp + 6, static_cast<unsigned>(utc.tm_mon + 1), 2);
  putDigits(stamp + 9, static_cast<unsigned>(utc.tm_mday), 2);
  putDigits(stamp + 12, static_cast<unsigned>(utc.tm_hour), 2);
  putDigits(stamp + 15, static_cast<unsigned>(utc.tm_min), 2);
  putDigits(stamp + 18, static_cast<unsigned>(utc.tm_sec), 2);
  putDigits(stamp + 21, static_cast<unsigned>(subMicros / 1000), 3);

  std::string line;
  line.reserve(sizeof stamp + channel.size() + text.size() + 10);
  line += stamp;
  line += '[';
  line += channel;
  if (level == Level::error) line += ":error";
  if (level == Level::warn) line += ":warn";
  line += "] ";
  // A path or a guest's text may hold a line break, at its start too, or a
  // terminal's escape: written as it is, it would forge a line of its own
  // or clear the screen. One message is one line.
  line += text::printable(text);
  return line;
}

// A closed or /dev/null standard error is not worth a second copy of the line.
bool hasStderr() {
  // Standard error counts as /dev/null when it is a character device with the same device number;
  // if /dev/null cannot be examined, standard error is assumed real.
  struct stat err {};
  if (fstat(STDERR_FILENO, &err) != 0) return false;
  struct stat null {};
  if (stat("/dev/null", &null) != 0) return true;
  return !(S_ISCHR(err.st_mode) && err.st_rdev == null.st_rdev);
}

// Not blocking: a named pipe nobody reads would hold the first log line,
// and the program with it, until a reader came; it is refused instead.
std::FILE* openAppending(const std::string& path) {
  // O_NONBLOCK applies to the open alone: opening a FIFO write-only and non-blocking fails when no
  // reader has it open, and the flag is then cleared so writes block as usual.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) ::close(fd);
  return file;
}

void writeTo(std::FILE* stream, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

namespace detail {

bool channel_enabled_slow(std::string_view name) {
  if (g_channels_loaded.load(std::memory_order_acquire)) return snapshotHas(name);
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    loadChannelsLocked(s);
  }
  return snapshotHas(name);
}

void rearm_channels_from_env() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.loaded || s.explicit_set) return;
  s.enabled.clear();
  s.all = false;
  // With loaded false, publishLocked() clears g_channels_loaded, so the next test takes the slow
  // path and reads the configured list again.
  s.loaded = false;
  publishLocked(s);
}

std::string vformat(std::string_view format, fmt::format_args args) {
  return fmt::vformat(fmt::string_view(format.data(), format.size()), args);
}

// A format error yields "format failed (reason): " followed by the raw format, so the call still
// logs a line.
std::string vmessage(std::string_view format, fmt::format_args args) {
  try {
    return vformat(format, args);
  } catch (const std::exception& failure) {
    std::string text = "format failed (";
    text += failure.what();
    text += "): ";
    text += format;
    return text;
  }
}

void vlog(Level level, std::string_view channel, std::string_view format, fmt::format_args args) {
  log(level, channel, vmessage(format, args));
}

// The NUL between channel and text keeps apart pairs that would join to one key, such as "a" with
// "bc" and "ab" with "c"; insert reports true only for a new key.
bool first_time(std::string_view channel, std::string_view text) {
  struct Told {
    std::mutex mutex;
    std::unordered_set<std::string> lines;
  };
  // Never destroyed, as the log itself: at-exit handlers warn too.
  static Told* const told = new Told();
  std::string key(channel);
  key += '\0';
  key += text;
  std::lock_guard lock(told->mutex);
  return told->lines.insert(std::move(key)).second;
}

}  // namespace detail

// Answer and generation are read under the lock publishLocked() also holds, so both belong to one
// publish. Packed as generation*2 + answer: generation 5 with the channel on stores 11, and
// enabled() compares 11 >> 1 with the current generation.
bool Channel::resolve() const {
  State& s = state();
  bool answer;
  std::uint64_t generation;
  {
    std::lock_guard lock(s.mutex);
    loadChannelsLocked(s);
    answer = snapshotHas(name_);
    generation = detail::g_channel_generation.load(std::memory_order_acquire);
  }
  cache_.store(generation * 2 + (answer ? 1 : 0), std::memory_order_relaxed);
  return answer;
}

bool channel_on(std::string_view name) { return detail::channel_enabled(name); }

void log(Level level, std::string_view channel, std::string_view text) {
  const std::string line = stampedLine(level, channel, text);
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.sink) {
    s.sink(level, line);
    return;
  }
  const std::string& envFile = config::log_file_path();
  // The open is tried once: after a failure file_looked_up stays set, so the warning is not
  // repeated and later lines go to standard error.
  if (!s.file_looked_up) {
    s.file_looked_up = true;
    const std::string& path = envFile.empty() ? s.output_path : envFile;
    if (!path.empty()) {
      s.file = openAppending(path);
      // Said once, on the terminal the lines fall back to: a log path that
      // silently goes nowhere leaves the player with nothing to send.
      if (!s.file) {
        writeTo(stderr, stampedLine(Level::warn, "log",
                                    "cannot open the log file " + path + ": " + std::strerror(errno) +
                                        "; logging to standard error"));
      }
    }
  }
  if (s.file) {
    writeTo(s.file, line);
    // A log file does not hide trouble: warnings and errors still reach the
    // terminal the player is looking at.
    const bool mirror = envFile.empty() ? s.mirror_to_stderr : level >= Level::warn;
    // With a configured file path only warn and error are mirrored; otherwise mirror_to_stderr
    // decides for every level. Nothing is mirrored to a missing or /dev/null standard error.
    if (mirror && hasStderr()) writeTo(stderr, line);
    return;
  }
  writeTo(stderr, line);
}

void enable_channels(std::string_view list) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.enabled.clear();
  s.all = false;
  applyListLocked(s, list);
  s.loaded = true;
  s.explicit_set = true;
  publishLocked(s);
}

// Loads the configured list first, so switching one channel keeps the others; turning one off does
// not undo "all".
void enable_channel(std::string_view name, bool on) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  loadChannelsLocked(s);
  s.explicit_set = true;
  if (on) {
    s.enabled.emplace(name);
  } else {
    s.enabled.erase(std::string(name));
  }
  publishLocked(s);
}

void set_sink(Sink sink) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

void set_log_outputs(LogOutputs outputs) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.output_path = std::move(outputs.path);
  s.mirror_to_stderr = outputs.mirror_to_stderr;
  // While a configured log file path is set, the open file stays and the new path is only stored;
  // otherwise the file is closed and the next log() opens the new path.
  if (!config::log_file_path().empty()) return;
  if (s.file) {
    std::fclose(s.file);
    s.file = nullptr;
  }
  s.file_looked_up = false;
}

// With 4000 bytes held, a 200-byte append keeps 96 of them plus "...", 4099 bytes in all, and
// every later append is ignored until clear().
void Line::append(std::string_view text) {
  if (truncated_) return;
  if (text_.size() + text.size() <= kLimit) {
    text_ += text;
    return;
  }
  text_ += text.substr(0, kLimit - text_.size());
  text_ += "...";
  truncated_ = true;
}

void Line::clear() {
  text_.clear();
  truncated_ = false;
}

void Line::flush(Level level, std::string_view channel) {
  if (text_.empty()) return;
  log(level, channel, text_);
  clear();
}

void Line::flush_debug(std::string_view name) {
  if (text_.empty()) return;
  if (detail::channel_enabled(name)) log(Level::debug, name, text_);
  clear();
}

void Line::flush_debug(const Channel& channel) {
  if (text_.empty()) return;
  if (channel.enabled()) log(Level::debug, channel.name(), text_);
  clear();
}

}  // namespace quorin
