/*
 * Counts the copies made through the linker-wrapped memcpy and memmove into a lock-free table
 * keyed by call site, then writes it to a file at process exit. armMemoryCensus first checks that
 * the wrap took effect, then sets g_on and registers dump with atexit. From then on, each wrapper
 * books its return address and byte count in g_census before copying. dump runs once: it clears
 * g_on so later copies go unbooked, then writes the table text followed by "# map" lines from
 * /proc/self/maps, so sites can be turned into offsets within the mapped files.
 */
#include "runtime/psx/debug/memory_census.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "quorin/log.h"
#include "quorin/user_data.h"
#include "runtime/psx/config/capture_knobs.h"
#include "runtime/psx/config/number_text.h"

extern "C" {
// The linker binds these to the C library's functions when it wraps the
// copies. Weak, so that an executable linked without the wrap, which never
// runs the wrappers, links all the same.
[[gnu::weak]] void* __real_memcpy(void* dst, const void* src, std::size_t n);
[[gnu::weak]] void* __real_memmove(void* dst, const void* src, std::size_t n);
// Declared here so that copiesReachCensus can compare against __wrap_memcpy's address.
void* __wrap_memcpy(void* dst, const void* src, std::size_t n);
void* __wrap_memmove(void* dst, const void* src, std::size_t n);
}

namespace psx::debug {
namespace {

constexpr std::string_view kChannel = "memcensus";
constexpr const char* kDefaultPath = "scratch/raw/memcensus.txt";

// Read with plain loads on every copy; a copy racing with arming or with
// the dump may or may not be counted.
std::atomic<std::uint8_t> g_on{0};
// Set by the first dump that finds the census on; any further dump returns at once.
std::atomic<std::uint8_t> g_dumped{0};
CopyCensus g_census;

// The whole file is read into a string. An unreadable file gives an empty string, and so no map
// lines.
std::string readMaps() {
  std::ifstream in("/proc/self/maps");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// exchange lets only one caller get past this check, even if dump is reached twice.
void dump() {
  if (!g_on.load(std::memory_order_relaxed) || g_dumped.exchange(1)) return;
  g_on.store(0, std::memory_order_relaxed);
  // An empty configured path falls back to kDefaultPath.
  std::string path = psx::config::memory_census_path();
  if (path.empty()) path = kDefaultPath;
  // Parents are not made: a census lands only where it was asked for.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
    quorin::error(kChannel, "memory census not written: the directory {} of {} does not exist", parent.string(), path);
    return;
  }
  std::string reason;
  if (!quorin::platform::write_file_atomically(path, g_census.text() + executableMapLines(readMaps()), reason)) {
    quorin::error(kChannel, "memory census not written: {}", reason);
    return;
  }
  quorin::info(kChannel, "memory census -> {}", path);
}

// Skips leading spaces and returns the run up to the next space, leaving the rest in line.
// Example: "  ab cd" returns "ab" and leaves " cd". A line of only spaces returns empty and
// empties line.
std::string_view nextField(std::string_view& line) {
  const std::size_t begin = line.find_first_not_of(' ');
  if (begin == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(begin);
  const std::size_t end = std::min(line.find(' '), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

}  // namespace

// Keeps the top 12 bits of the 64-bit product, so the result lies in 0..4095 and matches kSlots =
// 4096.
std::size_t CopyCensus::startSlot(std::uint64_t site) {
  return static_cast<std::size_t>((site * 0x9E3779B97F4A7C15ull) >> 52);
}

// The totals are counted first, so every call is in them whether or not a slot is found.
void CopyCensus::count(std::uint64_t site, std::uint64_t bytes) {
  calls_.fetch_add(1, std::memory_order_relaxed);
  bytes_.fetch_add(bytes, std::memory_order_relaxed);
  const std::size_t start = startSlot(site);
  for (std::size_t probe = 0; probe < kProbes; ++probe) {
    // Linear probing that wraps at the end of the table.
    Slot& slot = slots_[(start + probe) % kSlots];
    std::uint64_t seen = slot.site.load(std::memory_order_relaxed);
    // A free slot is claimed by compare-exchange. If another thread claimed it first, seen now
    // holds that thread's site, which may be this same one.
    if (seen == 0 && slot.site.compare_exchange_strong(seen, site, std::memory_order_relaxed)) seen = site;
    if (seen != site) continue;
    slot.calls.fetch_add(1, std::memory_order_relaxed);
    slot.bytes.fetch_add(bytes, std::memory_order_relaxed);
    return;
  }
  // After kProbes slots held by other sites, the call is kept only in the dropped totals.
  droppedCalls_.fetch_add(1, std::memory_order_relaxed);
  droppedBytes_.fetch_add(bytes, std::memory_order_relaxed);
}

std::string CopyCensus::text() const {
  int used = 0;
  // Counts the claimed slots for the "sites=used/4096" field.
  for (const Slot& slot : slots_) used += slot.site.load(std::memory_order_relaxed) != 0;
  std::string out = fmt::format(
      "# memcensus calls={} bytes={} sites={}/{} dropped_calls={} dropped_bytes={}\n"
      "# BLIND TO: compiler-inlined copies (no call to wrap), copies made INSIDE a shared object\n"
      "# (--wrap only rewrites references from this link), and anything outside the armed window.\n",
      calls_.load(), bytes_.load(), used, kSlots, droppedCalls_.load(), droppedBytes_.load());
  for (const Slot& slot : slots_) {
    const std::uint64_t site = slot.site.load(std::memory_order_relaxed);
    if (site != 0) fmt::format_to(std::back_inserter(out), "{:016x} {} {}\n", site, slot.calls.load(), slot.bytes.load());
  }
  return out;
}

// Each maps line is range, permissions, offset, device, inode and an optional path. Example:
// "00400000-00452000 r-xp 00000000 08:02 1735 /usr/bin/x" gives "# map 400000 452000 /usr/bin/x".
// Lines with no path, or without 'x' as the third permission character, are skipped.
std::string executableMapLines(std::string_view maps) {
  std::string out;
  while (!maps.empty()) {
    const std::size_t end = std::min(maps.find('\n'), maps.size());
    std::string_view line = maps.substr(0, end);
    // The min lets a last line with no trailing newline empty maps and end the loop.
    maps.remove_prefix(std::min(end + 1, maps.size()));
    const std::string_view range = nextField(line);
    const std::string_view permissions = nextField(line);
    for (int skipped = 0; skipped < 3; ++skipped) nextField(line);  // offset, device, inode
    const std::size_t pathBegin = line.find_first_not_of(' ');
    // Trailing spaces and a carriage return are trimmed from the path.
    const std::size_t pathEnd = line.find_last_not_of(" \r");
    if (pathBegin == std::string_view::npos || permissions.size() < 3 || permissions[2] != 'x') continue;
    const std::string_view path = line.substr(pathBegin, pathEnd + 1 - pathBegin);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) continue;
    const auto start = psx::config::parseUnsigned64(range.substr(0, dash), 16);
    const auto stop = psx::config::parseUnsigned64(range.substr(dash + 1), 16);
    if (!start || !stop) continue;
    fmt::format_to(std::back_inserter(out), "# map {:x} {:x} {}\n", *start, *stop, path);
  }
  return out;
}

bool copiesReachCensus() {
  // The barrier keeps the compiler from deciding the comparison itself:
  // only the linker knows where a reference to memcpy was bound.
  void* copy = reinterpret_cast<void*>(&std::memcpy);
  asm("" : "+r"(copy));
  return copy == reinterpret_cast<void*>(&__wrap_memcpy);
}

// The order matters: check the wrap, turn counting on, then register dump so the tally is written
// at exit.
void armMemoryCensus() {
  if (!psx::config::memory_census()) return;
  if (!copiesReachCensus()) {
    quorin::warn(kChannel,
                 "CORVANE_MEMCENSUS is set, but this executable was linked without the memory census; "
                 "nothing is counted");
    return;
  }
  g_on.store(1, std::memory_order_relaxed);
  std::atexit(dump);
}

}  // namespace psx::debug

// Both wrappers always make the copy with the real function and the
// caller's arguments; armed, they first book it under their return address.
extern "C" void* __wrap_memcpy(void* dst, const void* src, std::size_t n) {
  // The wrapper's return address lies in the code that called memcpy, so it identifies the call
  // site.
  if (psx::debug::g_on.load(std::memory_order_relaxed)) [[unlikely]] {
    psx::debug::g_census.count(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), n);
  }
  return __real_memcpy(dst, src, n);
}

extern "C" void* __wrap_memmove(void* dst, const void* src, std::size_t n) {
  if (psx::debug::g_on.load(std::memory_order_relaxed)) [[unlikely]] {
    psx::debug::g_census.count(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)), n);
  }
  return __real_memmove(dst, src, n);
}
