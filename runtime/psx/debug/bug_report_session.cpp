/*
 * Drives a bug report across field boundaries. request marks a report as wanted, and the next
 * boundary opens a draft under the report directory. Then frameSealed holds a GPU device picture
 * of the first sealed frame, and presented takes the screenshot when that same frame is shown
 * whole. Once a shot exists, or after kReferenceWaitFields boundaries, report attaches every
 * capture it can and notes each one that failed, both in the draft and for the player. It then
 * holds the form with the watchdog suspended until the report is saved or dropped. phase_, draft_,
 * devicePicture_, shot_ and shotMatched_ are the state these calls share.
 */
#include "runtime/psx/debug/bug_report_session.h"

#include <chrono>
#include <filesystem>
#include <string_view>
#include <utility>

#include "bug_report/draft.h"
#include "bug_report/form.h"
#include "quorin/log.h"
#include "quorin/user_data.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/dbg_server.h"
#include "runtime/psx/debug/image_writer.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/host_identity.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/input/pad.h"
#include "runtime/psx/input/pad_record_replay.h"
#include "runtime/psx/platform/watchdog.h"
#include "runtime/psx/present/display_presenter.h"
#include "runtime/psx/present/owner_journal.h"
#include "runtime/psx/present/present_note.h"
#include "runtime/psx/present/render_path.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/psx/state/machine_state.h"
#include "runtime/ui/rml_overlay.h"

namespace psx::debug {
namespace {

namespace fs = std::filesystem;
using bug_report::AttachmentRole;
using bug_report::Draft;

constexpr std::string_view kChannel = "bugreport";
constexpr std::string_view kDefaultName = "corvane";
constexpr const char* kStateFile = "state.bin";
constexpr const char* kPadFile = "repro.pad";
constexpr const char* kCardFile = "memcard.mcr";

// The name the title declares for its host-side files, else the product's.
std::string hostName(const Game& game) {
  const std::string& declared = game.hostIdentity().name;
  return declared.empty() ? std::string(kDefaultName) : declared;
}

std::optional<fs::path> reportRoot(const Game& game) {
  // A configured directory takes precedence over the per-user data directory; with neither, no
  // report can be opened.
  if (const std::string configured = psx::config::bug_report_dir(); !configured.empty()) return fs::path(configured);
  if (const auto base = quorin::platform::user_data_directory(hostName(game))) return *base / "bug-reports";
  return std::nullopt;
}

std::optional<Draft> openDraft(Core& core) {
  const Game& game = core.requireGame();
  const auto root = reportRoot(game);
  if (!root) {
    quorin::error(kChannel, "no user-data directory on this host; set CORVANE_BUG_REPORT_DIR");
    return std::nullopt;
  }
  // The product name is preferred, and hostName covers an empty one.
  const std::string application = game.productName.empty() ? hostName(game) : std::string(game.productName);
  std::string error;
  // The draft is stamped with the wall clock, truncated to microseconds.
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  auto draft = Draft::open(*root, application, now, error);
  // The empty optional still goes back to the caller, which then returns to idle.
  if (!draft) quorin::error(kChannel, "cannot start a report under {}: {}", root->string(), error);
  return draft;
}

// What a capture that was due but is not in the draft says to the report's
// reader and to the player.
void noteMissing(Draft& draft, std::vector<std::string>& missing, const std::string& name, const std::string& why) {
  // Each missing capture is recorded twice: as a fact in the draft and as an entry for the notice
  // that the form shows.
  draft.addFact(name, "not captured: " + why);
  missing.push_back(name + " (" + why + ")");
}

bool attachOrWarn(Draft& draft, std::vector<std::string>& missing, const char* name, AttachmentRole role,
                  const char* label) {
  std::string error;
  // The return value tells callers, such as the pad and state captures, whether the file really
  // made it into the report.
  if (draft.attach(name, role, label, error)) return true;
  quorin::warn(kChannel, "{} is not in the report: {}", name, error);
  noteMissing(draft, missing, name, error);
  return false;
}

std::string renderPathName(psx::present::RenderPath path) {
  switch (path) {
    case psx::present::RenderPath::kRecord: return "record";
    case psx::present::RenderPath::kDevice: return "device";
  }
  // Reached only for a value outside the two listed paths.
  return "?";
}

// The state recipe is chosen when both files were saved; with neither, the recipe keeps its
// default members.
bug_report::Reproduction reproductionFor(bool stateSaved, bool padSaved, std::uint32_t padFrame) {
  const std::string frame = std::to_string(padFrame);
  bug_report::Reproduction recipe;
  if (stateSaved) {
    recipe.summary =
        "Load the machine state saved at the reported frame and run on from it without input. The pad recording "
        "replays the same session from boot only on the build that recorded it (pad frame " +
        frame + ").";
    recipe.steps = {
        "Copy memcard.mcr to a writable place outside the report: the state restores the card it held at the "
        "reported frame into that copy.",
        "Run the title with the variables below. It screenshots the reported scene 30 pad frames after the load to "
        "scratch/screenshots/padshot_30.ppm."};
    // The load recipe shoots 30 pad frames after the load, matching the step text above.
    recipe.command = std::string("CORVANE_CARD=<copy of memcard.mcr> CORVANE_LOAD_STATE=<report>/") + kStateFile +
                     " CORVANE_PAD_SHOT_AT=30";
  } else if (padSaved) {
    recipe.summary = "Replay the pad recording from boot on the memory card it started from; pad frame " + frame +
                     " is the reported frame.";
    recipe.steps = {"Copy memcard.mcr to a writable place outside the report: the game writes to its card.",
                    "Run the title with the variables below. The replay runs at real speed and screenshots the "
                    "reported frame to scratch/screenshots/padshot_" +
                        frame + ".ppm."};
    // The replay recipe shoots at padFrame itself, the last pad frame serviced before the report.
    recipe.command = std::string("CORVANE_CARD=<copy of memcard.mcr> CORVANE_PAD_REPLAY=<report>/") + kPadFile +
                     " CORVANE_PAD_SHOT_AT=" + frame;
  }
  return recipe;
}

}  // namespace

BugReportSession::BugReportSession() = default;
BugReportSession::~BugReportSession() = default;

void BugReportSession::request() {
  // A request while a report is already requested or open is ignored.
  if (phase_ == Phase::kIdle) phase_ = Phase::kRequested;
}

void BugReportSession::atFieldBoundary(Core& core) {
  // Pruning happens once per session, at its first field boundary.
  if (!pruned_) {
    pruned_ = true;
    // Before this object opens a draft of its own; drafts of other running
    // copies of the program are spared.
    if (const auto root = reportRoot(core.requireGame())) Draft::pruneAbandoned(*root);
  }
  if (phase_ == Phase::kOpen) {
    if (!shot_) {
      // Example: if kReferenceWaitFields were 3, the boundaries where fieldsWaited_ is 0 and 1
      // return, and the third takes the screenshot here without a matched device picture. If
      // presented already took the shot, the report runs at the next boundary.
      if (fieldsWaited_++ < kReferenceWaitFields - 1) return;
      shootScreen(core);
    }
    // report blocks until the form ends; afterwards the draft and the held picture are released,
    // whether or not the report was saved.
    report(core, *draft_);
    phase_ = Phase::kIdle;
    draft_.reset();
    devicePicture_.reset();
  } else if (phase_ == Phase::kRequested) {
    auto opened = openDraft(core);
    // A failed open leaves the session idle, so the request is consumed rather than retried.
    draft_ = opened ? std::make_unique<Draft>(std::move(*opened)) : nullptr;
    devicePicture_.reset();
    shot_ = false;
    shotMatched_ = false;
    fieldsWaited_ = 0;
    phase_ = draft_ ? Phase::kOpen : Phase::kIdle;
  }
}

void BugReportSession::frameSealed(Core& core, std::uint64_t sequence) {
  // Only the first sealed frame after the draft opens is held; the picture has the display's size
  // and starts at the drawing area's origin.
  if (phase_ != Phase::kOpen || devicePicture_) return;
  psx::gpu::GpuDevice& gpu = core.gpu();
  const psx::gpu::DrawAreaOrigin origin = gpu.drawAreaOrigin();
  const psx::gpu::DisplayArea display = gpu.displayArea();
  psx::gpu::Picture picture = gpu.picture({origin.x, origin.y, display.width, display.height}, false);
  devicePicture_ = DevicePicture{picture.width, picture.height, std::move(picture.rgb)};
  // heldSequence_ ties the held picture to the present that shows the same frame.
  heldSequence_ = sequence;
}

void BugReportSession::presented(Core& core, const psx::present::PresentNote& note) {
  if (phase_ != Phase::kOpen || !devicePicture_ || shot_) return;
  // An in-between picture names the record it was blended from.
  if (!note.shown || *note.shown != heldSequence_ || note.from) return;
  // shotMatched_ copies shot_, so the device picture is attached only beside a screenshot of that
  // same sequence.
  shootScreen(core);
  shotMatched_ = shot_;
}

void BugReportSession::shootScreen(Core& core) {
  std::string error;
  // Without a path, shot_ is still set, so the next boundary reports instead of trying to shoot
  // again.
  const auto path = draft_->pathFor(kScreenshotFile, error);
  if (!path) {
    quorin::warn(kChannel, "{} is not in the report: {}", kScreenshotFile, error);
    shot_ = true;
    return;
  }
  core.requireGame().renderState().presentShot(path->string());
  std::error_code ec;
  // shot_ records whether presentShot left a regular file; an error from the check counts as no
  // file.
  shot_ = fs::is_regular_file(*path, ec);
}

void BugReportSession::report(Core& core, Draft& draft) {
  std::vector<std::string> missing;
  attachCaptures(core, draft, missing);
  // The watchdog is suspended only around the form, which can block for as long as the player
  // takes.
  psx::platform::Watchdog::suspend();
  const bool saved = holdForm(core, draft, missing);
  psx::platform::Watchdog::resume();
  if (!saved) quorin::info(kChannel, "report cancelled; nothing saved");
}

void BugReportSession::attachCaptures(Core& core, Draft& draft, std::vector<std::string>& missing) {
  Game& game = core.requireGame();
  std::string error;
  if (shot_) {
    attachOrWarn(draft, missing, kScreenshotFile, AttachmentRole::screenshot, "On screen");
  } else {
    noteMissing(draft, missing, kScreenshotFile, "the picture on screen could not be taken");
  }

  // If the path lookup for psx.png fails, nothing is added to the draft about it.
  if (devicePicture_ && !devicePicture_->rgb.empty() && shotMatched_) {
    if (const auto path = draft.pathFor("psx.png", error)) {
      if (writeImageRgb24(path->c_str(), devicePicture_->rgb.data(), devicePicture_->width,
                          devicePicture_->height)) {
        attachOrWarn(draft, missing, "psx.png", AttachmentRole::reference, "GPU device render of the same frame");
      } else {
        noteMissing(draft, missing, "psx.png", "the picture could not be written");
      }
    }
  } else {
    draft.addFact("Device render", "not captured (no frame was sealed and shown whole in " +
                                       std::to_string(kReferenceWaitFields) + " fields)");
  }

  psx::render::RenderState& render = game.renderState();
  if (const auto path = draft.pathFor("motion.png", error)) {
    if (render.writeClip(path->string())) {
      attachOrWarn(draft, missing, "motion.png", AttachmentRole::screenshot,
                   "The last second of presents before the report");
    } else if (render.clipFrames() > 0) {
      noteMissing(draft, missing, "motion.png", "the clip could not be written");
    }
  }

  const psx::present::OwnerJournal& journal = game.ownerJournal();
  // The owner journal is written only when it has rows; if writing fails, the writer's reason is
  // recorded as missing.
  if (const auto path = draft.pathFor("owners.jsonl", error); path && !journal.rows().empty()) {
    std::string reason;
    if (journal.writeJsonl(core, path->string(), reason)) {
      attachOrWarn(draft, missing, "owners.jsonl", AttachmentRole::context,
                   "Owner journal: draws with no owner, held intervals");
    } else {
      noteMissing(draft, missing, "owners.jsonl", reason);
    }
  }

  const psx::input::PadRecordReplay& pad = game.pad().recordReplay();
  // padFrame is the last serviced pad frame, or 0 when none was serviced. Example: 120 serviced
  // frames give 119.
  const std::uint32_t padFrame = pad.serviced() == 0 ? 0 : pad.serviced() - 1;
  bool padSaved = false;
  if (const auto path = draft.pathFor(kPadFile, error)) {
    // The recording is saved from frame 0, that is, from boot. padSaved is true only if the attach
    // also succeeded.
    if (pad.saveRecording(path->string(), 0)) {
      padSaved = attachOrWarn(draft, missing, kPadFile, AttachmentRole::reproduction, "Pad recording from boot");
    } else if (pad.recording().totalFrames() > 0) {
      noteMissing(draft, missing, kPadFile, "the recording could not be written");
    }
  }

  // The card image is written atomically whenever the replay holds one.
  if (const auto path = draft.pathFor(kCardFile, error); path && !pad.cardImage().empty()) {
    const std::vector<std::uint8_t>& card = pad.cardImage();
    std::string reason;
    if (quorin::platform::write_file_atomically(
            *path, std::string_view(reinterpret_cast<const char*>(card.data()), card.size()), reason)) {
      attachOrWarn(draft, missing, kCardFile, AttachmentRole::reproduction, "Memory card the recording started from");
    } else {
      quorin::warn(kChannel, "{} is not in the report: {}", kCardFile, reason);
      noteMissing(draft, missing, kCardFile, reason);
    }
  }

  bool stateSaved = false;
  if (const auto path = draft.pathFor(kStateFile, error)) {
    std::string reason;
    if (psx::state::saveToFile(core, path->string(), reason)) {
      // stateSaved decides which recipe reproductionFor writes.
      stateSaved =
          attachOrWarn(draft, missing, kStateFile, AttachmentRole::reproduction, "Machine state at the reported frame");
    } else {
      // A failed save is noted under the fact name "Machine state" rather than the file name, and
      // nothing is logged for it.
      draft.addFact("Machine state", "not captured: " + reason);
      missing.push_back(std::string(kStateFile) + " (" + reason + ")");
    }
  }

  // These facts are added after the captures, whether or not any of them succeeded.
  draft.addFact("pad frame", std::to_string(padFrame));
  draft.addFact("present frame", std::to_string(game.displayPresenter().builtCount()));
  draft.addFact("render path", renderPathName(core.renderPath));
  draft.addFact("build", ZOLTE_BUILD_ID);
  draft.setReproduction(reproductionFor(stateSaved, padSaved, padFrame));
}

bool BugReportSession::holdForm(Core& core, Draft& draft, const std::vector<std::string>& missing) {
  Game& game = core.requireGame();
  RmlOverlay& overlay = game.menuOverlay();
  bug_report::Form* form = overlay.showBugReport(draft);
  if (form == nullptr) {
    quorin::error(kChannel, "the overlay cannot show the report form; nothing saved");
    return false;
  }
  if (!missing.empty()) {
    std::string notice = "Not in the report: ";
    // The missing captures are joined into one notice, separated by semicolons.
    for (std::size_t i = 0; i < missing.size(); ++i) notice += (i == 0 ? "" : "; ") + missing[i];
    form->showNotice(notice);
  }
  bool saved = false;
  // Polls the form on each pass; a refused save shows the error and keeps the form open for
  // another try.
  for (;;) {
    const bug_report::FormOutcome outcome = form->outcome();
    if (outcome == bug_report::FormOutcome::cancel) break;
    if (outcome == bug_report::FormOutcome::save) {
      std::string error;
      if (const auto directory = draft.commit(form->text(), error)) {
        quorin::info(kChannel, "report saved: {}", directory->string());
        saved = true;
        break;
      }
      quorin::warn(kChannel, "save refused: {}", error);
      form->rejectSave(error);
    }
    // The player closing the window or the debug endpoint's quit must not
    // wait on a form nobody may be looking at.
    if (game.dbgServer().quitAsked(game)) {
      quorin::info(kChannel, "the run is ending; the open report is dropped");
      break;
    }
    // The form's layout follows the player's typing before each repaint.
    overlay.newFrame();
    // Each pass advances the overlay by one frame and gives the debug server an idle frame before
    // polling the form again.
    game.dbgServer().idleFrame(core);
  }
  // The form is closed on every exit from the loop: save, cancel or quit.
  overlay.closeBugReport();
  return saved;
}

}  // namespace psx::debug
