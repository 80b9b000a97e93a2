#include "titles/zolte2/core/draw_section.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/psx/present/guest_redraw.h"
#include "tests/titles/boot_prefix_title_run.h"
#include "titles/zolte2/core/runtime.h"

namespace {

using titles_test::BootPrefixTitleRun;
using titles_test::Call;
using Calls = std::vector<Call>;

const std::string kExe = std::string(GUEST_DIR) + "/zolte2_title_guest.exe";

constexpr std::uint32_t kCameraMachine = 0x80067ED4;
constexpr std::uint32_t kChosenHandler = 0x80066F88;

struct Section {
  zolte2::Runtime runtime;
  BootPrefixTitleRun run{runtime, kExe, false};
  const zolte2::DrawSection section;
};

TEST(Zolte2DrawSection, DeclinesThePagedStateAndStatesPastTheSwitch) {
  Section s;
  struct Case {
    std::uint32_t state;
    std::optional<std::string_view> reason;
  };
  // The sampled states below 13 are accepted except 5, whose reason names the word it polls; 13
  // and 0xFFFFFFFF fall past the switch.
  const Case cases[] = {
      {0, std::nullopt},
      {2, std::nullopt},
      {4, std::nullopt},
      {5, "state 5 polls 0x800577A0 for its pages"},
      {12, std::nullopt},
      {13, "the switch has no replayed case"},
      {0xFFFFFFFF, "the switch has no replayed case"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(s.section.declinesState(s.run.core, c.state), c.reason);
  }
}

TEST(Zolte2DrawSection, DrawsEachStateThroughItsHandler) {
  struct Case {
    const char* name;
    std::uint32_t state;
    std::int32_t cameraMachine;
    bool drawn;
    Calls calls;
  };
  // State 2 calls 0x80013A14 unless the camera machine word is 1. In that case it calls the
  // handler poked at kChosenHandler and then 0x800155A0, while 0 and -1 both keep it on the first
  // path.
  const Case cases[] = {
      {"field", 0, 0, true, {{0x80013A14, 0}}},
      {"title", 11, 0, true, {{0x80015560, 0}}},
      {"last case", 12, 0, true, {{0x80015580, 0}}},
      {"scene before its camera", 2, 0, true, {{0x80013A14, 0}}},
      {"scene with a stopped camera", 2, -1, true, {{0x80013A14, 0}}},
      {"scene with its camera", 2, 1, true, {{0x80014504, 0}, {0x800155A0, 12}}},
      {"no handler", 5, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run for each case keeps one case's pokes and recorded calls out of the next.
    Section s;
    s.run.poke(kCameraMachine, static_cast<std::uint32_t>(c.cameraMachine));
    s.run.poke(kChosenHandler, 0x80014504);
    // Clears a0, the MIPS first-argument register, before the draw.
    s.run.core.gpr[4] = 0;
    {
      // The redraw lives only for this block.
      psx::present::GuestRedraw redraw(s.run.core);
      EXPECT_EQ(s.section.drawState(s.run.core, redraw, c.state), c.drawn);
      EXPECT_EQ(s.run.takeCalls(), c.calls);
    }
  }
}

}  // namespace
