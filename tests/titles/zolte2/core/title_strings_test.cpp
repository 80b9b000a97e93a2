/*
 * Tests the strings module hook of the second title and its image drawer. `landed` installs
 * nothing at the image drawer, while `landedAs` installs the override named zolte2-title-strings
 * only when the digest's hex equals the expected hex. The drawer test calls the native
 * `imageDrawer` through the harness with image indices around the 60 to 74 range. After each call
 * it flattens the packet layers and reads which font, if any, the glyph at the cursor carries.
 */
#include "titles/zolte2/core/title_strings.h"

#include <gtest/gtest.h>

#include <string>

#include "game/core/session.h"
#include "runtime/psx/core/code_module.h"
#include "tests/support/native_harness.h"
#include "tests/titles/boot_prefix_title_run.h"
#include "titles/zolte2/core/runtime.h"

namespace {

using titles_test::BootPrefixTitleRun;

const std::string kExe = std::string(GUEST_DIR) + "/zolte2_title_guest.exe";
constexpr std::uint32_t kCursorWord = 0x80067030;
constexpr std::uint32_t kCursor = 0x80120000;

TEST(Zolte2TitleStrings, WrapsTheImageDrawerOnlyForTheStringsModule) {
  zolte2::Runtime runtime;
  BootPrefixTitleRun run(runtime, kExe, false);
  // A digest of 64 'a' characters with a second field of 1. The calls below compare its hex first
  // with 64 'b's, which differs, and then with itself, which matches.
  const psx::code_module::Digest landed{std::string(64, 'a'), 1};
  zolte2::title_strings::landed(run.core, landed);
  EXPECT_EQ(run.overrideAt(zolte2::title_strings::kImageDrawer), "") << "nothing is pinned to compare with";
  zolte2::title_strings::landedAs(run.core, landed, std::string(64, 'b'));
  EXPECT_EQ(run.overrideAt(zolte2::title_strings::kImageDrawer), "");
  zolte2::title_strings::landedAs(run.core, landed, landed.hex);
  EXPECT_EQ(run.overrideAt(zolte2::title_strings::kImageDrawer), "zolte2-title-strings");
}

// Only the letter images 60 to 74 are glyphs, and only once the game's
// drawer returned.
TEST(Zolte2TitleStrings, RecordsALetterGlyphAfterTheGameDrewIt) {
  struct Case {
    std::uint32_t image;
    bool refuses;
    bool glyph;
  };
  const Case cases[] = {{59, false, false}, {60, false, true},  {67, false, true},
                        {74, false, true},  {75, false, false}, {60, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.image << (c.refuses ? " refused" : ""));
    zolte2::Runtime runtime;
    BootPrefixTitleRun run(runtime, kExe, false);
    // Writing this word over the drawer's first instruction makes the guest call not return. So a
    // refused case expects `returned()` false and no glyph recorded.
    if (c.refuses) test_support::poke32(run.core, zolte2::title_strings::kImageDrawer, 0x0000000D);
    // Points the drawer's packet output at kCursor. The glyph is then looked up 12 bytes past it.
    run.poke(kCursorWord, kCursor);
    // The image index is the third argument; the first two are zero.
    const std::uint32_t arguments[] = {0, 0, c.image};
    const auto call = test_support::callNative(run.core, zolte2::title_strings::kImageDrawer,
                                               &zolte2::title_strings::imageDrawer, arguments);
    EXPECT_EQ(call.result.returned(), !c.refuses);
    zolte::PacketLayers& layers = zolte::session(run.core).packetLayers;
    layers.flattened(false);
    // Images 60, 67 and 74 give font 2, while 59, 75 and the refused 60 give none.
    EXPECT_EQ(layers.glyphFont(kCursor + 12), c.glyph ? std::optional<std::uint8_t>(2) : std::nullopt);
  }
}

}  // namespace
