#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Counts memcpy and memmove calls and their bytes per call site, from
// arming to process exit, and writes the tally at exit ("scratch/raw/
// memcensus.txt" unless CORVANE_MEMCENSUS_OUT names another file).
//
// Only an executable linked with the copies wrapped (the CMake function
// zolte_wrap_copies) reaches the census; any other pays nothing for it and
// warns when asked to arm it.
namespace psx::debug {

// Arms the census when CORVANE_MEMCENSUS is set: copies made before this
// call (static initialisation, early start-up) are outside the window.
void armMemoryCensus();

// Whether this executable's copies pass through the census at all.
bool copiesReachCensus();

// A fixed table of call sites, counted from any thread without locks. A
// site finds its slot within 32 steps of its hash or is counted only in
// the totals and the dropped totals; the table never grows.
class CopyCensus {
 public:
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::size_t kProbes = 32;

  // The slot index a site's probe starts at.
  static std::size_t startSlot(std::uint64_t site);

  void count(std::uint64_t site, std::uint64_t bytes);
  // The header, the two lines on what is not seen, and one line per used
  // slot in table order: site, calls, bytes.
  std::string text() const;

 private:
  struct Slot {
    std::atomic<std::uint64_t> site;  // 0: free; never freed once claimed
    std::atomic<std::uint64_t> calls;
    std::atomic<std::uint64_t> bytes;
  };

  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> droppedCalls_{0};
  std::atomic<std::uint64_t> droppedBytes_{0};
  Slot slots_[kSlots] = {};
};

// "# map <start> <end> <path>" for each executable mapping with a path in a
// /proc/<pid>/maps text, so that sites can be resolved to code offline.
std::string executableMapLines(std::string_view maps);

}  // namespace psx::debug
