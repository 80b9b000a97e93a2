#include "runtime/psx/hle/guest_pointer.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/hle/hle.h"
#include "runtime/psx/hle/memcard.h"
#include "tests/runtime/psx/hle/hle_machine.h"

namespace {

using hle_test::CardMachine;
using hle_test::ChannelLog;
using hle_test::kData;
using hle_test::Lines;

// In the hole between RAM's mirrors and the hardware region.
constexpr std::uint32_t kBad = 0x12C22772;
// The last bytes of RAM's last mirror: a span from here runs into the hole.
constexpr std::uint32_t kEdge = 0x807FFFF8;
constexpr std::uint32_t kA = kData;
constexpr std::uint32_t kB = kData + 0x100;

TEST(GuestPointer, ReachesWhatTheBusAnswers) {
  struct Case {
    std::uint32_t address;
    std::uint32_t size;
    bool reachable;
  };
  const Case cases[] = {
      {0x80000000, 0x800000, true},   // RAM and its mirrors
      {0xA07FFFFF, 1, true},          // the last mirror byte, uncached
      {0x007FFFF8, 9, false},         // one byte past the mirrors
      {kBad, 1, false},
      {0x1F000000, 0x1000000, true},  // the hardware region, scratchpad included
      {0x9FFFFFF0, 0x20, true},       // from the hardware region on into kseg1's RAM
      {0x1EFFFFFF, 2, false},
      {0xFFFFFFF0, 0x20, true},       // wraps from the last byte to RAM at 0
      {0x80000000, 0xFFFFFFFF, false},
      {kBad, 0, true},                // nothing is touched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("0x{:08X}+0x{:X}", c.address, c.size));
    EXPECT_EQ(psx::hle::reachable({c.address, c.size}), c.reachable);
  }
}

struct Refusal {
  const char* name;
  char vector;
  std::uint32_t number;
  std::vector<std::uint32_t> arguments;
  std::uint32_t v0;
  const char* events;  // the card events delivered: "ok", "error" or ""
  std::function<void(CardMachine&)> setup = [](CardMachine&) {};
};

std::uint32_t call(CardMachine& m, char vector, std::uint32_t number, const std::vector<std::uint32_t>& arguments) {
  switch (arguments.size()) {
    case 1: return m.bios(vector, number, {arguments[0]});
    case 2: return m.bios(vector, number, {arguments[0], arguments[1]});
    default: return m.bios(vector, number, {arguments[0], arguments[1], arguments[2]});
  }
}

// Each call is handed a pointer the bus cannot reach: it answers its error
// result, writes nothing and counts one refusal.
TEST(GuestPointer, BiosCallsRefuseWhatTheBusCannotReach) {
  CardMachine m;
  const auto stackAt = [](std::uint32_t sp) { return [sp](CardMachine& machine) { machine.core.gpr[29] = sp; }; };
  const Refusal cases[] = {
      {"atoi", 'A', 0x10, {kBad}, 0, ""},
      {"setjmp across the edge", 'A', 0x13, {kEdge}, 0, ""},
      {"strcat from", 'A', 0x15, {kA, kBad}, 0, ""},
      {"strcat to", 'A', 0x15, {kBad, kB}, 0, ""},
      {"strcat past the edge", 'A', 0x15, {kEdge, kB}, 0, "", [](CardMachine& machine) {
         machine.putString(kEdge, "1234");
       }},
      {"strcmp", 'A', 0x17, {kA, kBad}, 1, ""},
      {"strncmp", 'A', 0x18, {kBad, kA, 4}, 1, ""},
      {"strcpy past the edge", 'A', 0x19, {kEdge, kB}, 0, ""},
      {"bounded compare", 'A', 0x1A, {kA, kBad, 4}, 1, ""},
      {"strlen", 'A', 0x1B, {kBad}, 0, ""},
      {"bcopy", 'A', 0x27, {kBad, kA, 4}, 0, ""},
      {"bzero across the edge", 'A', 0x28, {kEdge, 16}, 0, ""},
      {"memcpy", 'A', 0x2A, {kA, kBad, 4}, 0, ""},
      {"memset across the edge", 'A', 0x2B, {kEdge, '*', 16}, 0, ""},
      {"memmove", 'A', 0x2C, {kBad, kA, 4}, 0, ""},
      {"printf format", 'A', 0x3F, {kBad}, 0, ""},
      {"printf string argument", 'A', 0x3F, {kData + 0x200, kBad}, 0, "",
       [](CardMachine& machine) { machine.putString(kData + 0x200, "%s"); }},
      {"printf stack argument", 'A', 0x3F, {kData + 0x200, 1, 2, 3}, 0, "",
       [stackAt](CardMachine& machine) {
         machine.putString(kData + 0x200, "%d %d %d %d");
         stackAt(kBad - 16)(machine);
       }},
      {"LoadExec", 'A', 0x51, {kBad, 0, 0}, 0xFFFFFFFF, ""},
      {"HookEntryInt", 'B', 0x19, {kBad}, 0, ""},
      {"puts", 'B', 0x3F, {kBad}, 0, ""},
      {"puts through A0", 'A', 0x3E, {kBad}, 0, ""},
      {"open", 'B', 0x32, {kBad, 0x10200}, 0xFFFFFFFF, ""},
      {"read", 'B', 0x34, {3, kBad, 16}, 0xFFFFFFFF, ""},
      {"write", 'B', 0x35, {3, kEdge, 16}, 0xFFFFFFFF, ""},
      {"console write", 'B', 0x35, {1, kBad, 16}, 0xFFFFFFFF, ""},
      {"firstfile pattern", 'B', 0x42, {kBad, kB}, 0, "ok"},
      {"firstfile entry", 'B', 0x42, {kData + 0x200, kBad}, 0, "ok",
       [](CardMachine& machine) { machine.putString(kData + 0x200, "*"); }},
      {"nextfile entry", 'B', 0x43, {kEdge}, 0, "ok",
       [](CardMachine& machine) { machine.game.memcard().dirScanBegin("*"); }},
      {"delete", 'B', 0x45, {kBad}, 0, ""},
      {"write frame", 'B', 0x4E, {0, 20, kEdge}, 1, "error"},
      {"read frame", 'B', 0x4F, {0, 20, kBad}, 1, "error"},
      {"SysEnqIntRP", 'C', 0x02, {0, kBad}, 0, ""},
      {"SysDeqIntRP", 'C', 0x03, {0, kEdge}, 0, ""},
  };
  ASSERT_EQ(m.open("bu00:KEPT", 0x10200), 3u);
  m.putString(kA, "abcd");
  m.putString(kB, "a string long enough to reach past the edge");
  ChannelLog log("");
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(m);
    const std::string edge = m.bytes(kEdge, 8);
    const std::uint32_t before = m.hle.pointerRefusals;
    EXPECT_EQ(call(m, c.vector, c.number, c.arguments), c.v0);
    EXPECT_EQ(m.hle.pointerRefusals, before + 1);
    EXPECT_EQ(m.events(), c.events);
    EXPECT_EQ(m.string(kA), "abcd");
    EXPECT_EQ(m.bytes(kEdge, 8), edge);
    m.core.gpr[29] = hle_test::kStack;
  }
  EXPECT_EQ(m.hle.customExit, 0u);
  EXPECT_EQ(m.hle.chainCount, 0);
  const Lines refusals = hle_test::withPrefix(log.take(), "[hle:warn]");
  ASSERT_EQ(refusals.size(), static_cast<std::size_t>(std::bit_width(std::size(cases))));
  EXPECT_EQ(refusals[0], "[hle:warn] atoi refused: the 1 byte(s) at 0x12C22772 reach unmapped memory (refusal #1)");
  EXPECT_EQ(refusals[1],
            "[hle:warn] setjmp refused: the 48 byte(s) at 0x807FFFF8 reach unmapped memory (refusal #2)");
}

// What the bus reaches keeps working, the hardware region included: a
// string there reads as the bus answers it.
TEST(GuestPointer, CallsStillServeEveryAddressTheBusAnswers) {
  CardMachine m;
  m.putString(0x1F800000, "scratch");
  m.putString(kA, "mirror");
  EXPECT_EQ(m.bios('A', 0x1B, {0x1F800000}), 7u);
  EXPECT_EQ(m.bios('A', 0x1B, {kA + 0x600000}), 6u) << "the last RAM mirror";
  EXPECT_EQ(m.bios('A', 0x17, {0xBFC00000, kA + 6}), 0u) << "an empty string read from the BIOS region";
  EXPECT_EQ(m.bios('A', 0x2A, {0x1F800100, kA, 7}), 0x1F800100u);
  EXPECT_EQ(m.string(0x1F800100), "mirror");
  EXPECT_EQ(m.hle.pointerRefusals, 0u);
}

// Random pointers, counts and stack pointers into every BIOS call that
// touches guest memory, in a child process: the process must end by its own
// exit, never by the fatal unmapped report.
void fuzzBiosCalls(std::uint32_t seed) {
  // Random guest text makes a flood of card and guest lines; only the
  // machine's fatal report says anything here.
  quorin::set_sink([](quorin::Level, std::string_view line) {
    if (line.find("[mem") != std::string_view::npos) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  CardMachine m;
  m.game.memcard().init();
  std::mt19937 random(seed);
  const auto pick = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
  const auto value = [&]() -> std::uint32_t {
    switch (pick(6)) {
      case 0: return static_cast<std::uint32_t>(random());
      case 1: return kData + pick(0x1000);
      case 2: return 0x80800000 - pick(0x200);  // up to the hole
      case 3: return 0x1F800400 - pick(0x200);  // the scratchpad's end
      case 4: return pick(300);                 // counts, file numbers, frames
      default: return kBad + pick(0x10000);
    }
  };
  struct Call {
    char vector;
    std::uint32_t number;
  };
  // Every call that takes a guest pointer; longjmp and ReturnFromException
  // outside an exit stop the guest by contract, and events are left out
  // so that no card call runs a random handler.
  const Call calls[] = {
      {'A', 0x10}, {'A', 0x13}, {'A', 0x15}, {'A', 0x17}, {'A', 0x18}, {'A', 0x19}, {'A', 0x1A},
      {'A', 0x1B}, {'A', 0x27}, {'A', 0x28}, {'A', 0x2A}, {'A', 0x2B}, {'A', 0x2C}, {'A', 0x33},
      {'A', 0x34}, {'A', 0x37}, {'A', 0x38}, {'A', 0x39}, {'A', 0x3E}, {'A', 0x3F}, {'A', 0x51}, {'A', 0xAB},
      {'B', 0x19}, {'B', 0x32}, {'B', 0x33}, {'B', 0x34}, {'B', 0x35}, {'B', 0x36}, {'B', 0x3F},
      {'B', 0x42}, {'B', 0x43}, {'B', 0x45}, {'B', 0x4E}, {'B', 0x4F}, {'C', 0x02}, {'C', 0x03},
  };
  // A fixed sequence, cut short on a slow machine rather than run longer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  int served = 0;
  for (int i = 0; i < 40000 && std::chrono::steady_clock::now() < until; ++i) {
    const Call& c = calls[pick(std::size(calls))];
    for (unsigned reg = 4; reg <= 7; ++reg) m.core.gpr[reg] = value();
    m.core.gpr[29] = pick(2) == 0 ? value() : hle_test::kStack;
    if (m.game.hle().dispatchBios(c.vector, c.number)) ++served;
  }
  std::fprintf(stderr, "served %d calls, refused %u\n", served, m.game.hle().pointerRefusals);
  std::exit(served > 0 && m.game.hle().pointerRefusals > 0 ? 0 : 1);
}

TEST(GuestPointerDeathTest, RandomPointersNeverEndTheProcess) {
  EXPECT_EXIT(fuzzBiosCalls(22), testing::ExitedWithCode(0), "served [0-9]+ calls, refused [0-9]+");
}

}  // namespace
