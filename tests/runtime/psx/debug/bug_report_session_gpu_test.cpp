// A scripted bug report on a real device: a small MIPS title runs field by
// field, the player presses the report hotkey, and a second thread plays the
// player at the form through SDL's event queue.
#include "runtime/psx/debug/bug_report_session.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_surface.h>
#include <SDL3_image/SDL_image.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorin/user_data.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/config/runtime_override.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/frame/field_turn.h"
#include "runtime/psx/frame/frame_loop_shell.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/host_identity.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/hle/memcard.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "runtime/psx/host/quit_scope.h"
#include "runtime/psx/input/host_input.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/input/pad_record_replay.h"
#include "runtime/psx/input/pad_recording.h"
#include "runtime/psx/present/owner_finding.h"
#include "runtime/psx/present/owner_journal.h"
#include "runtime/psx/state/machine_state.h"
#include "runtime/ui/rml_overlay.h"
#include "tests/runtime/psx/catalog/synthetic_title.h"
#include "tests/runtime/psx/core/machine_fixture.h"
#include "tests/runtime/psx/render/gpu_environment.h"
#include "tests/support/bare_title.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr psx::hle::StockVSync kVSync{0x80030000, 0x80001000};
// Where each guest call returns; never executed.
constexpr std::uint32_t kReturnAddress = 0x80000F00;
constexpr std::uint32_t kCounterWord = 0x80100000;
constexpr auto kPlayerPatience = std::chrono::seconds(20);

// Each field: the pad service, the title's frame routine, and the commit of
// its record (whose pacing advances the clock).
class ReportDriver final : public psx::game::FrameDriver {
 public:
  // The routine is read when the program is loaded, after the driver is made.
  ReportDriver(Game& game, const std::uint32_t& routine) : game_(game), routine_(routine) {}
  void stepFrame(Core& core, std::uint32_t) override {
    game_.pad().serviceFrame();
    core.gpr[31] = kReturnAddress;
    psx::cpu::dispatchGuestToReturn(core, routine_, psx::cpu::ExecutionBudget::currentTurn(core), "report title");
    game_.framePresenter().commit(core, 1);
  }
  bool pastBootPrefix() const override { return true; }

 private:
  Game& game_;
  const std::uint32_t& routine_;
};

class ReportTitle final : public test_support::BareTitle {
 public:
  std::unique_ptr<psx::game::FrameDriver> createFrameDriver(Game& game) override {
    return std::make_unique<ReportDriver>(game, routine);
  }
  const psx::game::HostIdentity* hostIdentity() const override { return identity.name.empty() ? nullptr : &identity; }
  std::uint32_t routine = 0;
  psx::game::HostIdentity identity;
};

struct Knobs {
  Knobs(const std::string& reports, const std::string& card) {
    EXPECT_TRUE(psx::config::set_runtime("CORVANE_BUG_REPORT_DIR", reports));
    EXPECT_TRUE(psx::config::set_runtime("CORVANE_CARD", card));
  }
  ~Knobs() {
    psx::config::clear_runtime("CORVANE_BUG_REPORT_DIR");
    psx::config::clear_runtime("CORVANE_CARD");
  }
};

// One run of the title: its own Game on the shared device, booted as a
// title session boots it, stepped as the session steps it.
class TitleRun {
 public:
  // `hostName` is the name the title declares for its host-side files.
  explicit TitleRun(const std::string& hostName = {})
      : game_(std::make_unique<Game>(title_, render_test::sharedDevice(), input_, psx::config::Config{})) {
    title_.identity.name = hostName;
    Core& machine = core();
    const core_test::GuestImage image =
        core_test::loadGuestImage(machine, std::string(GUEST_DIR) + "/psx_debug_report_guest.exe", "report title");
    title_.routine = machine.mem_r32(image.base);
    psx::gpu::gp1Write(machine, 0x08000001);                       // 320 pixels wide
    psx::gpu::gp1Write(machine, 0x07000000 | 0x10 | 0x100 << 10);  // 240 lines
    game_->memcard().init();
    game_->productName = "Report Test";
    game_->title = &catalogTitle_.row;
    kVSync.bind(*game_);
    shell_.prepareProduct(*game_);
  }
  ~TitleRun() { game_.reset(); }

  // Closing the window then asks the run to end, as in a title session.
  void attachQuitScope(psx::host::QuitScope& quit) { input_.attachQuitScope(&quit); }

  Game& game() { return *game_; }
  Core& core() { return *game_->core; }

  // A field as the title session runs it.
  void field() {
    psx::frame::FieldTurn::beginField(core());
    shell_.step(core(), ++frame_);
    psx::frame::FieldTurn::endField(core(), frame_);
  }
  void fields(int count) {
    for (int i = 0; i < count; ++i) field();
  }

 private:

  ReportTitle title_;
  catalog_test::SyntheticTitle catalogTitle_;
  psx::input::HostInput input_;
  std::unique_ptr<Game> game_;
  psx::frame::FrameLoopShell shell_;
  std::uint32_t frame_ = 0;
};

void pushKeyEvent(bool down, SDL_Keycode key, SDL_Scancode scancode, SDL_Keymod mod) {
  SDL_Event event{};
  event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  event.key.key = key;
  event.key.scancode = scancode;
  event.key.mod = mod;
  event.key.down = down;
  ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
}

// A press and its release, taken by the same poll.
void pushKey(SDL_Keycode key, SDL_Scancode scancode, SDL_Keymod mod = SDL_KMOD_NONE) {
  pushKeyEvent(true, key, scancode, mod);
  pushKeyEvent(false, key, scancode, mod);
}

// Static texts: the queue keeps the pointer until the event is taken.
void pushText(const char* text) {
  SDL_Event event{};
  event.type = SDL_EVENT_TEXT_INPUT;
  event.text.text = text;
  ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
}

std::optional<fs::path> onlyEntry(const fs::path& directory) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) entries.push_back(entry.path());
  if (entries.size() != 1) return std::nullopt;
  return entries.front();
}

// The player: waits until the captures are in the draft (the save state is
// written last, whole, just before the form opens and with no input polled
// in between; without it the file the test names), lets the held game idle a
// while, then acts at the form.
// Never lets the game hang: when the form does not close in time, it
// closes it itself and says so.
class Player {
 public:
  Player(Game& game, fs::path reports, std::function<void()> act, std::string readyFile)
      : thread_([this, &game, reports = std::move(reports), act = std::move(act), readyFile = std::move(readyFile)] {
          const auto deadline = std::chrono::steady_clock::now() + kPlayerPatience;
          while (!finished_ && std::chrono::steady_clock::now() < deadline) {
            if (!acted_) {
              const auto draft = onlyEntry(reports);
              std::error_code ec;
              if (draft && fs::is_regular_file(*draft / readyFile, ec)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                act();
                acted_ = true;
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (finished_) return;
          // Both ways out of a held form, whichever the code under test
          // still honours.
          timedOut_ = true;
          pushKey(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
          game.dbgServer().quitRequested = true;
        }) {}
  ~Player() { finish(); }
  bool acted() const { return acted_; }
  bool timedOut() const { return timedOut_; }
  void finish() {
    finished_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> finished_{false};
  std::atomic<bool> acted_{false};
  std::atomic<bool> timedOut_{false};
  std::thread thread_;
};

// Presses the report hotkey and runs fields until the one that held the
// form has ended; answers the fields run.
int reportWithPlayer(TitleRun& run, const fs::path& reports, std::function<void()> act,
                     std::function<void(const fs::path&)> beforeCapture = {}, std::string readyFile = "state.bin") {
  Player player(run.game(), reports, std::move(act), std::move(readyFile));
  // Hotkeys are read as held keys: down for one field's poll, then up.
  pushKeyEvent(true, SDLK_B, SDL_SCANCODE_B, SDL_KMOD_NONE);
  run.field();  // the hotkey is taken by this field's pad service
  pushKeyEvent(false, SDLK_B, SDL_SCANCODE_B, SDL_KMOD_NONE);
  run.field();  // the draft opens; this field's record is sealed and shown
  int fields = 2;
  if (beforeCapture) {
    const auto draft = onlyEntry(reports);
    EXPECT_TRUE(draft) << "one draft is open";
    if (draft) beforeCapture(*draft);
  }
  while (!player.acted() && fields < 2 + psx::debug::BugReportSession::kReferenceWaitFields) {
    run.field();
    ++fields;
  }
  player.finish();
  EXPECT_TRUE(player.acted()) << "the form never opened";
  EXPECT_FALSE(player.timedOut()) << "the form did not close";
  return fields;
}

void typeReport() {
  pushText("Fill colour \xE2\x80\x94 wrong \xF0\x9F\x8E\xAE");
  pushKey(SDLK_RETURN, SDL_SCANCODE_RETURN);
  pushText("It is red; I expected blue.");
  pushKey(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LCTRL);
}

struct Rgb {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* centre() const { return bytes.data() + ((height / 2) * width + width / 2) * 3; }
};

std::optional<Rgb> decodePng(const fs::path& path) {
  SDL_Surface* loaded = IMG_Load(path.c_str());
  if (loaded == nullptr) return std::nullopt;
  SDL_Surface* rgb = SDL_ConvertSurface(loaded, SDL_PIXELFORMAT_RGB24);
  SDL_DestroySurface(loaded);
  if (rgb == nullptr) return std::nullopt;
  Rgb out{rgb->w, rgb->h, {}};
  for (int y = 0; y < rgb->h; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(rgb->pixels) + y * rgb->pitch;
    out.bytes.insert(out.bytes.end(), row, row + rgb->w * 3);
  }
  SDL_DestroySurface(rgb);
  return out;
}

// The field digest lines without their field numbers, which count from
// each Game's start.
Lines digests(const test_support::LogCapture& log) {
  Lines out;
  for (const std::string& body : log.bodies()) {
    const std::size_t at = body.find("field=");
    if (body.find("[fielddigest]") == std::string::npos || at == std::string::npos) continue;
    out.push_back(body.substr(body.find(' ', at)));
  }
  return out;
}

struct Scratch {
  test_support::TempDir dir;
  fs::path reports = fs::path(dir.path()) / "reports";
  Knobs knobs{reports.string(), dir.file("card.mcr")};
};

TEST(BugReportSessionGpu, SavedReportHoldsEveryCaptureAndItsStateReplays) {
  Scratch scratch;
  std::optional<TitleRun> run(std::in_place);
  run->fields(5);
  const std::uint32_t counterBefore = run->core().mem_r32(kCounterWord);
  quorin::enable_channel("fielddigest", true);
  std::optional<test_support::LogCapture> reported(std::in_place);
  const int fields = reportWithPlayer(*run, scratch.reports, typeReport);

  const auto saved = onlyEntry(scratch.reports);
  ASSERT_TRUE(saved) << "one report directory";
  EXPECT_TRUE(saved->filename().string().ends_with("-fill-colour-wrong")) << *saved;
  EXPECT_LT(fields, 2 + psx::debug::BugReportSession::kReferenceWaitFields) << "made once the screen was shot";
  EXPECT_EQ(run->core().mem_r32(kCounterWord) - counterBefore, static_cast<std::uint32_t>(fields))
      << "the title ran one frame a field and none while the form held it";

  const std::string json = test_support::readText((*saved / "report.json").string());
  EXPECT_NE(json.find("\"summary\": \"Fill colour \xE2\x80\x94 wrong \xF0\x9F\x8E\xAE\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"description\": \"It is red; I expected blue.\""), std::string::npos);
  EXPECT_NE(json.find("\"application\": \"Report Test\""), std::string::npos);
  for (const char* file : {"screen.png", "psx.png", "motion.png", "repro.pad", "memcard.mcr", "state.bin"}) {
    EXPECT_NE(json.find(std::string("\"file\": \"") + file + "\""), std::string::npos) << file << " attached";
    EXPECT_TRUE(fs::is_regular_file(*saved / file)) << file;
  }
  EXPECT_EQ(json.find("not captured"), std::string::npos) << json;
  EXPECT_NE(json.find("CORVANE_LOAD_STATE=<report>/state.bin"), std::string::npos);

  // The screen was shot at the present of the frame whose device picture is
  // kept: the same fill, up to the present shader's rounding.
  const auto screen = decodePng(*saved / "screen.png");
  const auto device = decodePng(*saved / "psx.png");
  ASSERT_TRUE(screen && device) << SDL_GetError();
  EXPECT_EQ(device->width, 320);
  EXPECT_EQ(device->height, 240);
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NEAR(screen->centre()[channel], device->centre()[channel], 3) << "channel " << channel;
  }
  EXPECT_TRUE(decodePng(*saved / "motion.png")) << "the clip is a picture too";

  const psx::input::PadRecordReplay& pad = run->game().pad().recordReplay();
  const std::string padBytes = test_support::readText((*saved / "repro.pad").string());
  const auto decoded = psx::input::PadRecording::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(padBytes.data()), padBytes.size()));
  ASSERT_TRUE(decoded.recording) << decoded.error;
  // The report was made at the start of the last field, before its pad
  // service: the recording ends there, and the reported frame is the one
  // before.
  EXPECT_EQ(decoded.recording->totalFrames(), pad.serviced() - 1);
  EXPECT_NE(json.find("\"name\": \"pad frame\",\n      \"value\": \"" + std::to_string(pad.serviced() - 2) + "\""),
            std::string::npos)
      << json;
  const std::string card = test_support::readText((*saved / "memcard.mcr").string());
  EXPECT_EQ(card.size(), Memcard::kImageBytes);
  EXPECT_TRUE(std::equal(card.begin(), card.end(), pad.cardImage().begin(), pad.cardImage().end(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));

  // The recipe: the state, loaded into a fresh run of the title, goes on
  // exactly as the reported run did.
  // The report was made at the start of the last field run: its digest is
  // the first the state must give again.
  run->fields(5);
  const Lines digested = digests(*reported);
  reported.reset();
  ASSERT_GE(digested.size(), 6u);
  const Lines expected(digested.end() - 6, digested.end());
  run.reset();
  TitleRun fresh;
  std::string error;
  ASSERT_TRUE(psx::state::loadFromFile(fresh.core(), (*saved / "state.bin").string(), error)) << error;
  test_support::LogCapture replayed;
  fresh.fields(6);
  quorin::enable_channel("fielddigest", false);
  EXPECT_EQ(digests(replayed), expected);
}

TEST(BugReportSessionGpu, CancelledReportLeavesNothing) {
  Scratch scratch;
  TitleRun run;
  run.fields(3);
  test_support::LogCapture log;
  reportWithPlayer(run, scratch.reports, [] {
    pushText("never saved");
    pushKey(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  });
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(scratch.reports, ec)) << "nothing under the report root";
  EXPECT_FALSE(ec) << "the root was made for the draft";
  bool said = false;
  for (const std::string& body : log.bodies()) said |= body.find("report cancelled; nothing saved") != std::string::npos;
  EXPECT_TRUE(said);
  EXPECT_FALSE(run.game().menuOverlay().holdsInput()) << "the form is closed";
}

// Closing the window while the form is open ends the hold: the game must
// not wait on a form for a player who has gone.
TEST(BugReportSessionGpu, ClosingTheWindowDropsTheOpenReport) {
  Scratch scratch;
  TitleRun run;
  psx::host::QuitScope quit;
  run.attachQuitScope(quit);
  run.fields(3);
  reportWithPlayer(run, scratch.reports, [] {
    pushText("half written");
    SDL_Event event{};
    event.type = SDL_EVENT_QUIT;
    ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
  });
  EXPECT_TRUE(quit.requested) << "left for the session to end on";
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(scratch.reports, ec)) << "nothing under the report root";
}

// A capture that cannot be written is named in the draft, not dropped.
TEST(BugReportSessionGpu, FailedCaptureIsNamedInTheReport) {
  Scratch scratch;
  TitleRun run;
  run.fields(3);
  test_support::LogCapture log;
  reportWithPlayer(run, scratch.reports, typeReport,
                   [](const fs::path& draft) { fs::create_directory(draft / "memcard.mcr"); });
  const auto saved = onlyEntry(scratch.reports);
  ASSERT_TRUE(saved);
  const std::string readme = test_support::readText((*saved / "README.md").string());
  EXPECT_NE(readme.find("| memcard.mcr | not captured: "), std::string::npos) << readme;
  EXPECT_EQ(readme.find("`memcard.mcr`"), std::string::npos) << "not listed as attached";
  EXPECT_NE(readme.find("`state.bin`"), std::string::npos) << "the other captures go on";
  bool warned = false;
  for (const std::string& body : log.bodies()) warned |= body.find("memcard.mcr is not in the report") != std::string::npos;
  EXPECT_TRUE(warned);
}

// Without a saved state the pad recording is the way back to the moment, and
// the owner journal's findings go along as context.
TEST(BugReportSessionGpu, WithoutAStateTheRecipeReplaysThePadsAndTheJournalIsAttached) {
  Scratch scratch;
  TitleRun run;
  run.fields(3);
  psx::present::OwnerFinding finding;
  finding.reason = psx::present::OwnerReason::kIntervalHeld;
  finding.cause = psx::present::HeldCause::kChainBreak;
  finding.entry = 0x80012340;
  run.game().ownerJournal().record(run.core(), finding, true);
  reportWithPlayer(
      run, scratch.reports, typeReport, [](const fs::path& draft) { fs::create_directory(draft / "state.bin"); },
      "memcard.mcr");
  const auto saved = onlyEntry(scratch.reports);
  ASSERT_TRUE(saved);
  const std::string json = test_support::readText((*saved / "report.json").string());
  EXPECT_NE(json.find("\"file\": \"owners.jsonl\""), std::string::npos) << json;
  const std::string owners = test_support::readText((*saved / "owners.jsonl").string());
  EXPECT_NE(owners.find("80012340"), std::string::npos) << owners;
  const std::uint32_t padFrame = run.game().pad().recordReplay().serviced() - 2;
  const std::string command = "CORVANE_CARD=<copy of memcard.mcr> CORVANE_PAD_REPLAY=<report>/repro.pad "
                              "CORVANE_PAD_SHOT_AT=" + std::to_string(padFrame);
  EXPECT_NE(json.find(command), std::string::npos) << json;
  EXPECT_EQ(json.find("CORVANE_LOAD_STATE"), std::string::npos);
  EXPECT_NE(json.find("pad frame " + std::to_string(padFrame) + " is the reported frame"), std::string::npos);
}

// A title that names its host-side files has its reports kept under that
// name, and named by it when it has no product name.
TEST(BugReportSessionGpu, ReportsGoUnderTheNameTheTitleDeclares) {
  Scratch scratch;
  EXPECT_TRUE(psx::config::set_runtime("CORVANE_BUG_REPORT_DIR", ""));
  const std::string config = scratch.dir.file("config");
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> restoreConfig = oldConfig ? std::optional<std::string>(oldConfig) : std::nullopt;
  const std::optional<fs::path> userData = quorin::platform::user_data_directory("corvane");
  ASSERT_TRUE(userData);
  // Every name answers by the environment for this test alone.
  quorin::platform::set_user_data_directory({});
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  {
    TitleRun run("report-title");
    run.game().productName = {};
    run.fields(3);
    reportWithPlayer(run, fs::path(config) / "report-title" / "bug-reports", typeReport);
  }
  quorin::platform::set_user_data_directory(*userData);
  if (restoreConfig) {
    setenv("XDG_CONFIG_HOME", restoreConfig->c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  const auto saved = onlyEntry(fs::path(config) / "report-title" / "bug-reports");
  ASSERT_TRUE(saved) << "one report under the declared name";
  const std::string json = test_support::readText((*saved / "report.json").string());
  EXPECT_NE(json.find("\"application\": \"report-title\""), std::string::npos) << json;
  EXPECT_FALSE(fs::exists(fs::path(config) / "corvane"));
}

}  // namespace
