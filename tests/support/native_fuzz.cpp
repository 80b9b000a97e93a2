#include "tests/support/native_fuzz.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "runtime/psx/core/code_module.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/gpu/host_packets.h"
#include "tests/support/child_process.h"
#include "tests/support/native_harness.h"

namespace test_support {
namespace {

constexpr std::uint32_t kFuzzImageBegin = 0x00010000;
constexpr std::uint32_t kFuzzImageEnd = 0x001B0000;
constexpr unsigned kSp = 29;
constexpr unsigned kRa = 31;
constexpr std::uint32_t kStatusGteUsable = 0x40000000;
constexpr std::uint64_t kDefaultSeeds = 9;
// Sanitized code runs several times slower; the bound still only catches a
// call that does not end.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kDefaultCallSeconds = 12.0;
#else
constexpr double kDefaultCallSeconds = 2.0;
#endif

// The stack the calls run on, in a stretch of RAM that no generated word
// points into, so that a native writing through a guest pointer never lands
// in its caller's frame by chance. Offsets from plausible pointers stay
// short of it.
constexpr std::uint32_t kZoneBegin = 0x1B0000;
constexpr std::uint32_t kZoneEnd = 0x1F0000;
constexpr std::uint32_t kStack = kFuzzStack;
constexpr std::uint32_t kMovedStack = kFuzzMovedStack;
// The caller's frame a native must leave alone, above the four argument
// slots a callee may write.
constexpr std::uint32_t kCallerFrameBytes = 0x100;
constexpr std::uint32_t kArgumentSlots = 16;
constexpr std::uint32_t kPlausibleEnd = kZoneBegin - 0x10000;

// Every guest routine a plausible seed's native calls returns at once:
// "jr ra" with "move v0, zero" in its delay slot, from either word.
constexpr std::uint32_t kReturnStub[2] = {0x03E00008, 0x00001021};

enum class Family : std::uint8_t { kRandom, kPlausible, kHostile };
constexpr const char* kFamilyNames[] = {"random", "plausible", "hostile"};

Family familyOf(std::uint64_t seed) { return static_cast<Family>(seed % 3); }

constexpr std::uint32_t kHostileWords[] = {
    0x00000000, 0x00000001, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x80000001, 0x801FFFFC, 0x801FFFFF,
    0x80200000, 0x001FFFFC, 0xA0000000, 0x1F800000, 0x1F8003FC, 0x1F800400, 0x1F801810, 0x1F801814,
    0x1F000000, 0x1FFFFFFC, 0xBFC00000, 0xFFFFFFFC, 0x0000FFFF, 0x00010000, 0x00007FFF, 0x00008000,
    0xFFFF8000, 0x000000FF, 0x00000080, 0x0000007F, 0x7FFF7FFF, 0x80008000, 0x00FFFFFF, 0x1F801C00};

// splitmix64: one step per word, the pick from its top bits and the
// values from the rest, scaled without division (laying 2 MiB a call is
// most of a short run's time).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// Of the random bits: a share out of 128 from the top seven, one value from
// the low 32 and another from bits 32-56 (as the top of a word).
std::uint32_t share(std::uint64_t bits) { return static_cast<std::uint32_t>(bits >> 57); }
std::uint32_t low(std::uint64_t bits) { return static_cast<std::uint32_t>(bits); }
std::uint32_t middle(std::uint64_t bits) { return static_cast<std::uint32_t>(bits >> 32) << 7; }
// A uniform 32-bit value scaled to [0, n).
std::uint32_t below(std::uint32_t random, std::uint32_t n) {
  return static_cast<std::uint32_t>((std::uint64_t{random} * n) >> 32);
}

// A value that names RAM in the stack's stretch is moved a MiB down.
std::uint32_t clearOfStack(std::uint32_t value) {
  const std::uint32_t offset = value & (Core::kRamBytes - 1);
  const bool ram = (value & 0x1F800000u) == 0;
  return ram && offset >= kZoneBegin && offset < kZoneEnd ? value - 0x100000 : value;
}

// Pointers into RAM and the scratchpad, counts and offsets, pairs of small
// halfwords, and some random words.
std::uint32_t plausibleWord(std::uint64_t bits) {
  const std::uint32_t pick = share(bits);
  const std::uint32_t r = low(bits);
  if (pick < 45) return 0x80000000u | ((0x10000 + below(r, kPlausibleEnd - 0x10000)) & ~3u);
  if (pick < 58) return Core::kScratchpadBase + (below(r, Core::kScratchpadBytes) & ~3u);
  if (pick < 90) return below(r, pick < 77 ? 256 : 4096);
  if (pick < 109) return ((below(r, 0x200) - 0x100) & 0xFFFF) | ((below(middle(bits), 0x200) - 0x100) << 16);
  return r;
}

std::uint32_t wordOf(Rng& rng, Family family) {
  const std::uint64_t bits = rng.next();
  switch (family) {
    case Family::kRandom:
      return clearOfStack(low(bits));
    case Family::kPlausible:
      return clearOfStack(plausibleWord(bits));
    case Family::kHostile: {
      if (share(bits) < 58) return kHostileWords[below(low(bits), std::size(kHostileWords))];
      return clearOfStack(share(bits) < 96 ? plausibleWord(rng.next()) : low(bits));
    }
  }
  return 0;
}

void fillWords(std::span<std::uint8_t> bytes, Rng& rng, Family family) {
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    const std::uint32_t word = wordOf(rng, family);
    std::memcpy(bytes.data() + at, &word, 4);
  }
}

// A seed's RAM and scratchpad, made once and laid again before each call of
// the seed (making them is most of a short run's time).
class SeedMemory {
 public:
  void prepare(std::uint64_t seed, std::uint32_t stubsEnd) {
    if (seed == seed_) return;
    seed_ = seed;
    Rng rng(seed * 0x9E3779B97F4A7C15ull);
    const Family family = familyOf(seed);
    fillWords(ram_, rng, family);
    if (family != Family::kRandom) {
      for (std::uint32_t at = kFuzzImageBegin; at < stubsEnd; at += 8) std::memcpy(ram_.data() + at, kReturnStub, 8);
    }
    fillWords(scratchpad_, rng, family);
  }

  // Laid as a game leaves memory, without booking; code compiled from the
  // old bytes is thrown away.
  void lay(Core& core) const {
    std::copy(ram_.begin(), ram_.end(), core.ram.begin());
    std::copy(scratchpad_.begin(), scratchpad_.end(), core.scratchpad.begin());
    psx::cpu::notifyExecutableWrite(core, {Core::kKseg0, Core::kKseg0 + Core::kRamBytes},
                                    psx::cpu::ExecutableWriteSource::kDebugger);
  }

 private:
  std::uint64_t seed_ = ~0ull;
  std::vector<std::uint8_t> ram_ = std::vector<std::uint8_t>(Core::kRamBytes);
  std::vector<std::uint8_t> scratchpad_ = std::vector<std::uint8_t>(Core::kScratchpadBytes);
};

// The seed's memory, then registers and GTE of the seed and the native.
void layMachine(Core& core, const SeedMemory& memory, Rng& rng, Family family) {
  memory.lay(core);
  GteRegisters gte;
  for (std::uint32_t& value : gte.data) value = wordOf(rng, family);
  for (std::uint32_t& value : gte.control) value = wordOf(rng, family);
  gte.load(core.gte());

  for (unsigned r = 1; r < 32; ++r) core.gpr[r] = wordOf(rng, family);
  core.hi = low(rng.next());
  core.lo = low(rng.next());
  core.gpr[kSp] = kStack;
  core.gpr[kRa] = kCallReturn;
  core.cop0[12] |= kStatusGteUsable;
}

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// SIGPROF ends the process once the call has used its CPU time: a hang is
// told from a slow call on a busy machine by the time the call itself used.
// SIGALRM, far later on the wall clock, ends one that waits without using
// any.
constexpr double kWallPerCpu = 60;

itimerval timerOf(double seconds) {
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(seconds);
  timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
  return timer;
}

void armCallBounds(double cpuSeconds) {
  const itimerval cpu = timerOf(cpuSeconds);
  const itimerval wall = timerOf(cpuSeconds * kWallPerCpu);
  setitimer(ITIMER_PROF, &cpu, nullptr);
  setitimer(ITIMER_REAL, &wall, nullptr);
}

void disarmCallBounds() {
  const itimerval off{};
  setitimer(ITIMER_PROF, &off, nullptr);
  setitimer(ITIMER_REAL, &off, nullptr);
}

// One call of a native from a seed's machine, with its stack at `sp`.
struct Call {
  psx::cpu::ExecutionResult result;
  double cpuSeconds = 0;
  // Registers a caller relies on that the native left otherwise.
  std::string registerFaults;
  // The words of the caller's frame above the argument slots that changed,
  // by their offset from sp over 4; and the same of the other stack's frame.
  std::bitset<kCallerFrameBytes / 4> frameWritten;
  std::bitset<kCallerFrameBytes / 4> otherFrameWritten;
  // The caller's frame as the call left it.
  std::array<std::uint8_t, kCallerFrameBytes> frameAfter{};
  // Whether guest memory outside the stack's stretch holds a pointer into
  // the caller's frame after the call (a native that keeps the guest's sp in
  // a save area, as its routine does, leaves one).
  bool framePointerLeft = false;
};

// No generated word points into the stack's stretch, so a pointer into the
// caller's frame found elsewhere was stored by the call.
bool holdsFramePointer(const Core& core, std::uint32_t sp) {
  const auto intoFrame = [sp](std::uint32_t word) {
    return (word & 0x1FFFFFFFu) - (sp & 0x1FFFFFFFu) < kCallerFrameBytes;
  };
  const auto scan = [&](std::span<const std::uint8_t> bytes, std::uint32_t skipBegin, std::uint32_t skipEnd) {
    for (std::uint32_t at = 0; at + 4 <= bytes.size(); at += 4) {
      if (at >= skipBegin && at < skipEnd) continue;
      std::uint32_t word = 0;
      std::memcpy(&word, bytes.data() + at, 4);
      if (intoFrame(word)) return true;
    }
    return false;
  };
  return scan(core.ram, kZoneBegin, kZoneEnd) || scan(core.scratchpad, 0, 0);
}

// The frame words of `after` that differ from `before`.
std::bitset<kCallerFrameBytes / 4> changedFrameWords(const std::array<std::uint8_t, kCallerFrameBytes>& after,
                                                    const std::array<std::uint8_t, kCallerFrameBytes>& before) {
  std::bitset<kCallerFrameBytes / 4> changed;
  for (std::uint32_t at = kArgumentSlots; at < kCallerFrameBytes; at += 4) {
    changed[at / 4] = std::memcmp(after.data() + at, before.data() + at, 4) != 0;
  }
  return changed;
}

// The frame words two calls that differ only in sp left alike: a store by
// sp leaves the same value in both, or sp itself moved with it. A long walk
// through hostile data can reach either frame through pointers its own
// earlier stores made; as the frames it reads differ, so does its history,
// and the words it leaves in the two frames do not agree.
std::bitset<kCallerFrameBytes / 4> sameStores(const std::array<std::uint8_t, kCallerFrameBytes>& first,
                                              const std::array<std::uint8_t, kCallerFrameBytes>& moved) {
  std::bitset<kCallerFrameBytes / 4> same;
  for (std::uint32_t at = 0; at < kCallerFrameBytes; at += 4) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::memcpy(&a, first.data() + at, 4);
    std::memcpy(&b, moved.data() + at, 4);
    same[at / 4] = a == b || a - b == kStack - kMovedStack;
  }
  return same;
}

Call callOnce(Core& core, const psx::cpu::NativeRegistration& native, const SeedMemory& memory, std::uint64_t key,
              Family family, std::uint32_t sp, double callSeconds) {
  Rng rng(key);
  layMachine(core, memory, rng, family);
  // The caller's frame lies at both stacks, so that the calls at either
  // differ in sp alone: a native that writes the frame by sp writes the
  // frame at sp, one that writes through guest pointers writes the same
  // places in both calls, whatever those pointers name (guest data can name
  // a frame: a word read across two aligned ones, which the console would
  // refuse, joins halves no generated word holds together).
  std::array<std::uint8_t, kCallerFrameBytes> frame{};
  core.readBytes(kStack, frame);
  core.mem_write(kMovedStack, frame, psx::cpu::ExecutableWriteSource::kDebugger);
  core.gpr[kSp] = sp;
  const std::array<std::uint32_t, 32> entry = core.gpr;
  const std::uint32_t otherSp = sp == kStack ? kMovedStack : kStack;
  std::array<std::uint8_t, kCallerFrameBytes> before{};
  std::array<std::uint8_t, kCallerFrameBytes> otherBefore{};
  core.readBytes(sp, before);
  core.readBytes(otherSp, otherBefore);

  psx::gpu::HostPackets& packets = core.hostPackets();
  const psx::gpu::HostPackets::Scope scope = packets.open();
  Call call;
  const double start = cpuSeconds();
  armCallBounds(callSeconds);
  call.result = psx::cpu::dispatchGuest(core, native.key.address, {kGuestCallCycles, 100'000}, "native fuzz");
  disarmCallBounds();
  call.cpuSeconds = cpuSeconds() - start;
  packets.close(scope);
  if (!call.result.returned()) return call;

  if (call.result.pc != entry[kRa]) {
    call.registerFaults += fmt::format("returned to 0x{:08X}, not to ra; ", call.result.pc);
  }
  for (const unsigned r : {16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 28u, 29u, 30u, 31u}) {
    if (core.gpr[r] != entry[r]) {
      call.registerFaults += fmt::format("{} 0x{:08X} -> 0x{:08X}; ", psx::cpu::gprName(r), entry[r], core.gpr[r]);
    }
  }
  std::array<std::uint8_t, kCallerFrameBytes> otherAfter{};
  core.readBytes(sp, call.frameAfter);
  core.readBytes(otherSp, otherAfter);
  call.frameWritten = changedFrameWords(call.frameAfter, before);
  call.otherFrameWritten = changedFrameWords(otherAfter, otherBefore);
  if (call.frameWritten.any()) call.framePointerLeft = holdsFramePointer(core, sp);
  return call;
}

// The child: makes the machine, lists its natives and calls them in order
// from the resume point, one line before and one after each call. Each seed
// gets a fresh machine. A game walks its draw list every frame, and the walk
// drops the buckets the natives assigned to its nodes; here no seed walks
// one unless its data happens to, so a long run's assignments piled up by
// the million, the walk one late call set off sorted them all, and that
// call's time, like any finding, hung on every seed before it. The machine
// also carries the recompiler's blocks translated from earlier seeds' RAM.
int workerMain(const FuzzTitle& title, std::uint64_t firstSeed, std::uint64_t seeds, std::uint64_t resumeSeed,
               std::size_t resumeNative, const std::string& only, double callSeconds) {
  std::unique_ptr<FuzzMachine> machine = title.make();
  std::vector<psx::cpu::NativeRegistration> natives = machine->core().nativeDispatcher().installed();
  // The guest routines the natives call lie among them.
  std::uint32_t stubsEnd = kFuzzImageBegin;
  for (const auto& native : natives) stubsEnd = std::max(stubsEnd, (native.key.address & 0x1FFFFFu) + 0x2000);
  stubsEnd = std::min(stubsEnd, kFuzzImageEnd);
  std::printf("natives %zu\n", natives.size());
  for (std::size_t i = 0; i < natives.size(); ++i) {
    std::printf("native %zu 0x%08X %.*s\n", i, natives[i].key.address, static_cast<int>(natives[i].name.size()),
                natives[i].name.data());
  }
  std::fflush(stdout);
  SeedMemory memory;
  for (std::uint64_t seed = resumeSeed; seed < firstSeed + seeds; ++seed) {
    if (seed != resumeSeed) {
      machine = title.make();
      // The names live in the machine's dispatcher.
      natives = machine->core().nativeDispatcher().installed();
    }
    Core& core = machine->core();
    for (std::size_t i = seed == resumeSeed ? resumeNative : 0; i < natives.size(); ++i) {
      const psx::cpu::NativeRegistration& native = natives[i];
      if (!only.empty() && native.name != only) continue;
      const std::uint64_t key = seed * 0x100000001B3ull ^ (std::uint64_t{native.key.address} << 8) ^ i;
      const Family family = familyOf(seed);
      std::printf("call %zu %llu\n", i, static_cast<unsigned long long>(seed));
      std::fflush(stdout);
      memory.prepare(seed, stubsEnd);
      const Call call = callOnce(core, native, memory, key, family, kStack, callSeconds);
      // Random guest code a native calls keeps no discipline of its own, so
      // only the families whose callees return at once are checked.
      const bool checked = family != Family::kRandom;
      std::string faults = checked ? call.registerFaults : "";
      if (checked && call.frameWritten.any()) {
        // Words the native writes by sp follow sp to the moved stack, each
        // call changing the frame at its own sp and not the other; a store
        // through a guest pointer, or a device's transfer over all RAM,
        // changes the same places in both calls.
        const Call moved = callOnce(core, native, memory, key, family, kMovedStack, callSeconds);
        const auto bySp = call.frameWritten & ~call.otherFrameWritten & moved.frameWritten &
                          ~moved.otherFrameWritten & sameStores(call.frameAfter, moved.frameAfter);
        // A store through such a kept pointer, read back by a guest pointer
        // that happens to alias the save area, follows sp as well; it is the
        // guest data's doing, and only counted. The two calls differ only in
        // sp, so a pointer left by either shows the native keeps one (the
        // aliased stores can overwrite it in the other).
        const bool kept = call.framePointerLeft || moved.framePointerLeft;
        if (bySp.any() && kept) std::printf("aliased %zu %llu\n", i, static_cast<unsigned long long>(seed));
        for (std::size_t word = 0; word < bySp.size() && !kept; ++word) {
          if (!bySp[word]) continue;
          faults += fmt::format("caller's frame word sp+{} written; ", 4 * word);
          break;
        }
      }
      std::printf("done %zu %llu %s %lld %s\n", i, static_cast<unsigned long long>(seed),
                  std::string(psx::cpu::executionExitName(call.result.reason)).c_str(),
                  static_cast<long long>(call.cpuSeconds * 1e6), faults.empty() ? "-" : faults.c_str());
      std::fflush(stdout);
    }
  }
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}

struct NativeStats {
  std::string name;
  std::uint32_t address = 0;
  std::uint64_t calls = 0;
  std::uint64_t returned = 0;
  std::map<std::string, std::uint64_t> exits;
  std::int64_t slowestMicros = 0;
  std::uint64_t slowestSeed = 0;
};

struct Finding {
  std::size_t native = 0;
  std::uint64_t seed = 0;
  std::string kind;
  std::string detail;
};

std::uint64_t numberFrom(const char* text, std::uint64_t fallback) {
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return end != nullptr && *end == '\0' ? value : fallback;
}

std::string tailLines(const std::string& text, std::size_t count) {
  const std::vector<std::string> all = lines(text);
  std::string out;
  for (std::size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) out += "    " + all[i] + "\n";
  return out;
}

// What ended a child in the middle of a call.
std::string classify(const ChildResult& child) {
  if (child.err.find("AddressSanitizer") != std::string::npos) return "memory error";
  if (child.err.find("runtime error:") != std::string::npos) return "undefined behaviour";
  if (child.timed_out) return "no progress (wall clock)";
  if (!child.exited) {
    switch (child.signal) {
      case SIGPROF:
        return "hang";
      case SIGALRM:
        return "hang (wall clock)";
      case SIGABRT:
        return "abort";
      default:
        return fmt::format("crash (signal {})", child.signal);
    }
  }
  return fmt::format("process exit ({})", child.exit_code);
}

int supervisorMain(const std::string& self, const FuzzTitle& title, std::uint64_t firstSeed, std::uint64_t seeds,
                   const std::string& only, double callSeconds) {
  std::vector<NativeStats> stats;
  std::vector<Finding> findings;
  std::uint64_t resumeSeed = firstSeed;
  std::size_t resumeNative = 0;
  std::uint64_t children = 0;
  std::uint64_t aliased = 0;
  for (;;) {
    ChildSpec spec;
    spec.program = self;
    spec.args = {"--worker",
                 std::to_string(firstSeed),
                 std::to_string(seeds),
                 std::to_string(resumeSeed),
                 std::to_string(resumeNative),
                 fmt::format("{}", callSeconds)};
    if (!only.empty()) spec.env["ZOLTE_NATIVE_FUZZ_ONLY"] = only;
    // Each call's bounds are the child's own; this only keeps a child that
    // stopped making progress some other way from holding the run for ever.
    spec.timeout_seconds = 86400;
    const ChildResult child = runChild(spec);
    ++children;
    // The call a child was in when it ended.
    bool inCall = false;
    std::size_t openNative = 0;
    std::uint64_t openSeed = 0;
    bool ended = false;
    for (const std::string& line : lines(child.out)) {
      std::istringstream in(line);
      std::string word;
      in >> word;
      if (word == "native") {
        std::size_t index = 0;
        std::string address, name;
        in >> index >> address >> name;
        if (index >= stats.size()) stats.resize(index + 1);
        stats[index].name = name;
        stats[index].address = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
      } else if (word == "call") {
        in >> openNative >> openSeed;
        inCall = true;
      } else if (word == "done") {
        std::size_t index = 0;
        std::uint64_t seed = 0;
        std::string reason;
        std::int64_t micros = 0;
        in >> index >> seed >> reason >> micros;
        std::string faults;
        std::getline(in, faults);
        faults = faults.size() > 1 ? faults.substr(1) : "";
        NativeStats& s = stats.at(index);
        ++s.calls;
        if (reason == "guest-return") ++s.returned;
        else ++s.exits[reason];
        if (micros > s.slowestMicros) {
          s.slowestMicros = micros;
          s.slowestSeed = seed;
        }
        if (faults != "-") findings.push_back({index, seed, "calling discipline", faults});
        inCall = false;
      } else if (word == "aliased") {
        ++aliased;
      } else if (word == "end") {
        ended = true;
      }
    }
    if (ended) break;
    if (!inCall) {
      std::fprintf(stderr, "native fuzz: the %s worker ended before its first call\n%s", title.name.c_str(),
                   tailLines(child.err, 40).c_str());
      return 2;
    }
    if (openNative < stats.size()) ++stats[openNative].calls;
    findings.push_back({openNative, openSeed, classify(child), tailLines(child.err, 12)});
    resumeSeed = openSeed;
    resumeNative = openNative + 1;
    if (resumeNative >= stats.size()) {
      ++resumeSeed;
      resumeNative = 0;
    }
    if (resumeSeed >= firstSeed + seeds) break;
  }

  std::uint64_t calls = 0;
  for (const NativeStats& s : stats) calls += s.calls;
  std::printf("native fuzz of %s: %zu natives, seeds %llu to %llu (by seed mod 3: %s, %s, %s), %llu calls in "
              "%llu process(es), CPU bound %.1f s per call\n",
              title.name.c_str(), stats.size(), static_cast<unsigned long long>(firstSeed),
              static_cast<unsigned long long>(firstSeed + seeds - 1), kFamilyNames[0], kFamilyNames[1],
              kFamilyNames[2], static_cast<unsigned long long>(calls), static_cast<unsigned long long>(children),
              callSeconds);
  if (aliased > 0) {
    std::printf("  %llu call(s) wrote the caller's frame through a stack pointer kept in guest memory (not counted)\n",
                static_cast<unsigned long long>(aliased));
  }
  std::vector<const NativeStats*> slowest;
  for (const NativeStats& s : stats) slowest.push_back(&s);
  std::sort(slowest.begin(), slowest.end(),
            [](const NativeStats* a, const NativeStats* b) { return a->slowestMicros > b->slowestMicros; });
  for (std::size_t i = 0; i < slowest.size() && i < 5; ++i) {
    std::printf("  slowest: %s %.1f ms (seed %llu)\n", slowest[i]->name.c_str(),
                static_cast<double>(slowest[i]->slowestMicros) / 1000.0,
                static_cast<unsigned long long>(slowest[i]->slowestSeed));
  }
  if (std::getenv("ZOLTE_NATIVE_FUZZ_VERBOSE") != nullptr) {
    for (const NativeStats& s : stats) {
      std::string exits;
      for (const auto& [reason, count] : s.exits) exits += fmt::format(" {} {}", reason, count);
      std::printf("  0x%08X %-44s calls %llu returned %llu%s\n", s.address, s.name.c_str(),
                  static_cast<unsigned long long>(s.calls), static_cast<unsigned long long>(s.returned),
                  exits.c_str());
    }
  }
  for (const Finding& f : findings) {
    const std::string name = f.native < stats.size() ? stats[f.native].name : "?";
    std::printf("FINDING %s: %s, seed %llu (%s): reproduce with ZOLTE_NATIVE_FUZZ_ONLY=%s %s 1 %llu\n%s\n",
                f.kind.c_str(), name.c_str(), static_cast<unsigned long long>(f.seed),
                kFamilyNames[static_cast<unsigned>(familyOf(f.seed))], name.c_str(), self.c_str(),
                static_cast<unsigned long long>(f.seed), f.detail.c_str());
  }
  std::printf("%zu finding(s)\n", findings.size());
  return findings.empty() ? 0 : 1;
}

std::string selfPath(const char* argv0) {
  std::array<char, 4096> buffer{};
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string(argv0);
}

}  // namespace

void activateFuzzImage(Core& core) {
  const std::vector<std::uint8_t> code(kFuzzImageEnd - kFuzzImageBegin, 0);
  psx::code_module::activate(core, "FUZZ", {kFuzzImageBegin, kFuzzImageEnd}, psx::code_module::digest(code));
}

int nativeFuzzMain(int argc, char** argv, const FuzzTitle& title) {
  const char* onlyText = std::getenv("ZOLTE_NATIVE_FUZZ_ONLY");
  const std::string only = onlyText != nullptr ? onlyText : "";
  if (argc == 7 && std::string(argv[1]) == "--worker") {
    return workerMain(title, numberFrom(argv[2], 0), numberFrom(argv[3], 0), numberFrom(argv[4], 0),
                      numberFrom(argv[5], 0), only, std::strtod(argv[6], nullptr));
  }
  if (argc > 3) {
    std::fprintf(stderr, "usage: %s [seeds [first-seed]]\n", argv[0]);
    return 2;
  }
  const std::uint64_t seeds =
      numberFrom(argc > 1 ? argv[1] : std::getenv("ZOLTE_NATIVE_FUZZ_SEEDS"), kDefaultSeeds);
  const std::uint64_t firstSeed = numberFrom(argc > 2 ? argv[2] : std::getenv("ZOLTE_NATIVE_FUZZ_SEED"), 1);
  const char* boundText = std::getenv("ZOLTE_NATIVE_FUZZ_CALL_SECONDS");
  const double callSeconds = boundText != nullptr ? std::strtod(boundText, nullptr) : kDefaultCallSeconds;
  if (seeds == 0 || !(callSeconds > 0)) {
    std::fprintf(stderr, "%s: no seeds or no CPU bound\n", argv[0]);
    return 2;
  }
  return supervisorMain(selfPath(argv[0]), title, firstSeed, seeds, only, callSeconds);
}

}  // namespace test_support
