// The setup screen drawn headless: SDL's dummy video driver, and the view's
// own offscreen software surface or a window on that driver.
#include "setup_ui/view.h"

#include <SDL3/SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "runtime/psx/host/disc_setup_texts.h"
#include "setup_ui/session.h"
#include "setup_ui/texture_defaults.h"
#include "tests/support/reference_image.h"
#include "tests/support/temp_dir.h"

namespace {

using setup_ui::Config;
using setup_ui::Request;
using setup_ui::Session;
using setup_ui::Status;
using setup_ui::View;
using setup_ui::ViewOptions;
using test_support::TempDir;
using test_support::writeText;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The style sheet's colours, as captured: 0xAARRGGBB.
constexpr std::uint32_t kBackground = 0xFF0B0E14;
constexpr std::uint32_t kPanel = 0xFF141926;
constexpr std::uint32_t kTrack = 0xFF232B3E;
constexpr std::uint32_t kProvided = 0xFF4FC98A;
constexpr std::uint32_t kBlue = 0xFF5AA2FF;  // start, and the progress fill
constexpr std::uint32_t kButton = 0xFF2A3348;
constexpr std::uint32_t kRejected = 0xFFFF6B6B;
constexpr std::uint32_t kRing = 0xFFFFD166;    // the keyboard focus
constexpr std::uint32_t kNotice = 0xFFF5A97F;
constexpr std::uint32_t kMark = 0xFF1B2233;    // an empty mark

int red(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
int green(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
int blue(std::uint32_t p) { return static_cast<int>(p & 0xFF); }

struct Shot {
  std::vector<std::uint32_t> pixels;
  int width = 0;
  int height = 0;

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  int count(const std::function<bool(std::uint32_t)>& match) const {
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), match));
  }
  int count(std::uint32_t colour) const {
    return count([&](std::uint32_t p) { return p == colour; });
  }
  // The smallest rectangle holding every pixel of the colour, whose rows
  // fall within [top, bottom) when given.
  SDL_Rect box(std::uint32_t colour, int top = 0, int bottom = -1) const {
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = top; y < (bottom < 0 ? height : bottom); ++y) {
      for (int x = 0; x < width; ++x) {
        if (at(x, y) != colour) continue;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
    return x1 < 0 ? SDL_Rect{0, 0, 0, 0} : SDL_Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
};

Shot shoot(View& view) {
  Shot shot;
  EXPECT_TRUE(view.capture(shot.pixels, shot.width, shot.height));
  return shot;
}

// The focus ring drawn round the start button, which the blue fill marks.
void expectRingRoundStart(const Shot& shot) {
  const SDL_Rect start = shot.box(kBlue);
  const SDL_Rect ring = shot.box(kRing);
  ASSERT_GT(start.w, 0);
  EXPECT_LE(ring.x, start.x);
  EXPECT_GE(ring.x + ring.w, start.x + start.w);
  EXPECT_LE(ring.y, start.y);
  EXPECT_GE(ring.y + ring.h, start.y + start.h);
}

ViewOptions offscreen(int width = 1280, int height = 800) {
  ViewOptions options;
  options.width = width;
  options.height = height;
  options.font_path = kFont;
  options.offscreen = true;
  return options;
}

Config twoFiles() {
  Config config;
  config.title = "Set up";
  config.files = {{"first", "one.bin", "First disc"}, {"second", "two.bin", "Second disc"}};
  config.use_in_place = true;
  return config;
}

int windowCount() {
  int count = 0;
  SDL_free(SDL_GetWindows(&count));
  return count;
}

void push(SDL_Event event) { ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError(); }

void pushKey(SDL_Keycode key) {
  SDL_Event event{};
  event.type = SDL_EVENT_KEY_DOWN;
  event.key.key = key;
  event.key.down = true;
  push(event);
}

void pushPadButton(int button, SDL_JoystickID pad = 0) {
  SDL_Event event{};
  event.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  event.gbutton.which = pad;
  event.gbutton.button = static_cast<Uint8>(button);
  event.gbutton.down = true;
  push(event);
}

void pushClick(float x, float y) {
  SDL_Event event{};
  event.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.down = true;
  event.button.x = x;
  event.button.y = y;
  push(event);
  event.type = SDL_EVENT_MOUSE_BUTTON_UP;
  event.button.down = false;
  push(event);
}

class SetupView : public testing::Test {
 protected:
  void SetUp() override { SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy"); }
};

TEST_F(SetupView, CapturesItsSurfaceAtTheConfiguredSize) {
  struct Case {
    int width, height;
    int capturedWidth, capturedHeight;
  };
  const Case cases[] = {{100, 100, 320, 240}, {640, 400, 640, 400}, {320, 240, 320, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    Session session(twoFiles(), {}, nullptr);
    View view(session, offscreen(c.width, c.height));
    std::vector<std::uint32_t> pixels{1};
    int width = 1, height = 1;
    EXPECT_FALSE(view.capture(pixels, width, height));  // nothing open yet
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(width, 0);
    ASSERT_TRUE(view.open()) << view.last_error();
    EXPECT_TRUE(view.running());
    EXPECT_EQ(windowCount(), 0);
    const Shot shot = shoot(view);
    EXPECT_EQ(shot.width, c.capturedWidth);
    EXPECT_EQ(shot.height, c.capturedHeight);
    ASSERT_EQ(shot.pixels.size(), static_cast<std::size_t>(c.capturedWidth * c.capturedHeight));
    EXPECT_EQ(shot.at(0, 0), kBackground);
    EXPECT_GT(shot.count(kPanel), 1000);
    view.close();
    view.close();
    EXPECT_FALSE(view.running());
    EXPECT_FALSE(view.capture(pixels, width, height));
  }
}

TEST_F(SetupView, SaysWhyItDidNotOpen) {
  TempDir dir;
  writeText(dir.file("empty.ttf"), "");
  writeText(dir.file("notes.ttf"), "not a font at all");
  struct Case {
    std::string font;
    std::string driver;
    std::string error;
  };
  const Case cases[] = {
      {"/no/such/font.ttf", "dummy", "the UI font could not be read: /no/such/font.ttf"},
      {dir.file("empty.ttf"), "dummy", "the UI font could not be read: " + dir.file("empty.ttf")},
      {dir.file("notes.ttf"), "dummy", "the UI font could not be loaded: " + dir.file("notes.ttf")},
      {kFont, "no-such-driver", "SDL video is unavailable: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font + " " + c.driver);
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, c.driver.c_str());
    Session session(twoFiles(), {}, nullptr);
    ViewOptions options = offscreen();
    options.font_path = c.font;
    View view(session, options);
    EXPECT_FALSE(view.open());
    EXPECT_TRUE(view.last_error().starts_with(c.error)) << view.last_error();
    EXPECT_FALSE(view.running());
    view.frame();  // does nothing
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    EXPECT_FALSE(view.capture(pixels, width, height));
  }
  // Everything was closed again: a good open still works.
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  Session session(twoFiles(), {}, nullptr);
  View view(session, offscreen());
  EXPECT_TRUE(view.open()) << view.last_error();
}

TEST_F(SetupView, FindsASystemFontWhenNoneIsNamed) {
  EXPECT_NE(std::find(setup_ui::kFontCandidates.begin(), setup_ui::kFontCandidates.end(), kFont),
            setup_ui::kFontCandidates.end());
  Session session(twoFiles(), {}, nullptr);
  ViewOptions options = offscreen();
  options.font_path.clear();
  View view(session, options);
  ASSERT_TRUE(view.open()) << view.last_error();
  EXPECT_GT(shoot(view).count([](std::uint32_t p) { return red(p) > 200 && green(p) > 200; }), 50);  // the title
}

TEST_F(SetupView, FillsTheMarkOfEachProvidedFile) {
  TempDir dir;
  writeText(dir.file("one.bin"), "1");
  writeText(dir.file("two.bin"), "2");
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    Session session(twoFiles(), {}, nullptr);
    ViewOptions options = offscreen(1280, 1000);  // not so short in dp that the marks shrink
    options.display_scale = scale;
    View view(session, options);
    ASSERT_TRUE(view.open()) << view.last_error();
    const int mark = static_cast<int>(34 * 34 * scale * scale);  // 30 dp and a 2 dp border each side
    EXPECT_EQ(shoot(view).count(kProvided), 0);
    std::string error;
    session.add_selected({dir.file("one.bin")}, error);
    view.frame();
    EXPECT_EQ(shoot(view).count(kProvided), mark);
    session.add_selected({dir.file("two.bin")}, error);
    view.frame();
    EXPECT_EQ(shoot(view).count(kProvided), 2 * mark);
  }
}

// Glyph pages are premultiplied: each pixel of coloured text must lie
// between the panel and the text colour, in proportion to its coverage.
TEST_F(SetupView, DrawsTheStatusLineInItsColour) {
  TempDir dir;
  writeText(dir.file("one.bin"), "1");
  writeText(dir.file("two.bin"), "2");
  int calls = 0;
  Session session(twoFiles(), {}, [&](const std::vector<setup_ui::StagedFile>&) {
    return ++calls == 1 ? std::string("Wrong disc: try another") : std::string();
  });
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  std::string error;
  session.add_selected({dir.file("one.bin"), dir.file("two.bin")}, error);
  view.frame();  // validates: rejected
  ASSERT_EQ(session.status(), Status::rejected);
  view.frame();
  const Shot rejected = shoot(view);
  int text = 0, solid = 0, off = 0;
  for (const std::uint32_t p : rejected.pixels) {
    // Only the status line and the refused marks are red; the focus ring
    // is yellow.
    if (red(p) <= green(p) + 30 || green(p) > green(kRejected)) continue;
    ++text;
    const double t = static_cast<double>(red(p) - red(kPanel)) / (red(kRejected) - red(kPanel));
    const double g = green(kPanel) + t * (green(kRejected) - green(kPanel));
    const double b = blue(kPanel) + t * (blue(kRejected) - blue(kPanel));
    if (std::abs(green(p) - g) > 3 || std::abs(blue(p) - b) > 3) ++off;
    if (p == kRejected) ++solid;
  }
  EXPECT_GT(text, 200);
  EXPECT_GT(solid, 50);
  EXPECT_EQ(off, 0) << "of " << text << " text pixels";
  EXPECT_EQ(rejected.count(kBlue), 0);  // start is disabled while rejected

  // Accepted: the chooser goes, start lights up, the status line turns green.
  session.reset();
  session.add_selected({dir.file("one.bin"), dir.file("two.bin")}, error);
  view.frame();
  ASSERT_EQ(session.status(), Status::accepted);
  const Shot ready = shoot(view);  // still shows the frame before validation
  view.frame();
  const Shot accepted = shoot(view);
  EXPECT_GT(accepted.count(kBlue), 1000);
  EXPECT_LT(accepted.count(kButton), ready.count(kButton));  // browse is hidden
  const auto greenText = [](std::uint32_t p) {
    return green(p) > red(p) + 40 && green(p) > blue(p) + 20 && p != kProvided;
  };
  EXPECT_EQ(ready.count(greenText), 0);
  EXPECT_GT(accepted.count(greenText), 50);
}

TEST_F(SetupView, ShowsTheOwnersTextsLiterally) {
  // Text pixels: light on the dark screen.
  const auto text = [](std::uint32_t p) { return red(p) > 100 && blue(p) > 100 && red(p) < 250; };
  const auto textFor = [&](const std::string& label, const std::string& hint) {
    Config config;
    config.files = {{"disc", "", label}};
    config.hint = hint;
    Session session(config, {}, nullptr);
    View view(session, offscreen());
    EXPECT_TRUE(view.open()) << view.last_error();
    return shoot(view).count(text);
  };
  const int bare = textFor("", "");
  EXPECT_GT(textFor("<disc> & \"one\"", ""), bare + 100);
  EXPECT_GT(textFor("", "or one archive"), bare + 100);
  EXPECT_GT(textFor("bad \xff bytes\x01", ""), bare + 100);
}

TEST_F(SetupView, FillsTheProgressBar) {
  Session session(twoFiles(), {}, nullptr);
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  const Shot idle = shoot(view);
  EXPECT_EQ(idle.count(kBlue), 0);  // hidden at 0, and start is disabled
  // Work under way shows the bar's track before its fill reaches a whole
  // percent.
  session.set_progress(0.004);
  view.frame();
  const Shot started = shoot(view);
  EXPECT_EQ(started.count(kBlue), 0);
  EXPECT_GT(started.count(kTrack), idle.count(kTrack) + 1000) << "a bar at least 100 by 10 pixels";
  session.set_progress(0.333);
  view.frame();
  const Shot shot = shoot(view);
  const SDL_Rect fill = shot.box(kBlue);
  ASSERT_GT(fill.w, 0);
  // The track runs on along the fill's rows, to the panel's border.
  const int row = fill.y + fill.h / 2;
  int track = 0;
  for (int x = 0; x < shot.width; ++x) track += shot.at(x, row) == kTrack ? 1 : 0;
  const double share = static_cast<double>(fill.w) / (fill.w + track - 2);  // less the panel's two border pixels
  EXPECT_NEAR(share, 0.33, 0.005);
}

// Keys, and a controller's buttons as the in-game menu takes them: the
// confirm button works the focused control, the back button leaves (skips
// the set, when the owner offers that).
TEST_F(SetupView, TurnsKeysAndPadButtonsIntoRequests) {
  TempDir dir;
  writeText(dir.file("one.bin"), "1");
  writeText(dir.file("two.bin"), "2");
  constexpr int kSouth = SDL_GAMEPAD_BUTTON_SOUTH;
  constexpr int kEast = SDL_GAMEPAD_BUTTON_EAST;
  struct Case {
    bool complete;
    bool skips;
    SDL_Keycode key;  // 0: the pad button instead
    int button;
    std::vector<Request> requests;
  };
  const Case cases[] = {
      {false, false, SDLK_RETURN, 0, {Request::browse}},   {false, false, SDLK_SPACE, 0, {Request::browse}},
      {false, false, SDLK_KP_ENTER, 0, {Request::browse}}, {true, false, SDLK_RETURN, 0, {Request::start}},
      {true, false, SDLK_SPACE, 0, {Request::start}},      {false, false, SDLK_ESCAPE, 0, {Request::close}},
      {true, false, SDLK_ESCAPE, 0, {Request::close}},     {false, false, SDLK_A, 0, {}},
      {false, true, SDLK_ESCAPE, 0, {Request::skip}},      {false, false, 0, kSouth, {Request::browse}},
      {true, false, 0, kSouth, {Request::start}},          {false, false, 0, kEast, {Request::close}},
      {false, true, 0, kEast, {Request::skip}},            {false, false, 0, SDL_GAMEPAD_BUTTON_NORTH, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}{} {} {}", c.complete ? "complete" : "collecting", c.skips ? ", skips" : "",
                             c.key != 0 ? SDL_GetKeyName(c.key) : "pad button", c.button));
    Config config = twoFiles();
    if (c.skips) config.skip_label = "Skip";
    Session session(config, {}, nullptr);
    View view(session, offscreen());
    ASSERT_TRUE(view.open()) << view.last_error();
    if (c.complete) {
      std::string error;
      session.add_selected({dir.file("one.bin"), dir.file("two.bin")}, error);
    }
    if (c.key != 0) {
      pushKey(c.key);
    } else {
      pushPadButton(c.button);
    }
    view.frame();
    EXPECT_EQ(view.poll(), c.requests);
    EXPECT_TRUE(view.poll().empty());
    // The key held down repeats: no second request.
    if (c.key != 0) {
      SDL_Event held{};
      held.type = SDL_EVENT_KEY_DOWN;
      held.key.key = c.key;
      held.key.down = true;
      held.key.repeat = true;
      push(held);
      view.frame();
      EXPECT_TRUE(view.poll().empty());
    }
  }
}

// The d-pad moves the focus as Tab does, and a button's own request follows.
TEST_F(SetupView, MovesTheFocusWithAPad) {
  Config config = twoFiles();
  config.skip_label = "Skip";
  Session session(config, {}, nullptr);
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  view.frame();
  const SDL_Rect onBrowse = shoot(view).box(kRing);
  pushPadButton(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
  view.frame();
  const SDL_Rect onPath = shoot(view).box(kRing);
  EXPECT_GT(onPath.y, onBrowse.y + onBrowse.h);
  pushPadButton(SDL_GAMEPAD_BUTTON_DPAD_DOWN);  // "Use this path"
  pushPadButton(SDL_GAMEPAD_BUTTON_DPAD_DOWN);  // skip
  pushPadButton(SDL_GAMEPAD_BUTTON_SOUTH);
  pushPadButton(SDL_GAMEPAD_BUTTON_DPAD_UP);
  pushPadButton(SDL_GAMEPAD_BUTTON_SOUTH);
  view.frame();
  EXPECT_EQ(view.poll(), (std::vector<Request>{Request::skip, Request::use_path}));
}

TEST_F(SetupView, TurnsClicksAndQuitIntoRequests) {
  TempDir dir;
  writeText(dir.file("one.bin"), "1");
  writeText(dir.file("two.bin"), "2");
  Session session(twoFiles(), {}, nullptr);
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  std::string error;
  session.add_selected({dir.file("one.bin"), dir.file("two.bin")}, error);
  view.frame();
  view.frame();
  const Shot shot = shoot(view);
  const SDL_Rect start = shot.box(kBlue);
  ASSERT_GT(start.w, 0);
  // "Choose different files" sits beside start.
  SDL_Rect again = shot.box(kButton, start.y, start.y + start.h);
  ASSERT_GT(again.x, start.x + start.w);
  pushClick(static_cast<float>(start.x + start.w / 2), static_cast<float>(start.y + start.h / 2));
  pushClick(static_cast<float>(again.x + again.w / 2), static_cast<float>(again.y + again.h / 2));
  pushClick(5, 5);  // the background asks nothing
  SDL_Event quit{};
  quit.type = SDL_EVENT_QUIT;
  push(quit);
  view.frame();
  EXPECT_EQ(view.poll(), (std::vector<Request>{Request::start, Request::browse, Request::close}));
  view.finish();
  EXPECT_FALSE(view.running());
  pushKey(SDLK_ESCAPE);
  view.frame();  // finished: no events are taken
  EXPECT_TRUE(view.poll().empty());
}

TEST_F(SetupView, MarksARefusedFileApartFromAProvidedOne) {
  TempDir dir;
  writeText(dir.file("disc.chd"), "not a disc");
  Config config;
  config.files = {{"disc", "", "Game disc"}};
  config.use_in_place = true;
  Session session(config, {}, [](const std::vector<setup_ui::StagedFile>&) { return std::string("not the disc"); });
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  std::string error;
  session.add_selected({dir.file("disc.chd")}, error);
  view.frame();  // validates: refused
  ASSERT_EQ(session.status(), Status::rejected);
  view.frame();
  const Shot shot = shoot(view);
  EXPECT_EQ(shot.count(kProvided), 0);
  EXPECT_GE(shot.count(kRejected), 34 * 34);  // the mark, beside the status line's text
}

// Where Return goes is drawn: a ring on the browse button, then wherever
// Tab takes it, and on start once the set is complete.
TEST_F(SetupView, ShowsTheKeyboardFocus) {
  TempDir dir;
  writeText(dir.file("one.bin"), "1");
  writeText(dir.file("two.bin"), "2");
  Session session(twoFiles(), {}, nullptr);
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  const SDL_Rect onBrowse = shoot(view).box(kRing);
  ASSERT_GT(onBrowse.w, 40);
  pushKey(SDLK_TAB);
  view.frame();
  const SDL_Rect onPath = shoot(view).box(kRing);
  ASSERT_GT(onPath.w, 40);
  EXPECT_GT(onPath.y, onBrowse.y + onBrowse.h);  // the path field lies below the button
  EXPECT_TRUE(view.poll().empty());

  // A complete set takes the focus to start.
  std::string error;
  Session other(twoFiles(), {}, nullptr);
  View fresh(other, offscreen());
  ASSERT_TRUE(fresh.open()) << fresh.last_error();
  other.add_selected({dir.file("one.bin"), dir.file("two.bin")}, error);
  fresh.frame();
  expectRingRoundStart(shoot(fresh));
}

TEST_F(SetupView, TakesATypedPath) {
  Session session(twoFiles(), {}, nullptr);
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  EXPECT_EQ(view.typed_path(), "");
  static const char* const kTyped[] = {"  '/discs/my game", ".chd'  ", " "};
  pushKey(SDLK_TAB);
  for (const char* text : kTyped) {
    SDL_Event event{};
    event.type = SDL_EVENT_TEXT_INPUT;
    event.text.text = text;
    push(event);
  }
  pushKey(SDLK_SPACE);  // typed text in the field, not a button press
  view.frame();
  EXPECT_TRUE(view.poll().empty());
  EXPECT_EQ(view.typed_path(), "/discs/my game.chd");
  pushKey(SDLK_RETURN);
  view.frame();
  EXPECT_EQ(view.poll(), std::vector<Request>{Request::use_path});
}

// A start with nothing chosen, and an owner's notice, are said on the
// screen; the next browse clears them.
TEST_F(SetupView, SaysWhyNothingHappens) {
  Config config = twoFiles();
  config.nothing_chosen = "Nothing is chosen yet.";
  Session session(config, {}, nullptr);
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  const auto noticed = [&] { return shoot(view).count(kNotice); };
  EXPECT_EQ(noticed(), 0);
  for (int tab = 0; tab < 3; ++tab) pushKey(SDLK_TAB);  // the path field, its button, then start
  pushKey(SDLK_RETURN);
  view.frame();
  EXPECT_EQ(view.poll(), std::vector<Request>{Request::start});
  view.frame();
  EXPECT_GT(noticed(), 20);
  view.set_notice("");
  view.frame();
  EXPECT_EQ(noticed(), 0);
  view.set_notice("No file chooser could open.");
  view.frame();
  EXPECT_GT(noticed(), 20);
  for (int tab = 0; tab < 2; ++tab) pushKey(SDLK_TAB);  // around to browse
  pushKey(SDLK_RETURN);
  view.frame();
  view.poll();
  view.frame();
  EXPECT_EQ(noticed(), 0);
}

// The smallest usual window keeps its title and footer on the screen.
TEST_F(SetupView, FitsASmallWindow) {
  Config config = twoFiles();
  config.message = "Synthetic needs your SYNT_001.01 disc image.";
  config.footer = "The original game is not included.";
  Session session(config, {}, nullptr);
  View view(session, offscreen(480, 300));
  ASSERT_TRUE(view.open()) << view.last_error();
  view.frame();
  const Shot shot = shoot(view);
  const SDL_Rect panel = shot.box(kPanel);
  const auto textRows = [&](int top, int bottom) {
    int rows = 0;
    for (int y = top; y < bottom; ++y) {
      bool text = false;
      for (int x = 0; x < shot.width; ++x) text = text || (shot.at(x, y) != kBackground && red(shot.at(x, y)) > 100);
      rows += text ? 1 : 0;
    }
    return rows;
  };
  EXPECT_GT(panel.y, 20);
  EXPECT_LT(panel.y + panel.h, shot.height - 12);
  EXPECT_EQ(textRows(0, 2), 0) << "the title reaches the top edge";
  EXPECT_GT(textRows(2, panel.y), 20) << "title and message";
  EXPECT_GT(textRows(panel.y + panel.h, shot.height - 2), 6) << "the footer";
  EXPECT_EQ(textRows(shot.height - 2, shot.height), 0) << "the footer reaches the bottom edge";
}

TEST_F(SetupView, OpensAWindowOfItsOwn) {
  Session session(twoFiles(), {}, nullptr);
  ViewOptions options = offscreen(100, 100);
  options.offscreen = false;
  options.title = "Disc setup";
  View view(session, options);
  ASSERT_TRUE(view.open()) << view.last_error();
  int count = 0;
  SDL_Window** windows = SDL_GetWindows(&count);
  ASSERT_EQ(count, 1);
  SDL_Window* window = windows[0];
  SDL_free(windows);
  EXPECT_STREQ(SDL_GetWindowTitle(window), "Disc setup");
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
  view.frame();
  Shot shot = shoot(view);
  EXPECT_EQ(shot.width, 320);
  EXPECT_EQ(shot.at(0, 0), kBackground);

  // A resized window is covered whole.
  SDL_SetWindowSize(window, 500, 300);
  view.frame();
  shot = shoot(view);
  EXPECT_EQ(shot.width, 500);
  EXPECT_EQ(shot.height, 300);
  EXPECT_EQ(shot.at(499, 299), kBackground);

  SDL_Event close{};
  close.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
  close.window.windowID = SDL_GetWindowID(window);
  push(close);
  view.frame();
  EXPECT_EQ(view.poll(), std::vector<Request>{Request::close});
  view.close();
  EXPECT_EQ(windowCount(), 0);
}

// Every texture the screen makes starts nearest unless it asks otherwise
// (the glyph pages ask for linear): the default the view gives its renderer.
TEST_F(SetupView, GivesItsRendererANearestTextureDefault) {
  Session session(twoFiles(), {}, nullptr);
  ViewOptions options = offscreen(320, 240);
  options.offscreen = false;
  View view(session, options);
  ASSERT_TRUE(view.open()) << view.last_error();
  int count = 0;
  SDL_Window** windows = SDL_GetWindows(&count);
  ASSERT_EQ(count, 1);
  SDL_Renderer* renderer = SDL_GetRenderer(windows[0]);
  SDL_free(windows);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  SDL_Texture* texture = setup_ui::create_texture(renderer, 2, 2);
  ASSERT_NE(texture, nullptr) << SDL_GetError();
  SDL_ScaleMode mode = SDL_SCALEMODE_INVALID;
  EXPECT_TRUE(SDL_GetTextureScaleMode(texture, &mode)) << SDL_GetError();
  EXPECT_EQ(mode, SDL_SCALEMODE_NEAREST);
  SDL_DestroyTexture(texture);
}

}  // namespace

namespace {

constexpr std::string_view kGames[] = {"Synthetic One", "Synthetic Two", "Synthetic Three"};
constexpr std::string_view kDropIn = "/home/player/games";

// The first-run disc chooser's texts, as the program fills them in.
Config discConfig() { return psx::host::discSetupConfig("Synthetic", kGames, kDropIn); }

// The games' list, those before `ready` set up.
std::vector<setup_ui::Item> games(std::size_t ready) {
  std::vector<setup_ui::Item> items;
  for (std::size_t at = 0; at < std::size(kGames); ++at) items.push_back(psx::host::discSetupItem(kGames[at], at < ready));
  return items;
}

// The screen against reference/<name>.png (see test_support::PictureTolerance).
testing::AssertionResult looksLike(View& view, const std::string& name) {
  const Shot shot = shoot(view);
  const TempDir dir;
  const std::string picture = dir.file(name + ".png");
  std::string error;
  if (!test_support::writePng(picture, shot.pixels, shot.width, shot.height, error)) {
    return testing::AssertionFailure() << error;
  }
  const std::string why = test_support::differenceFromReference(picture, std::string(SETUP_REFERENCES) + "/" + name + ".png");
  return why.empty() ? testing::AssertionSuccess() : testing::AssertionFailure() << why;
}

// Nothing changes, nothing is drawn: an idle screen costs no frames. An
// event, the owner's notice or the session's change each draw one.
TEST_F(SetupView, DrawsOnlyWhenSomethingChanged) {
  TempDir dir;
  writeText(dir.file("game.chd"), "x");
  Session session(discConfig(), {}, [](const std::vector<setup_ui::StagedFile>&) { return std::string("no"); });
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  EXPECT_EQ(view.frames_drawn(), 0u);
  const auto framesAfter = [&](const std::function<void()>& change) {
    const std::uint64_t before = view.frames_drawn();
    change();
    for (int i = 0; i < 10; ++i) {
      view.frame();
      view.wait(0);
    }
    return view.frames_drawn() - before;
  };
  EXPECT_EQ(framesAfter([] {}), 1u) << "the first frame";
  EXPECT_EQ(framesAfter([] {}), 0u) << "idle";
  EXPECT_EQ(framesAfter([] {
              SDL_Event motion{};
              motion.type = SDL_EVENT_MOUSE_MOTION;
              motion.motion.x = 10;
              motion.motion.y = 10;
              push(motion);
            }),
            1u);
  EXPECT_EQ(framesAfter([&] { view.set_notice("Look here."); }), 1u);
  // Chosen, then refused by the validation that follows the frame's drawing.
  EXPECT_EQ(framesAfter([&] {
              std::string error;
              session.add_selected({dir.file("game.chd")}, error);
            }),
            2u);
  EXPECT_EQ(session.status(), Status::rejected);
  EXPECT_EQ(framesAfter([] {}), 0u);
}

// One message at a time: the owner's notice stands in for the session's
// until either changes, and a new choice clears it.
TEST_F(SetupView, ShowsOneMessageAtATime) {
  TempDir dir;
  writeText(dir.file("game.chd"), "x");
  Session session(discConfig(), {}, [](const std::vector<setup_ui::StagedFile>&) { return std::string("Refused."); });
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  const auto colours = [&] {
    view.frame();
    const Shot shot = shoot(view);
    return std::pair(shot.count(kNotice) > 20, shot.count(kRejected) > 20 + 34 * 34);
  };
  std::string error;
  session.add_selected({dir.file("game.chd")}, error);
  view.frame();
  EXPECT_EQ(colours(), std::pair(false, true)) << "refused";
  view.set_notice("missing.chd was not found.");
  EXPECT_EQ(colours(), std::pair(true, false)) << "the notice in its place";
  session.reset();
  EXPECT_EQ(colours(), std::pair(false, false)) << "the session moved on";
  view.set_notice("Again.");
  EXPECT_EQ(colours(), std::pair(true, false));
  pushKey(SDLK_RETURN);  // browse: a new choice
  EXPECT_EQ(colours(), std::pair(false, false));
}

// Dropped on the window, a file or a file manager's URI is a typed path.
TEST_F(SetupView, TakesADroppedFileAsItsPath) {
  Session session(discConfig(), {}, nullptr);
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  struct Case {
    SDL_EventType type;
    const char* data;
    std::string path;
  };
  const Case cases[] = {
      {SDL_EVENT_DROP_FILE, "/discs/my game.chd", "/discs/my game.chd"},
      {SDL_EVENT_DROP_TEXT, "file:///discs/my%20game.chd\r\n", "/discs/my game.chd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    SDL_Event drop{};
    drop.type = c.type;
    drop.drop.data = c.data;
    push(drop);
    view.frame();
    EXPECT_EQ(view.poll(), std::vector<Request>{Request::use_path});
    EXPECT_EQ(view.typed_path(), c.path);
  }
}

// Without a file chooser, browsing asks nothing of the owner: the focus
// goes to the path field instead.
TEST_F(SetupView, OffersThePathFieldWithoutAFileChooser) {
  Session session(discConfig(), {}, nullptr);
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  view.frame();
  const SDL_Rect onBrowse = shoot(view).box(kRing);
  view.set_chooser_missing("No file chooser on this system: paste the path below");
  view.frame();
  const SDL_Rect onPath = shoot(view).box(kRing);
  EXPECT_GT(onPath.y, onBrowse.y + onBrowse.h);
  pushClick(static_cast<float>(onBrowse.x + onBrowse.w / 2), static_cast<float>(onBrowse.y + onBrowse.h / 2));
  view.frame();
  EXPECT_TRUE(view.poll().empty());
  pushKey(SDLK_RETURN);  // in the empty path field
  view.frame();
  EXPECT_EQ(view.poll(), std::vector<Request>{Request::use_path});
}

// The owner's list stands in for the session's set: one row each, the mark
// filled for each done.
TEST_F(SetupView, ShowsTheOwnersListInPlaceOfTheSet) {
  Session session(discConfig(), {}, nullptr);
  ViewOptions options = offscreen(1280, 1000);  // not so short in dp that the marks shrink
  View view(session, options);
  ASSERT_TRUE(view.open()) << view.last_error();
  const int filled = 34 * 34;  // 30 dp and a 2 dp border each side
  const int empty = 30 * 30;   // inside the border
  const auto marks = [&] {
    view.frame();
    const Shot shot = shoot(view);
    // The marks at the left; the states' words, green when done, at the right.
    int done = 0;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width / 2; ++x) done += shot.at(x, y) == kProvided ? 1 : 0;
    }
    return std::pair(shot.count(kMark), done);
  };
  EXPECT_EQ(marks(), std::pair(empty, 0)) << "the set's one row";
  for (std::size_t ready = 0; ready <= std::size(kGames); ++ready) {
    SCOPED_TRACE(ready);
    view.set_items(games(ready));
    EXPECT_EQ(marks(), std::pair(static_cast<int>(std::size(kGames) - ready) * empty, static_cast<int>(ready) * filled));
  }
}

// A player who cannot use the browse button, for want of a file chooser or
// with a controller in hand, is told where to put the file instead.
TEST_F(SetupView, TellsAPlayerWhoCannotBrowseWhereToPutTheFile) {
  // The hint's and the prompts' grey.
  const auto grey = [](std::uint32_t p) { return red(p) > 60 && std::abs(red(p) - green(p)) < 12 && blue(p) > red(p); };
  struct Case {
    const char* name;
    bool padHint;
    bool noChooser;
    bool pad;
    bool told;
  };
  const Case cases[] = {
      {"keys", true, false, false, false},
      {"no chooser", true, true, false, true},
      {"a controller", true, false, true, true},
      {"no chooser, nothing to tell", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = discConfig();
    config.hint.clear();
    if (!c.padHint) config.pad_hint.clear();
    Session session(config, {}, nullptr);
    View view(session, offscreen());
    ASSERT_TRUE(view.open()) << view.last_error();
    view.frame();
    const int before = shoot(view).count(grey);
    if (c.noChooser) view.set_chooser_missing("No file chooser");
    if (c.pad) pushPadButton(SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
    view.frame();
    const int after = shoot(view).count(grey);
    EXPECT_EQ(after > before + 1500, c.told) << before << " then " << after;
  }
}

// Every stop of Tab draws the ring, the quiet skip button's too: Return
// there leaves the screen.
TEST_F(SetupView, RingsTheSkipButtonWhenTabReachesIt) {
  Session session(discConfig(), {}, nullptr);
  View view(session, offscreen(960, 540));
  ASSERT_TRUE(view.open()) << view.last_error();
  view.frame();
  for (int tab = 0; tab < 3; ++tab) pushKey(SDLK_TAB);  // the path field, its button, then skip
  view.frame();
  const SDL_Rect ring = shoot(view).box(kRing);
  EXPECT_GT(ring.w, 40);
  EXPECT_GT(ring.h, 10);
  pushKey(SDLK_RETURN);
  view.frame();
  EXPECT_EQ(view.poll(), std::vector<Request>{Request::skip});
}

// Once the owner lets the player go on, start says so, works before the set
// is complete and has the focus; the skip button gives way to it, and
// Escape still asks skip.
TEST_F(SetupView, LeadsOnOnceTheOwnerOffersIt) {
  Session session(discConfig(), {}, nullptr);
  View view(session, offscreen(960, 540));
  ASSERT_TRUE(view.open()) << view.last_error();
  view.frame();
  EXPECT_EQ(shoot(view).count(kBlue), 0) << "start is grey while nothing can go on";
  view.offer_go_on();
  view.frame();
  expectRingRoundStart(shoot(view));
  pushKey(SDLK_RETURN);
  pushKey(SDLK_ESCAPE);
  view.frame();
  EXPECT_EQ(view.poll(), (std::vector<Request>{Request::start, Request::skip}));
}

// An accepted path leaves the field, and the focus leaves it for start:
// Return goes on instead of offering the same path again.
TEST_F(SetupView, LeavesAnAcceptedPathBehind) {
  TempDir dir;
  const std::string path = dir.file("game.chd");
  writeText(path, "x");
  Session session(discConfig(), {}, [](const std::vector<setup_ui::StagedFile>&) { return std::string(); });
  View view(session, offscreen());
  ASSERT_TRUE(view.open()) << view.last_error();
  pushKey(SDLK_TAB);  // the path field
  SDL_Event typed{};
  typed.type = SDL_EVENT_TEXT_INPUT;
  typed.text.text = path.c_str();
  push(typed);
  pushKey(SDLK_RETURN);
  view.frame();
  ASSERT_EQ(view.poll(), std::vector<Request>{Request::use_path});
  std::string error;
  ASSERT_EQ(session.add_selected({view.typed_path()}, error), 1u) << error;
  view.frame();  // validates: accepted
  view.frame();
  ASSERT_EQ(session.status(), Status::accepted);
  EXPECT_EQ(view.typed_path(), "");
  pushKey(SDLK_RETURN);
  view.frame();
  EXPECT_EQ(view.poll(), std::vector<Request>{Request::start});
}

// What a player sees: the screen as it opens, with a controller, a refused
// disc with a long name, an accepted disc, a system without a file chooser,
// and a small window.
TEST_F(SetupView, LooksAsItWasCheckedByEye) {
  TempDir dir;
  writeText(dir.file("other.chd"), "x");
  writeText(dir.file("game.chd"), "x");
  bool accept = false;
  // The owner names a long file by its shortened name.
  Session session(discConfig(), {}, [&](const std::vector<setup_ui::StagedFile>&) {
    return accept ? std::string()
                  : std::string("Another Game (Europe) (En\u2026) (Rev 1) [some remark].chd holds a different release "
                                "of Synthetic Two than the supported one.");
  });
  View view(session, offscreen(960, 540));
  ASSERT_TRUE(view.open()) << view.last_error();
  view.set_items(games(0));
  view.frame();
  EXPECT_TRUE(looksLike(view, "setup_fresh"));

  // The prompts name the buttons of the controller used last.
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.vendor_id = 0x054C;  // a PlayStation controller
  desc.product_id = 0x0CE6;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
  desc.name = "setup test pad";
  const SDL_JoystickID pad = SDL_AttachVirtualJoystick(&desc);
  ASSERT_NE(pad, 0u) << SDL_GetError();
  SDL_Gamepad* gamepad = SDL_OpenGamepad(pad);
  ASSERT_NE(gamepad, nullptr) << SDL_GetError();
  pushPadButton(SDL_GAMEPAD_BUTTON_DPAD_DOWN, pad);
  pushPadButton(SDL_GAMEPAD_BUTTON_DPAD_UP, pad);
  view.frame();
  EXPECT_TRUE(looksLike(view, "setup_pad"));
  SDL_CloseGamepad(gamepad);
  SDL_DetachVirtualJoystick(pad);
  SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  pushKey(SDLK_A);  // back to the keys

  // With a game ready the owner offers to go on, as the chooser does.
  view.set_items(games(1));
  view.offer_go_on();
  std::string error;
  session.add_selected({dir.file("other.chd")}, error);
  view.frame();
  view.frame();
  ASSERT_EQ(session.status(), Status::rejected);
  EXPECT_TRUE(looksLike(view, "setup_refused"));

  View small(session, offscreen(480, 300));
  ASSERT_TRUE(small.open()) << small.last_error();
  small.set_items(games(1));
  small.offer_go_on();
  small.frame();
  EXPECT_TRUE(looksLike(small, "setup_small"));
  small.close();

  // As the chooser shows an accepted disc: the game's name and "ready".
  accept = true;
  session.add_selected({dir.file("game.chd")}, error);
  view.frame();
  ASSERT_EQ(session.status(), Status::accepted);
  view.set_items(games(2));
  view.set_notice(psx::host::discReadyText(kGames[1]), setup_ui::Tone::success);
  view.frame();
  EXPECT_TRUE(looksLike(view, "setup_accepted"));

  Session again(discConfig(), {}, nullptr);
  View bare(again, offscreen(960, 540));
  ASSERT_TRUE(bare.open()) << bare.last_error();
  bare.set_items(games(1));
  bare.offer_go_on();
  bare.set_chooser_missing("No file chooser on this system: paste the path below");
  bare.frame();
  EXPECT_TRUE(looksLike(bare, "setup_no_chooser"));
}

}  // namespace
