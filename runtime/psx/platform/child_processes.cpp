#include "runtime/psx/platform/child_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <system_error>

namespace psx::platform {
namespace {

// The parent named in a /proc/<pid>/stat line. The command name before it
// is in parentheses and may hold blanks and parentheses of its own: the
// fields that follow start after the last ')'.
bool parentOf(std::string_view stat, pid_t& parent) {
  const std::size_t close = stat.rfind(')');
  // ") S 1234 ...": the state letter, then the parent.
  if (close == std::string_view::npos || close + 4 >= stat.size()) return false;
  const char* first = stat.data() + close + 4;
  const char* last = stat.data() + stat.size();
  return std::from_chars(first, last, parent).ec == std::errc();
}

// Only a process's entry is a number through and through; a sign would make
// the pid a process group to whoever kills it.
bool processNumber(std::string_view name, pid_t& pid) {
  const auto [last, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  return error == std::errc() && last == name.data() + name.size() && pid > 0;
}

// The parent of the process `name` ("<pid>", at most ten digits) names in
// /proc, or 0 when it cannot be read. Only system calls.
pid_t parentNamed(int proc, std::string_view name) {
  // "<pid>/stat".
  char path[32];
  std::copy(name.begin(), name.end(), path);
  std::copy_n("/stat", 6, path + name.size());
  const int file = openat(proc, path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  // The name is at most a few tens of bytes: the parent is well within.
  char stat[512];
  const ssize_t length = read(file, stat, sizeof stat);
  close(file);
  pid_t parent = 0;
  if (length <= 0 || !parentOf(std::string_view(stat, static_cast<std::size_t>(length)), parent)) return 0;
  return parent;
}

// Calls `each` with every child of this process the system lists now. Only
// system calls and no allocation: a signal handler may call it.
template <typename Each>
void forEachChild(Each each) {
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  const pid_t self = getpid();
  alignas(dirent64) char entries[4096];
  for (ssize_t got; (got = getdents64(proc, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const std::string_view name(entry->d_name);
      pid_t child = 0;
      if (name.size() > 10 || !processNumber(name, child)) continue;
      if (parentNamed(proc, name) == self) each(child);
    }
  }
  close(proc);
}

// glibc's own wrappers are not declared for C++ in every release.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

// A child of this process, held for a signal: through a descriptor of its
// own, so that a pid reaped and taken by another process since is never
// hit; or, where no descriptor can be had (an older kernel, a sandbox
// refusing the call, no descriptor left), by its pid checked just before,
// which leaves that window open but still ends the child.
struct HeldChild {
  int fd = -1;
  pid_t pid = 0;
};

// The process `pid` held, when it is a child of this one. The parent is read
// once the process is held: were the held one gone and its pid reused by
// then, signals to it fail. False when it is no child. Only system calls.
bool holdChild(pid_t pid, HeldChild& held) {
  const int fd = openPidfd(pid);
  if (fd < 0 && errno == ESRCH) return false;
  char name[16];
  const auto [last, error] = std::to_chars(name, name + sizeof name, pid);
  const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool child = error == std::errc() && proc >= 0 &&
                     parentNamed(proc, std::string_view(name, static_cast<std::size_t>(last - name))) == getpid();
  if (proc >= 0) close(proc);
  if (!child) {
    if (fd >= 0) close(fd);
    return false;
  }
  held = {fd, pid};
  return true;
}

bool sendKill(const HeldChild& held) {
  if (held.fd < 0) return kill(held.pid, SIGKILL) == 0;
  return syscall(SYS_pidfd_send_signal, held.fd, SIGKILL, nullptr, 0u) == 0;
}

// True once the held child is reaped, here or by its starter; false while it
// runs on.
bool reaped(const HeldChild& held) {
  siginfo_t info{};
  const int waited = held.fd < 0 ? waitid(P_PID, static_cast<id_t>(held.pid), &info, WEXITED | WNOHANG)
                                 : waitid(P_PIDFD, static_cast<id_t>(held.fd), &info, WEXITED | WNOHANG);
  // A reaped child names its pid.
  return (waited == 0 && info.si_pid != 0) || (waited < 0 && errno != EINTR);
}

void release(const HeldChild& held) {
  if (held.fd >= 0) close(held.fd);
}

// The children there were when the watch began. Read by signal handlers:
// written by the main thread only while the watch is off.
constexpr std::size_t kMostKnown = 256;
struct Watch {
  std::atomic<bool> on{false};
  std::size_t known = 0;
  pid_t children[kMostKnown] = {};
};
Watch g_watch;

template <typename Each>
void forEachNewChild(Each each) {
  if (!g_watch.on.load(std::memory_order_acquire)) return;
  const pid_t* known = g_watch.children;
  const pid_t* knownEnd = known + g_watch.known;
  forEachChild([&](pid_t child) {
    if (std::find(known, knownEnd, child) == knownEnd) each(child);
  });
}

}  // namespace

std::vector<pid_t> childProcesses() {
  std::vector<pid_t> children;
  forEachChild([&](pid_t child) { children.push_back(child); });
  return children;
}

void watchNewChildren() {
  g_watch.on.store(false, std::memory_order_release);
  const std::vector<pid_t> before = childProcesses();
  if (before.size() > kMostKnown) return;
  std::copy(before.begin(), before.end(), g_watch.children);
  g_watch.known = before.size();
  // An ordered end's last act, whichever way the process gets there.
  [[maybe_unused]] static const bool endedAtExit = std::atexit(endNewChildren) == 0;
  g_watch.on.store(true, std::memory_order_release);
}

void forgetNewChildren() { g_watch.on.store(false, std::memory_order_release); }

bool killChild(pid_t pid) {
  HeldChild held;
  if (!holdChild(pid, held)) return false;
  const bool sent = sendKill(held);
  release(held);
  return sent;
}

int killNewChildren() {
  int killed = 0;
  forEachNewChild([&](pid_t child) {
    if (killChild(child)) ++killed;
  });
  return killed;
}

void endNewChildren() {
  constexpr std::size_t kMostEnded = 64;
  HeldChild ended[kMostEnded];
  std::size_t count = 0;
  forEachNewChild([&](pid_t child) {
    HeldChild held;
    if (!holdChild(child, held)) return;
    sendKill(held);
    if (count < kMostEnded) {
      ended[count++] = held;
    } else {
      release(held);
    }
  });
  // A killed process ends at once, unless the kernel holds it in a wait of
  // its own: that one is not waited for past the bound.
  constexpr int kMostLooks = 1000;
  constexpr timespec kLookGap = {0, 1'000'000};
  int looks = 0;
  for (std::size_t at = 0; at < count; ++at) {
    while (!reaped(ended[at]) && ++looks <= kMostLooks) nanosleep(&kLookGap, nullptr);
  }
  for (std::size_t at = 0; at < count; ++at) release(ended[at]);
}

}  // namespace psx::platform
