/*
 * Presents the pictures the game's render state builds, and paces when they appear. Build calls
 * compose the next picture; show puts it on screen at once and showAt at a deadline, held in
 * scheduled_, deadline_ and note_. Every later build, show or repaint first finishes a pending
 * show by sleeping to its deadline, so pictures appear in the order they were built and none is
 * skipped. Each show passes the last build's completion to the watchdog once. Builds also feed
 * debug output: a VRAM scan log, periodic PPM dumps of the display, and screenshots at listed
 * build counts.
 */
#include "runtime/psx/present/display_presenter.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "quorin/log.h"
#include "runtime/psx/config/capture_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/bug_report_session.h"
#include "runtime/psx/debug/gpu_perf.h"
#include "runtime/psx/debug/image_writer.h"
#include "runtime/psx/frame/pacer_clock.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/platform/watchdog.h"
#include "runtime/psx/present/picture_announcement.h"
#include "runtime/psx/render/pane.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/ui/rml_overlay.h"

namespace psx::present {
namespace {

const quorin::Channel kPresent{"present"};
const quorin::Channel kPresentSeq{"presentseq"};
const quorin::Channel kVramScan{"vramscan"};
constexpr std::string_view kDumpChannel = "gpudump";
constexpr std::string_view kPresentChannel = "present";

// Sorted once so that listed can binary-search each build count.
std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> frames) {
  std::sort(frames.begin(), frames.end());
  return frames;
}

bool listed(const std::vector<std::uint32_t>& frames, std::uint32_t frame) {
  return std::binary_search(frames.begin(), frames.end(), frame);
}

std::string sequenceText(std::optional<std::uint64_t> sequence) {
  // A missing sequence is logged as -1.
  return sequence ? fmt::format("{}", *sequence) : "-1";
}

}  // namespace

DisplayDumpTarget displayDumpTarget(std::string_view setting) {
  // rfind keeps earlier colons in the directory: "out:5" gives ("out", 5), while "out:0" or
  // "out:x" gives the whole string with interval 1.
  const std::size_t colon = setting.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view digits = setting.substr(colon + 1);
    std::uint32_t interval = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), interval);
    const bool allDigits = !digits.empty() && failure == std::errc{} && end == digits.data() + digits.size() &&
                           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (allDigits && interval >= 1) return {std::string(setting.substr(0, colon)), interval};
  }
  return {std::string(setting), 1};
}

std::string displayDumpPath(const std::string& directory, std::uint32_t frame) {
  // Frame 7 in "out" gives "out/f00007.ppm".
  return fmt::format("{}/f{:05}.ppm", directory, frame);
}

DisplayPresenter::DisplayPresenter(Core& core) : DisplayPresenter(core, psx::frame::steadyPacerClock()) {}

DisplayPresenter::DisplayPresenter(Core& core, psx::frame::PacerClock& clock)
    : core_(core),
      clock_(clock),
      displayShotFrames_(sorted(psx::config::gpu_shot_frames())),
      presentShotFrames_(sorted(psx::config::present_shot_frames())),
      dump_(displayDumpTarget(psx::config::gpu_dump_dir())) {}

double DisplayPresenter::boundedDeadline(double deadline, double now) {
  // False for NaN too.
  if (deadline >= 0 && deadline <= now + kLongestWaitMs) return deadline;
  if (!warnedDeadline_) {
    warnedDeadline_ = true;
    quorin::warn(kPresentChannel, "present deadline {:.3f}ms is not a time within {:.0f}ms of now ({:.3f}ms); shown by then",
                 deadline, kLongestWaitMs, now);
  }
  // A deadline further than the longest wait ahead is cut to now plus that wait; a negative or NaN
  // one is shown now. Only the first is warned about.
  return deadline > now ? now + kLongestWaitMs : now;
}

void DisplayPresenter::sleepUntil(double deadline) {
  const double now = clock_.nowMs();
  // The remainder is non-positive when the deadline has already passed, and then no sleep is made.
  const double remainingMs = std::min(boundedDeadline(deadline, now) - now, kLongestWaitMs);
  if (!(remainingMs > 0)) return;
  // Rounded up so the sleep never ends before the deadline.
  clock_.sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(remainingMs * 1e6))));
}

void DisplayPresenter::finishShow() {
  if (!scheduled_) return;
  sleepUntil(deadline_);
  showScheduled();
}

void DisplayPresenter::showIfDue() {
  if (scheduled_ && deadline_ <= clock_.nowMs()) showScheduled();
}

void DisplayPresenter::showScheduled() {
  // Cleared before showing, so a later finishShow does not show the same picture twice.
  scheduled_ = false;
  Game& game = core_.requireGame();
  game.renderState().show();
  reportCompletion();
  game.bugReport().presented(core_, note_);
  if (kPresentSeq.enabled()) {
    quorin::debug(kPresentSeq,
                  "at={:.3f}ms fence={} shown={} from={} t={:.3f} n={} fields={}/{} composed={} cut={} logic={} due={:.3f}ms",
                  clock_.nowMs(), note_.fence, sequenceText(note_.shown), sequenceText(note_.from), note_.fraction,
                  note_.interval, note_.cadence.fields, note_.cadence.divisor, note_.inBetween ? 1 : 0,
                  note_.cut ? 1 : 0, note_.frame, deadline_);
  }
}

void DisplayPresenter::reportCompletion() {
  // A completion is pending only from a build until the next show reports it: a complete build
  // ends the watchdog's boot grace, any other counts as progress.
  if (!pendingCompletion_) return;
  if (*pendingCompletion_ == PresentCompletion::kComplete) {
    psx::platform::Watchdog::mainPresentComplete();
  } else {
    psx::platform::Watchdog::progress();
  }
  pendingCompletion_.reset();
}

PresentCompletion DisplayPresenter::build(PresentCompletion completion) {
  // The pending show goes out before the next picture is composed over it.
  finishShow();
  quorin::debug(kPresent, "build {}", static_cast<int>(completion));
  logVramScan();
  buildDisplay();
  dumpDisplay();
  // Counted after the scan and dump, which therefore use the number of earlier builds: with an
  // interval of 5, the 1st, 6th and 11th builds dump f00000, f00005 and f00010.
  ++builtCount_;
  pendingCompletion_ = completion;
  return completion;
}

void DisplayPresenter::buildInBetween() {
  // An in-between picture is neither counted, dumped nor reported to the watchdog.
  finishShow();
  quorin::debug(kPresent, "buildInBetween");
  buildDisplay();
  ++builtInBetweenCount_;
}

void DisplayPresenter::buildPanes(std::span<const psx::render::Pane> panes) {
  finishShow();
  core_.requireGame().menuOverlay().newFrame();
  core_.requireGame().renderState().buildPanes(panes);
}

void DisplayPresenter::show() {
  finishShow();
  core_.requireGame().renderState().show();
  reportCompletion();
}

void DisplayPresenter::showAt(std::optional<double> deadline, const PresentNote& note) {
  finishShow();
  const double now = clock_.nowMs();
  scheduled_ = true;
  // No deadline means show now; a later one is shown when finishShow or showIfDue reaches it.
  deadline_ = deadline ? boundedDeadline(*deadline, now) : now;
  note_ = note;
  Game& game = core_.requireGame();
  // The rate is in millihertz, so 1,000,000 / rate is the field period in ms: 59,940 mHz gives
  // about 16.68 ms.
  if (const std::uint32_t rate = game.timing().displayFieldRate().milliHertz(); rate > 0) {
    game.gpuPerf().planned(note, 1'000'000.0 / rate);
  }
  if (deadline_ <= now) showScheduled();
}

void DisplayPresenter::repaint() {
  finishShow();
  core_.requireGame().menuOverlay().newFrame();
  core_.requireGame().renderState().repaint();
}

psx::gpu::VramRect DisplayPresenter::presentedRect(Core& core) {
  const psx::gpu::DisplayArea area = core.gpu().displayArea();
  const std::int32_t titleHeight = core.runtime.displayHeight();
  // A title display height above 0 replaces the GPU area's height; origin and width stay the
  // GPU's.
  return {area.x, area.y, area.width, titleHeight > 0 ? titleHeight : area.height};
}

bool DisplayPresenter::shot(const std::string& path, std::string& error) {
  if (core_.requireGame().renderState().shot(path)) return true;
  error = fmt::format("nothing was written to {}", path);
  return false;
}

void DisplayPresenter::captureFrame() {
  psx::render::RenderState& render = core_.requireGame().renderState();
  // The lists hold build counts, so this picks the picture made after that many builds.
  if (listed(displayShotFrames_, builtCount_)) {
    const std::string path = fmt::format("scratch/screenshots/shot_{}.ppm", builtCount_);
    quorin::info("shot", "present {} -> arming display capture to {}", builtCount_, path);
    render.shot(path);
  }
  if (listed(presentShotFrames_, builtCount_)) {
    render.presentShot(fmt::format("scratch/screenshots/present_{}.png", builtCount_));
  }
}

void DisplayPresenter::buildDisplay() {
  core_.requireGame().menuOverlay().newFrame();
  const psx::gpu::VramRect rect = presentedRect(core_);
  const std::int32_t titleHeight = core_.runtime.displayHeight();
  const psx::render::ScanoutWindow scanout =
      titleHeight > 0 ? psx::render::ScanoutWindow{.firstRow = 0, .rows = titleHeight} : psx::render::ScanoutWindow{};
  psx::render::RenderState& render = core_.requireGame().renderState();
  render.buildDisplay(rect, scanout);
  psx::picture::announceOnChange(core_, rect.width);
  render.preseqCapture();
}

void DisplayPresenter::logVramScan() {
  if (!kVramScan.enabled()) return;
  constexpr std::int32_t kWidth = 1024;
  constexpr std::int32_t kHeight = 512;
  const std::span<const std::uint16_t> vram = core_.gpu().vram();
  std::uint32_t count = 0;
  std::int32_t left = kWidth;
  std::int32_t top = kHeight;
  std::int32_t right = -1;
  std::int32_t bottom = -1;
  // Counts halfwords whose low 15 bits are nonzero over the 1024x512 grid; with none, the box
  // stays (1024,512)-(-1,-1).
  for (std::int32_t y = 0; y < kHeight; ++y) {
    for (std::int32_t x = 0; x < kWidth; ++x) {
      if ((vram[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)] & 0x7FFF) == 0) continue;
      ++count;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  }
  const psx::gpu::DisplayArea area = core_.gpu().displayArea();
  quorin::debug(kVramScan, "f{} disp@({},{}) {}x{}  nonblack={} bbox=({},{})-({},{})", builtCount_, area.x, area.y,
                area.width, area.height, count, left, top, right, bottom);
}

void DisplayPresenter::dumpDisplay() {
  // displayDumpTarget makes the interval at least 1, so the modulo never divides by zero.
  if (dump_.directory.empty() || builtCount_ % dump_.interval != 0) return;
  const std::string path = displayDumpPath(dump_.directory, builtCount_);
  if (!Fs::ensureParentDirs(path)) {
    quorin::error(kDumpChannel, "cannot create the parent directory of {}", path);
    return;
  }
  const psx::gpu::DisplayArea area = core_.gpu().displayArea();
  // The same rectangle the presenter shows, read at the display's colour depth.
  const psx::gpu::Picture picture = core_.gpu().picture(presentedRect(core_), area.depth24);
  // The writer replaces the file whole, so a reader never sees half a dump.
  if (!psx::debug::writeImageRgb24(path.c_str(), picture.rgb.data(), picture.width, picture.height)) {
    quorin::error(kDumpChannel, "f{} could not write {}", builtCount_, path);
  }
}

}  // namespace psx::present
