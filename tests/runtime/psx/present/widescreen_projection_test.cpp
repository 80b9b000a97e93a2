/*
 * Tests the guest widescreen projection and what the presenter derives from it. Stage builds a
 * Game from a title, sets a 320 x 240 display through GP1 writes and latches a plan with
 * latchRecordDisplay. frameWindows, widePresentation, classifyCropLayers and cropShowsUi then
 * answer from that latched plan and the title's current limits, and announceOnChange logs the
 * picture when it changes. WideTitle declares a projection whose limits a test can change, with UI
 * layers at and above kUiPackets; PlainTitle declares none. Nothing is widened or cropped until a
 * plan is latched, so each test latches before it reads the plan.
 */
#include "runtime/psx/present/widescreen_projection.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <variant>
#include <vector>

#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/present/crop_ui_layers.h"
#include "runtime/psx/present/picture_announcement.h"
#include "runtime/psx/present/render_path.h"
#include "tests/support/bare_title.h"
#include "tests/support/log_capture.h"

namespace {

using psx::present::GuestWidescreenProjection;
using psx::present::HorizontalMargins;
using psx::present::RecordWindows;
using Limits = GuestWidescreenProjection::Limits;
constexpr std::int32_t kUnlimited = GuestWidescreenProjection::kUnlimited;

// Packets from this address on belong to the title's UI layers.
constexpr std::uint32_t kUiPackets = 0x80100000;

// Answers by packet address and keeps every share it is asked with, so a test can check what the
// classifier passed. shares is mutable because uiPacket is const.
class UiAbove final : public psx::present::CropUiLayers {
 public:
  bool uiPacket(std::uint32_t packet, std::uint32_t share) const override {
    shares.push_back(share);
    return packet >= kUiPackets;
  }
  mutable std::vector<std::uint32_t> shares;
};

// A title that declares a projection with the limits a test sets, and UI
// layers.
class WideTitle final : public test_support::BareTitle, public GuestWidescreenProjection {
 public:
  // The title is its own projection. pictureBeyondBuffer returns the limits as they stand at each
  // call, so a change made after latching shows in the next frameWindows.
  const GuestWidescreenProjection* guestWidescreenProjection() const override { return this; }
  Limits pictureBeyondBuffer(Core&) const override { return limits; }
  const psx::present::CropUiLayers* cropUiLayers(Core&) override { return &layers; }

  Limits limits;
  UiAbove layers;
};

class PlainTitle final : public test_support::BareTitle {};

// A machine showing a 320 x 240 display, with the player's aspect set.
template <typename Title>
struct Stage {
  // The GP1 0x07 write sets the lines from 0x10 to 0x100, so 256 - 16 = 240. The aspect is set
  // before any latch reads it.
  explicit Stage(std::int32_t aspect) {
    game.mods().aspect = aspect;
    psx::gpu::gp1Write(core, 0x08000001);                       // 320 pixels wide
    psx::gpu::gp1Write(core, 0x07000000 | 0x10 | 0x100 << 10);  // 240 lines
  }
  void latch() { psx::present::latchRecordDisplay(core, psx::present::nativeDisplaySize(core)); }

  Title title;
  // game is built from title, and core is taken from game, so these members must stay in this
  // order.
  Game game{title};
  Core& core = *game.core;
};

// With a margin of 54 each side (428 - 320 = 108 columns), the first window's two sides add up to
// 108 in every case. A left limit of 10 moves the other 98 columns to the right, negative limits
// count as 0, and a margin of 0 or less gives no windows.
TEST(RecordWindows, SplitTheWidenedColumnsWithinTheTitlesLimits) {
  struct Case {
    const char* name;
    std::int32_t margin;
    Limits limits;
    RecordWindows windows;
  };
  const Case cases[] = {
      {"unlimited", 54, {}, {{54, 54}, {54, 54}}},
      {"short on the left", 54, {{10, kUnlimited}, {kUnlimited, kUnlimited}}, {{10, 98}, {10, 98}}},
      {"short on the right", 54, {{kUnlimited, 4}, {kUnlimited, kUnlimited}}, {{104, 4}, {104, 4}}},
      {"draws nowhere beyond", 54, {{0, 0}, {kUnlimited, kUnlimited}}, {{54, 54}, {0, 0}}},
      {"short on both, odd extra", 54, {{20, 25}, {kUnlimited, kUnlimited}}, {{51, 57}, {20, 25}}},
      {"draws less than it may", 54, {{kUnlimited, kUnlimited}, {5, 7}}, {{54, 54}, {5, 7}}},
      {"negative limits", 54, {{-3, -3}, {-1, -1}}, {{54, 54}, {0, 0}}},
      {"no margin", 0, {}, {}},
      {"negative margin", -5, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(psx::present::recordWindowsFor(c.margin, c.limits), c.windows);
  }
}

TEST(FrameWindows, FollowTheLatchedPlan) {
  {
    Stage<WideTitle> stage(1);
    EXPECT_EQ(psx::present::frameWindows(stage.core), RecordWindows{}) << "nothing latched yet";
    // Before a latch there are no windows. Aspect 1 then widens the 320-column display to 428,
    // with 54 extra columns on each side.
    stage.latch();
    EXPECT_TRUE(psx::present::widePresentation(stage.core));
    EXPECT_EQ(psx::present::widePresentationWidth(stage.core), 428);
    EXPECT_EQ(psx::present::frameWindows(stage.core), (RecordWindows{{54, 54}, {54, 54}}));
    // The limits are read again without a new latch: with nothing beyond on the left, all 108
    // columns go right.
    stage.title.limits.beyond = {0, kUnlimited};
    EXPECT_EQ(psx::present::frameWindows(stage.core), (RecordWindows{{0, 108}, {0, 108}}));
    // The device path turns wide presentation off at once, and a plan latched on it has aspect 0.
    stage.core.renderPath = psx::present::RenderPath::kDevice;
    EXPECT_FALSE(psx::present::widePresentation(stage.core));
    EXPECT_EQ(psx::present::frameWindows(stage.core), RecordWindows{});
    stage.latch();
    EXPECT_EQ(psx::present::latchedProjectionPlan(stage.core).aspect, 0);
  }
  {
    Stage<PlainTitle> stage(1);
    stage.latch();
    EXPECT_FALSE(psx::present::widePresentation(stage.core)) << "a title without a projection is never widened";
    EXPECT_EQ(psx::present::frameWindows(stage.core), RecordWindows{});
  }
}

TEST(NativeDisplaySize, StandsInForAnEmptyDisplay) {
  Stage<PlainTitle> stage(0);
  EXPECT_EQ(psx::present::nativeDisplaySize(stage.core), (psx::present::PixelSize{320, 240}));
  psx::gpu::gp1Write(stage.core, 0x08000003);                  // 640 pixels wide
  // With the vertical range empty (start and end both 0x10), the height falls back to 240 while
  // the width follows the 640-pixel mode.
  psx::gpu::gp1Write(stage.core, 0x07000000 | 0x10 | 0x10 << 10);  // no lines
  EXPECT_EQ(psx::present::nativeDisplaySize(stage.core), (psx::present::PixelSize{640, 240}));
}

std::vector<psx::present::RecordEntry> primitivesOfPackets(std::vector<std::uint32_t> packets) {
  std::vector<psx::present::RecordEntry> entries;
  for (std::uint32_t packet : packets) entries.emplace_back(psx::present::DrawPrimitive{.packet = packet});
  // The trailing fill is an entry that is not a primitive, and classification has to pass over it.
  entries.emplace_back(psx::present::VramFill{});
  return entries;
}

std::vector<bool> uiFlags(const std::vector<psx::present::RecordEntry>& entries) {
  std::vector<bool> flags;
  for (const psx::present::RecordEntry& entry : entries) {
    if (const auto* primitive = std::get_if<psx::present::DrawPrimitive>(&entry)) flags.push_back(primitive->uiLayer);
  }
  return flags;
}

// Without a latched band the entries are left alone, even the flag set by hand. Once the band {3,
// 4} is latched, each primitive's flag is replaced by the title's answer, so entry 0 loses its
// flag, and the classifier passes 3 as the share for all three primitives.
TEST(ClassifyCropLayers, MarksUiPrimitivesOnlyWhileABandCrops) {
  Stage<WideTitle> stage(1);
  stage.game.mods().widescreen = true;
  stage.game.cropOffered = true;
  std::vector<psx::present::RecordEntry> entries = primitivesOfPackets({0x80010000, kUiPackets, 0x80020000});
  std::get<psx::present::DrawPrimitive>(entries[0]).uiLayer = true;
  psx::present::classifyCropLayers(stage.core, entries);
  EXPECT_EQ(uiFlags(entries), (std::vector<bool>{true, false, false})) << "no band latched: entries left alone";

  stage.latch();
  EXPECT_EQ(psx::present::latchedProjectionPlan(stage.core).band, (psx::present::CropBand{3, 4}));
  EXPECT_FALSE(psx::present::widePresentation(stage.core)) << "a cropped picture keeps its width";
  psx::present::classifyCropLayers(stage.core, entries);
  EXPECT_EQ(uiFlags(entries), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(stage.title.layers.shares, (std::vector<std::uint32_t>{3, 3, 3}));
  // cropShowsUi is true for a packet at or above kUiPackets and false below it.
  EXPECT_TRUE(psx::present::cropShowsUi(stage.core, kUiPackets + 16));
  EXPECT_FALSE(psx::present::cropShowsUi(stage.core, 0x80000010));
}

// The lines on "wide", a debug line marked as such.
std::vector<std::string> wideLines(const test_support::LogCapture& log) {
  std::vector<std::string> lines;
  const std::vector<std::string> bodies = log.bodies();
  for (std::size_t at = 0; at < bodies.size(); ++at) {
    if (bodies[at].find("[wide") == std::string::npos) continue;
    // levels is read at the same index as bodies, so the two lists must stay parallel.
    lines.push_back((log.levels[at] == quorin::Level::debug ? "debug " : "") + bodies[at]);
  }
  return lines;
}

// The window's size as a run without one takes it, for a scope.
struct SinkOverride {
  // set records whether the override took; the destructor clears it in any case.
  explicit SinkOverride(const char* sink) : set(psx::config::set_runtime("CORVANE_PRESENT_SINK", sink)) {}
  ~SinkOverride() { psx::config::clear_runtime("CORVANE_PRESENT_SINK"); }
  SinkOverride(const SinkOverride&) = delete;
  SinkOverride& operator=(const SinkOverride&) = delete;
  const bool set;
};

// The "wide" channel's debug lines for a scope.
struct WideChannel {
  WideChannel() { quorin::enable_channels("wide"); }
  // Passing an empty channel list means later tests start without the channel.
  ~WideChannel() { quorin::enable_channels(""); }
  WideChannel(const WideChannel&) = delete;
  WideChannel& operator=(const WideChannel&) = delete;
};

// Each case's warning is this text, then its reason, then a fixed ending.
const std::string kNarrow320 =
    "a wide picture was REQUESTED and did not happen: render_width=320 is not greater than native_width=320 "
    "because ";

// A wide aspect that did not widen is the player's to know; Auto on a
// window no wider than 4:3 asked for nothing wider, and only a developer's
// channel says why.
TEST(PictureAnnouncement, SaysOnceWhyAWidePictureDidNotHappen) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> run;
    std::string reason;
    const char* level;  // how the line starts
  };
  const WideChannel channel;
  const Case cases[] = {
      {"no projection",
       [] {
         Stage<PlainTitle> stage(1);
         test_support::LogCapture log;
         psx::picture::announceOnChange(stage.core, 320);
         return wideLines(log);
       },
       "this title declares no guest widescreen projection", "[wide:warn] "},
      {"device path",
       [] {
         Stage<WideTitle> stage(2);
         stage.core.renderPath = psx::present::RenderPath::kDevice;
         stage.latch();
         test_support::LogCapture log;
         psx::picture::announceOnChange(stage.core, 320);
         return wideLines(log);
       },
       "RenderPath::Device presents the GPU device's own 4:3 picture", "[wide:warn] "},
      {"sink aspect on a 4:3 sink",
       [] {
         Stage<WideTitle> stage(3);
         stage.latch();
         test_support::LogCapture log;
         psx::picture::announceOnChange(stage.core, 320);
         return wideLines(log);
       },
       "aspect=3 is ASPECT_AUTO, which resolves to the SINK's aspect, and this run has no wide sink to resolve to",
       "debug [wide] "},
      {"widening asked for and not latched",
       [] {
         Stage<WideTitle> stage(1);
         test_support::LogCapture log;
         psx::picture::announceOnChange(stage.core, 320);
         return wideLines(log);
       },
       "a non-4:3 aspect was requested and possible, but the render width did not exceed the native width",
       "[wide:warn] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = c.run();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[wide] native picture: aspect=")) << lines[0];
    EXPECT_EQ(lines[1], c.level + kNarrow320 + c.reason + "; any widescreen claim from this run is void");
  }
}

// Whatever stops a wide picture, Auto on a window no wider than 4:3 warns of
// nothing; on a wider one it asked for a wide picture.
TEST(PictureAnnouncement, AutoWarnsOnlyOnAWindowWiderThanFourThirds) {
  struct Case {
    const char* sink;
    psx::present::RenderPath path;
    bool warns;
  };
  const Case cases[] = {
      {"960x720", psx::present::RenderPath::kRecord, false},
      {"960x720", psx::present::RenderPath::kDevice, false},
      {"800x800", psx::present::RenderPath::kDevice, false},
      {"1280x720", psx::present::RenderPath::kDevice, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.sink, c.path == psx::present::RenderPath::kDevice ? "device" : "record"));
    const SinkOverride sink(c.sink);
    // Stop here if the override could not be set, since the sink size would then be the run's own.
    ASSERT_TRUE(sink.set);
    Stage<WideTitle> stage(psx::present::kAspectAuto);
    stage.core.renderPath = c.path;
    stage.latch();
    test_support::LogCapture log;
    psx::picture::announceOnChange(stage.core, 320);
    const std::vector<std::string> lines = wideLines(log);
    EXPECT_EQ(lines.size(), c.warns ? 2u : 1u) << testing::PrintToString(lines);
    EXPECT_TRUE(!lines.empty() && lines[0].starts_with("[wide] native picture: aspect=3"));
  }
}

// Five announcements yield three lines. Repeats give nothing, and the widened, native and cropped
// pictures each log their line without a warning.
TEST(PictureAnnouncement, AnnouncesEachChangeAndNoRepeat) {
  Stage<WideTitle> stage(1);
  stage.latch();
  test_support::LogCapture log;
  psx::picture::announceOnChange(stage.core, 320);
  psx::picture::announceOnChange(stage.core, 320);
  psx::picture::announceOnChange(stage.core, 428);
  stage.game.mods().aspect = 0;
  stage.latch();
  psx::picture::announceOnChange(stage.core, 320);
  stage.game.mods().aspect = 1;
  stage.game.mods().widescreen = true;
  stage.game.cropOffered = true;
  stage.latch();
  psx::picture::announceOnChange(stage.core, 320);
  EXPECT_EQ(wideLines(log), (std::vector<std::string>{
                                "[wide] native picture: aspect=1 native_width=320 render_width=428",
                                "[wide] native picture: aspect=0 native_width=320 render_width=320",
                                "[wide] native picture: aspect=1 native_width=320 render_width=320",
                            }))
      << "a wide picture, a native one and a cropped one warn of nothing";
}

// An aspect selector of 4 is past the last valid one and aborts with this message. The DeathTest
// suffix makes googletest run this suite before the others.
TEST(PresentationAspectDeathTest, RefusesASelectorPastTheLast) {
  Mods mods;
  mods.aspect = 4;
  EXPECT_DEATH(psx::present::presentationAspectFor(mods), "invalid aspect selector 4");
}

}  // namespace
