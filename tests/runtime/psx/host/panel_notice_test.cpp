#include "runtime/psx/host/panel_notice.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/psx/input/glyph_set.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/ui/menu_readouts.h"
#include "veneer/font/freetype_font_engine.h"
#include "veneer/veneer.h"

namespace {

using psx::host::drawPanelNotice;
using psx::host::LogoImage;

// The menu's engine as a run without its asset directory has it: DejaVu
// Sans (Debian's fonts-dejavu-core) serving every family.
class NoticeEngine {
 public:
  NoticeEngine() {
    for (const char* path :
         {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}) {
      std::string error;
      EXPECT_TRUE(engine.loadFontFace(path, 0, true, veneer::FontWeight::Auto, error)) << error;
    }
  }

  veneer::font::FreeTypeFontEngine fonts;
  veneer::Engine engine{{.fontEngine = &fonts}};
};

std::uint8_t at(const LogoImage& image, std::int32_t x, std::int32_t y, int channel) {
  return image.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 4 +
                      static_cast<std::size_t>(channel)];
}

// The words fill a picture of the asked size, wrapped inside it, in the
// straight alpha the panes blend with: the edge of a glyph keeps the
// glyph's light colour at a lower alpha. Each drawing takes its context
// away again, so the next one draws too, and a name is text, never markup.
TEST(PanelNotice, DrawsTheWordsWrappedInsideTheirPicture) {
  NoticeEngine notice;
  struct Case {
    const char* name;
    psx::present::PixelSize size;
  };
  const Case cases[] = {
      {"Synthetic 1", {500, 240}},
      {"Fish & Chips <2>", {500, 240}},
      {"Synthetic 2", {120, 240}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::optional<LogoImage> image = drawPanelNotice(notice.engine, c.name, nullptr, c.size, error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(notice.engine.numContexts(), 0);
    ASSERT_EQ(image->width, c.size.width);
    ASSERT_EQ(image->height, c.size.height);
    ASSERT_EQ(image->pixels.size(), static_cast<std::size_t>(c.size.width * c.size.height * 4));
    int ink = 0;
    int dimEdges = 0;
    for (std::int32_t y = 0; y < image->height; ++y) {
      for (std::int32_t x = 0; x < image->width; ++x) {
        const std::uint8_t alpha = at(*image, x, y, 3);
        if (alpha == 255) ++ink;
        if (alpha >= 64 && alpha < 255 && at(*image, x, y, 0) < 0xB0) ++dimEdges;
      }
      for (const std::int32_t x : {0, image->width - 1}) EXPECT_EQ(at(*image, x, y, 3), 0) << "row " << y;
    }
    EXPECT_GT(ink, 100);
    EXPECT_EQ(dimEdges, 0) << "glyph edges darkened: colours left premultiplied";
  }
  std::string error;
  EXPECT_FALSE(drawPanelNotice(notice.engine, "Synthetic 1", nullptr, {0, 240}, error));
  EXPECT_EQ(error, "a 0x240 notice has no room for words");
}

// The key that tries again is named as the menu names the button that
// selects, for the device used last: on the keyboard Return, which drives
// Start (the selector takes Start and Cross); on a controller its Cross.
TEST(PanelNotice, NamesTheKeyThatTriesAgainForTheDeviceUsedLast) {
  struct Case {
    psx::input::PadFamily family;
    const char* text;
  };
  const Case cases[] = {
      {psx::input::PadFamily::kKeyboard, "Return"},
      {psx::input::PadFamily::kXbox, "A"},
      {psx::input::PadFamily::kPlayStation, "Cross"},
      {psx::input::PadFamily::kNintendo, "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    psx::input::GlyphSet glyphs;
    glyphs.setFamily(c.family, 0);
    const psx::ui::PromptFace face = psx::host::tryAgainPrompt(glyphs, false);
    EXPECT_EQ(face.text, c.text);
    EXPECT_FALSE(face.fromPromptFont);
  }
  const std::optional<psx::input::KeyboardBinding> start = psx::input::keyboardBindingFor(psx::input::kPadStart);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->scancode, 40u) << "Return";
}

// With a key the notice says more than the name alone: the two sentences
// under it.
TEST(PanelNotice, SaysWhyAndWhatToDoOnlyWithAKey) {
  NoticeEngine notice;
  const psx::ui::PromptFace key{"Return", false};
  std::string error;
  const std::optional<LogoImage> name = drawPanelNotice(notice.engine, "Synthetic 1", nullptr, {500, 240}, error);
  const std::optional<LogoImage> failed = drawPanelNotice(notice.engine, "Synthetic 1", &key, {500, 240}, error);
  ASSERT_TRUE(name && failed) << error;
  const auto inkRows = [](const LogoImage& image) {
    int rows = 0;
    for (std::int32_t y = 0; y < image.height; ++y) {
      bool ink = false;
      for (std::int32_t x = 0; x < image.width && !ink; ++x) ink = at(image, x, y, 3) != 0;
      rows += ink ? 1 : 0;
    }
    return rows;
  };
  EXPECT_GT(inkRows(*name), 10);
  EXPECT_GT(inkRows(*failed), 2 * inkRows(*name)) << "two lines of words under the name";
}

}  // namespace
