#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/present/present_note.h"

class Core;

namespace psx::frame {
class PacerClock;
}
namespace psx::render {
struct Pane;
}

namespace psx::present {

// What showing a built picture tells the watchdog: kComplete ends its boot
// grace, any other value only shows progress.
enum class PresentCompletion : std::uint8_t { kComplete = 0, kProgress = 1 };

// Where display dumps go: every `interval`-th built picture into `directory`.
struct DisplayDumpTarget {
  std::string directory;
  std::uint32_t interval = 1;

  bool operator==(const DisplayDumpTarget&) const = default;
};

// The dump setting "directory" or "directory:N"; a suffix that is not a
// count of at least 1 is part of the directory.
DisplayDumpTarget displayDumpTarget(std::string_view setting);
// "directory/f00042.ppm".
std::string displayDumpPath(const std::string& directory, std::uint32_t frame);

// Turns the console's current display into the picture the player sees and
// shows each picture at its deadline, in milliseconds of the pacer clock.
// One picture at most waits for its deadline: scheduling, building or
// showing another first shows the waiting one, sleeping until its deadline
// if need be, so pictures are shown in order and never dropped. Because the
// guest runs on between a build and its deadline, the run loop and the GPU's
// submission paths poll `showIfDue`. Main thread only.
class DisplayPresenter {
 public:
  // No deadline lies further ahead than this: a further one is a broken
  // clock or pacer, and the main thread must not stall on it.
  static constexpr double kLongestWaitMs = 1000.0;

  explicit DisplayPresenter(Core& core);
  DisplayPresenter(Core& core, psx::frame::PacerClock& clock);

  // Shows the scheduled picture, after sleeping until its deadline.
  void finishShow();
  // Shows the scheduled picture when its deadline has passed.
  void showIfDue();

  // Builds the display picture, writes the display dump when one is due and
  // keeps the completion for the next show; returns it.
  PresentCompletion build(PresentCompletion completion);
  // The picture of an in-between record: no dump, no built count.
  void buildInBetween();
  // The title selector's picture, drawn from its panes in order. It carries
  // no completion: the watchdog hears from the panels' own presenters, and
  // the selector's field turns resume it.
  void buildPanes(std::span<const psx::render::Pane> panes);
  void show();
  // Schedules the built picture; none, or a deadline already passed, shows
  // it at once.
  void showAt(std::optional<double> deadline, const PresentNote& note);
  // Shows the last picture again with the current overlay while the game is
  // held.
  void repaint();
  // The displayed VRAM rectangle, the title's display height replacing the
  // area's.
  psx::gpu::VramRect presentedRect(Core& core);
  bool shot(const std::string& path, std::string& error);
  // After every frame step: the screenshots listed for this built count.
  void captureFrame();

  std::uint32_t builtCount() const { return builtCount_; }
  std::uint32_t builtInBetweenCount() const { return builtInBetweenCount_; }
  bool scheduled() const { return scheduled_; }

 private:
  void showScheduled();
  void reportCompletion();
  void buildDisplay();
  void logVramScan();
  void dumpDisplay();
  void sleepUntil(double deadline);
  // NaN is now; a deadline past the longest wait is brought in to it.
  double boundedDeadline(double deadline, double now);

  Core& core_;
  psx::frame::PacerClock& clock_;
  std::uint32_t builtCount_ = 0;
  std::uint32_t builtInBetweenCount_ = 0;
  std::vector<std::uint32_t> displayShotFrames_;
  std::vector<std::uint32_t> presentShotFrames_;
  DisplayDumpTarget dump_;
  std::optional<PresentCompletion> pendingCompletion_;
  bool scheduled_ = false;
  double deadline_ = 0;
  PresentNote note_;
  bool warnedDeadline_ = false;
};

}  // namespace psx::present
