// The product host over a catalog of synthetic titles, for tests that need
// a whole process: its command line, exit status, log and environment.
//   PROBE_TITLES       how many titles the catalog holds (default 1)
//   PROBE_RUN_END_AT   the step at which the title ends its run
//   PROBE_RETURN_AT    the step at which the title asks for the selector
//   PROBE_FAULT_AT     the step at which the renderer latches a fault
//   PROBE_DISC_ANSWER  answers the open-file dialog with this path, from a
//                      thread of its own, and presses Return until asked
#include <SDL3/SDL_events.h>
#include <SDL3/SDL_init.h>
#include <SDL3/SDL_timer.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/stock_libraries.h"
#include "runtime/psx/host/open_file_dialog.h"
#include "runtime/psx/host/product_host.h"
#include "runtime/psx/host/session_run.h"
#include "runtime/psx/host/title_catalog.h"
#include "runtime/psx/render/fault_latch.h"
#include "runtime/psx/render/render_device.h"
#include "tests/runtime/psx/host/probe_titles.h"
#include "tests/support/bare_title.h"

namespace {

std::uint64_t stepFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
}

// Commits one frame per step and ends the run the way the environment asks.
class ProbeDriver final : public psx::game::FrameDriver {
 public:
  explicit ProbeDriver(Game& game) : game_(game) {}

  void stepFrame(Core&, std::uint32_t frame) override {
    quorin::info("probe", "frame {}", frame);
    game_.framePresenter().commitUnpresented();
    if (frame == stepFromEnvironment("PROBE_RUN_END_AT")) game_.sessionRun().runEnded = true;
    if (frame == stepFromEnvironment("PROBE_RETURN_AT")) game_.sessionRun().returnToSelector = true;
    if (frame == stepFromEnvironment("PROBE_FAULT_AT")) {
      game_.renderDevice.latchFault(psx::render::FaultCause::kGpuFault, "probe", "a fault the test asked for");
    }
  }
  bool pastBootPrefix() const override { return true; }

 private:
  Game& game_;
};

class ProbeRuntime final : public test_support::BareTitle {
 public:
  void registerOverrides(Game& game) override { psx::hle::StockVSync{0x80030000, 0x80001000}.bind(game); }
  std::unique_ptr<psx::game::FrameDriver> createFrameDriver(Game& game) override {
    return std::make_unique<ProbeDriver>(game);
  }
  void startProgram(Core&) override { quorin::info("probe", "program started"); }
  void reportRun(Core&) override { quorin::info("probe", "title report"); }
};

class ProbeCatalog final : public psx::host::TitleCatalog {
 public:
  explicit ProbeCatalog(std::size_t count) : titles_(host_test::probeTitles(count)) {
    for (const auto& title : titles_) rows_.push_back(title->row);
  }
  std::string_view productName() const override { return "Probe"; }
  std::filesystem::path provisioningRoot() const override { return "scratch/assets"; }
  std::span<const psx::host::TitleIdentity> titles() const override { return rows_; }
  psx::game::GameRuntime* runtime(std::size_t row, std::string& error) override {
    if (row < rows_.size()) return &runtime_;
    error = "no such row";
    return nullptr;
  }

 private:
  std::vector<std::unique_ptr<catalog_test::SyntheticTitle>> titles_;
  std::vector<psx::host::TitleIdentity> rows_;
  ProbeRuntime runtime_;
};

std::atomic<bool> g_dialogShown{false};

// Answers as a desktop dialog would: later, on another thread.
void answerDialog(SDL_DialogFileCallback callback, void* userdata, SDL_Window*, const SDL_DialogFileFilter*, int,
                  const char*, bool) {
  g_dialogShown = true;
  std::thread([callback, userdata] {
    SDL_Delay(50);
    const char* files[] = {std::getenv("PROBE_DISC_ANSWER"), nullptr};
    callback(userdata, files, 0);
  }).detach();
}

// The player's Return on the setup screen, until the dialog opens.
void pressReturnUntilAsked() {
  while (!g_dialogShown) {
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
      SDL_Event event{};
      event.type = SDL_EVENT_KEY_DOWN;
      event.key.key = SDLK_RETURN;
      event.key.down = true;
      SDL_PushEvent(&event);
    }
    SDL_Delay(100);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = std::getenv("PROBE_TITLES") != nullptr ? stepFromEnvironment("PROBE_TITLES") : 1;
  auto catalog = std::make_unique<ProbeCatalog>(count);
  std::thread presser;
  if (std::getenv("PROBE_DISC_ANSWER") != nullptr) {
    psx::host::setOpenFileDialog(answerDialog);
    presser = std::thread(pressReturnUntilAsked);
  }
  int status = 0;
  {
    psx::host::ProductHost host(*catalog);
    status = host.run(argc, argv);
  }
  g_dialogShown = true;
  if (presser.joinable()) presser.join();
  return status;
}
