// The record path of the render state on a real GPU: a Game's committed
// fields redrawn by the record rasterizer at the internal scale, and a
// state restore held until the first present.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/psx/config/config.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/guest_widescreen_projection.h"
#include "runtime/psx/present/present_plan.h"
#include "runtime/psx/render/record_rasterizer.h"
#include "runtime/psx/render/render_state.h"
#include "tests/runtime/psx/gpu/record_streams.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/bare_title.h"

namespace {

using psx::render::RecordRasterizer;
using psx::render::RenderState;

class NoTitle final : public test_support::BareTitle {};

// A title that projects its geometry into a widened picture.
class WideTitle final : public test_support::BareTitle, public psx::present::GuestWidescreenProjection {
 public:
  const GuestWidescreenProjection* guestWidescreenProjection() const override { return this; }
};

template <typename Title = NoTitle>
struct Stage {
  explicit Stage(std::int32_t scale) : game(runtime, render_test::sharedDevice(), input, psx::config::Config{}) {
    game.mods().ires = scale;
    send(record_streams::kWholeArea);
  }
  RenderState& render() { return game.renderState(); }
  void send(const record_streams::Words& words) {
    for (const std::uint32_t word : words) game.core->gpu().gp0(word, {});
  }
  // One field: the record sealed and filed, then built as the display
  // presenter builds the displayed rectangle.
  void commit() {
    game.framePresenter().commit(*game.core, 1);
    render().buildDisplay({0, 0, 320, 240});
  }

  Title runtime;
  psx::input::HostInput input;
  Game game;
};
using Machine = Stage<>;

const record_streams::Words kScene =
    gp0_words::concat({gp0_words::fill(0x102030, 0, 0, 320, 240), record_streams::triangle(3, 1, 101, 37, 17, 80)});

TEST(RecordPresentationGpu, FieldsAreRedrawnAtTheInternalScale) {
  Machine m(2);
  m.commit();
  m.send(kScene);
  m.commit();
  ASSERT_TRUE(m.render().recordPresented());
  RecordRasterizer* rasterizer = m.render().recordRasterizer();
  ASSERT_NE(rasterizer, nullptr);
  EXPECT_EQ(rasterizer->imageScale(), 2);
  EXPECT_EQ(rasterizer->incrementalApplies(), 1u) << "the second field is drawn, not uploaded";
  EXPECT_EQ(rasterizer->picture().scale, 2);
  EXPECT_EQ(rasterizer->picture().texture, rasterizer->image().target);
}

// A state restore before the first present is held by the render state
// and handed to the rasterizer it then makes: the restored record is drawn
// again at the scale, and the next field continues the chain from it.
TEST(RecordPresentationGpu, RestoreBeforeTheFirstPresentIsHeldForTheRasterizer) {
  Machine m(2);
  m.send(kScene);
  psx::present::FrameRecord restored;
  m.game.core->gpu().sealRecord(restored);
  ASSERT_TRUE(restored.complete());
  std::vector<psx::present::FrameRecord> records;
  records.push_back(restored);
  m.render().restoreRecords({}, std::move(records));
  ASSERT_EQ(m.render().recordRasterizer(), nullptr);
  ASSERT_EQ(m.render().restoredRecords().size(), 1u);

  m.commit();
  RecordRasterizer* rasterizer = m.render().recordRasterizer();
  ASSERT_NE(rasterizer, nullptr);
  EXPECT_TRUE(m.render().restoredRecords().empty()) << "handed over";
  EXPECT_EQ(rasterizer->advances(), 0u) << "the restore, not an upload, put the image in step";
  EXPECT_TRUE(rasterizer->inSync());
}

// The view comes from the plan latched with the display: a widened
// picture (320 native, 428 shown at 16:9) asks for a margin canvas of twice
// its 54-texel picture margin and shows the buffer with the margins the
// title draws; a cropped one asks for a band of 3/4 of the rows, redrawn at
// four times the image scale's third, rounded up, and shown as a 4:3
// picture.
TEST(RecordPresentationGpu, CanvasesFollowTheLatchedPlan) {
  struct Case {
    const char* name;
    bool crop;
    std::int32_t margin;
    std::int32_t pictureWidth;
    std::int32_t pictureScale;
    std::size_t listed;
  };
  const Case cases[] = {{"widened", false, 108, 428, 2, 1}, {"cropped", true, 0, 320, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stage<WideTitle> m(2);
    m.game.mods().aspect = 1;
    m.game.mods().widescreen = c.crop;
    m.game.cropOffered = c.crop;
    m.commit();
    m.send(kScene);
    m.commit();
    RecordRasterizer* rasterizer = m.render().recordRasterizer();
    ASSERT_NE(rasterizer, nullptr);
    ASSERT_EQ(rasterizer->canvases().size(), 1u);
    EXPECT_EQ(rasterizer->canvases()[0].shape.isCrop(), c.crop);
    EXPECT_EQ(rasterizer->canvases()[0].shape.margin, c.margin);
    const psx::render::RecordPicture& picture = rasterizer->picture();
    EXPECT_EQ(picture.texture, rasterizer->canvases()[0].plane.target);
    EXPECT_EQ(picture.rect.right - picture.rect.left, c.pictureWidth);
    EXPECT_EQ(picture.scale, c.pictureScale);
    EXPECT_EQ(m.render().canvasWindows().size(), c.listed);

    // The magnified band keeps the proportion of the whole 4:3 picture and
    // shows all of its rows.
    psx::present::PresentInputs inputs;
    inputs.displayWidth = inputs.nativeWidth = 320;
    inputs.displayHeight = 240;
    inputs.scanoutRows = 224;
    m.render().presentRecord(inputs);
    EXPECT_EQ(inputs.aspectWidth, c.crop ? 4 * 240 : 0);
    EXPECT_EQ(inputs.aspectHeight, c.crop ? 3 * 180 : 0);
    EXPECT_EQ(inputs.scanoutRows, c.crop ? 0 : 224);
  }
}

}  // namespace
