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
  use_path = 3,  // the player typed, pasted or dropped a path: typed_path() holds it
  skip = 4,      // the player goes on without the set for now (Config::skip_label)
};

// How the screen's one message line reads.
enum class Tone : std::uint8_t { plain = 0, warning = 1, error = 2, success = 3 };

// One line of the owner's own list, shown in place of the session's set:
// what the player's files are for, and how far each is.
struct Item {
  std::string label;
  std::string state;  // a word or two after the label
  bool done = false;  // its mark is filled
  bool operator==(const Item&) const = default;
};

// Common system font files, tried in order when the options name no font.
// None of them is part of the program.
extern const std::array<std::string_view, 10> kFontCandidates;

// The first-run setup screen: its own small window drawn with SDL's 2D
// renderer (or an offscreen software surface), showing the built-in setup
// document over a Session. It turns clicks, keys, a game controller and
// dropped files into requests the owner collects with poll(). The keyboard
// focus is always shown: it starts on the browse button and moves to start
// once the set is complete (or the owner offers to go on), unless the
// player moved it (Tab, or a pad's d-pad); Return, Space and a pad's
// confirm button work the focused button, Return in the path field uses the
// typed path. Once a set is accepted the path field is emptied and the
// focus is on start. A line of prompts names the keys, or the buttons of
// the controller the player used last. One message line says what happened
// last, in a box that keeps its size. The screen is drawn again only when
// something on it changed. The view runs its own engine instance; it needs
// no GPU device and no asset directory.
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
  // draws and presents when anything shown changed, then lets the session
  // validate. It does not wait: the owner's loop sets the pace, and wait()
  // lets it sleep until there is something to do.
  void frame();
  // Blocks until an event arrives, the text caret is due to blink, or
  // `timeout_ms` passes; returns at once when the last frame left something
  // to show (a validation after its drawing).
  void wait(int timeout_ms);
  // How many frames were drawn since open().
  std::uint64_t frames_drawn() const;
  // Ends the owner's loop; everything stays open until close().
  void finish();
  // The path field as a path (path_from_text).
  std::string typed_path() const;
  // The owner's message (a chooser that did not open, a typed path that is
  // no file), shown in place of the session's until the session's status or
  // message changes, or the player browses or uses a path again.
  void set_notice(std::string text, Tone tone = Tone::warning);
  // The system has no file chooser: the browse buttons are off, the browse
  // button says `label` instead, the hint gives way to Config::pad_hint, and
  // the path field takes the focus.
  void set_chooser_missing(std::string label);
  // The rows show these instead of the session's set, from now on.
  void set_items(std::vector<Item> items);
  // From now on the player may go on before the set is complete: start
  // says Config::go_on_label, is enabled and is where the focus goes, and
  // the skip button gives way to it (Escape still asks skip).
  void offer_go_on();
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
