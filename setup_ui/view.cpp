/*
 * The setup screen's window and loop. View opens SDL video, a window (or an offscreen surface with
 * a software renderer), a markup engine and its context, then loads the built-in document and
 * finds its elements by id. Each frame feeds SDL events to the engine or turns them into Requests
 * that the owner drains with poll. It then builds a Shown snapshot from the Session and the
 * owner's calls (set_notice, set_items, offer_go_on, set_chooser_missing), and it rewrites the
 * document only when the snapshot differs from the last one. It draws only when something changed
 * or the caret blinks. close tears everything down in the order the engine, render interface and
 * SDL objects depend on each other.
 */
#include "setup_ui/view.h"

#include <SDL3/SDL.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "setup_ui/sdl_rml_renderer.h"
#include "setup_ui/session.h"
#include "setup_ui/setup_document.h"
#include "setup_ui/setup_files.h"
#include "setup_ui/texture_defaults.h"
#include "setup_ui/typed_path.h"
#include "veneer/font/freetype_font_engine.h"
#include "veneer/markup/entities.h"
#include "veneer/sdl/sdl_input.h"
#include "veneer/sdl/sdl_system_interface.h"
#include "veneer/veneer.h"

namespace setup_ui {
namespace {

// open raises a smaller requested size to these. create_window can still shrink it to the
// display's usable area.
constexpr int kMinWidth = 320;
constexpr int kMinHeight = 240;

// The elements the view fills, by id.
enum Slot : std::size_t {
  kTitle,
  kMessage,
  kHint,
  kFooter,
  kBrowse,
  kRows,
  kStatus,
  kStart,
  kAgain,
  kChooser,
  kProgress,
  kProgressFill,
  kTyped,
  kPathLabel,
  kPath,
  kUse,
  kSkip,
  kPrompts,
  // The count of slots; it sizes kIds and Impl::elements.
  kSlotCount,
};
// Must list the ids in Slot's order: open looks up elements[slot] by kIds[slot]. An id the
// document lacks leaves that slot null, and every setter below skips null elements.
constexpr std::array<const char*, kSlotCount> kIds = {
    "title",   "message",  "hint",          "footer", "browse",     "rows", "status", "start", "again",
    "chooser", "progress", "progress-fill", "typed",  "path-label", "path", "use",    "skip",  "prompts"};

// The buttons and what each asks of the owner.
constexpr std::pair<Slot, Request> kButtons[] = {{kBrowse, Request::browse},
                                                 {kStart, Request::start},
                                                 {kAgain, Request::browse},
                                                 {kUse, Request::use_path},
                                                 {kSkip, Request::skip}};

// The status line's class for each tone.
constexpr std::array<std::pair<Tone, const char*>, 3> kToneClasses = {
    {{Tone::warning, "warning"}, {Tone::error, "rejected"}, {Tone::success, "accepted"}}};

// The text caret shows for half of each second after the last edit.
constexpr double kCaretPhaseSeconds = 0.5;

// Owner texts and file names as markup. Bytes the markup reader refuses
// (broken UTF-8, control characters) show as U+FFFD instead of leaving the
// element with its previous text.
std::string escape(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // next_codepoint moves at past what it read; the loop has no other step.
    const char32_t c = veneer::markup::next_codepoint(text, at);
    // Tab, newline and carriage return pass through; every other C0 control and DEL becomes
    // U+FFFD.
    const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
    veneer::markup::append_utf8(shown, control ? U'\uFFFD' : c);
  }
  // The cleaned text is then encoded for the markup reader, so owner text shows as text and not as
  // markup.
  return veneer::markup::encode_rml(shown);
}

void set_markup(veneer::Element* element, std::string_view text) {
  // A null element, meaning a slot the document lacks, is ignored.
  std::string ignored;  // escape() leaves nothing the reader refuses
  if (element) element->setInnerRml(escape(text), ignored);
}

void set_property(veneer::Element* element, std::string_view name, std::string_view value) {
  std::string ignored;  // the view sets only values the engine reads
  if (element) element->setProperty(name, value, ignored);
}

void set_class(veneer::Element* element, std::string_view name, bool on) {
  if (element) element->setClass(name, on);
}

// Calls its function on Click events only. An element gets only a raw pointer to it, so
// Impl::listeners owns each one, and close clears them after the engine is gone.
class ButtonListener final : public veneer::EventListener {
 public:
  explicit ButtonListener(std::function<void()> clicked) : clicked_(std::move(clicked)) {}
  void processEvent(veneer::Event& event) override {
    if (event.id() == veneer::EventId::Click) clicked_();
  }

 private:
  std::function<void()> clicked_;
};

// What a controller's face button says on its own plastic.
const char* button_label(SDL_GamepadButtonLabel label, const char* otherwise) {
  // Any other label, including one SDL cannot name, gives the fallback the caller passes: "A" for
  // the south button and "B" for the east.
  switch (label) {
    case SDL_GAMEPAD_BUTTON_LABEL_A:
      return "A";
    case SDL_GAMEPAD_BUTTON_LABEL_B:
      return "B";
    case SDL_GAMEPAD_BUTTON_LABEL_X:
      return "X";
    case SDL_GAMEPAD_BUTTON_LABEL_Y:
      return "Y";
    case SDL_GAMEPAD_BUTTON_LABEL_CROSS:
      return "Cross";
    case SDL_GAMEPAD_BUTTON_LABEL_CIRCLE:
      return "Circle";
    case SDL_GAMEPAD_BUTTON_LABEL_SQUARE:
      return "Square";
    case SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE:
      return "Triangle";
    default:
      return otherwise;
  }
}

// Reads the whole file; nullopt when it cannot be opened, reading fails, or it is empty, so the
// engine is never handed zero bytes.
std::optional<std::vector<std::byte>> read_font(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || chars.empty()) return std::nullopt;
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

}  // namespace

// Tried in this order by load_font when ViewOptions::font_path is empty. The first that can be
// opened is used. The list covers usual system font places on several platforms.
const std::array<std::string_view, 10> kFontCandidates = {
    "/system/fonts/Roboto-Regular.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
    "/usr/share/fonts/liberation-sans-fonts/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/noto-sans/NotoSans-Regular.ttf",
    "/Library/Fonts/Arial.ttf",
    "/System/Library/Fonts/Helvetica.ttc",
};

// What the screen shows of the session and the owner: a frame is drawn
// only when it differs from the last one drawn (or an event came).
struct Shown {
  Status status = Status::collecting;
  std::uint32_t acceptances = 0;
  std::string message;
  Tone tone = Tone::plain;
  // Truncated from the session's fraction in wanted: 0.426 gives 42 and 0.999 gives 99.
  int progress = 0;  // whole percent
  // Any progress at all shows the bar, before its fill reaches 1%.
  bool progressing = false;
  // One flag per session entry, in the order of Config::files.
  std::vector<bool> provided;
  // The owner's rows; when set, they replace the session's rows.
  std::optional<std::vector<Item>> items;
  bool chooser_missing = false;
  bool go_on = false;
  bool pad = false;
  std::string pad_labels;
  // refresh compares whole snapshots, so a change in any field rewrites the document.
  bool operator==(const Shown&) const = default;
};

struct View::Impl {
  Impl(Session& session, ViewOptions options) : session(session), options(std::move(options)) {}

  bool open();
  void close();
  bool fail(std::string why);
  bool create_surface(int width, int height);
  bool create_window(int width, int height);
  bool load_font();
  void apply_display();
  void set_static_texts();
  Shown wanted() const;
  bool refresh();
  void rebuild_rows(const Shown& shown);
  void follow_focus();
  void leave_accepted_path();
  void activate(Request request);
  void press_focused(bool enter);
  bool complete() const;
  bool can_start() const;
  void draw();
  void handle(const SDL_Event& event);
  void handle_pad(const SDL_GamepadButtonEvent& event);
  void pointer_to(float x, float y);
  float pixel_density() const;
  int caret_phase() const;
  std::string prompts(const Shown& shown) const;
  void open_pads();
  void close_pads();

  // A reference: the Session must outlive the view.
  Session& session;
  ViewOptions options;
  SDL_Window* window = nullptr;
  SDL_Surface* surface = nullptr;
  SDL_Renderer* renderer = nullptr;
  std::vector<std::byte> font_bytes;  // the font engine reads the face from them while it lives
  // Filled by activate and handle, and emptied in one go by View::poll.
  std::vector<Request> requests;
  std::vector<std::unique_ptr<ButtonListener>> listeners;
  std::unique_ptr<SdlRmlRenderer> render;
  std::unique_ptr<veneer::sdl::SdlSystemInterface> system;
  std::unique_ptr<SetupFileInterface> files;
  std::unique_ptr<veneer::font::FreeTypeFontEngine> fonts;
  std::unique_ptr<veneer::Engine> engine;
  veneer::Context* context = nullptr;
  veneer::ElementDocument* document = nullptr;
  // Filled by open from kIds, and null for any id the document does not have.
  std::array<veneer::Element*, kSlotCount> elements{};
  // Opened on SDL_EVENT_GAMEPAD_ADDED and closed on removal or by close_pads.
  std::vector<SDL_Gamepad*> pads;
  // Set by fail; close leaves it, so it can still be read after a failed open.
  std::string last_error;
  // The owner's message and the session's status and message when it was
  // given: a change of either ends it.
  std::string notice;
  Tone notice_tone = Tone::warning;
  std::pair<Status, std::string> notice_session;
  bool chooser_missing = false;
  std::string browse_missing_label;
  std::optional<std::vector<Item>> items;  // the owner's list, once given
  bool go_on = false;                      // the owner lets the player go on now
  // The player used a controller last: its buttons are prompted.
  bool pad_used = false;
  // Confirm and back separated by one space; prompts splits at that space. The labels button_label
  // gives contain no spaces.
  std::string pad_labels = "A B";  // confirm and back, of the controller used last
  std::optional<Shown> shown;      // what the document shows
  bool dirty = true;               // an event came since the last drawing
  // -1 matches caret_phase when no field has the focus, so no extra drawing happens then.
  int drawn_caret = -1;            // the caret phase of the last drawing
  // Counted by frame; View::open resets it.
  std::uint64_t frames_drawn = 0;
  // The button the view last gave the focus to; the player's own Tab keeps
  // the focus where it put it.
  veneer::Element* default_focus = nullptr;
  // These two flags let close_pads and close quit only the subsystems this view started.
  bool video_initialised = false;
  bool pads_initialised = false;
  // Set at the end of a successful open; cleared by close and View::finish.
  bool running = false;
};

// Records the reason and tears down whatever open had built so far, so each step of open can
// simply return fail(...).
bool View::Impl::fail(std::string why) {
  last_error = std::move(why);
  close();
  return false;
}

bool View::Impl::open() {
  // Reopening starts from nothing, even after an earlier open.
  close();
  if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) return fail(std::string("SDL video is unavailable: ") + SDL_GetError());
  video_initialised = true;
  const int width = std::max(options.width, kMinWidth);
  const int height = std::max(options.height, kMinHeight);
  // Offscreen there is no window: the system interface below then gets a null window, and no
  // controllers are opened.
  if (!(options.offscreen ? create_surface(width, height) : create_window(width, height))) return false;
  // From here every texture made through create_texture starts in nearest mode.
  set_default_texture_scale_mode(renderer, SDL_SCALEMODE_NEAREST);

  render = std::make_unique<SdlRmlRenderer>(renderer);
  system = std::make_unique<veneer::sdl::SdlSystemInterface>(window);
  files = std::make_unique<SetupFileInterface>();
  // The font engine reads through the same file interface as the engine.
  fonts = std::make_unique<veneer::font::FreeTypeFontEngine>(files.get());
  // The engine must exist before load_font, which registers the face with it.
  engine = std::make_unique<veneer::Engine>(veneer::EngineInterfaces{
      .system = system.get(), .files = files.get(), .fontEngine = fonts.get(), .render = render.get()});
  if (!load_font()) return false;

  std::string error;
  context = engine->createContext("setup", {width, height}, nullptr, error);
  if (!context) return fail("the setup context could not be created");
  // Sets the context's density ratio and resizes it to the real pixel size, which can differ from
  // the size it was created with.
  apply_display();
  // Loaded from memory under the name "setup.rml". The style sheet it links is opened by name and
  // served from memory by SetupFileInterface.
  document = context->loadDocumentFromMemory(assets::kDocumentRml, "setup.rml", error);
  if (!document) return fail("the setup document could not be loaded");
  document->show(veneer::ModalFlag::None, veneer::FocusFlag::Auto);
  for (std::size_t slot = 0; slot < kSlotCount; ++slot) elements[slot] = document->getElementById(kIds[slot]);

  // One listener per button present in the document; the lambda keeps its own copy of the request.
  for (const auto& [slot, request] : kButtons) {
    if (!elements[slot]) continue;
    listeners.push_back(std::make_unique<ButtonListener>([this, request = request] { activate(request); }));
    elements[slot]->addEventListener(veneer::EventId::Click, listeners.back().get());
  }
  set_static_texts();
  if (!options.offscreen) open_pads();
  running = true;
  // shown is empty here, so this first refresh fills every element before the first frame.
  refresh();
  return true;
}

// A controller is optional: without the subsystem the screen works by keys
// and pointer alone.
void View::Impl::open_pads() {
  // Failure is only logged: the screen still works by keys and pointer.
  if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
    SDL_Log("setup_ui: game controllers are unavailable: %s", SDL_GetError());
    return;
  }
  pads_initialised = true;
}

void View::Impl::close_pads() {
  for (SDL_Gamepad* pad : pads) SDL_CloseGamepad(pad);
  pads.clear();
  // Quits the subsystem only when open_pads started it.
  if (pads_initialised) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  pads_initialised = false;
}

bool View::Impl::create_surface(int width, int height) {
  // The software renderer draws into this surface; capture reads it back through the renderer.
  surface = SDL_CreateSurface(width, height, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return fail(std::string("the offscreen setup surface could not be created: ") + SDL_GetError());
  renderer = SDL_CreateSoftwareRenderer(surface);
  if (!renderer) return fail(std::string("the offscreen setup renderer could not be created: ") + SDL_GetError());
  return true;
}

bool View::Impl::create_window(int width, int height) {
  SDL_Rect usable{};
  const SDL_DisplayID display = SDL_GetPrimaryDisplay();
  // Fits the window to the usable area when it is known: 1280×800 asked on a 1024×700 area gives
  // 1024×700, even below the minimum size.
  if (display && SDL_GetDisplayUsableBounds(display, &usable) && usable.w > 0 && usable.h > 0) {
    width = std::min(width, usable.w);
    height = std::min(height, usable.h);
  }
  // With high pixel density the window's pixel size can exceed its size in points. apply_display
  // and the pointer scaling in handle account for that.
  const SDL_WindowFlags flags = SDL_WINDOW_HIGH_PIXEL_DENSITY | (options.resizable ? SDL_WINDOW_RESIZABLE : 0);
  window = SDL_CreateWindow(options.title.c_str(), width, height, flags);
  if (!window) return fail(std::string("the setup window could not be created: ") + SDL_GetError());
  // A missing or refused icon is only logged.
  if (options.icon && !SDL_SetWindowIcon(window, options.icon)) {
    SDL_Log("setup_ui: the window icon was not applied: %s", SDL_GetError());
  }
  // Typed text reaches the path field.
  if (!SDL_StartTextInput(window)) SDL_Log("setup_ui: text input is unavailable: %s", SDL_GetError());
  renderer = SDL_CreateRenderer(window, nullptr);
  // Falls back to the software renderer when no other can be made.
  if (!renderer) renderer = SDL_CreateRenderer(window, "software");
  if (!renderer) return fail(std::string("the setup surface could not be created: ") + SDL_GetError());
  return true;
}

bool View::Impl::load_font() {
  std::string path = options.font_path;
  if (path.empty()) {
    // Only whether each file opens is tested; a file that opens but is not a usable font still
    // fails later in load_font.
    const auto readable = std::find_if(kFontCandidates.begin(), kFontCandidates.end(),
                                       [](std::string_view c) { return std::ifstream(std::string(c)).good(); });
    if (readable == kFontCandidates.end()) {
      return fail("no usable UI font was found; name one in ViewOptions::font_path");
    }
    path = *readable;
  }
  std::optional<std::vector<std::byte>> bytes = read_font(path);
  if (!bytes) return fail("the UI font could not be read: " + path);
  font_bytes = std::move(*bytes);
  std::string error;
  // Registers the face under the family name "setup".
  if (!engine->loadFontFace(font_bytes, 0, "setup", veneer::FontStyle::Normal, veneer::FontWeight::Normal, true,
                            error)) {
    return fail("the UI font could not be loaded: " + path);
  }
  return true;
}

// dp follow the display, so the screen keeps its physical size; the
// context covers every pixel of the window.
void View::Impl::apply_display() {
  // A positive display_scale from the options wins; otherwise the window's display scale, or 1
  // offscreen.
  float ratio = options.display_scale;
  if (ratio <= 0) ratio = window ? SDL_GetWindowDisplayScale(window) : 1.0f;
  // Never below 1: a display scale of 0.75 still gives a ratio of 1.
  context->setDensityIndependentPixelRatio(std::max(ratio, 1.0f));
  int width = surface ? surface->w : 0;
  int height = surface ? surface->h : 0;
  // With a window, its pixel size replaces the zeros; offscreen, the surface's size is used.
  if (window) SDL_GetWindowSizeInPixels(window, &width, &height);
  context->setDimensions({width, height});
}

// Set once per open; refresh rewrites the browse and hint texts afterwards whenever the snapshot
// changes.
void View::Impl::set_static_texts() {
  const Config& config = session.config();
  set_markup(elements[kTitle], config.title);
  set_markup(elements[kMessage], config.message);
  set_markup(elements[kHint], config.hint);
  set_markup(elements[kFooter], config.footer);
  set_markup(elements[kBrowse], config.browse_label);
  set_markup(elements[kAgain], config.again_label);
  set_markup(elements[kPathLabel], config.path_label);
  set_markup(elements[kUse], config.use_label);
  set_markup(elements[kSkip], config.skip_label);
}

bool View::Impl::complete() const {
  const Status status = session.status();
  return status == Status::ready || status == Status::accepted;
}

// Start is offered when the set is complete or the owner has called offer_go_on.
bool View::Impl::can_start() const { return complete() || go_on; }

void View::Impl::activate(Request request) {
  // With no chooser, browse only moves the focus to the path field and queues nothing.
  if (request == Request::browse && chooser_missing) {
    // Nothing to open: the path field is the way.
    if (elements[kPath]) elements[kPath]->focus(true);
    return;
  }
  // Start still goes to the owner below. The notice is tied to the session's current status and
  // message, so it ends as soon as either changes.
  if (request == Request::start && !can_start()) {
    notice = session.config().nothing_chosen;
    notice_tone = Tone::warning;
    notice_session = {session.status(), session.message()};
  }
  // The player is acting on the files, so an earlier notice is dropped.
  if (request == Request::browse || request == Request::use_path) notice.clear();
  requests.push_back(request);
}

// Return, Space or a pad's confirm button: the focused button, the path
// field's path, or what the screen's state suggests.
void View::Impl::press_focused(bool enter) {
  const veneer::Element* focus = context->focusElement();
  // In the path field only Enter acts; Space was already typed into the field by the engine.
  if (focus != nullptr && focus == elements[kPath]) {
    if (enter) activate(Request::use_path);  // a space is typed text
    return;
  }
  // Finds the button whose element has the focus.
  const auto button = std::find_if(std::begin(kButtons), std::end(kButtons),
                                   [&](const auto& b) { return focus != nullptr && elements[b.first] == focus; });
  if (button != std::end(kButtons)) {
    activate(button->second);
  } else {
    // With no button focused, the screen's state decides: start when allowed, otherwise browse.
    activate(can_start() ? Request::start : Request::browse);
  }
}

// Browse while the set is incomplete (the path field when there is no file
// chooser), start once it is or the owner offers to go on: the focus goes
// there unless the player has moved it.
void View::Impl::follow_focus() {
  // Start when the player may start; otherwise the path field when there is no chooser, else
  // browse.
  veneer::Element* wanted = elements[can_start() ? kStart : chooser_missing ? kPath : kBrowse];
  if (wanted == default_focus) return;
  const veneer::Element* now = context->focusElement();
  // Moves the focus only when nothing, the document itself, or the view's own last choice has it.
  // If the player tabbed to skip and the set then became ready, skip keeps the focus, but
  // default_focus still becomes start.
  if (now == nullptr || now == document || now == default_focus) {
    if (wanted) wanted->focus(true);
  }
  default_focus = wanted;
}

Shown View::Impl::wanted() const {
  Shown next;
  next.status = session.status();
  next.acceptances = session.acceptances();
  // A notice shows only while the session's status and message are what they were when it was
  // given.
  const bool noticed = !notice.empty() && notice_session == std::pair(session.status(), session.message());
  if (noticed) {
    next.message = notice;
    next.tone = notice_tone;
  } else {
    next.message = session.message();
    next.tone = next.status == Status::rejected   ? Tone::error
                : next.status == Status::accepted ? Tone::success
                                                  : Tone::plain;
  }
  next.progress = static_cast<int>(session.progress() * 100);
  // Any progress above zero shows the bar: 0.004 shows it, with a fill of 0%.
  next.progressing = session.progress() > 0;
  for (const Entry& entry : session.entries()) next.provided.push_back(entry.provided);
  next.items = items;
  next.chooser_missing = chooser_missing;
  next.go_on = go_on;
  next.pad = pad_used;
  next.pad_labels = pad_labels;
  return next;
}

// "Tab Move · Enter Select · Esc Skip for now", the keys picked out, or
// the buttons of the controller the player used last.
std::string View::Impl::prompts(const Shown& shown) const {
  const std::string& skip = session.config().skip_label;
  // "Cross Circle" gives Cross to confirm and Circle to go back; keys give Enter and Esc.
  const std::size_t space = shown.pad_labels.find(' ');
  const std::string confirm = shown.pad ? shown.pad_labels.substr(0, space) : "Enter";
  const std::string back = shown.pad ? shown.pad_labels.substr(space + 1) : "Esc";
  std::vector<std::pair<std::string, std::string>> pairs = {{shown.pad ? "D-pad" : "Tab", "Move"},
                                                            {confirm, "Select"}};
  // The back key's prompt: Close without a skip label, the go-on text once go_on is set, the skip
  // text otherwise, and nothing once the set is accepted.
  if (skip.empty()) {
    pairs.emplace_back(back, "Close");
  } else if (shown.go_on) {
    pairs.emplace_back(back, session.config().go_on_label);
  } else if (shown.status != Status::accepted) {
    pairs.emplace_back(back, skip);
  }
  std::string markup;
  for (const auto& [key, action] : pairs) {
    // The parts are joined by a spaced middle dot.
    if (!markup.empty()) markup += " \u00b7 ";
    // Key and action are each escaped; only the span around the key is markup.
    markup += fmt::format("<span class=\"key\">{}</span> {}", escape(key), escape(action));
  }
  return markup;
}

// Brings the document up to what should show; true when that changed it.
bool View::Impl::refresh() {
  // Clearing here, and not only skipping the notice in wanted, makes the notice stay gone even if
  // the status and message later return to the recorded ones.
  if (!notice.empty() && notice_session != std::pair(session.status(), session.message())) notice.clear();
  Shown next = wanted();
  // An unchanged snapshot means no document writes at all, which keeps the frame from drawing.
  if (shown && *shown == next) return false;
  const Status status = next.status;
  const Config& config = session.config();
  set_class(elements[kStart], "disabled", !can_start());
  set_markup(elements[kStart], next.go_on ? config.go_on_label : config.start_label);
  // "Choose different files" is shown only once something has been chosen.
  set_property(elements[kAgain], "visibility", status == Status::collecting ? "hidden" : "visible");
  set_property(elements[kChooser], "visibility", status == Status::accepted ? "hidden" : "visible");
  set_property(elements[kTyped], "visibility", status == Status::accepted ? "hidden" : "visible");
  // Once the owner offers to go on, start carries the go-on text, so the skip button is hidden.
  const bool skips = !config.skip_label.empty() && status != Status::accepted && !next.go_on;
  set_property(elements[kSkip], "visibility", skips ? "visible" : "hidden");
  set_markup(elements[kBrowse], next.chooser_missing ? browse_missing_label : config.browse_label);
  // A player who cannot browse is told the other way in.
  const bool cannot_browse = next.chooser_missing || next.pad;
  // The pad hint replaces the hint only when one is configured; otherwise the hint stays.
  set_markup(elements[kHint], cannot_browse && !config.pad_hint.empty() ? config.pad_hint : config.hint);
  for (const Slot slot : {kBrowse, kAgain}) {
    if (!elements[slot]) continue;
    // Both the class and the attribute are set, so the buttons look disabled and are marked
    // disabled.
    set_class(elements[slot], "disabled", next.chooser_missing);
    if (next.chooser_missing) {
      elements[slot]->setAttribute("disabled", std::string());
    } else {
      elements[slot]->removeAttribute("disabled");
    }
  }
  // At most one tone class is on; plain sets none.
  for (const auto& [tone, name] : kToneClasses) set_class(elements[kStatus], name, next.tone == tone);
  set_markup(elements[kStatus], next.message);
  set_property(elements[kProgressFill], "width", std::to_string(next.progress) + "%");
  set_property(elements[kProgress], "visibility", next.progressing ? "visible" : "hidden");
  set_class(elements[kProgress], "running", next.progressing);
  if (elements[kPrompts]) {
    std::string ignored;  // escaped texts in spans the reader takes
    // prompts already escaped every text inside its spans, so the result is set as markup
    // directly.
    elements[kPrompts]->setInnerRml(prompts(next), ignored);
  }
  // The rows are rebuilt on every change, not patched.
  rebuild_rows(next);
  // After close, shown is empty and the count is compared with 0: a session accepted before this
  // open also counts as accepted now.
  const bool accepted_now = next.acceptances != (shown ? shown->acceptances : 0);
  shown = std::move(next);
  // Runs after shown is stored. It sets default_focus to start, so the follow_focus after it finds
  // nothing to move.
  if (accepted_now) leave_accepted_path();
  follow_focus();
  return true;
}

// The path just accepted is done with: Return in its field must not offer
// it again, and the focus goes to what comes next.
void View::Impl::leave_accepted_path() {
  if (auto* field = dynamic_cast<veneer::ElementFormControl*>(elements[kPath])) field->setValue("");
  if (elements[kStart]) elements[kStart]->focus(true);
  default_focus = elements[kStart];
}

void View::Impl::rebuild_rows(const Shown& next) {
  veneer::Element* rows = elements[kRows];
  if (!rows) return;
  std::string error;
  rows->setInnerRml("", error);
  // Makes an element with one class set; every part of a row is made this way.
  const auto element = [&](const char* tag, const char* name) {
    std::unique_ptr<veneer::Element> made = document->createElement(tag, error);
    made->setClass(name, true);
    return made;
  };
  const auto labelled = [&](const char* name, std::string_view text) {
    std::unique_ptr<veneer::Element> made = element("span", name);
    set_markup(made.get(), text);
    return made;
  };
  // The owner's items, once given, replace the session's rows entirely; each row's provided class
  // comes from the item's done flag.
  if (next.items) {
    for (const Item& item : *next.items) {
      // The label and its state at either end of the row.
      std::unique_ptr<veneer::Element> row = element("div", "row");
      row->setClass("item", true);
      row->setClass("provided", item.done);
      std::unique_ptr<veneer::Element> name = element("div", "name");
      name->appendChild(element("span", "mark"));
      name->appendChild(labelled("label", item.label));
      row->appendChild(std::move(name));
      row->appendChild(labelled("state", item.state));
      rows->appendChild(std::move(row));
    }
    return;
  }
  // After a rejection, provided rows get "refused" in place of "provided".
  const bool refused = next.status == Status::rejected;
  for (const Entry& entry : session.entries()) {
    std::unique_ptr<veneer::Element> row = element("div", "row");
    row->setClass("provided", entry.provided && !refused);
    row->setClass("refused", entry.provided && refused);
    row->appendChild(element("span", "mark"));
    row->appendChild(labelled("label", entry.spec.label));
    rows->appendChild(std::move(row));
  }
}

void View::Impl::draw() {
  // Cleared to opaque black each time, so nothing from the last frame shows through.
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  context->render();
}

// Which half-second of its blinking the path field's caret is in; -1 when
// no text field has the focus, so nothing blinks.
int View::Impl::caret_phase() const {
  // Any focused form control counts, not only the path field.
  const auto* field = dynamic_cast<const veneer::ElementFormControl*>(context->focusElement());
  if (field == nullptr) return -1;
  const double since = std::max(0.0, system->elapsedTime() - field->field().lastActivity());
  // Two phases per second: 1.3 s after the last edit gives fmod 0.3, so phase 0; 1.7 s gives 0.7,
  // so phase 1.
  return static_cast<int>(std::fmod(since, 2 * kCaretPhaseSeconds) / kCaretPhaseSeconds);
}

float View::Impl::pixel_density() const {
  const float density = window ? SDL_GetWindowPixelDensity(window) : 1.0f;
  // A non-positive density is taken as 1.
  return density > 0 ? density : 1.0f;
}

void View::Impl::pointer_to(float x, float y) {
  // Coordinates are already in context pixels here and are truncated to whole pixels.
  context->processMouseMove(static_cast<int>(x), static_cast<int>(y), 0);
}

// As the in-game menu takes a pad: the d-pad moves, the confirm button
// works the focused control, the back button leaves.
void View::Impl::handle_pad(const SDL_GamepadButtonEvent& event) {
  // The prompts switch to this controller's buttons at the next refresh.
  pad_used = true;
  if (SDL_Gamepad* pad = SDL_GetGamepadFromID(event.which)) {
    // The labels of the south and east buttons as printed on this pad, for example "Cross Circle".
    pad_labels = fmt::format("{} {}", button_label(SDL_GetGamepadButtonLabel(pad, SDL_GAMEPAD_BUTTON_SOUTH), "A"),
                             button_label(SDL_GetGamepadButtonLabel(pad, SDL_GAMEPAD_BUTTON_EAST), "B"));
  }
  // Lands the view's pending focus choice first, so the d-pad moves on from it.
  follow_focus();
  switch (event.button) {
    // Up and left act as Shift+Tab; down and right as Tab.
    case SDL_GAMEPAD_BUTTON_DPAD_UP:
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT:
      context->processKeyDown(veneer::KeyIdentifier::Tab, veneer::kModifierShift);
      break;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN:
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT:
      context->processKeyDown(veneer::KeyIdentifier::Tab, 0);
      break;
    case SDL_GAMEPAD_BUTTON_SOUTH:
      // Confirm acts as Enter, so in the path field it uses the typed path.
      press_focused(true);
      break;
    case SDL_GAMEPAD_BUTTON_EAST:
      // Back acts as Escape: skip when a skip label is set, otherwise close.
      activate(session.config().skip_label.empty() ? Request::close : Request::skip);
      break;
    default:
      break;
  }
}

void View::Impl::handle(const SDL_Event& event) {
  const float density = pixel_density();
  switch (event.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      // Only a request: the view keeps running until the owner calls finish or close.
      requests.push_back(Request::close);
      break;
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED:
      // Refits the context's density and size to the window.
      apply_display();
      break;
    case SDL_EVENT_KEY_DOWN: {
      // Any key brings back the key prompts.
      pad_used = false;
      // A held key works its button once: Escape held past one screen
      // must not skip the next.
      if (event.key.key == SDLK_ESCAPE) {
        if (!event.key.repeat) activate(session.config().skip_label.empty() ? Request::close : Request::skip);
        break;
      }
      // Lands the view's pending focus first, so Tab moves on from the button the screen suggests.
      follow_focus();
      veneer::sdl::process_event(*context, event, window);  // Tab, and the path field's editing keys
      const bool enter = event.key.key == SDLK_RETURN || event.key.key == SDLK_KP_ENTER;
      // The engine has already seen the key. Held keys repeat their typing but do not press a
      // button again.
      if ((enter || event.key.key == SDLK_SPACE) && !event.key.repeat) press_focused(enter);
      break;
    }
    case SDL_EVENT_TEXT_INPUT:
      veneer::sdl::process_event(*context, event, window);
      break;
    case SDL_EVENT_DROP_FILE:
    case SDL_EVENT_DROP_TEXT:
      // A file dropped on the window is used as if its path was typed.
      if (auto* field = dynamic_cast<veneer::ElementFormControl*>(elements[kPath]); field && event.drop.data) {
        field->setValue(event.drop.data);
        activate(Request::use_path);
      }
      break;
    case SDL_EVENT_GAMEPAD_ADDED:
      // Kept so a removal, or close_pads, can close it.
      if (SDL_Gamepad* pad = SDL_OpenGamepad(event.gdevice.which)) pads.push_back(pad);
      break;
    case SDL_EVENT_GAMEPAD_REMOVED:
      // Closes and drops only the pad whose id matches the removed device.
      std::erase_if(pads, [&](SDL_Gamepad* pad) {
        if (SDL_GetGamepadID(pad) != event.gdevice.which) return false;
        SDL_CloseGamepad(pad);
        return true;
      });
      break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
      handle_pad(event.gbutton);
      break;
    case SDL_EVENT_MOUSE_MOTION:
      // Window points times the density give context pixels: (100, 50) at density 2 reaches (200,
      // 100).
      pointer_to(event.motion.x * density, event.motion.y * density);
      break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      // The pointer is moved first, so the press lands on what is under it.
      pointer_to(event.button.x * density, event.button.y * density);
      context->processMouseButtonDown(veneer::kMousePrimary, 0);
      break;
    case SDL_EVENT_MOUSE_BUTTON_UP:
      context->processMouseButtonUp(veneer::kMousePrimary, 0);
      break;
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION: {
      const veneer::Vector2i size = context->dimensions();
      // Finger positions are fractions of the window; 0.5 across a 1600-pixel-wide context gives
      // 800.
      pointer_to(event.tfinger.x * static_cast<float>(size.x), event.tfinger.y * static_cast<float>(size.y));
      if (event.type == SDL_EVENT_FINGER_DOWN) context->processMouseButtonDown(veneer::kMousePrimary, 0);
      if (event.type == SDL_EVENT_FINGER_UP) context->processMouseButtonUp(veneer::kMousePrimary, 0);
      break;
    }
    default:
      break;
  }
}

void View::Impl::close() {
  // Every step checks its pointer or flag, so close can run on a half-opened or already closed
  // view.
  if (document) document->close();
  document = nullptr;
  elements.fill(nullptr);
  if (engine && context) engine->removeContext("setup");
  context = nullptr;
  // The engine first: its contexts hand their textures back to the render
  // interface and let go of the listeners.
  engine.reset();
  fonts.reset();
  render.reset();  // destroys its textures while the SDL renderer lives
  system.reset();
  // After the font engine, which was given this interface.
  files.reset();
  listeners.clear();
  font_bytes.clear();
  default_focus = nullptr;
  // The next open then rewrites every element and draws from a fresh state.
  shown.reset();
  dirty = true;
  drawn_caret = -1;
  close_pads();
  // After the render interface has destroyed its textures, and before the window or surface it
  // draws into.
  if (renderer) SDL_DestroyRenderer(renderer);
  renderer = nullptr;
  if (window) {
    SDL_StopTextInput(window);
    SDL_DestroyWindow(window);
  }
  window = nullptr;
  if (surface) SDL_DestroySurface(surface);
  surface = nullptr;
  // Only when this view started it.
  if (video_initialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  video_initialised = false;
  running = false;
}

// Opens nothing; open does.
View::View(Session& session, ViewOptions options) : impl_(std::make_unique<Impl>(session, std::move(options))) {}

View::~View() { impl_->close(); }

bool View::open() {
  impl_->frames_drawn = 0;
  return impl_->open();
}
void View::close() { impl_->close(); }
bool View::running() const { return impl_->running; }
// Only stops frame and wait from doing anything; the window and engine stay until close.
void View::finish() { impl_->running = false; }
const std::string& View::last_error() const { return impl_->last_error; }
std::uint64_t View::frames_drawn() const { return impl_->frames_drawn; }

// Returns the queued requests and leaves the queue empty.
std::vector<Request> View::poll() { return std::exchange(impl_->requests, {}); }

std::string View::typed_path() const {
  const auto* field = dynamic_cast<const veneer::ElementFormControl*>(impl_->elements[kPath]);
  // The field's raw text read as a path, or empty when the document has no field.
  return field == nullptr ? std::string() : path_from_text(field->value());
}

void View::set_notice(std::string text, Tone tone) {
  Impl& v = *impl_;
  v.notice = std::move(text);
  v.notice_tone = tone;
  // Records the session's current status and message, so the notice lasts until either changes. It
  // shows at the next frame.
  v.notice_session = {v.session.status(), v.session.message()};
}

void View::set_chooser_missing(std::string label) {
  Impl& v = *impl_;
  v.chooser_missing = true;
  v.browse_missing_label = std::move(label);
  // A browse button the player took the focus to can do nothing now: the
  // path field is the way. (The view's own choice follows at the next
  // frame.)
  const veneer::Element* focused = v.context != nullptr ? v.context->focusElement() : nullptr;
  const bool browsing = focused == v.elements[kBrowse] || focused == v.elements[kAgain];
  // Moves the focus only when the player took it to a browse button; the view's own default is
  // moved at the next frame's follow_focus.
  if (focused != nullptr && focused != v.default_focus && browsing && v.elements[kPath]) v.elements[kPath]->focus(true);
}

void View::set_items(std::vector<Item> items) { impl_->items = std::move(items); }

// Stays set for the view's life; close does not clear it.
void View::offer_go_on() { impl_->go_on = true; }

void View::frame() {
  Impl& v = *impl_;
  // Does nothing before open or after finish or close.
  if (!v.running) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    v.handle(event);
    // Any event marks the frame for drawing, even one the view ignores.
    v.dirty = true;
  }
  if (v.refresh()) v.dirty = true;
  // Draws when something changed or the caret's blink phase moved since the last drawing.
  if (v.dirty || v.caret_phase() != v.drawn_caret) {
    v.context->update();
    v.draw();
    SDL_RenderPresent(v.renderer);
    ++v.frames_drawn;
    v.dirty = false;
    v.drawn_caret = v.caret_phase();
  }
  // Runs after drawing; whatever the validator decides shows at the next frame's refresh.
  v.session.validate_if_ready();
}

void View::wait(int timeout_ms) {
  Impl& v = *impl_;
  // Returns at once while anything is pending: not running, never refreshed, a snapshot that
  // differs, or an undrawn event.
  if (!v.running || !v.shown || v.wanted() != *v.shown || v.dirty) return;
  int wait_ms = std::max(timeout_ms, 0);
  // A blinking caret caps the wait at the next phase change: 1.3 s after an edit, fmod gives 0.3,
  // so at most 200 ms.
  if (v.caret_phase() >= 0) {
    const auto* field = dynamic_cast<const veneer::ElementFormControl*>(v.context->focusElement());
    const double since = std::max(0.0, v.system->elapsedTime() - field->field().lastActivity());
    const double left = kCaretPhaseSeconds - std::fmod(since, kCaretPhaseSeconds);
    wait_ms = std::min(wait_ms, static_cast<int>(std::ceil(left * 1000)));
  }
  // Wakes early on any event, without removing it from the queue.
  SDL_WaitEventTimeout(nullptr, wait_ms);
}

bool View::capture(std::vector<std::uint32_t>& pixels, int& width, int& height) {
  Impl& v = *impl_;
  pixels.clear();
  width = 0;
  height = 0;
  // Before open, it returns false with empty pixels and zero sizes.
  if (!v.renderer || !v.context) return false;
  // Draws a fresh frame without presenting it, then reads the whole render target.
  v.context->update();
  v.draw();
  SDL_Surface* read = SDL_RenderReadPixels(v.renderer, nullptr);
  SDL_Surface* argb = read ? SDL_ConvertSurface(read, SDL_PIXELFORMAT_ARGB8888) : nullptr;
  if (read) SDL_DestroySurface(read);
  if (!argb) return false;
  pixels.resize(static_cast<std::size_t>(argb->w) * static_cast<std::size_t>(argb->h));
  // Copied row by row because a row in the surface may be longer than width times 4 bytes; pixels
  // are packed with a stride of exactly width.
  for (int y = 0; y < argb->h; ++y) {
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(argb->w),
                static_cast<const std::uint8_t*>(argb->pixels) + static_cast<std::size_t>(y) * static_cast<std::size_t>(argb->pitch),
                static_cast<std::size_t>(argb->w) * 4);
  }
  width = argb->w;
  height = argb->h;
  SDL_DestroySurface(argb);
  return true;
}

}  // namespace setup_ui
