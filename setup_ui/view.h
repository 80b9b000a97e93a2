#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Surface;

namespace setup_ui {

class Session;

struct ViewOptions {
  std::string title = "Setup";  // the window's title
  int width = 960;               // requested size, raised to at least 320 x 240
  int height = 540;
  bool resizable = true;
  std::string font_path;      // empty: the first readable of kFontCandidates
  float display_scale = 0;    // 0 or less: the window's display scale
  SDL_Surface* icon = nullptr;  // borrowed
  bool offscreen = false;     // draw into a software surface, with no window
};

// What the view asks of its owner.
enum class Request : std::uint8_t {
  browse = 0,    // let the player choose files
  start = 1,     // the player confirms
  close = 2,     // the player wants to leave
  use_path = 3,  // the player typed a path: typed_path() holds it
};

// Common system font files, tried in order when the options name no font.
// None of them is part of the program.
extern const std::array<std::string_view, 10> kFontCandidates;

// The first-run setup screen: its own small window drawn with SDL's 2D
// renderer (or an offscreen software surface), showing the built-in setup
// document over a Session. It turns clicks and keys into requests the owner
// collects with poll(). The keyboard focus is always shown: it starts on the
// browse button and moves to start once the set is complete, unless the
// player moved it (Tab); Return and Space work the focused button, Return in
// the path field uses the typed path. The view runs its own engine instance; it needs no
// GPU device and no asset directory.
class View {
 public:
  View(Session& session, ViewOptions options);  // the session is borrowed
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Creates the window (or surface), the engine, the font and the document;
  // on failure last_error() says why and everything is closed again.
  bool open();
  // Safe to call more than once.
  void close();
  // From a successful open() until finish() or close().
  bool running() const;
  // The requests gathered since the last poll, in order.
  std::vector<Request> poll();
  // Handles pending SDL events, refreshes the document from the session,
  // draws and presents, then lets the session validate. The view does not
  // wait: the owner's loop sets the pace.
  void frame();
  // Ends the owner's loop; everything stays open until close().
  void finish();
  // The text of the path field, without surrounding blanks or one pair of
  // quotes (as a file manager's copy gives it).
  std::string typed_path() const;
  // A line for the player above the status (a chooser that did not open,
  // a typed path that is no file), until the next browse or typed path.
  void set_notice(std::string text);
  const std::string& last_error() const;
  // Renders the document once more (no events, no present) and reads the
  // pixels back as packed 0xAARRGGBB words, rows without gaps. False, with
  // no pixels and 0 x 0, when nothing is open or the read-back fails.
  bool capture(std::vector<std::uint32_t>& pixels, int& width, int& height);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace setup_ui
